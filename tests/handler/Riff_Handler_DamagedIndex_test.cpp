// Files whose indexes point outside their data: they open, are reported with a line of their
// own, have their digests generated, and are saved only where the save neither moves nor trusts
// what the damaged entries point at.
#include "TestSupport.h"
#include "handler/Riff_Handler.h"
#include "riff/RiffSaveFixture.h"

using namespace fixture;

namespace {
const std::string Room = "room";

// The OpenDML sample with room for a comment before its first "movi" list, or without.
std::string Sample(bool room, Positions* p) {
    return OpenDmlAvi(room ? std::vector<Node>{chunk("JUNK", zeros(200)).tag(Room)}
                           : std::vector<Node>{},
                      {}, false, p);
}

struct damage {
    const char* label;
    // The bytes to write over, from the positions of the sample.
    std::function<std::pair<uint64_t, std::string>(const std::string&, const Positions&)> where;
    const char* information;
    // The error of a save in place, empty when it succeeds, and of a full rewrite.
    const char* inPlace;
    const char* rewrite;
};

const char* const Moving =
    "), a save that moves the frame data is not supported, the file was left as it was";

std::vector<damage> Damages() {
    static const std::string ixMoving = std::string("Damaged index (ix, entries outside the movi "
                                                    "chunks") +
                                        Moving;
    static const std::string idx1Moving =
        std::string("Damaged index (idx1, entries outside the movi chunk") + Moving;
    static const std::string pastEndMoving =
        std::string("Damaged index (indx, entries past the end of the file") + Moving;
    static const std::string otherMoving =
        std::string("Damaged index (indx, entries at the index of another stream") + Moving;
    const char* const coherency = "Coherency problem during AVI__movi_ix parsing";
    return {
        {"a standard index based past the file",
         [](const std::string& b, const Positions& p) {
             return std::make_pair(TagAt(p, "moviix00") + 8 + 12, le64(b.size() + 1000));
         },
         "ix, entries outside the movi chunks", coherency, coherency},
        {"a later standard index entry past its movi list",
         [](const std::string&, const Positions& p) {
             return std::make_pair(TagAt(p, "moviix00") + 8 + 24 + 8, le32(0x100000));
         },
         "ix, entries outside the movi chunks", "", ixMoving.c_str()},
        {"a later idx1 entry past the movi list",
         [](const std::string&, const Positions& p) {
             return std::make_pair(TagAt(p, "idx1") + 8 + 16 * 3 + 8, le32(0x7FFFFFF0));
         },
         "idx1, entries outside the movi chunk", "", idx1Moving.c_str()},
        {"a super index entry past the file",
         [](const std::string& b, const Positions&) {
             return std::make_pair(b.find("indx") + 8 + 24 + 16, le64(b.size() + 4096));
         },
         "indx, entries past the end of the file", "", pastEndMoving.c_str()},
        {"a super index entry at the index of another stream",
         [](const std::string&, const Positions& p) {
             return std::make_pair(TagAt(p, "moviix00") + 8 + 8, std::string("01wb"));
         },
         "indx, entries at the index of another stream", "", otherMoving.c_str()},
    };
}
} // namespace

TEST(Riff_Handler_DamagedIndex, ReadReportedDigestedAndSavedOnlyWhereSafe) {
    for (const damage& d : Damages()) {
        for (bool room : {true, false}) {
            SCOPED_TRACE(std::string(d.label) + (room ? ", in place" : ", full rewrite"));
            Positions p;
            std::string bytes = Sample(room, &p);
            ASSERT_EQ(TagAt(p, "idx1"), 0u); // not tagged by the sample: find it
            p["idx1"] = bytes.find("idx1");
            const auto [at, patch] = d.where(bytes, p);
            bytes.replace(at, patch.size(), patch);

            Saving s(bytes, [](Riff_Handler& h) { h.Options.MD5_Generate = true; });
            ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
            EXPECT_EQ(s.H.PerFile_Error_Get(), "");
            EXPECT_EQ(s.H.PerFile_Information_Get(), std::string(d.information) + "\n");
            EXPECT_NE(s.H.Information_Get().find(s.Path + ": " + d.information + "\n"),
                      std::string::npos);
            // The digests of the data, as an independent reading of the bytes has them.
            EXPECT_EQ(s.H.Get("MD5Generated"), s.Before_Check.Stream_MD5.at("00") + " / " +
                                                   s.Before_Check.Stream_MD5.at("01"));

            const std::string error = room ? d.inPlace : d.rewrite;
            const bool saved = s.Save({{"ICMT", "a comment"}});
            EXPECT_EQ(saved, error.empty()) << s.H.PerFile_Error_Get();
            EXPECT_EQ(s.H.PerFile_Error_Get(), error.empty() ? "" : error + "\n");
            if (!error.empty()) {
                EXPECT_EQ(s.Bytes(), s.Before);
                EXPECT_FALSE(Exists(s.Path + ".tmp"));
                continue;
            }
            // Saved in place: the data and the damage where they were, the comment read back.
            EXPECT_EQ(s.Bytes().substr(TagAt(p, "movi")), bytes.substr(TagAt(p, "movi")));
            Riff_Handler again;
            ASSERT_TRUE(again.Open(s.Path));
            EXPECT_TRUE(again.File_IsValid);
            EXPECT_EQ(again.Get("ICMT"), "a comment");
            EXPECT_EQ(again.PerFile_Information_Get(), std::string(d.information) + "\n");
        }
    }
}

TEST(Riff_Handler_DamagedIndex, TheFileIsListedWithItsDamageThroughTheCommandLine) {
    Positions p;
    std::string bytes = Sample(true, &p);
    bytes.replace(TagAt(p, "moviix00") + 8 + 12, 8, le64(bytes.size() + 1000));
    TempDir dir;
    const std::string path = dir / "clip.avi";
    WriteFile(path, bytes);
    const RunResult report = RunReelmark({"--out-tech", "--md5-generate", path});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find(",\"ix, entries outside the movi chunks\"\n"), std::string::npos)
        << report.out;
    const RunResult save = RunReelmark({"--ICMT=x", path});
    EXPECT_NE(save.status, 0);
    EXPECT_NE(save.err.find(path + ": Coherency problem during AVI__movi_ix parsing"),
              std::string::npos)
        << save.err;
    EXPECT_EQ(ReadFile(path), bytes);
}

TEST(Riff_Handler_DamagedIndex, AFileGrowsInPlaceOnlyShortOfASuperIndexEntryPastItsEnd) {
    // An XML document goes at the end of the "AVI " list, which ends the file: saved in place,
    // the file grows by its chunk. An entry that would then point into the file is refused.
    const auto file = [](uint64_t beyond) {
        return build([beyond](const Positions& p) {
            return std::vector<Node>{
                riff("AVI ", {hdrl_av({chunk("indx", indx("00dc", {TagAt(p, "end") + beyond}))}),
                              list("movi", {chunk("00dc", "abcd"), chunk("01wb", "xy")})}),
                raw("").tag("end")};
        });
    };
    const std::string document = "<x>document</x>";
    const uint64_t grown = 8 + document.size() + document.size() % 2;
    for (const uint64_t beyond : {uint64_t(0), grown - 1, grown, uint64_t(4096)}) {
        SCOPED_TRACE(beyond);
        Saving s(file(beyond));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        EXPECT_EQ(s.H.PerFile_Information_Get(), "indx, entries past the end of the file\n");
        const bool refused = beyond < grown;
        EXPECT_EQ(s.Save({{"XMP", document}}), !refused);
        if (refused) {
            EXPECT_EQ(s.H.PerFile_Error_Get(),
                      "Damaged index (indx, entries past the end of the file), a save that grows "
                      "the file over them is not supported, the file was left as it was\n");
            EXPECT_EQ(s.Bytes(), s.Before);
        } else {
            EXPECT_EQ(s.Bytes().size(), s.Before.size() + grown);
            // Only the size of the "AVI " list changed before the new chunk.
            EXPECT_EQ(s.Bytes().substr(8, s.Before.size() - 8), s.Before.substr(8));
        }
    }
}
