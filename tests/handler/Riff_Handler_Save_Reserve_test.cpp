// A full rewrite of an OpenDML file leaves a filler at the end of its "AVI " list so that the next
// new chunk fits without moving the "AVIX" lists: the tool must then save in place.
#include <sys/stat.h>

#include "TestSupport.h"
#include "handler/Riff_Handler.h"
#include "riff/RiffFixture.h"

using fixture::build;
using fixture::chunk;
using fixture::list;
using fixture::riff;

TEST(Riff_Handler_Save_Reserve, NewChunksTakeTheFillerLeftAtTheEndOfTheAviList) {
    TempDir Dir;
    const std::string Path = Dir / "clip.avi";
    WriteFile(Path,
              build({riff("AVI ", {fixture::hdrl_av(), list("INFO", {chunk("INAM", "T")}),
                                   list("movi", {chunk("00dc", "abcd"), chunk("01wb", "xy")})}),
                     riff("AVIX", {list("movi", {chunk("00dc", "efgh")})})}));
    auto Inode = [&] {
        struct stat Status;
        stat(Path.c_str(), &Status);
        return Status.st_ino;
    };
    auto Avix_Position = [&] { return ReadFile(Path).find("AVIX"); };

    // No room for a longer item: the file is copied, with fillers left for later.
    const ino_t Original = Inode();
    RunResult Run = RunReelmark({"--ICMT=A comment that does not fit", Path});
    ASSERT_EQ(Run.status, 0) << Run.err;
    ASSERT_NE(Inode(), Original);

    const ino_t Rewritten = Inode();
    const size_t Size = ReadFile(Path).size();
    const size_t Avix = Avix_Position();
    WriteFile(Dir / "xmp.xml",
              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + std::string(1000, 'x') + "</x:xmpmeta>");
    const struct {
        const char* Name;
        std::string Argument;
        const char* Field;
        std::string Value;
    } Cases[] = {
        {"time code list", "--tc_A=10:00:00:00", "tc_A", "10:00:00:00"},
        {"XMP document", "--in-XMP=" + (Dir / "xmp.xml"), "XMP", ReadFile(Dir / "xmp.xml")},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Run = RunReelmark({Case.Argument, Path});
        ASSERT_EQ(Run.status, 0) << Run.err;
        EXPECT_EQ(Inode(), Rewritten);
        EXPECT_EQ(ReadFile(Path).size(), Size);
        EXPECT_EQ(Avix_Position(), Avix);
        Riff_Handler H;
        ASSERT_TRUE(H.Open(Path)) << H.PerFile_Error;
        EXPECT_EQ(H.Get(Case.Field), Case.Value);
        EXPECT_EQ(H.Get("ICMT"), "A comment that does not fit");
    }
}
