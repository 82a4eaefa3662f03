// The batch step writes the files: saving with its log lines, the stop rule across files,
// simulation, the XML side files in both directions, digests and switches reaching the disk.
#include <sys/stat.h>

#include "TestSupport.h"
#include "core/CoreWorkspace.h"
#include "foundation/File.h"
#include "riff/RiffFixture.h"

using fixture::chunk;
using fixture::list;

TEST(CoreSave, ChangesReachTheFileAndAreLogged) {
    Workspace w;
    w.Add("a.avi", Roomy({chunk("IARL", "Old!")}));
    const RunResult r = w.Run({"--verbose", "--IARL=New", "--ICMT=x", "a.avi"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "<time> a.avi: Is open\n<time> a.avi: IARL, Old! --> New\n"
                     "<time> a.avi: ICMT, (empty) --> x\n<time> a.avi: Is modified\n\n");
    EXPECT_EQ(w.CoreRow("a.avi"), "a.avi,,,,,New,,,x,,,,,,,,,,,,,,,");
    EXPECT_FALSE(w.Exists("a.avi.tmp"));

    // The same values again: nothing to write, the file is not touched.
    struct stat before, after;
    stat((w.Dir / "a.avi").c_str(), &before);
    const std::string bytes = w.Read("a.avi");
    const RunResult again = w.Run({"--verbose", "--IARL=New", "a.avi"});
    EXPECT_EQ(again.out, "<time> a.avi: Is open\n<time> a.avi: Nothing to do\n\n");
    stat((w.Dir / "a.avi").c_str(), &after);
    EXPECT_EQ(w.Read("a.avi"), bytes);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

TEST(CoreSave, SimulationWritesReportsAndSideFilesButNotTheFile) {
    Workspace w;
    const std::string clip = Roomy();
    w.Add("a.avi", clip);
    w.Add("doc.xml", "<ixml/>");
    const RunResult r = w.Run({"--simulate", "--verbose", "--out-core=doc.csv", "--ICMT=x",
                               "--in-ixml=doc.xml", "--out-ixml-xml", "a.avi"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("<time> a.avi: would be modified (if no simulation)\n"),
              std::string::npos);
    EXPECT_EQ(w.Read("a.avi"), clip);
    EXPECT_EQ(w.Read("a.avi.iXML.xml"), "<ixml/>");
    EXPECT_NE(w.Read("doc.csv").find("a.avi,,,,,,,,x"), std::string::npos);
}

TEST(CoreSave, SideFilesInAndOut) {
    Workspace w;
    const std::string xmp = "<x:xmpmeta>\r\n caf\xC3\xA9\n</x:xmpmeta>"; // no final line end
    w.Add("a.avi", Roomy());
    w.Add("a.avi.XMP.xml", xmp);
    w.Add("named.xml", "<aXML/>");

    // Nothing to export: no side file appears.
    EXPECT_EQ(w.Run({"--out-axml-xml", "a.avi"}).status, 0);
    EXPECT_FALSE(w.Exists("a.avi.aXML.xml"));

    // The side file goes in; a named file beats removal.
    const RunResult in =
        w.Run({"--in-xmp-xml", "--in-axml=named.xml", "--in-axml-remove", "a.avi"});
    EXPECT_EQ(in.status, 0) << in.err;

    // Out again, byte for byte: a document's line breaks are kept as they were.
    std::remove((w.Dir / "a.avi.XMP.xml").c_str());
    const RunResult out = w.Run({"--out-xmp-xml", "--out-axml-xml", "a.avi"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(w.Read("a.avi.aXML.xml"), "<aXML/>");
    EXPECT_EQ(w.Read("a.avi.XMP.xml"), xmp);

    // Removal takes the chunk out of the file.
    EXPECT_EQ(w.Run({"--in-axml-remove", "a.avi"}).status, 0);
    std::remove((w.Dir / "a.avi.aXML.xml").c_str());
    w.Run({"--out-axml-xml", "a.avi"});
    EXPECT_FALSE(w.Exists("a.avi.aXML.xml"));

    // A side file that cannot be created is an error of the run.
    std::remove((w.Dir / "a.avi.XMP.xml").c_str());
    mkdir((w.Dir / "a.avi.XMP.xml").c_str(), 0755);
    const RunResult refused = w.Run({"--out-xmp-xml", "a.avi"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "<time> --out-XMP-XML: error during file creation\n\n");
}

TEST(CoreSave, AFailedSaveStopsTheRunAtTheNextFile) {
    Workspace w;
    const std::string clip = Roomy();
    for (const char* name : {"a.avi", "b.avi", "c.avi"})
        w.Add(name, clip);
    // A directory where the stale temporary file of b.avi would be: it cannot be deleted.
    mkdir((w.Dir / "b.avi.tmp").c_str(), 0755);
    const RunResult stopped = w.Run({"--ICMT=x", "a.avi", "b.avi", "c.avi"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "<time> b.avi: Old temporary file can't be deleted (" +
                               (w.Dir / "b.avi.tmp") +
                               ": it is not a regular file; remove it or rename it)\n\n"
                               "Correct errors before trying again\n");
    EXPECT_NE(w.Read("a.avi"), clip);
    EXPECT_EQ(w.Read("b.avi"), clip);
    EXPECT_EQ(w.Read("c.avi"), clip); // opened and changed in memory, never saved

    const RunResult continued = w.Run({"--continue-errors", "--ICMT=y", "b.avi", "c.avi"});
    EXPECT_EQ(continued.status, 1);
    EXPECT_EQ(continued.err, "<time> b.avi: Old temporary file can't be deleted (" +
                                 (w.Dir / "b.avi.tmp") +
                                 ": it is not a regular file; remove it or rename it)\n\n");
    EXPECT_EQ(w.CoreRow("c.avi"), "c.avi,,,,,,,,y,,,,,,,,,,,,,,,");
}

TEST(CoreSave, SwitchesTakeEffectOnDisk) {
    Workspace w;
    w.Add("a.avi", Roomy({chunk("IARL", "Old!"), chunk("ICMT", "kept")}));

    const RunResult rejected = w.Run({"--reject-overwrite", "--IARL=New", "--ISFT=x", "a.avi"});
    EXPECT_EQ(rejected.status, 1);
    EXPECT_EQ(rejected.err,
              "<time> a.avi: overwriting is not authorized (IARL)\n\nCorrect errors before "
              "trying again\n");
    EXPECT_EQ(w.CoreRow("a.avi"), "a.avi,,,,,Old!,,,kept,,,,,,,,,,,,,,,");

    EXPECT_EQ(w.Run({"--in-core-remove", "a.avi"}).status, 0);
    EXPECT_EQ(w.CoreRow("a.avi"), "a.avi,,,,,,,,,,,,,,,,,,,,,,,");

    // The digest is embedded, then verified from the file by a later run.
    const RunResult embedded = w.Run({"--md5-embed", "--verbose", "a.avi"});
    EXPECT_EQ(embedded.status, 0) << embedded.err;
    EXPECT_NE(embedded.out.find("a.avi: Is modified"), std::string::npos);
    const RunResult verified = w.Run({"--md5-verify", "--verbose", "a.avi"});
    EXPECT_NE(verified.out.find("<time> a.avi: MD5, verified\n"), std::string::npos)
        << verified.out;
    EXPECT_EQ(verified.out.find("Is modified"), std::string::npos);
}
