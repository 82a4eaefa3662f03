// The whole tool on fixture files: reports on standard output and in files, the run log, the
// file set, the stop rule and the exit status.
#include <sys/stat.h>

#include <locale.h>
#include <unistd.h>

#include "TestSupport.h"
#include "core/CoreWorkspace.h"
#include "foundation/File.h"
#include "riff/RiffFixture.h"

using fixture::build;
using fixture::chunk;
using fixture::list;
using fixture::Node;
using fixture::riff;

namespace {
// The extra nodes land between hdrl and movi, as the offsets in the first trace below show. Tests
// keep the returned bytes, because their size goes into the expected rows and a later comparison
// tells whether a run touched the file.
std::string Clip(std::vector<Node> extra = {}) {
    return fixture::small_avi(std::move(extra));
}

// There are 27 columns, so a full row has 26 commas. Errors is column 26 and Information column
// 27; the expected rows built by counting commas depend on these positions.
const std::string TechHeader =
    "FileName,FileSize,Format,Duration,Vid Format,Vid CodecID,Vid FrameRate,Vid Width,Vid "
    "Height,Vid BitDepth,Vid BitRate,Aud Format,Aud CodecID,Aud Channels,Aud SampleRate,Aud "
    "BitDepth,Aud BitRate,UnprocessedChunks,Tdat,INFO,XMP,aXML,iXML,MD5Stored,MD5Generated,Errors,"
    "Information";
// There are 25 columns: IARL is the 6th, ICMT the 9th, ISFT the 19th and IDIT the 24th. A value in
// column n has n - 1 commas before it, and 25 - n after it in a file. Adding a column changes the
// comma counts in the tests below.
const std::string CoreHeader = "FileName,tc_A,tc_O,rn_A,rn_O,IARL,IART,ICMS,ICMT,ICOP,ICRD,IENG,"
                               "IGNR,IKEY,IMED,INAM,IPRD,ISBJ,ISFT,ISRC,ISRF,ITCH,ISMP,IDIT,IMIT";

// The cells fit the plain clip: 0.120 s is 3 frames at 25 per second, the video rate is 320 * 240
// * 24 * 25 = 46080000 although the bit depth cell says 8, and the audio rate is 48000 * 2 * 16 =
// 1536000. The four empty cells at the end are both MD5 columns, Errors and Information. Only the
// INFO cell varies between tests.
std::string TechRow(const std::string& name, size_t size, const std::string& info = "No") {
    return name + "," + std::to_string(size) +
           ",AVI,00:00:00.120,MPEG-4 Visual,DIVX,25.000,320,240,8,46080000,PCM,0001,2,48000,16,"
           "1536000,,No," +
           info + ",No,No,No,,,,";
}

// A run inside a fresh directory holding the given files.
} // namespace

TEST(Core, ReportsOnStandardOutput) {
    Workspace w;
    // The explicit length of 4 keeps the terminating zero in the chunk. Built from the literal
    // alone, the string would end at "enc", and the ISFT size in the trace would no longer be 8
    // header bytes plus 4.
    const std::string clip = Clip({list("INFO", {chunk("ISFT", std::string("enc\0", 4))})});
    w.Add("clip.avi", clip);
    const RunResult r = w.Run({"--out-tech", "--out-core", "--trace", "clip.avi"});
    EXPECT_EQ(r.status, 0);
    // Without --verbose the closing line break of a run goes to standard error, so a clean run
    // leaves exactly one there. With --verbose it ends the log on standard output instead, and
    // standard error stays empty.
    EXPECT_EQ(r.err, "\n");
    // The reports come in a fixed order: technical table, blank line, Core table, trace. Sizes in
    // the trace include headers, so offsets add up: INFO starts at 0x138 and takes 12 + 12 = 24
    // bytes, which puts movi at 0x150, and 0x150 + 34 gives the 370 bytes of the whole.
    const std::string expected =
        TechHeader + "\n" + TechRow("clip.avi", clip.size(), "Yes") + "\n\n" + CoreHeader +
        "\nclip.avi,,,,,,,,,,,,,,,,,,enc,,,,,\n" // ISRC to IMIT, the last one dropped
        "clip.avi\n"
        "00000000 AVI                 (370 bytes)\n"
        "0000000C      hdrl           (300 bytes)\n"
        "00000018           avih      (64 bytes)\n"
        "00000058           strl      (124 bytes)\n"
        "00000064                strh (64 bytes)\n"
        "000000A4                strf (48 bytes)\n"
        "000000D4           strl      (100 bytes)\n"
        "000000E0                strh (64 bytes)\n"
        "00000120                strf (24 bytes)\n"
        "00000138      INFO           (24 bytes)\n"
        "00000144           ISFT      (12 bytes)\n"
        "00000150      movi           (34 bytes)\n"
        "\n\n\n";
    EXPECT_EQ(r.out, expected);
}

// The file names are given out of order and one needs XML escaping. The same Core table is
// requested both as a file and on standard output, to show that one form does not replace the
// other.
TEST(Core, ReportFilesAndCoreXml) {
    Workspace w;
    const std::string clip = Clip();
    w.Add("b.avi", clip);
    w.Add("a&<1>.avi", clip);
    WriteFile(w.Dir / "core.csv", "old content that must go\n");
    const RunResult r = w.Run({"--out-tech=tech.csv", "--out-core=core.csv", "--out-core",
                               "--out-core-xml", "--ICMT=x & <y>\n\"z\"", "b.avi", "a&<1>.avi"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "\n");
    // INFO is Yes although the clip has none, because --ICMT gives each file a value. FileSize is
    // still expected to be that of the clip before the change.
    EXPECT_EQ(ReadFile(w.Dir / "tech.csv"), TechHeader + "\n" +
                                                TechRow("a&<1>.avi", clip.size(), "Yes") + "\n" +
                                                TechRow("b.avi", clip.size(), "Yes") + "\n");
    // The line feed of the option has become CR LF, and CSV quoting wraps the cell and doubles its
    // inner quotes. ICMT is column 9 of 25, hence the 16 commas after it in the file and 15 on
    // standard output.
    const std::string icmt = "\"x & <y>\r\n\"\"z\"\"\"";
    // The file keeps the empty last cell; the table on standard output drops it.
    const std::string tail(16, ',');
    EXPECT_EQ(ReadFile(w.Dir / "core.csv"), CoreHeader + "\na&<1>.avi,,,,,,,," + icmt + tail +
                                                "\nb.avi,,,,,,,," + icmt + tail + "\n");
    // The technical table went to its file only, so nothing precedes the Core table here.
    EXPECT_EQ(r.out, CoreHeader + "\na&<1>.avi,,,,,,,," + icmt + tail.substr(1) +
                         "\nb.avi,,,,,,,," + icmt + tail.substr(1) + "\n");
    // The line break of the value is CR LF by now: the CR stays as a raw byte and the LF turns
    // into a br element. Fields without a value get no element, and there is no encoding attribute
    // because both texts are plain.
    EXPECT_EQ(ReadFile(w.Dir / "a&<1>.avi.Core.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<conformance_point_document>\n"
              " <File name=\"a&amp;&lt;1&gt;.avi\">\n"
              "  <Core>\n"
              "   <ICMT>x &amp; &lt;y&gt;\r<br />&quot;z&quot;</ICMT>\n"
              "  </Core>\n"
              " </File>\n"
              "</conformance_point_document>\n");
}

TEST(Core, ControlBytesOfIdsNeverReachTheTerminal) {
    using fixture::avih;
    using fixture::strf_vids;
    using fixture::strh;
    // ESC, BEL and LF in chunk ids and in the codec code: terminal sequences and broken lines.
    const std::string escape("\x1B]\x07z", 4), info("I\x1B\nD", 4);
    Workspace w;
    // The unusual ids sit at two levels, directly in the RIFF chunk and inside INFO, and the codec
    // code holds another sequence. That covers the technical table as well as the trace. The
    // ordinary abcd chunk shows that printable ids stay as they are.
    w.Add("hostile.avi",
          build({riff("AVI ",
                      {list("hdrl", {chunk("avih", avih(40000, 3, 1)),
                                     list("strl", {chunk("strh", strh("vids", 1, 25)),
                                                   chunk("strf", strf_vids(320, 240, 24, "\x1B[2J",
                                                                           230400))})}),
                       chunk(escape, "ab"), chunk("abcd", "cd"), list("INFO", {chunk(info, "ef")}),
                       list("movi", {chunk("00dc", "abcd")})})}));
    // A repeated id inside INFO makes the file invalid, and the error message quotes that id. This
    // brings the control bytes into the error log and the Errors cell.
    w.Add("twice.avi", Clip({list("INFO", {chunk(info, "a"), chunk(info, "b")})}));
    const auto IsClean = [](const std::string& text) {
        // The loop variable has to be unsigned: where char is signed, bytes from 0x80 up would be
        // negative and count as control bytes.
        for (unsigned char c : text)
            if (c < 0x20 && c != '\n')
                return false;
        return true;
    };

    const RunResult r = w.Run({"--trace", "--out-tech", "hostile.avi"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "\n");
    EXPECT_TRUE(IsClean(r.out)) << r.out;
    // Printable ids are unchanged; the cells are in the order of the ids' values.
    EXPECT_NE(r.out.find(",\\x1B]\\x07z I\\x1B\\x0AD abcd,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",\\x1B[2J,"), std::string::npos) << r.out;
    // The gap before the size depends on the depth and not on the length of the escaped id: it is
    // 11 spaces here, as after hdrl. The next two chunk sizes and the INFO header lead from 0xD4
    // to the id checked below: 0xD4 + 10 + 10 + 12 = 0xF4.
    EXPECT_NE(r.out.find("\n000000D4      \\x1B]\\x07z           (10 bytes)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n000000F4           I\\x1B\\x0AD      (10 bytes)\n"), std::string::npos)
        << r.out;

    // --continue-errors is needed here, since a stopped run prints no report and the Errors cell
    // could not be checked.
    const RunResult failed = w.Run({"--continue-errors", "--out-tech", "twice.avi"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "<time> twice.avi: invalid AVI (2 I\\x1B\\x0AD chunks)\n\n");
    EXPECT_TRUE(IsClean(failed.out)) << failed.out;
    EXPECT_NE(failed.out.find(",invalid AVI (2 I\\x1B\\x0AD chunks),\n"), std::string::npos)
        << failed.out;
}

// Only b.avi exists. It is named first, but files are handled in sorted order, so the missing
// a.avi is met first.
TEST(Core, FailuresStopTheRunWithStatus1) {
    Workspace w;
    const std::string clip = Clip();
    w.Add("b.avi", clip);
    const RunResult missing = w.Run({"--out-tech", "b.avi", "a.avi"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, ""); // reports are not printed after a stop
    EXPECT_EQ(missing.err,
              "<time> a.avi: File does not exist\n\nCorrect errors before trying again\n");

    const RunResult continued = w.Run({"--out-tech", "--continue-errors", "b.avi", "a.avi"});
    EXPECT_EQ(continued.status, 1);
    // A missing file still gets a row, with size 0. The 24 commas after it lead from column 2 to
    // Errors in column 26, and the last comma leaves Information empty.
    EXPECT_EQ(continued.out, TechHeader + "\na.avi,0" + std::string(24, ',') +
                                 "File does not exist,\n" + TechRow("b.avi", clip.size()) + "\n\n");
    EXPECT_EQ(continued.err, "<time> a.avi: File does not exist\n\n");

    const RunResult verbose = w.Run({"--verbose", "--continue-errors", "b.avi", "a.avi"});
    EXPECT_EQ(verbose.status, 1);
    // With --verbose and no stop, the errors join the log on standard output, in sequence with the
    // other lines of their file.
    EXPECT_EQ(verbose.err, "");
    EXPECT_EQ(verbose.out, "<time> a.avi: File does not exist\n<time> a.avi: Is open\n"
                           "<time> a.avi: Nothing to do\n"
                           "<time> b.avi: Is open\n<time> b.avi: Nothing to do\n\n");
}

TEST(Core, MissingPaddingNeedsTheSwitch) {
    Workspace w;
    // RIFF chunks with an odd data size are followed by a pad byte. JUNK has 3 data bytes and no
    // pad, and the outer chunk must drop its own pad too, or the file would end with the extra
    // byte after all. JUNK comes last so that no later chunk is shifted.
    const std::string odd =
        build({riff("AVI ", {fixture::hdrl_av(), list("movi", {chunk("00dc", "abcd")}),
                             chunk("JUNK", "abc").nopad()})
                   .nopad()});
    w.Add("odd.avi", odd);
    const RunResult refused = w.Run({"odd.avi"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "<time> odd.avi: invalid AVI (padding)\n\nCorrect errors before trying again\n");
    const RunResult accepted = w.Run({"--accept-nopadding", "--verbose", "--out-tech", "odd.avi"});
    EXPECT_EQ(accepted.status, 0);
    // The correction ends the row because Information is the last column. It is a note and not an
    // error: the status stays 0.
    EXPECT_NE(accepted.out.find(",no-padding correction\n"), std::string::npos) << accepted.out;
    EXPECT_NE(accepted.out.find("<time> odd.avi: no-padding correction\n<time> odd.avi: Is open\n"),
              std::string::npos);
}

TEST(Core, FileSetOrderDirectoriesAndDuplicates) {
    Workspace w;
    const std::string clip = Clip();
    // The parent has to be created before dir/sub, and both before the files are added.
    mkdir((w.Dir / "dir").c_str(), 0755);
    mkdir((w.Dir / "dir/sub").c_str(), 0755);
    for (const char* name : {"dir/b.avi", "dir/a.avi", "dir/.hidden.avi", "dir/sub/c.avi", "B.avi"})
        w.Add(name, clip);
    // B.avi is named twice, and dir/a.avi is reached both by name and through dir, yet each is
    // opened once. Folders are walked into their subfolders, the hidden file is left out, and the
    // result is sorted whatever the order of the arguments.
    const RunResult r = w.Run({"--verbose", "dir", "B.avi", "dir/a.avi", "B.avi"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "<time> B.avi: Is open\n<time> B.avi: Nothing to do\n"
                     "<time> dir/a.avi: Is open\n<time> dir/a.avi: Nothing to do\n"
                     "<time> dir/b.avi: Is open\n<time> dir/b.avi: Nothing to do\n"
                     "<time> dir/sub/c.avi: Is open\n<time> dir/sub/c.avi: Nothing to do\n\n");
}

TEST(Core, SideFilesOfAnEarlierRunAreNotFilesOfTheFolder) {
    Workspace w;
    mkdir((w.Dir / "tapes").c_str(), 0755);
    // The _PMX chunk gives --out-xmp-xml something to write; a file without the document gets no
    // side file, and the assertion on x.avi.XMP.xml would fail.
    w.Add("tapes/x.avi", Clip({chunk("_PMX", "<x:xmpmeta/>")}));
    const RunResult first = w.Run({"--out-core-xml", "--out-xmp-xml", "tapes"});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(w.Exists("tapes/x.avi.Core.xml"));
    ASSERT_TRUE(w.Exists("tapes/x.avi.XMP.xml"));
    // The other side files, and names that only look like them.
    for (const char* name : {"tapes/x.avi.aXML.xml", "tapes/x.avi.iXML.xml"})
        w.Add(name, "<x/>");
    // Each name misses the side file pattern in one way: no media file name before the ending, the
    // wrong case, or a further extension. They must count as files of the folder, and their
    // content makes them fail when opened.
    for (const char* name : {"tapes/notes.xml", "tapes/x.avi.core.xml", "tapes/x.avi.XMP.xml.bak"})
        w.Add(name, "not an AVI file");

    // The three files that are not AVI fail, and without --continue-errors the first of them would
    // end the run before the others were seen. They also account for the status of 1.
    const RunResult next = w.Run({"--continue-errors", "--verbose", "tapes"});
    EXPECT_EQ(next.status, 1);
    for (const char* opened : {"tapes/x.avi: Is open", "tapes/notes.xml: Is open",
                               "tapes/x.avi.core.xml: Is open", "tapes/x.avi.XMP.xml.bak: Is open"})
        EXPECT_NE(next.out.find(opened), std::string::npos) << opened << "\n" << next.out;
    // The search is case-sensitive, so the expected line for x.avi.core.xml does not match.
    EXPECT_EQ(next.out.find(".Core.xml"), std::string::npos) << next.out;
    // This one ending covers both aXML.xml and iXML.xml.
    EXPECT_EQ(next.out.find("ML.xml"), std::string::npos) << next.out;
    // The colon is part of the search because x.avi.XMP.xml.bak, which must be opened, contains
    // the same text without it.
    EXPECT_EQ(next.out.find(".XMP.xml:"), std::string::npos) << next.out;

    // Only the side files are left: no file, as for an empty folder.
    for (const char* name :
         {"tapes/x.avi", "tapes/notes.xml", "tapes/x.avi.core.xml", "tapes/x.avi.XMP.xml.bak"})
        ASSERT_EQ(unlink((w.Dir / name).c_str()), 0);
    const RunResult alone = w.Run({"--out-tech", "tapes"});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err,
              "<time> tapes: File does not exist\n\nCorrect errors before trying again\n");

    // Named on the command line, a side file is opened like any file.
    const RunResult named = w.Run({"--out-tech", "tapes/x.avi.Core.xml"});
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.err.find("tapes/x.avi.Core.xml: "), std::string::npos) << named.err;
}

TEST(Core, NumbersIgnoreTheLocale) {
    // Without the locale the child would run in "C" and the test would prove nothing.
    const locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
    // The locale is created only to learn whether the system has it. A null result skips the test
    // rather than letting it pass without proof.
    if (!german)
        GTEST_SKIP() << "de_DE.UTF-8 is not generated (scripts/bootstrap generates it)";
    freelocale(german);
    Workspace w;
    const std::string clip = Clip();
    w.Add("clip.avi", clip);
    // German uses a decimal comma. If the child formatted numbers by its locale, 25.000 would
    // become 25,000 and split into two CSV cells, shifting the rest of the row.
    const RunResult r = w.Run({"--out-tech", "clip.avi"}, {"LC_ALL=de_DE.UTF-8"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, TechHeader + "\n" + TechRow("clip.avi", clip.size()) + "\n\n");
}

TEST(Core, FieldOptionsChangeEveryFile) {
    Workspace w;
    const std::string clip = Clip({list("INFO", {chunk("IARL", std::string("Old\0", 4))})});
    w.Add("a.avi", clip);
    w.Add("b.avi", clip);
    // The three options cover three meanings: an empty value removes the field, a text sets it,
    // and NOCHANGE leaves it alone. If NOCHANGE were taken as a text, it would show up in the ISFT
    // column and in the log.
    const RunResult r = w.Run({"--verbose", "--out-core", "--IARL=", "--ICMT=one\ntwo",
                               "--ISFT=NOCHANGE", "a.avi", "b.avi"});
    EXPECT_EQ(r.status, 0);
    // The table is printed before the log and already holds the new values. The line break of ICMT
    // is CR LF in the cell, while the log replaces each of the two bytes by a space, hence the
    // double space in "one  two".
    EXPECT_EQ(r.out, CoreHeader + "\na.avi,,,,,,,,\"one\r\ntwo\"" + std::string(15, ',') +
                         "\nb.avi,,,,,,,,\"one\r\ntwo\"" + std::string(15, ',') +
                         "\n"
                         "<time> a.avi: Is open\n<time> a.avi: IARL, Old --> (removed)\n"
                         "<time> a.avi: ICMT, (empty) --> one  two\n"
                         "<time> a.avi: Is modified\n"
                         "<time> b.avi: Is open\n<time> b.avi: IARL, Old --> (removed)\n"
                         "<time> b.avi: ICMT, (empty) --> one  two\n"
                         "<time> b.avi: Is modified\n\n");
    // What the files hold now, read back by a second run.
    const RunResult saved = w.Run({"--out-core", "a.avi", "b.avi"});
    EXPECT_EQ(saved.out, CoreHeader + "\na.avi,,,,,,,,\"one\r\ntwo\"" + std::string(15, ',') +
                             "\nb.avi,,,,,,,,\"one\r\ntwo\"" + std::string(15, ',') + "\n");

    // The run above has changed a.avi, so the original bytes are put back first. The comparison at
    // the end of the test relies on this.
    w.Add("a.avi", clip);
    const RunResult simulated = w.Run({"--simulate", "--verbose", "--ICMT=x", "a.avi"});
    EXPECT_NE(simulated.out.find("<time> a.avi: would be modified (if no simulation)\n"),
              std::string::npos);
    // The value equals the stored one, so no change is logged. Under --simulate the "Nothing to
    // do" line is absent as well.
    const RunResult unchanged = w.Run({"--simulate", "--verbose", "--IARL=Old", "a.avi"});
    EXPECT_EQ(unchanged.out, "<time> a.avi: Is open\n\n");
    EXPECT_EQ(ReadFile(w.Dir / "a.avi"), clip);
}

TEST(Core, InvalidValueStopsBeforeTheNextFile) {
    Workspace w;
    const std::string clip = Clip();
    w.Add("a.avi", clip);
    w.Add("b.avi", clip);
    const std::string error = "<time> a.avi: malformed input, IDIT 1st to 3rd characters must be "
                              "a 3-letter week (first letter uppercase) (INFO Requirements)\n";
    // The lower-case week name makes the date invalid. The error names a.avi only, which shows
    // that the run stopped before b.avi. Despite --verbose the message goes to standard error,
    // because a stopped run prints nothing on standard output.
    const RunResult stopped =
        w.Run({"--verbose", "--IDIT=mon Jan 01 10:00:00 2024", "a.avi", "b.avi"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(stopped.err, error + "\nCorrect errors before trying again\n");
    EXPECT_EQ(ReadFile(w.Dir / "a.avi"), clip);

    // Only the bad field is refused: IARL is still set in both files. In the rows, 18 commas after
    // column 6 reach column 24, so IDIT is the last cell printed and it is empty.
    const RunResult continued =
        w.Run({"--continue-errors", "--out-core", "--IDIT=mon Jan 01 10:00:00 2024", "--IARL=ok",
               "a.avi", "b.avi"});
    EXPECT_EQ(continued.status, 1);
    EXPECT_EQ(continued.out, CoreHeader + "\na.avi,,,,,ok" + std::string(18, ',') +
                                 "\nb.avi,,,,,ok" + std::string(18, ',') + "\n");
    EXPECT_EQ(continued.err, error + "<time> b.avi: malformed input, IDIT 1st to 3rd characters "
                                     "must be a 3-letter week (first letter uppercase) (INFO "
                                     "Requirements)\n\n");

    // The message gives the field name in lower case, unlike the option.
    const RunResult unknownField = w.Run({"--Description=x", "a.avi"});
    EXPECT_EQ(unknownField.status, 1);
    EXPECT_EQ(unknownField.err, "<time> a.avi: description, this field is not handled in AVI "
                                "files\n\nCorrect errors before trying again\n");
}

TEST(Core, RemoveOverwriteAndEmbedSwitches) {
    Workspace w;
    const std::string clip = Clip({list("INFO", {chunk("IARL", std::string("Old\0", 4))})});
    w.Add("a.avi", clip);
    const std::string wouldBe = "<time> a.avi: would be modified (if no simulation)\n\n";
    // Each case is a run of its own on the same a.avi. --simulate is added to all of them, so no
    // case changes the file and their order does not matter.
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {{"--in-core-remove"},
         "<time> a.avi: Is open\n<time> a.avi: IARL, Old --> (removed)\n" + wouldBe,
         "",
         0},
        // A field value given for the file wins: the Core fields are not removed.
        {{"--in-core-remove", "--ICMT=x"},
         "<time> a.avi: Is open\n<time> a.avi: ICMT, (empty) --> x\n" + wouldBe,
         "",
         0},
        // A stopped run prints no report and no information line.
        {{"--reject-overwrite", "--IARL=New", "--ICMT=x"},
         "",
         "<time> a.avi: overwriting is not authorized (IARL)\n\nCorrect errors before trying "
         "again\n",
         1},
        {{"--md5-embed"},
         "<time> a.avi: md5stored, (empty) --> e2fc714c4727ee9395f324cd2e7f331f / "
         "3e44107170a520582ade522fa73c1d15\n<time> a.avi: Is open\n" +
             wouldBe,
         "",
         0},
    };
    for (const auto& c : cases) {
        // The cases are const, so the shared switches are appended to a copy. The first switch of
        // a case serves as its label when a check fails.
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--simulate", "--verbose", "a.avi"});
        const RunResult r = w.Run(args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    EXPECT_EQ(ReadFile(w.Dir / "a.avi"), clip);
}

TEST(Core, OutputFilesThatCannotBeCreated) {
    Workspace w;
    w.Add("a.avi", Clip());
    // The folder "missing" does not exist, so the report cannot be created. The run stops for this
    // although a.avi itself is valid.
    const RunResult stopped = w.Run({"--out-tech=missing/tech.csv", "a.avi"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "<time> --out-Technical-file: error during file creation\n\nCorrect "
                           "errors before trying again\n");

    const RunResult continued =
        w.Run({"--continue-errors", "--verbose", "--out-tech=missing/tech.csv",
               "--out-core=missing/core.csv", "--out-core-xml", "a.avi"});
    EXPECT_EQ(continued.status, 1);
    // Both report failures are logged before the first file is opened, and --verbose puts them on
    // standard output.
    EXPECT_EQ(continued.out, "<time> --out-Technical-file: error during file creation\n"
                             "<time> --out-Core-CSV=file: error during file creation\n"
                             "<time> a.avi: Is open\n"
                             "<time> a.avi: Nothing to do\n\n");
    EXPECT_TRUE(File::Exists(w.Dir / "a.avi.Core.xml")); // the other outputs still work
}

// The tool runs inside the data folder, so the name cells hold bare file names. Only a report is
// requested, which leaves the samples unchanged.
TEST(Core, TechnicalRowsOfEncoderSamples) {
    // Codec, size, frame rate, channels and sample rate agree with what the encoders' own probe
    // reports for these files (FMP4 16x16 5/1, PCM 1 channel 8000 Hz; Y800 16x16 5/1, PCM).
    const RunResult r = RunReelmark({"--out-tech", "ffmpeg_mpeg4_pcm.avi", "gst_gray_u8.avi"}, {},
                                    REELMARK_TEST_DATA);
    EXPECT_EQ(r.status, 0);
    // The rates can be checked by hand: 16 * 16 * 24 * 5 = 30720 for the first video, 16 * 16 * 8
    // * 5 = 10240 for the grey one, and 8000 * 8 * 1 = 64000 for the audio of both. At 5 frames
    // per second, 0.600 s is 3 frames.
    EXPECT_EQ(r.out,
              TechHeader +
                  "\nffmpeg_mpeg4_pcm.avi,11922,AVI,00:00:00.600,MPEG-4 "
                  "Visual,FMP4,5.000,16,16,8,30720,PCM,0001,1,8000,8,64000,vprp,No,Yes,No,"
                  "No,No,,,,\ngst_gray_u8.avi,3134,AVI (OpenDML),00:00:00.600,GrayScale,"
                  "Y800,5.000,16,16,8,10240,PCM,0001,1,8000,8,64000,,No,No,No,No,No,,,,\n\n");
}
