// "movi" reading (skipping, placeholders), the indexes, and the per-stream digests.
#include <openssl/evp.h>

#include <cstdio>

#include "riff/RiffFixture.h"
#include "riff/Riff_MD5.h"

using namespace fixture;

namespace {

uint64_t At(const Positions& p, const char* tag) {
    const auto it = p.find(tag);
    return it == p.end() ? 0 : it->second;
}

std::string Classic(bool absolute, Positions* positions = nullptr) {
    return build(
        [absolute](const Positions& p) {
            std::vector<Node> frames = {chunk("JUNK", "filler"), chunk("00dc", "frame").tag("f0")};
            for (int i = 1; i < 1000; i++)
                frames.push_back(chunk(i % 2 ? "01wb" : "00dc", "data" + std::to_string(i)));
            const uint32_t offset = absolute
                                        ? static_cast<uint32_t>(At(p, "f0"))
                                        : static_cast<uint32_t>(At(p, "f0") - At(p, "movi") - 8);
            return std::vector<Node>{riff(
                "AVI ", {hdrl_av(), list("movi", std::move(frames)).tag("movi"),
                         chunk("idx1", idx1({{"rec ", 0, 0, 0}, {"00dc", 0x10, offset, 5}}))})};
        },
        positions);
}

TEST(RiffMovi, ClassicFileReadsUpToTheFirstFrameThenSkipsTheRest) {
    Positions p;
    const std::string bytes = Classic(false, &p);
    const Reading r = ReadBytes(bytes);
    ASSERT_EQ(r.Error, "");
    const auto& g = r.Global();

    const Riff_Base& movi = r.At({0, 1});
    ASSERT_EQ(movi.Subs.size(), 3u);
    EXPECT_EQ(movi.Subs[0]->Chunk.Name, CC4("JUNK"));
    EXPECT_EQ(movi.Subs[1]->Chunk.Name, CC4("00dc"));
    const Riff_Base::chunk& rest = movi.Subs[2]->Chunk;
    EXPECT_TRUE(rest.IsVirtual);
    EXPECT_FALSE(rest.CanMove);
    EXPECT_FALSE(rest.Content_Buffer);
    EXPECT_EQ(rest.File_In_Position, At(p, "f0") + 14);
    EXPECT_EQ(rest.End(), movi.Chunk.End());
    EXPECT_FALSE(movi.Chunk.CanMove);
    EXPECT_EQ(g.movi_Chunks, std::vector<Riff_Base*>{const_cast<Riff_Base*>(&movi)});

    EXPECT_EQ(g.FirstFrame_Position, At(p, "f0"));
    EXPECT_EQ(g.FirstFrame_Offset, At(p, "f0") - At(p, "movi") - 12);
    EXPECT_EQ(g.FirstFrame_Size, 5u);
    EXPECT_FALSE(g.idx1_IsAbsolute);
    EXPECT_EQ(g.idx1, &r.At({0, 2}));

    // The skipped frames have no line, and neither has the one frame read.
    const std::string trace = r.Trace();
    EXPECT_EQ(trace.find("dc"), std::string::npos);
    EXPECT_EQ(trace.find("wb"), std::string::npos);
    EXPECT_NE(trace.find("idx1"), std::string::npos);

    const Reading absolute = ReadBytes(Classic(true));
    ASSERT_EQ(absolute.Error, "");
    EXPECT_TRUE(absolute.Global().idx1_IsAbsolute);
}

TEST(RiffMovi, FirstFrameEndingTheListLeavesNothingToSkip) {
    // Odd: the frame's padding byte is the list's own, so reading stops one byte past the list's
    // end; no placeholder may cover the bytes "from there to the end".
    for (const std::string& frame : {std::string("abcd"), std::string("abc")}) {
        SCOPED_TRACE(frame.size());
        const Reading r = ReadBytes(build({riff(
            "AVI ",
            {hdrl_av(), list("movi", {chunk("00dc", frame).nopad()}),
             chunk("idx1", idx1({{"00dc", 0x10, 4, static_cast<uint32_t>(frame.size())}}))})}));
        ASSERT_EQ(r.Error, "");
        const Riff_Base& movi = r.At({0, 1});
        ASSERT_EQ(movi.Subs.size(), 1u);
        EXPECT_EQ(movi.Subs[0]->Chunk.Name, CC4("00dc"));
        EXPECT_FALSE(r.Global().idx1_IsAbsolute);
    }
}

TEST(RiffMovi, Idx1WithoutAWholeEntryIsAcceptedAnywhere) {
    const Reading r = ReadBytes(build({riff(
        "AVI ", {hdrl_av(), chunk("idx1", "0123456789"), list("movi", {chunk("00dc", "abcd")})})}));
    EXPECT_EQ(r.Error, "");
    EXPECT_NE(r.Global().idx1, nullptr);
}

// Three streams (00 video, 01 and 02 audio) over an "AVI " list and two "AVIX" lists. The super
// index of stream 00 lists one standard index in the first two "movi" lists and one position
// far beyond the file. Odd frames check that padding bytes stay out of the digests; stream 02
// has only empty chunks.
const std::string F1 = "frame-1", F2 = std::string("f2\0\0\x01", 5), F3 = "frame-three",
                  F4 = std::string(3000, 'q'), PAL = std::string("\x00\x10\x20\x30", 4), A1 = "a1",
                  A2 = "audio-2", A3 = std::string(1, '\xFF'), A4 = "a4a4";

std::vector<Node> OpenDml(const Positions& p) {
    const uint64_t beyond = 0xFFFFFFFFFFFFFFF0ull;
    return {
        riff("AVI ",
             {hdrl_av({chunk("indx", indx("00dc", {At(p, "ix_a"), At(p, "ix_b"), beyond}))},
                      {list("strl", {chunk("strh", strh("auds", 1, 8000)),
                                     chunk("strf", strf_auds(1, 1, 8000, 8000, 8))}),
                       list("odml", {chunk("dmlh", dmlh(4))})}),
              list("movi",
                   {chunk("00dc", F1).tag("f1"), chunk("01wb", A1).tag("a1"), chunk("00dc", F2),
                    chunk("02wb", ""),
                    chunk("ix00", ix("00dc", At(p, "movi0") + 8, {{4, 7}, {24, 5}})).tag("ix_a"),
                    chunk("01wb", A2).tag("a2")})
                  .tag("movi0"),
              chunk("idx1", idx1({{"00dc", 0x10, 4, 7}}))}),
        riff("AVIX",
             {list("movi", {chunk("00dc", F3).tag("f3"), chunk("00pc", PAL),
                            chunk("ix00", ix("00dc", At(p, "movi1") + 8, {{4, 11}})).tag("ix_b"),
                            chunk("00dc", "").tag("empty"), chunk("01wb", A3), chunk("02wb", "")})
                  .tag("movi1")}),
        riff("AVIX", {list("movi", {chunk("00dc", F4), chunk("01wb", A4)})})};
}

TEST(RiffMovi, OpenDmlReadsOnlyTheStandardIndexesBetweenPlaceholders) {
    Positions p;
    const Reading r = ReadBytes(build(OpenDml, &p));
    ASSERT_EQ(r.Error, "");
    const auto& g = r.Global();
    EXPECT_TRUE(g.dmlh_Present);
    EXPECT_EQ(g.avih_Info->TotalFrames, 4u);
    EXPECT_EQ(g.Super_Indexes.size(), 1u);
    EXPECT_EQ(g.Standard_Indexes.size(), 2u);
    EXPECT_EQ(g.movi_Chunks.size(), 3u);
    EXPECT_EQ(g.Index_IsField.at(CC4("00dc")), false);

    struct expected {
        int32u name;
        uint64_t position;
        uint64_t size;
    };
    auto check = [](const Riff_Base& movi, const std::vector<expected>& subs) {
        ASSERT_EQ(movi.Subs.size(), subs.size());
        for (size_t i = 0; i < subs.size(); i++) {
            SCOPED_TRACE(i);
            const Riff_Base::chunk& c = movi.Subs[i]->Chunk;
            EXPECT_EQ(c.Name, subs[i].name);
            EXPECT_EQ(c.IsVirtual, subs[i].name == 0);
            EXPECT_EQ(c.File_In_Position, subs[i].position);
            EXPECT_EQ(c.Content_Size, subs[i].size);
        }
    };
    check(r.At({0, 1}), {{CC4("00dc"), At(p, "f1"), 7},
                         {0, At(p, "a1"), At(p, "ix_a") - At(p, "a1")},
                         {CC4("ix00"), At(p, "ix_a"), 24 + 16},
                         {0, At(p, "a2"), r.At({0, 1}).Chunk.End() - At(p, "a2")}});
    check(r.At({1, 0}),
          {{0, At(p, "f3"), At(p, "ix_b") - At(p, "f3")},
           {CC4("ix00"), At(p, "ix_b"), 24 + 8},
           {0, At(p, "ix_b") + 8 + 32, r.At({1, 0}).Chunk.End() - (At(p, "ix_b") + 8 + 32)}});
    // A "movi" list with no standard index listed stays one block.
    EXPECT_TRUE(r.At({2, 0}).Subs.empty());

    const std::string trace = r.Trace();
    EXPECT_NE(trace.find("ix00"), std::string::npos);
    EXPECT_EQ(trace.find("00dc"), std::string::npos);
}

TEST(RiffMovi, FieldIndexNeedsThreeLongsPerEntry) {
    auto file = [](uint16_t longs) {
        return build({riff("AVI ", {hdrl_av({chunk("indx", indx("00dc", {0}, 1))}),
                                    list("movi", {chunk("ix00", ix("00dc", 0, {{8, 4}}, longs)),
                                                  chunk("00dc", "abcd")})})});
    };
    const Reading field = ReadBytes(file(3));
    EXPECT_EQ(field.Error, "");
    EXPECT_TRUE(field.Global().Index_IsField.at(CC4("00dc")));
    EXPECT_EQ(ReadBytes(file(2)).Error, "invalid AVI (movi___ix form is not supported)");
}

//---------------------------------------------------------------------------
// Digests

std::string Hex(const unsigned char* bytes, size_t size) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < size; i++) {
        std::snprintf(two, sizeof(two), "%02x", bytes[i]);
        s += two;
    }
    return s;
}

// MD5 of the bytes in one call, without the chunk tree.
std::string ReferenceMD5(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), md, &size, EVP_md5(), nullptr);
    return Hex(md, size);
}

std::string Text_Of(Riff_MD5& digest) {
    const int128u value = digest.Final();
    unsigned char bytes[16];
    for (int i = 0; i < 8; i++) {
        bytes[i] = static_cast<unsigned char>(value.hi >> (56 - 8 * i));
        bytes[8 + i] = static_cast<unsigned char>(value.lo >> (56 - 8 * i));
    }
    return Hex(bytes, 16);
}

TEST(RiffMD5, EachStreamDigestsItsDataChunksInFileOrder) {
    const Reading r = ReadBytes(build(OpenDml), MD5_On);
    ASSERT_EQ(r.Error, "");
    const auto& formats = r.Global().Stream_Formats;
    ASSERT_EQ(formats.size(), 3u);
    ASSERT_TRUE(formats[0].MD5);
    ASSERT_TRUE(formats[1].MD5);
    EXPECT_EQ(Text_Of(*formats[0].MD5), ReferenceMD5(F1 + F2 + F3 + PAL + F4));
    EXPECT_EQ(Text_Of(*formats[1].MD5), ReferenceMD5(A1 + A2 + A3 + A4));
    // Only empty chunks: no digest at all, not the digest of nothing.
    EXPECT_FALSE(formats[2].MD5);

    // Every chunk of every "movi" list is read; nothing is skipped.
    for (const Riff_Base* movi : r.Global().movi_Chunks)
        for (const auto& sub : movi->Subs)
            EXPECT_FALSE(sub->Chunk.IsVirtual);
    EXPECT_EQ(r.At({2, 0}).Subs.size(), 2u);
}

TEST(RiffMD5, DigestsAChunkLargerThanTheBuffer) {
    std::string big(0x100000 * 2 + 12345, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>(i * 7 + i / 4096);
    const Reading r = ReadBytes(
        build({riff("AVI ", {hdrl_av(), list("movi", {chunk("00dc", "x"), chunk("01wb", big),
                                                      chunk("00dc", "yz")})})}),
        MD5_On);
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(Text_Of(*r.Global().Stream_Formats[0].MD5), ReferenceMD5("xyz"));
    EXPECT_EQ(Text_Of(*r.Global().Stream_Formats[1].MD5), ReferenceMD5(big));
}

} // namespace
