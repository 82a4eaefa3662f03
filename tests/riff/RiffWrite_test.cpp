// The write engine on sample files, driven by the handler's Save: where each change goes (in
// place or through the temporary file), what is written, and that every written file checks
// clean with its indexes and its audio and video data intact.
#include "riff/RiffSaveFixture.h"

using namespace fixture;

namespace {

std::string Letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>('a' + i % 26);
    return s;
}

} // namespace

TEST(RiffWrite, FillerAfterInfoAbsorbsGrowthInPlace) {
    // Read with the digest, every frame is read and folded into placeholders.
    for (bool digest : {false, true}) {
        SCOPED_TRACE(digest ? "digest" : "no digest");
        Saving s(
            ClassicAvi({list("INFO", {chunk("IARL", "Archive A")}), chunk("JUNK", zeros(100))}),
            [digest](Riff_Handler& h) { h.Options.MD5_Generate = digest; });
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        const ino_t inode = s.Inode();
        const uint64_t info = s.Before_Check.Find("AVI /INFO")->Position;
        const CheckedChunk& junk = *s.Before_Check.Find("AVI /JUNK");
        const uint64_t junkEnd = junk.Position + 8 + junk.Content_Size;

        const std::string value = "Archive A" + Letters(20);
        ASSERT_TRUE(s.Save({{"IARL", value}})) << s.H.Errors_Get();
        const Check after = ExpectSaved(s, {{"IARL", value}});
        EXPECT_EQ(after.Outline("AVI "), "hdrl INFO JUNK:80 movi idx1:64");
        EXPECT_EQ(s.Inode(), inode);
        const std::string bytes = s.Bytes();
        ASSERT_EQ(bytes.size(), s.Before.size());
        // Only the "INFO" list and the filler behind it were written.
        EXPECT_EQ(bytes.substr(0, info), s.Before.substr(0, info));
        EXPECT_EQ(bytes.substr(junkEnd), s.Before.substr(junkEnd));
    }
}

TEST(RiffWrite, GrowthBeyondTheNextFillerGoesToTheFillersAround) {
    const struct {
        const char* label;
        std::vector<Node> middle; // between "hdrl" and "movi"
        size_t growth;            // of IARL, "Archive A" as read
        std::string outline;      // of the "AVI " list after the save
    } cases[] = {
        // The filler goes; the list grows by 20 - 12 and the filler after it shrinks by that.
        {"filler in INFO too small",
         {list("INFO", {chunk("IARL", "Archive A"), chunk("JUNK", "abcd")}),
          chunk("JUNK", zeros(100))},
         20,
         "hdrl INFO JUNK:92 movi idx1:64"},
        {"growth of the filler's whole size",
         {list("INFO", {chunk("IARL", "Archive A")}), chunk("JUNK", "abcd")},
         12,
         "hdrl INFO movi idx1:64"},
        // 2 bytes left: nothing fills them.
        {"growth beyond the filler's content",
         {list("INFO", {chunk("IARL", "Archive A")}), chunk("JUNK", "abcd")},
         10,
         "hdrl INFO JUNK:65536 movi idx1:64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Saving s(ClassicAvi(c.middle));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        const ino_t inode = s.Inode();
        const std::string value = "Archive A" + Letters(c.growth);
        ASSERT_TRUE(s.Save({{"IARL", value}})) << s.H.Errors_Get();
        const Check after = ExpectSaved(s, {{"IARL", value}});
        EXPECT_EQ(after.Outline("AVI "), c.outline);
        const bool inPlace = c.outline.find("65536") == std::string::npos;
        EXPECT_EQ(s.Inode() == inode, inPlace);
        if (inPlace) {
            EXPECT_EQ(s.Bytes().size(), s.Before.size());
        }
    }
}

TEST(RiffWrite, MoviRightAfterInfoIsRewrittenWithReservedFillerThenChangedInPlace) {
    for (bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute idx1" : "relative idx1");
        Saving s(ClassicAvi({list("INFO", {chunk("IARL", "Archive A")})}, absolute));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        const ino_t original = s.Inode();
        const uint64_t moviBefore = s.Before_Check.Find("AVI /movi")->Position;
        const uint64_t idx1Before = s.Before_Check.Find("AVI /idx1")->Position;

        ASSERT_TRUE(s.Save({{"IARL", "Archive A" + Letters(20)}})) << s.H.Errors_Get();
        Check after = ExpectSaved(s, {{"IARL", "Archive A" + Letters(20)}});
        EXPECT_EQ(after.Outline("AVI "), "hdrl INFO JUNK:65536 movi idx1:64");
        EXPECT_NE(s.Inode(), original);
        EXPECT_EQ(after.Idx1_IsAbsolute, absolute);
        // Absolute offsets move with "movi"; offsets from the list do not.
        const std::string rewritten = s.Bytes();
        const uint64_t shift = after.Find("AVI /movi")->Position - moviBefore;
        EXPECT_EQ(shift, 65536u + 8 + 20);
        const uint64_t idx1After = after.Find("AVI /idx1")->Position;
        for (uint64_t e = 0; e < 4; e++)
            EXPECT_EQ(Read32(rewritten, idx1After + 8 + 16 * e + 8),
                      Read32(s.Before, idx1Before + 8 + 16 * e + 8) + (absolute ? shift : 0))
                << "entry " << e;

        // The reserved filler takes the next change.
        const ino_t rewrittenInode = s.Inode();
        const std::string value = "Archive A" + Letters(40);
        ASSERT_TRUE(s.Save({{"IARL", value}})) << s.H.Errors_Get();
        after = ExpectSaved(s, {{"IARL", value}});
        EXPECT_EQ(after.Outline("AVI "), "hdrl INFO JUNK:65516 movi idx1:64");
        EXPECT_EQ(s.Inode(), rewrittenInode);
        EXPECT_EQ(s.Bytes().size(), rewritten.size());
    }
}

TEST(RiffWrite, SpaceFreedInFrontOfMoviIsFilledOrForcesARewrite) {
    const struct {
        const char* label;
        std::vector<Node> items; // of "INFO" as read
        std::string value;       // IARL as saved
        bool inPlace;
        std::string outline; // of the "AVI " list after the save
    } cases[] = {
        // 48 bytes in the file: a filler of 40.
        {"remove 40 bytes",
         {chunk("ISFT", "x"), chunk("IARL", Letters(40))},
         "",
         true,
         "hdrl INFO JUNK:40 movi idx1:64"},
        // 12 bytes: a filler of 4.
        {"remove 4 bytes",
         {chunk("ISFT", "x"), chunk("IARL", "abcd")},
         "",
         true,
         "hdrl INFO JUNK:4 movi idx1:64"},
        // The list goes with its last item: 24 bytes.
        {"remove the only item", {chunk("IARL", "abcd")}, "", true, "hdrl JUNK:16 movi idx1:64"},
        // 6 bytes cannot hold a filler header.
        {"shorten 10 to 4 bytes",
         {chunk("ISFT", "x"), chunk("IARL", Letters(10))},
         "abcd",
         false,
         "hdrl INFO JUNK:65536 movi idx1:64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Saving s(ClassicAvi({list("INFO", c.items)}));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        const ino_t inode = s.Inode();
        const std::string isft = s.H.Get("ISFT");
        ASSERT_TRUE(s.Save({{"IARL", c.value}})) << s.H.Errors_Get();
        const Check after = ExpectSaved(s, {{"IARL", c.value}, {"ISFT", isft}});
        EXPECT_EQ(after.Outline("AVI "), c.outline);
        EXPECT_EQ(s.Inode() == inode, c.inPlace);
        if (c.inPlace) {
            EXPECT_EQ(after.Find("AVI /movi")->Position,
                      s.Before_Check.Find("AVI /movi")->Position);
            EXPECT_EQ(s.Bytes().size(), s.Before.size());
        }
    }
}

TEST(RiffWrite, NewInfoListTakesThePlaceOfTheFillerAfterHdrl) {
    const struct {
        uint64_t filler;   // content of the filler after "hdrl"
        std::string value; // of IARL, in a new "INFO" list
        std::string outline;
    } cases[] = {
        // The list takes 12 + 8 + 8 = 28 bytes.
        {100, "Archive", "hdrl INFO JUNK:72 movi idx1:64"},
        {20, "Archive", "hdrl INFO movi idx1:64"},
        // Too small, or 2 bytes too large to be filled: a rewrite.
        {16, "Archive", "hdrl INFO JUNK:65536 movi idx1:64"},
        {20, "Arch", "hdrl INFO JUNK:65536 movi idx1:64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.filler) + " " + c.value);
        Saving s(ClassicAvi({chunk("JUNK", zeros(c.filler))}));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        const ino_t inode = s.Inode();
        ASSERT_TRUE(s.Save({{"IARL", c.value}})) << s.H.Errors_Get();
        const Check after = ExpectSaved(s, {{"IARL", c.value}});
        EXPECT_EQ(after.Outline("AVI "), c.outline);
        const bool inPlace = c.outline.find("65536") == std::string::npos;
        EXPECT_EQ(s.Inode() == inode, inPlace);
        if (inPlace) {
            EXPECT_EQ(s.Bytes().size(), s.Before.size());
        }
    }
}

TEST(RiffWrite, LengthChangesAcrossOddAndEvenCountPaddedSizes) {
    const struct {
        std::string from, to;
        uint64_t junk; // content of the filler after the save; 20 before
    } cases[] = {
        {"abc", "abcd", 20},   {"abcd", "abc", 20},    {"abcd", "abcde", 18},
        {"abcde", "abcd", 22}, {"abc", "abcdefg", 16},
    };
    // The filler inside the "INFO" list after the item, or in the "AVI " list after "INFO".
    for (bool inside : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.from + " -> " + c.to + (inside ? ", filler in INFO" : ", filler after"));
            std::vector<Node> info = {chunk("IARL", c.from)};
            if (inside)
                info.push_back(chunk("JUNK", zeros(20)));
            std::vector<Node> middle = {list("INFO", info)};
            if (!inside)
                middle.push_back(chunk("JUNK", zeros(20)));
            Saving s(ClassicAvi(middle));
            ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
            const ino_t inode = s.Inode();
            ASSERT_TRUE(s.Save({{"IARL", c.to}})) << s.H.Errors_Get();
            const Check after = ExpectSaved(s, {{"IARL", c.to}});
            const std::string filler = "JUNK:" + std::to_string(c.junk);
            EXPECT_EQ(after.Outline("AVI /INFO"),
                      "IARL:" + std::to_string(c.to.size()) + (inside ? " " + filler : ""));
            EXPECT_EQ(after.Outline("AVI "),
                      std::string("hdrl INFO ") + (inside ? "" : filler + " ") + "movi idx1:64");
            EXPECT_EQ(s.Inode(), inode);
            EXPECT_EQ(s.Bytes().size(), s.Before.size());
        }
    }
}

TEST(RiffWrite, XmpIsAppendedInPlaceWhenTheAviListEndsTheFile) {
    Saving s(ClassicAvi({}));
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
    const ino_t inode = s.Inode();
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"; // 37 bytes: padded
    ASSERT_TRUE(s.Save({{"XMP", xmp}})) << s.H.Errors_Get();
    const Check after = ExpectSaved(s, {{"XMP", xmp}});
    EXPECT_EQ(after.Outline("AVI "), "hdrl movi idx1:64 _PMX:37");
    EXPECT_EQ(s.Inode(), inode);
    const std::string bytes = s.Bytes();
    ASSERT_EQ(bytes.size(), s.Before.size() + 8 + 38);
    // Nothing but the size of the "AVI " list changed before the old end.
    EXPECT_EQ(Read32(bytes, 4), Read32(s.Before, 4) + 8 + 38);
    EXPECT_EQ(bytes.substr(8, s.Before.size() - 8), s.Before.substr(8));
    EXPECT_EQ(bytes.substr(s.Before.size()), "_PMX" + le32(37) + xmp + '\0');

    // Removed again, in place: the file is cut back to what it was.
    ASSERT_TRUE(s.Save({{"XMP", ""}})) << s.H.Errors_Get();
    ExpectSaved(s, {{"XMP", ""}});
    EXPECT_EQ(s.Inode(), inode);
    EXPECT_EQ(s.Bytes(), s.Before);
}

TEST(RiffWrite, XmpInFrontOfAvixListsRewritesTheFileAndItsOpenDmlIndexes) {
    // The standard indexes after their frames, or in front of them (the data then lies at the
    // very end of its "movi" list); the data copied by the system, or through a buffer as on a
    // system that cannot.
    struct allow_guard {
        ~allow_guard() { File::Copy_InSystem_Allow(true); }
    } restore;
    for (auto [indexFirst, inSystem] : {std::pair{false, true}, {true, true}, {false, false}}) {
        SCOPED_TRACE(indexFirst ? "indexes first" : "indexes last");
        SCOPED_TRACE(inSystem ? "copied by the system" : "copied through the buffer");
        File::Copy_InSystem_Allow(inSystem);
        Saving s(OpenDmlAvi({}, {}, indexFirst));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        ASSERT_EQ(s.Before_Check.Problems_Text(), "");
        const ino_t inode = s.Inode();
        const std::string xmp = "<x:xmpmeta/>";
        ASSERT_TRUE(s.Save({{"XMP", xmp}})) << s.H.Errors_Get();
        const Check after = ExpectSaved(s, {{"XMP", xmp}});
        EXPECT_NE(s.Inode(), inode);
        EXPECT_EQ(after.Outline("AVI "), "hdrl JUNK:65536 movi idx1:64 _PMX:12 JUNK:65536");
        // Every index points at moved chunks: the checker found them where they are now.
        EXPECT_EQ(after.Find("AVI /movi")->Position,
                  s.Before_Check.Find("AVI /movi")->Position + 65536 + 8);
        EXPECT_EQ(after.Find("AVIX")->Position,
                  s.Before_Check.Find("AVIX")->Position + 2 * (65536 + 8) + 8 + 12);
        // The filler behind the document takes a longer one in place; nothing moves.
        const ino_t rewritten = s.Inode();
        const std::string longer = "<x:xmpmeta>" + Letters(100) + "</x:xmpmeta>";
        ASSERT_TRUE(s.Save({{"XMP", longer}})) << s.H.Errors_Get();
        const Check again = ExpectSaved(s, {{"XMP", longer}});
        EXPECT_EQ(s.Inode(), rewritten);
        EXPECT_EQ(again.Outline("AVI "), "hdrl JUNK:65536 movi idx1:64 _PMX:123 JUNK:65424");
        EXPECT_EQ(again.Find("AVIX")->Position, after.Find("AVIX")->Position);
    }
}

TEST(RiffWrite, XmpRemovedInFrontOfAvixListsLeavesTheirDataInPlace) {
    const std::string xmp = "<x:xmpmeta>" + Letters(40) + "</x:xmpmeta>";
    Saving s(OpenDmlAvi({}, {chunk("_PMX", xmp)}));
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
    const ino_t inode = s.Inode();
    ASSERT_TRUE(s.Save({{"XMP", ""}})) << s.H.Errors_Get();
    const Check after = ExpectSaved(s, {{"XMP", ""}});
    EXPECT_EQ(s.Inode(), inode);
    EXPECT_EQ(s.Bytes().size(), s.Before.size());
    // The "AVIX" list starts 72 bytes earlier; a filler in it keeps its "movi" list in place.
    EXPECT_EQ(after.Outline("AVI "), "hdrl movi idx1:64");
    EXPECT_EQ(after.Outline("AVIX"), "JUNK:64 movi");
    EXPECT_EQ(after.Find("AVIX/movi")->Position, s.Before_Check.Find("AVIX/movi")->Position);
}

TEST(RiffWrite, EmbeddedDigestsAreThoseOfTheDataOverAllMoviLists) {
    Saving s(OpenDmlAvi({}), [](Riff_Handler& h) {
        h.Options.MD5_Generate = true;
        h.Options.MD5_Embed = true;
    });
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
    ASSERT_TRUE(s.H.Save()) << s.H.Errors_Get();
    const Check after = ExpectSaved(s, {});
    EXPECT_EQ(after.Outline("AVI "), "hdrl MD5 :32 JUNK:65536 movi idx1:64 JUNK:65536");
    EXPECT_EQ(std::string(s.H.Get("MD5Stored")),
              after.Stream_MD5.at("00") + " / " + after.Stream_MD5.at("01"));
}

TEST(RiffWrite, NewListsAndChunksHaveTheirLayouts) {
    Saving s(ClassicAvi({}));
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
    const std::string idit = "Mon Jan 01 10:00:00 2024";
    const std::string md5 = "000102030405060708090a0b0c0d0e0f / 00112233445566778899aabbccddeeff";
    const Fields fields = {{"IARL", "US, Archive"},
                           {"IDIT", idit},
                           {"tc_A", "01:00:00:00"},
                           {"rn_A", "12345"},
                           {"MD5Stored", md5}};
    ASSERT_TRUE(s.Save(fields)) << s.H.Errors_Get();
    const Check after = ExpectSaved(s, fields);
    // "INFO" right after "hdrl"; the "MD5 " chunk too, behind it; "Tdat" at the end.
    EXPECT_EQ(after.Outline("AVI "), "hdrl INFO MD5 :32 JUNK:65536 movi idx1:64 Tdat");
    EXPECT_EQ(after.Outline("AVI /INFO"), "IARL:11 IDIT:26");
    EXPECT_EQ(after.Outline("AVI /Tdat"), "tc_A:18 rn_A:40");

    const std::string bytes = s.Bytes();
    auto header = [&](const char* path) { return bytes.substr(after.Find(path)->Position, 12); };
    auto content = [&](const char* path) {
        const CheckedChunk& c = *after.Find(path);
        return bytes.substr(c.Position + 8, c.Content_Size);
    };
    EXPECT_EQ(header("AVI /INFO"), "LIST" + le32(4 + 20 + 34) + "INFO");
    EXPECT_EQ(header("AVI /Tdat"), "LIST" + le32(4 + 26 + 48) + "Tdat");
    EXPECT_EQ(content("AVI /INFO/IDIT"), idit + "\n" + '\0');
    EXPECT_EQ(content("AVI /Tdat/tc_A"), "01:00:00:00" + zeros(7));
    EXPECT_EQ(content("AVI /Tdat/rn_A"), "12345" + zeros(35));
    // Each digest as a little-endian 128-bit number: its last byte first.
    std::string digests;
    for (int i = 15; i >= 0; i--)
        digests += static_cast<char>(i);
    for (int i = 15; i >= 0; i--)
        digests += static_cast<char>(i * 0x11);
    EXPECT_EQ(content("AVI /MD5 "), digests);
}

TEST(RiffWrite, PaddingByteMissingInTheInputIsWritten) {
    const struct {
        const char* label;
        std::string bytes;
        bool inPlace;
        std::string outline; // of the "AVI " list after the save
        std::string iarl;
    } cases[] = {
        // The item is one byte longer, and so is the list: "movi" would move.
        {"last item of INFO", ClassicAvi({list("INFO", {chunk("IARL", "abc").nopad()}).nopad()}),
         false, "hdrl INFO JUNK:65536 movi idx1:64 _PMX:4", "abc"},
        // The padding byte takes the place of the list's own one.
        {"item followed by another",
         ClassicAvi({list("INFO", {chunk("ISFT", "abc").nopad(), chunk("IARL", "xy")})}), true,
         "hdrl INFO movi idx1:64 _PMX:4", "xy"},
        // The filler, and the file, ended without it: the document takes the filler's place.
        {"filler ending the file",
         build({riff("AVI ", {hdrl_av(), list("movi", FrameChunks(AviFrames(), "f")),
                              chunk("JUNK", "abc").nopad()})
                    .nopad()}),
         true, "hdrl movi _PMX:4", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Saving s(c.bytes, [](Riff_Handler& h) { h.Options.NoPadding_Accept = true; });
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        ASSERT_NE(s.Before_Check.Problems_Text(), "");
        const ino_t inode = s.Inode();
        ASSERT_TRUE(s.Save({{"XMP", "<x/>"}})) << s.H.Errors_Get();
        const Check after = ExpectSaved(s, {{"XMP", "<x/>"}, {"IARL", c.iarl}});
        EXPECT_EQ(after.Outline("AVI "), c.outline);
        EXPECT_EQ(s.Inode() == inode, c.inPlace);
    }
}

TEST(RiffWrite, AviListBeyondItsSizeFieldFailsBeforeAnythingIsWritten) {
    // An "AVI " list 10 bytes short of its limit: its size claims nearly 4 GiB, a filler inside
    // "movi" covers them, and the file is sparse.
    const uint64_t content = Riff_AVI_Content_Max - 10;
    const uint64_t hdrl = build({hdrl_av()}).size();
    const uint64_t filler = content - hdrl - 12 - 12 - 8;
    const std::string head = build(
        {riff("AVI ", {hdrl_av(),
                       list("movi", {chunk("00dc", "abcd"), chunk("JUNK").size(uint32_t(filler))})
                           .size(uint32_t(4 + 12 + 8 + filler))})
             .size(uint32_t(content + 4))});
    const std::string avix = build({riff("AVIX", {list("movi", {chunk("01wb", "xy")})})});
    const struct {
        const char* label;
        Fields change;
        bool withAvix;
        std::string error;
    } cases[] = {
        // In place at the end of the list.
        {"XMP",
         {{"XMP", "<x/>"}},
         false,
         "Creation of OpenDML from non-OpenDML file is not supported"},
        // "movi" would move: a rewrite.
        {"INFO",
         {{"IARL", "Archive"}},
         false,
         "Creation of OpenDML from non-OpenDML file is not supported"},
        {"XMP in front of AVIX",
         {{"XMP", "<x/>"}},
         true,
         "Moving a frame from AVI chunk to AVIX chunk is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const uint64_t size = 8 + content + 4 + (c.withAvix ? avix.size() : 0);
        Saving s(
            [&](const std::string& path) {
                std::vector<std::pair<uint64_t, std::string>> pieces = {{0, head}};
                if (c.withAvix)
                    pieces.push_back({8 + content + 4, avix});
                return WriteSparse(path, size, pieces);
            },
            {});
        if (!s.Written)
            GTEST_SKIP() << "the file system refuses a sparse file of 4 GiB";
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        ASSERT_EQ(s.Before_Check.Problems_Text(), "");
        const struct stat before = StatOf(s.Path);

        EXPECT_FALSE(s.Save(c.change));
        EXPECT_EQ(std::string(s.H.PerFile_Error_Get()), c.error + "\n");
        const struct stat after = StatOf(s.Path);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_FALSE(Exists(s.Path + ".tmp"));
        EXPECT_EQ(ReadHead(s.Path, head.size()), head);
        const Check check = CheckFile(s.Path);
        EXPECT_EQ(check.Problems_Text(), "");
        EXPECT_EQ(check.Stream_MD5, s.Before_Check.Stream_MD5);
    }
}

TEST(RiffWrite, InPlaceSaveWritingTooMuchBecomesARewriteThatReservesFillers) {
    // Sixteen chunks after "INFO" move when it grows: written in place, they would be more than
    // an in-place save may hold. The chunks are holes of a sparse file, but the tree loads each
    // of them. A standard index moves too, once in each planning, and "idx1" holds absolute
    // positions.
    const size_t count = 16;
    const struct {
        const char* label;
        uint64_t chunkSize;
        bool inPlace;
    } cases[] = {
        {"small chunks", 16, true},
        {"chunks of a 16th of the limit", Riff_InPlace_Bytes_Max / count, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string outline;
        // Built with empty chunks, whose contents become the holes after them.
        std::string built = build([&](const Positions& p) {
            std::vector<Node> subs = {
                hdrl_av({chunk("indx", indx("00dc", {TagAt(p, "ix")}))}),
                chunk("JUNK", zeros(16)),
                list("movi", FrameChunks(AviFrames(), "f")).tag("movi"),
                chunk("idx1", Idx1Of(p, AviFrames(), "f", true)),
                list("INFO", {chunk("IARL", "Archive A")}),
                chunk("ix00", IxOf(p, AviFrames(), "f", "movi", "00dc")).tag("ix")};
            outline.clear();
            for (size_t i = 0; i < count; i++) {
                const std::string id = "ZZ" + std::string(1, char('a' + i)) + "z";
                subs.push_back(chunk(id).size(uint32_t(c.chunkSize)));
                outline += " " + id + ":" + std::to_string(c.chunkSize);
            }
            return std::vector<Node>{riff("AVI ", std::move(subs))};
        });
        const uint64_t grown = count * c.chunkSize;
        built.replace(4, 4, le32(uint32_t(Read32(built, 4) + grown)));
        const uint64_t first = built.size() - 8 * count;
        std::vector<std::pair<uint64_t, std::string>> pieces = {{0, built.substr(0, first)}};
        for (size_t i = 0; i < count; i++)
            pieces.push_back({first + i * (8 + c.chunkSize), built.substr(first + 8 * i, 8)});
        Saving s(
            [&](const std::string& path) {
                return WriteSparse(path, built.size() + grown, pieces);
            },
            {});
        if (!s.Written)
            GTEST_SKIP() << "the file system refuses a sparse file";
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        ASSERT_EQ(s.Before_Check.Problems_Text(), "");
        const ino_t inode = s.Inode();

        const std::string value = "Archive A" + Letters(20);
        ASSERT_TRUE(s.Save({{"IARL", value}})) << s.H.Errors_Get();
        const Check after = ExpectSaved(s, {{"IARL", value}});
        EXPECT_EQ(s.Inode() == inode, c.inPlace);
        // A rewrite for its size alone reserves the filler of every rewrite in front of "movi".
        EXPECT_EQ(after.Outline("AVI "), (c.inPlace ? "hdrl JUNK:16 movi idx1:64 INFO ix00:40"
                                                    : "hdrl JUNK:65536 movi idx1:64 INFO ix00:40") +
                                             outline);
        EXPECT_EQ(after.Idx1_IsAbsolute, true);
    }
}

TEST(RiffWrite, RewriteForWritingTooMuchInPlaceLeavesRoomForTheNextChange) {
    // Sixteen chunks held in memory lie between "INFO" and the XMP document: growing "INFO" moves
    // them, more than an in-place save may write. The XMP document grown next fits in place only
    // into a filler that the first save reserved.
    const size_t count = 16;
    std::vector<Node> middle = {list("INFO", {chunk("IARL", "Archive A")})};
    std::string outline;
    for (size_t i = 0; i < count; i++) {
        const std::string id = "ZZ" + std::string(1, char('a' + i)) + "z";
        middle.push_back(chunk(id, std::string(Riff_InPlace_Bytes_Max / count, 'z')));
        outline += id + ":" + std::to_string(Riff_InPlace_Bytes_Max / count) + " ";
    }
    middle.push_back(chunk("_PMX", "<x/>"));
    middle.push_back(chunk("JUNK", zeros(16)));
    Saving s(ClassicAvi(middle));
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
    const ino_t original = s.Inode();

    const std::string value = "Archive A" + Letters(16);
    ASSERT_TRUE(s.Save({{"IARL", value}})) << s.H.Errors_Get();
    Check after = ExpectSaved(s, {{"IARL", value}, {"XMP", "<x/>"}});
    EXPECT_NE(s.Inode(), original);
    EXPECT_EQ(after.Outline("AVI "), "hdrl INFO " + outline + "_PMX:4 JUNK:65536 movi idx1:64");

    const ino_t rewritten = s.Inode();
    const std::string document = "<x>" + Letters(40) + "</x>";
    ASSERT_TRUE(s.Save({{"XMP", document}})) << s.H.Errors_Get();
    after = ExpectSaved(s, {{"IARL", value}, {"XMP", document}});
    EXPECT_EQ(s.Inode(), rewritten);
    EXPECT_EQ(after.Outline("AVI "), "hdrl INFO " + outline + "_PMX:47 JUNK:65492 movi idx1:64");
}

TEST(RiffWrite, ToolAcceptingMissingPaddingWritesAFileThatChecksClean) {
    TempDir dir;
    const std::string path = dir / "clip.avi";
    const std::string bytes =
        ClassicAvi({list("INFO", {chunk("IARL", "abc").nopad()}).nopad()}, true);
    WriteFile(path, bytes);
    const RunResult refused = RunReelmark({"--ICMT=note", path});
    EXPECT_NE(refused.err.find("invalid AVI (padding)"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(path), bytes);

    const RunResult run = RunReelmark({"--accept-nopadding", "--ICMT=note", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find(path), std::string::npos) << run.err; // no error about the file
    const Check after = CheckFile(path);
    EXPECT_EQ(after.Problems_Text(), "");
    EXPECT_EQ(after.Stream_MD5, CheckBytes(bytes).Stream_MD5);
    EXPECT_EQ(after.Outline("AVI /INFO"), "IARL:3 ICMT:4");
    Riff_Handler h;
    ASSERT_TRUE(h.Open(path));
    EXPECT_EQ(h.Get("IARL"), "abc");
    EXPECT_EQ(h.Get("ICMT"), "note");
}

TEST(RiffWrite, StandardIndexesOutsideMoviListsAreFoundWhereTheyMoved) {
    // The standard indexes of both "movi" lists follow "idx1" in the "AVI " list: a rewrite
    // moves them apart from the data they index.
    const std::string bytes = build([&](const Positions& p) {
        auto strl = [&](const std::string& strh_, const std::string& strf_, const std::string& id,
                        const char* first, const char* second) {
            return list("strl", {chunk("strh", strh_), chunk("strf", strf_),
                                 chunk("indx", indx(id, {TagAt(p, first), TagAt(p, second)}))});
        };
        const Node hdrl = list(
            "hdrl",
            {chunk("avih", avih(40000, 3)),
             strl(strh("vids", 1, 25), strf_vids(320, 240, 24, "DIVX", 230400), "00dc", "a", "b"),
             strl(strh("auds", 1, 48000), strf_auds(1, 2, 48000, 192000, 16), "01wb", "c", "d"),
             list("odml", {chunk("dmlh", dmlh(3))})});
        return std::vector<Node>{
            riff("AVI ", {hdrl, list("INFO", {chunk("IARL", "abc")}),
                          list("movi", FrameChunks(AviFrames(), "f")).tag("movi"),
                          chunk("idx1", Idx1Of(p, AviFrames(), "f", true)),
                          chunk("ix00", IxOf(p, AviFrames(), "f", "movi", "00dc")).tag("a"),
                          chunk("ix00", IxOf(p, AvixFrames(), "g", "movix", "00dc")).tag("b"),
                          chunk("ix01", IxOf(p, AviFrames(), "f", "movi", "01wb")).tag("c"),
                          chunk("ix01", IxOf(p, AvixFrames(), "g", "movix", "01wb")).tag("d")}),
            riff("AVIX", {list("movi", FrameChunks(AvixFrames(), "g")).tag("movix")})};
    });
    ASSERT_EQ(CheckBytes(bytes).Problems_Text(), "");
    // Read with the digest every data chunk is read, and folded.
    for (bool digest : {false, true}) {
        SCOPED_TRACE(digest ? "digest" : "no digest");
        Saving s(bytes, [digest](Riff_Handler& h) { h.Options.MD5_Generate = digest; });
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        const std::string value = "abc" + Letters(30);
        ASSERT_TRUE(s.Save({{"IARL", value}})) << s.H.Errors_Get();
        const Check after = ExpectSaved(s, {{"IARL", value}});
        EXPECT_EQ(after.Outline("AVI "), "hdrl INFO JUNK:65536 movi idx1:64 ix00:40 ix00:32 "
                                         "ix01:40 ix01:32 JUNK:65536");
        EXPECT_EQ(after.Idx1_IsAbsolute, true);
    }
}

TEST(RiffWrite, PaddingByteMissingInsideMoviIsAddedAndTheIndexesFollow) {
    // The first frame lacks its padding byte: written with it, every frame after it moves by one
    // byte, which each index follows in a full rewrite. The saved file holds the frames of the
    // same file made with the padding byte.
    const std::vector<Node> info = {list("INFO", {chunk("IARL", "abc")})};
    const struct {
        const char* label;
        std::function<std::string(bool unpadded)> bytes;
        std::string outline; // of the first "movi" list after the save
    } cases[] = {
        {"no index",
         [&](bool unpadded) {
             return build({riff("AVI ", {hdrl_av(), info[0],
                                         list("movi", FrameChunks(AviFrames(), "f", unpadded))})});
         },
         "00dc:7 01wb:5 00dc:9 01wb:8"},
        {"relative idx1",
         [&](bool unpadded) { return ClassicAvi(info, false, {}, nullptr, unpadded); },
         "00dc:7 01wb:5 00dc:9 01wb:8"},
        {"absolute idx1",
         [&](bool unpadded) { return ClassicAvi(info, true, {}, nullptr, unpadded); },
         "00dc:7 01wb:5 00dc:9 01wb:8"},
        {"super and standard indexes",
         [&](bool unpadded) { return OpenDmlAvi(info, {}, false, nullptr, unpadded); },
         "00dc:7 01wb:5 00dc:9 01wb:8 ix00:40 ix01:40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Saving s(c.bytes(true), [](Riff_Handler& h) { h.Options.NoPadding_Accept = true; });
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        ASSERT_NE(s.Before_Check.Problems_Text(), "");
        const ino_t inode = s.Inode();
        const std::string value = "abc" + Letters(30);
        ASSERT_TRUE(s.Save({{"IARL", value}})) << s.H.Errors_Get();
        EXPECT_NE(s.Inode(), inode);
        const Check after = CheckFile(s.Path);
        EXPECT_EQ(after.Problems_Text(), "");
        EXPECT_EQ(after.Outline("AVI /movi"), c.outline);
        const Check padded = CheckBytes(c.bytes(false));
        EXPECT_EQ(after.Stream_MD5, padded.Stream_MD5);
        EXPECT_EQ(after.Stream_Chunks, padded.Stream_Chunks);
        Riff_Handler fresh;
        ASSERT_TRUE(fresh.Open(s.Path));
        EXPECT_TRUE(fresh.File_IsValid) << fresh.PerFile_Error_Get();
        EXPECT_EQ(fresh.Get("IARL"), value);
    }
}

TEST(RiffWrite, FillerReservedAtTheEndOfTheAviListTakesANewChunk) {
    Saving s(OpenDmlAvi({}));
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
    ASSERT_TRUE(s.Save({{"XMP", "<x/>"}})) << s.H.Errors_Get();
    const Check rewritten = ExpectSaved(s, {{"XMP", "<x/>"}});
    ASSERT_EQ(rewritten.Outline("AVI "), "hdrl JUNK:65536 movi idx1:64 _PMX:4 JUNK:65536");

    // A new list appended to the "AVI " list goes in front of the filler, which makes room.
    const ino_t inode = s.Inode();
    ASSERT_TRUE(s.Save({{"tc_A", "01:00:00:00"}})) << s.H.Errors_Get();
    const Check after = ExpectSaved(s, {{"XMP", "<x/>"}, {"tc_A", "01:00:00:00"}});
    EXPECT_EQ(s.Inode(), inode);
    EXPECT_EQ(after.Outline("AVI "), "hdrl JUNK:65536 movi idx1:64 _PMX:4 Tdat JUNK:65498");
    EXPECT_EQ(after.Find("AVIX")->Position, rewritten.Find("AVIX")->Position);
}

TEST(RiffWrite, FillerReservedInFrontOfMoviTakesAChunkInsertedBeforeInfo) {
    Saving s(ClassicAvi({list("INFO", {chunk("IARL", "Archive")}), chunk("JUNK", zeros(100))}));
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
    const ino_t inode = s.Inode();
    const std::string md5 = std::string(32, '1') + " / " + std::string(32, '2');
    ASSERT_TRUE(s.Save({{"MD5Stored", md5}})) << s.H.Errors_Get();
    const Check after = ExpectSaved(s, {{"MD5Stored", md5}, {"IARL", "Archive"}});
    EXPECT_EQ(s.Inode(), inode);
    EXPECT_EQ(after.Outline("AVI "), "hdrl MD5 :32 INFO JUNK:60 movi idx1:64");
}
