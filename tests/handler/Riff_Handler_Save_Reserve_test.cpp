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
    // A standard index in each "movi" list, both listed by the super index of stream 00.
    WriteFile(
        Path, build([](const fixture::Positions& p) {
            const auto at = [&](const char* t) { return p.count(t) ? p.at(t) : 0; };
            const auto data = [&](const char* frame, const char* movi) {
                return static_cast<uint32_t>(at(frame) + 8 - at(movi));
            };
            return std::vector<fixture::Node>{
                riff("AVI ", {fixture::hdrl_av(
                                  {chunk("indx", fixture::indx("00dc", {at("ix0"), at("ix1")}))}),
                              list("INFO", {chunk("INAM", "T")}),
                              list("movi", {chunk("00dc", "abcd").tag("f0"), chunk("01wb", "xy"),
                                            chunk("ix00", fixture::ix("00dc", at("m0"),
                                                                      {{data("f0", "m0"), 4}}))
                                                .tag("ix0")})
                                  .tag("m0")}),
                riff("AVIX", {list("movi", {chunk("00dc", "efgh").tag("f1"),
                                            chunk("ix00", fixture::ix("00dc", at("m1"),
                                                                      {{data("f1", "m1"), 4}}))
                                                .tag("ix1")})
                                  .tag("m1")})};
        }));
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
        ASSERT_TRUE(H.Open(Path)) << H.PerFile_Error_Get();
        EXPECT_EQ(H.Get(Case.Field), Case.Value);
        EXPECT_EQ(H.Get("ICMT"), "A comment that does not fit");
    }
}
