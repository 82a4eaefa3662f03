// The file checker of the save tests: sound sample files check clean with the digests of their
// frames, and each kind of damage is reported.
#include <openssl/evp.h>

#include <cstdio>

#include "riff/RiffSaveFixture.h"

using namespace fixture;

namespace {

// Hashes the whole string in one call, whereas the checker feeds its digest chunk by chunk; the
// same bytes give the same MD5 either way.
std::string Md5Hex(const std::string& data) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), d, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; i++) {
        char two[3];
        snprintf(two, sizeof two, "%02x", d[i]);
        hex += two;
    }
    return hex;
}

// The data of one stream over the frame lists given, in order.
std::string StreamData(const std::vector<std::vector<Frame>>& lists, const std::string& stream) {
    // Joins the bare data without headers or padding bytes, which is what the checker digests. The
    // order of the lists matters, since the digest depends on the order of the bytes.
    std::string data;
    for (const auto& frames : lists)
        for (const Frame& f : frames)
            if (std::string(f.Id).compare(0, 2, stream) == 0)
                data += f.Data;
    return data;
}

// The length has to stay the same, so that positions taken from the sound file still fit the
// damaged one.
void Patch32(std::string& bytes, uint64_t at, uint32_t value) {
    bytes.replace(at, 4, le32(value));
}
} // namespace

TEST(RiffCheck, SoundFilesCheckCleanWithTheDigestsOfTheirFrames) {
    for (bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute idx1" : "relative idx1");
        const Check c = CheckBytes(ClassicAvi({list("INFO", {chunk("IARL", "abc")})}, absolute));
        EXPECT_EQ(c.Problems_Text(), "");
        EXPECT_EQ(c.Idx1_IsAbsolute, absolute);
        // The 64 bytes of idx1 are four entries of 16.
        EXPECT_EQ(c.Outline("AVI "), "hdrl INFO movi idx1:64");
        // The content is three bytes long; the padding byte behind it is not counted.
        EXPECT_EQ(c.Outline("AVI /INFO"), "IARL:3");
        EXPECT_EQ(c.Stream_MD5.at("00"), Md5Hex(StreamData({AviFrames()}, "00")));
        EXPECT_EQ(c.Stream_MD5.at("01"), Md5Hex(StreamData({AviFrames()}, "01")));
    }

    // The index chunks lie before or behind the data they point at. Both orders must check clean,
    // as the checker knows all chunk positions before it follows an entry.
    for (bool indexFirst : {false, true}) {
        SCOPED_TRACE(indexFirst ? "indexes first" : "indexes last");
        const Check c = CheckBytes(OpenDmlAvi({}, {}, indexFirst));
        EXPECT_EQ(c.Problems_Text(), "");
        // An index of 32 bytes is a header of 24 and one entry of 8.
        EXPECT_EQ(c.Outline("AVIX/movi"),
                  indexFirst ? "ix00:32 ix01:32 00dc:8 01wb:3" : "00dc:8 01wb:3 ix00:32 ix01:32");
        // The frames of both "movi" lists go into one digest per stream, those of the "AVI " list
        // first.
        EXPECT_EQ(c.Stream_MD5.at("00"), Md5Hex(StreamData({AviFrames(), AvixFrames()}, "00")));
        EXPECT_EQ(c.Stream_MD5.at("01"), Md5Hex(StreamData({AviFrames(), AvixFrames()}, "01")));
        EXPECT_EQ(c.Stream_Chunks, (std::map<std::string, size_t>{{"00", 3}, {"01", 3}}));
    }
}

TEST(RiffCheck, EachKindOfDamageIsReported) {
    Positions p;
    const std::string sound = OpenDmlAvi({list("INFO", {chunk("IARL", "abc")})}, {}, false, &p);
    const Check layout = CheckBytes(sound);
    // Stops here if the base file is not sound: the lines below use what Find returns without a
    // null test, and each case counts on its damage being the only one.
    ASSERT_EQ(layout.Problems_Text(), "");
    const uint64_t idx1 = layout.Find("AVI /idx1")->Position;
    const uint64_t indx = layout.Find("AVI /hdrl/strl/indx")->Position;
    const uint64_t avix = layout.Find("AVIX")->Position;
    const uint64_t ix00 = TagAt(p, "movixix00");
    const uint64_t iarl = layout.Find("AVI /INFO/IARL")->Position;

    // Positions add up from a chunk header, with the content 8 bytes behind it: idx1 + 8 + 16 + 8
    // is the offset field of entry 1, and ix00 + 8 + 12 the base of that index. With the base
    // lowered by 12, base + 20 - 8 lands on the header of the "movi" list, and a list is no valid
    // target. In IARL, "abc" takes bytes 8 to 10, so the padding byte is at 11.
    const struct {
        const char* label;
        std::function<void(std::string&)> damage;
        std::string problem; // the one problem reported, in part
    } cases[] = {
        {"idx1 offset off by two",
         [&](std::string& b) { Patch32(b, idx1 + 8 + 16 + 8, Read32(b, idx1 + 8 + 16 + 8) + 2); },
         "idx1 entry 1 (01wb, offset "},
        {"idx1 length", [&](std::string& b) { Patch32(b, idx1 + 8 + 12, 99); },
         "idx1 entry 0 (00dc, offset " + std::to_string(Read32(sound, idx1 + 16)) +
             "): length 99, the chunk holds 7"},
        {"ix base offset shifted",
         [&](std::string& b) { Patch32(b, ix00 + 8 + 12, Read32(b, ix00 + 8 + 12) - 12); },
         "ix00 at " + std::to_string(ix00) + " entry 0 (base " +
             std::to_string(TagAt(p, "movix") - 12)},
        {"ix entry size", [&](std::string& b) { Patch32(b, ix00 + 8 + 24 + 4, 9); },
         "entry 0 (base " + std::to_string(TagAt(p, "movix")) +
             " + 20): size 9, the chunk holds 8"},
        {"indx entry at a data chunk",
         [&](std::string& b) {
             // Behind the chunk header, 24 bytes of index header and one entry of 16 lead to entry
             // 1. Only the low half of its 64-bit offset is written, which is enough because the
             // high half is zero in a file this small.
             Patch32(b, indx + 8 + 24 + 16, static_cast<uint32_t>(TagAt(p, "g0")));
         },
         "indx at " + std::to_string(indx) + " entry 1 (offset " + std::to_string(TagAt(p, "g0")) +
             ") points at 00dc, not an ix## chunk"},
        {"indx entry between chunks",
         [&](std::string& b) {
             // Two bytes past a chunk header, where no other chunk can start.
             Patch32(b, indx + 8 + 24, static_cast<uint32_t>(TagAt(p, "moviix00") + 2));
         },
         "entry 0 (offset " + std::to_string(TagAt(p, "moviix00") + 2) +
             "): no chunk starts there"},
        {"size beyond the list", [&](std::string& b) { Patch32(b, iarl + 4, 40); },
         "IARL at " + std::to_string(iarl) + ": size 40 goes past the end of \"AVI /INFO\""},
        {"padding byte not zero", [&](std::string& b) { b[iarl + 11] = '\x01'; },
         "AVI /INFO/IARL at " + std::to_string(iarl) + ": padding byte is not zero"},
        {"bytes after the last list", [](std::string& b) { b += "abc"; },
         "3 bytes left over at " + std::to_string(sound.size()) + " in the file"},
        {"second AVI list", [&](std::string& b) { b.replace(avix + 8, 4, "AVI "); },
         "RIFF list 2 at " + std::to_string(avix) + " has the type \"AVI \", not \"AVIX\""},
    };
    // Each case works on its own copy, so no damage carries over to the next.
    for (const auto& c : cases) {
        std::string damaged = sound;
        c.damage(damaged);
        const Check found = CheckBytes(damaged);
        // Exactly one problem shows that a single fault sets off no follow-up reports, and the
        // line below needs at least one to read.
        ASSERT_EQ(found.Problems.size(), 1u) << c.label << "\n" << found.Problems_Text();
        EXPECT_NE(found.Problems[0].find(c.problem), std::string::npos) << c.label << "\n"
                                                                        << found.Problems[0];
    }

    // Layouts only the builder can make wrong.
    const struct {
        // In the third case "INFO" is at 24 because the RIFF list and "hdrl" each put 12 bytes
        // before their first chunk: id, size and type. In the second, the "I" of IARL stands where
        // the padding byte would be and is taken as the start of a header.
        const char* label;
        std::string bytes;
        std::string problem;
    } built[] = {
        {"odd last chunk without its padding byte",
         ClassicAvi({list("INFO", {chunk("IARL", "abc").nopad()})}), "AVI /INFO/IARL at "},
        // The next chunk is found where readers find it: nothing else is reported.
        {"odd chunk followed by the next without a padding byte",
         ClassicAvi({list("INFO", {chunk("ISFT", "abc").nopad(), chunk("IARL", "xy")})}),
         "AVI /INFO/ISFT at "},
        {"list in the wrong place",
         build({riff("AVI ", {list("hdrl", {list("INFO", {chunk("IARL", "ab")})}),
                              list("movi", {chunk("00dc", "ab")})})}),
         "list \"INFO\" at 24 inside \"AVI /hdrl\""},
        {"plain chunk at the top", build({chunk("JUNK", "ab")}), "the file holds RIFF lists only"},
    };
    for (const auto& c : built) {
        const Check found = CheckBytes(c.bytes);
        ASSERT_EQ(found.Problems.size(), 1u) << c.label << "\n" << found.Problems_Text();
        EXPECT_NE(found.Problems[0].find(c.problem), std::string::npos) << c.label << "\n"
                                                                        << found.Problems[0];
    }

    // A changed data byte breaks no structure: the digest of its stream tells.
    std::string frameChanged = sound;
    // The data starts 8 bytes behind the header, and flipping one bit makes sure that the byte
    // differs from before.
    frameChanged[TagAt(p, "g1") + 8] ^= 1;
    const Check changed = CheckBytes(frameChanged);
    EXPECT_EQ(changed.Problems_Text(), "");
    // Each stream has its own digest, so a change in stream 01 leaves that of stream 00 alone.
    EXPECT_EQ(changed.Stream_MD5.at("00"), layout.Stream_MD5.at("00"));
    EXPECT_NE(changed.Stream_MD5.at("01"), layout.Stream_MD5.at("01"));
}

TEST(RiffCheck, FilesCheckLikeTheirBytes) {
    TempDir dir;
    const std::string sound = ClassicAvi({});
    WriteFile(dir / "clip.avi", sound);
    const Check c = CheckFile(dir / "clip.avi");
    EXPECT_EQ(c.Problems_Text(), "");
    // Compares the mapped route with the direct one on the same bytes; the digests are copies that
    // remain after CheckFile has unmapped the file.
    EXPECT_EQ(c.Stream_MD5, CheckBytes(sound).Stream_MD5);
    // A file that cannot be opened comes back as a Check with this one problem, not as an
    // exception.
    EXPECT_EQ(CheckFile(dir / "none.avi").Problems_Text(),
              "cannot open " + (dir / "none.avi") + "\n");
}
