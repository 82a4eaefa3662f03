// The write engine on sample files, driven by the handler's Save: where each change goes (in
// place or through the temporary file), what is written, and that every written file checks
// clean with its indexes and its audio and video data intact.
#include "riff/RiffSaveFixture.h"

using namespace fixture;

namespace {

std::string Letters(size_t n, char first = 'a') {
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>(first + i % 26);
    return s;
}

uint32_t Read32(const std::string& bytes, uint64_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

} // namespace

TEST(RiffWrite, FillerAfterInfoAbsorbsGrowthInPlace) {
    Saving s(ClassicAvi({list("INFO", {chunk("IARL", "Archive A")}), chunk("JUNK", zeros(100))}));
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error;
    const ino_t inode = s.Inode();
    const uint64_t info = s.Before_Check.Find("AVI /INFO")->Position;
    const CheckedChunk& junk = *s.Before_Check.Find("AVI /JUNK");
    const uint64_t junkEnd = junk.Position + 8 + junk.Content_Size;

    const std::string value = "Archive A" + Letters(20);
    ASSERT_TRUE(s.Save({{"IARL", value}})) << s.H.Errors;
    const Check after = ExpectSaved(s, {{"IARL", value}});
    EXPECT_EQ(after.Outline("AVI "), "hdrl INFO JUNK:80 movi idx1:64");
    EXPECT_EQ(s.Inode(), inode);
    const std::string bytes = s.Bytes();
    ASSERT_EQ(bytes.size(), s.Before.size());
    // Only the "INFO" list and the filler behind it were written.
    EXPECT_EQ(bytes.substr(0, info), s.Before.substr(0, info));
    EXPECT_EQ(bytes.substr(junkEnd), s.Before.substr(junkEnd));
}

TEST(RiffWrite, MoviRightAfterInfoIsRewrittenWithReservedFillerThenChangedInPlace) {
    for (bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute idx1" : "relative idx1");
        Saving s(ClassicAvi({list("INFO", {chunk("IARL", "Archive A")})}, absolute));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error;
        const ino_t original = s.Inode();
        const uint64_t moviBefore = s.Before_Check.Find("AVI /movi")->Position;
        const uint64_t idx1Before = s.Before_Check.Find("AVI /idx1")->Position;

        ASSERT_TRUE(s.Save({{"IARL", "Archive A" + Letters(20)}})) << s.H.Errors;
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
        ASSERT_TRUE(s.Save({{"IARL", value}})) << s.H.Errors;
        after = ExpectSaved(s, {{"IARL", value}});
        EXPECT_EQ(after.Outline("AVI "), "hdrl INFO JUNK:65516 movi idx1:64");
        EXPECT_EQ(s.Inode(), rewrittenInode);
        EXPECT_EQ(s.Bytes().size(), rewritten.size());
    }
}

TEST(RiffWrite, SpaceFreedInFrontOfMoviIsFilledOrForcesARewrite) {
    const struct {
        const char* label;
        std::string item;  // IARL as read
        std::string value; // IARL as saved
        bool inPlace;
        std::string outline; // of the "AVI " list after the save
    } cases[] = {
        // 48 bytes in the file: a filler of 40.
        {"remove 40 bytes", Letters(40), "", true, "hdrl INFO JUNK:40 movi idx1:64"},
        // 12 bytes: a filler of 4.
        {"remove 4 bytes", "abcd", "", true, "hdrl INFO JUNK:4 movi idx1:64"},
        // 6 bytes cannot hold a filler header.
        {"shorten 10 to 4 bytes", Letters(10), "abcd", false, "hdrl INFO JUNK:65536 movi idx1:64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Saving s(ClassicAvi({list("INFO", {chunk("ISFT", "x"), chunk("IARL", c.item)})}));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error;
        const ino_t inode = s.Inode();
        ASSERT_TRUE(s.Save({{"IARL", c.value}})) << s.H.Errors;
        const Check after = ExpectSaved(s, {{"IARL", c.value}, {"ISFT", "x"}});
        EXPECT_EQ(after.Outline("AVI "), c.outline);
        EXPECT_EQ(s.Inode() == inode, c.inPlace);
        if (c.inPlace) {
            EXPECT_EQ(after.Find("AVI /movi")->Position,
                      s.Before_Check.Find("AVI /movi")->Position);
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
            ASSERT_TRUE(s.Opened) << s.H.PerFile_Error;
            const ino_t inode = s.Inode();
            ASSERT_TRUE(s.Save({{"IARL", c.to}})) << s.H.Errors;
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
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error;
    const ino_t inode = s.Inode();
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"; // 37 bytes: padded
    ASSERT_TRUE(s.Save({{"XMP", xmp}})) << s.H.Errors;
    const Check after = ExpectSaved(s, {{"XMP", xmp}});
    EXPECT_EQ(after.Outline("AVI "), "hdrl movi idx1:64 _PMX:37");
    EXPECT_EQ(s.Inode(), inode);
    const std::string bytes = s.Bytes();
    ASSERT_EQ(bytes.size(), s.Before.size() + 8 + 38);
    // Nothing but the size of the "AVI " list changed before the old end.
    EXPECT_EQ(Read32(bytes, 4), Read32(s.Before, 4) + 8 + 38);
    EXPECT_EQ(bytes.substr(8, s.Before.size() - 8), s.Before.substr(8));
    EXPECT_EQ(bytes.substr(s.Before.size()), "_PMX" + le32(37) + xmp + '\0');
}

TEST(RiffWrite, XmpInFrontOfAvixListsRewritesTheFileAndItsOpenDmlIndexes) {
    // The standard indexes after their frames, or in front of them (the data then lies at the
    // very end of its "movi" list).
    for (bool indexFirst : {false, true}) {
        SCOPED_TRACE(indexFirst ? "indexes first" : "indexes last");
        Saving s(OpenDmlAvi({}, {}, indexFirst));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error;
        ASSERT_EQ(s.Before_Check.Problems_Text(), "");
        const ino_t inode = s.Inode();
        const std::string xmp = "<x:xmpmeta/>";
        ASSERT_TRUE(s.Save({{"XMP", xmp}})) << s.H.Errors;
        const Check after = ExpectSaved(s, {{"XMP", xmp}});
        EXPECT_NE(s.Inode(), inode);
        EXPECT_EQ(after.Outline("AVI "), "hdrl JUNK:65536 movi idx1:64 _PMX:12 JUNK:65536");
        // Every index points at moved chunks: the checker found them where they are now.
        EXPECT_EQ(after.Find("AVI /movi")->Position,
                  s.Before_Check.Find("AVI /movi")->Position + 65536 + 8);
        EXPECT_EQ(after.Find("AVIX")->Position,
                  s.Before_Check.Find("AVIX")->Position + 2 * (65536 + 8) + 8 + 12);
    }
}

TEST(RiffWrite, NewListsAndChunksHaveTheirLayouts) {
    Saving s(ClassicAvi({}));
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error;
    const std::string idit = "Mon Jan 01 10:00:00 2024";
    const std::string md5 = "000102030405060708090a0b0c0d0e0f / 00112233445566778899aabbccddeeff";
    const Fields fields = {{"IARL", "US, Archive"},
                           {"IDIT", idit},
                           {"tc_A", "01:00:00:00"},
                           {"rn_A", "12345"},
                           {"MD5Stored", md5}};
    ASSERT_TRUE(s.Save(fields)) << s.H.Errors;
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
        Node info;
        bool inPlace;
    } cases[] = {
        // The item is one byte longer, and so is the list: "movi" would move.
        {"last item of INFO", list("INFO", {chunk("IARL", "abc").nopad()}).nopad(), false},
        // The padding byte takes the place of the list's own one.
        {"item followed by another",
         list("INFO", {chunk("ISFT", "abc").nopad(), chunk("IARL", "xy")}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Saving s(ClassicAvi({c.info}), [](Riff_Handler& h) { h.Options.NoPadding_Accept = true; });
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error;
        ASSERT_NE(s.Before_Check.Problems_Text(), "");
        const ino_t inode = s.Inode();
        ASSERT_TRUE(s.Save({{"XMP", "<x/>"}})) << s.H.Errors;
        ExpectSaved(s, {{"XMP", "<x/>"}, {"IARL", c.inPlace ? "xy" : "abc"}});
        EXPECT_EQ(s.Inode() == inode, c.inPlace);
    }
}
