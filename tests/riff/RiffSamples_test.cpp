// Tiny files made by two common encoders. The expected digests were computed by an encoder's own
// per-stream MD5 of the stream packets, not by this code.
#include "riff/RiffFixture.h"
#include "riff/Riff_MD5.h"

using namespace fixture;

namespace {

std::string Hex(int128u value) {
    Text hi = Text().From_Number(value.hi, 16), lo = Text().From_Number(value.lo, 16);
    hi.insert(0, 16 - hi.size(), '0');
    lo.insert(0, 16 - lo.size(), '0');
    Text both = hi + lo;
    return both.MakeLowerCase();
}

struct Sample {
    const char* file;
    bool idx1_IsAbsolute;
    int32u firstChunk;
    int32u videoChunk;
    int32u compression;
    int32u width;
    const char* videoMD5;
    const char* audioMD5;
};
void PrintTo(const Sample& s, std::ostream* os) {
    *os << s.file;
}

const Sample samples[] = {
    // Relative "idx1" offsets, JUNK reserved in place of the OpenDML headers, INFO written.
    {"ffmpeg_mpeg4_pcm.avi", false, CC4("00dc"), CC4("00dc"), CC4("FMP4"), 16,
     "56615c7419943c23b52e4fb59d54ba49", "bae01ba3c4722467de3bdc748154aa1c"},
    // Absolute "idx1" offsets, audio first, uncompressed video in "00db" chunks.
    {"gst_gray_u8.avi", true, CC4("01wb"), CC4("00db"), CC4("Y800"), 16,
     "7902114cfe827f7f6850a48a0546e021", "bda66db5bdc2a265613306d9338ce9e0"},
};

class RiffSample : public ::testing::TestWithParam<Sample> {};

TEST_P(RiffSample, ReadsHeadersIndexAndDigests) {
    const Sample& s = GetParam();
    const std::string path = std::string(REELMARK_TEST_DATA) + "/" + s.file;

    const Reading r = ReadPath(path);
    ASSERT_EQ(r.Error, "");
    const auto& g = r.Global();
    EXPECT_EQ(g.Indexes.idx1_IsAbsolute, s.idx1_IsAbsolute);
    ASSERT_EQ(g.Records.Stream_Formats.size(), 2u);
    EXPECT_EQ(g.Records.Stream_Formats[0].Compression, s.compression);
    EXPECT_EQ(g.Records.Stream_Formats[0].Width, s.width);
    EXPECT_EQ(g.Records.Stream_Formats[1].FormatTag, 1u);
    EXPECT_EQ(g.Records.Stream_Formats[1].SamplesPerSec, 8000u);
    ASSERT_EQ(g.Indexes.movi_Lists.size(), 1u);
    const Riff_Base& movi = *g.Indexes.movi_Lists[0];
    ASSERT_GE(movi.Subs.size(), 2u);
    EXPECT_TRUE(movi.Subs.back()->Chunk.IsVirtual);
    EXPECT_EQ(movi.Subs.back()->Chunk.End(), movi.Chunk.End());
    EXPECT_EQ(g.Records.FirstFrame_Position,
              movi.Subs[movi.Subs.size() - 2]->Chunk.File_In_Position);
    EXPECT_EQ(movi.Subs[movi.Subs.size() - 2]->Chunk.Name, s.firstChunk);

    const Reading digested = ReadPath(path, MD5_On);
    ASSERT_EQ(digested.Error, "");
    const auto& formats = digested.Global().Records.Stream_Formats;
    // Every chunk of "movi" is read for the digest; the frames after the first one are folded
    // into placeholders, which must cover them whole, without gap or overlap.
    const std::string bytes = ReadFile(path);
    const Riff_Base& digestedMovi = *digested.Global().Indexes.movi_Lists[0];
    const std::vector<Tile> tiles = TilesOf(bytes, digestedMovi);
    EXPECT_EQ(SpansOf(tiles),
              SpansOf(bytes, digestedMovi.Chunk.File_In_Position + 12, digestedMovi.Chunk.End()));
    size_t frames = 0, dataObjects = 0;
    for (const Tile& t : tiles) {
        frames += CodeOf(t.Chunk.Id) == s.videoChunk;
        dataObjects += !t.Folded && Riff_IsDataChunk(CodeOf(t.Chunk.Id));
    }
    EXPECT_EQ(frames, 3u);
    EXPECT_EQ(dataObjects, 1u);
    ASSERT_TRUE(formats[0].MD5 && formats[1].MD5);
    EXPECT_EQ(Hex(formats[0].MD5->Final()), s.videoMD5);
    EXPECT_EQ(Hex(formats[1].MD5->Final()), s.audioMD5);
}

INSTANTIATE_TEST_SUITE_P(Riff, RiffSample, ::testing::ValuesIn(samples), [](const auto& test) {
    std::string name = test.param.file;
    return name.substr(0, name.find('.'));
});

TEST(RiffSampleInfo, EncoderMetadataIsRead) {
    const Reading r = ReadPath(std::string(REELMARK_TEST_DATA) + "/ffmpeg_mpeg4_pcm.avi");
    ASSERT_EQ(r.Error, "");
    ASSERT_TRUE(r.Global().Records.INFO);
    EXPECT_EQ(r.Global().Records.INFO->Strings.at("INAM"), "Reelmark sample");
    EXPECT_EQ(r.Global().Records.INFO->Strings.at("ISFT").substr(0, 4), "Lavf");
}

} // namespace
