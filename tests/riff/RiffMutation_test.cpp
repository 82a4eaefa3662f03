// Damaged files: whatever the damage, reading ends normally or in one of the five exceptions of
// the chunk tree (run under the sanitizer build, this also catches reads out of bounds).
#include <random>

#include "riff/RiffFixture.h"

using namespace fixture;

namespace {

// Offsets worth damaging: every size field, and the first bytes of every chunk content, found by
// walking the lists that the reader descends into.
void Walk(const std::string& b, size_t begin, size_t end, std::vector<size_t>& sizeFields,
          std::vector<size_t>& contents) {
    size_t pos = begin;
    while (end - pos >= 8 && pos < end) {
        const std::string id = b.substr(pos, 4);
        const uint32_t size = static_cast<uint8_t>(b[pos + 4]) |
                              static_cast<uint8_t>(b[pos + 5]) << 8 |
                              static_cast<uint8_t>(b[pos + 6]) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(b[pos + 7])) << 24;
        sizeFields.push_back(pos + 4);
        if (size > end - pos - 8)
            return;
        if ((id == "RIFF" || id == "LIST") && size >= 4)
            Walk(b, pos + 12, pos + 8 + size, sizeFields, contents);
        else
            contents.push_back(pos + 8);
        pos += 8 + size + (size % 2);
    }
}

std::vector<std::string> Originals() {
    const std::string data = std::string(REELMARK_TEST_DATA) + "/";
    std::vector<std::string> files = {ReadFile(data + "ffmpeg_mpeg4_pcm.avi"),
                                      ReadFile(data + "gst_gray_u8.avi")};
    files.push_back(build([](const Positions& p) {
        const auto at = [&](const char* t) { return p.count(t) ? p.at(t) : 0; };
        return std::vector<Node>{
            riff("AVI ", {hdrl_av({chunk("indx", indx("00dc", {at("ix0"), at("ix1")}))},
                                  {list("odml", {chunk("dmlh", dmlh(3))})}),
                          list("INFO", {chunk("IARL", "x"), chunk("IDIT", "y")}),
                          list("Tdat", {chunk("tc_A", "01:00:00:00"), chunk("rn_A", "12")}),
                          chunk("MD5 ", zeros(32)), chunk("_PMX", "<x/>"),
                          list("movi", {chunk("00dc", "abc"), chunk("01wb", "de"),
                                        chunk("ix00", ix("00dc", at("m0"), {{20, 3}})).tag("ix0")})
                              .tag("m0"),
                          chunk("idx1", idx1({{"00dc", 0x10, 4, 3}}))}),
            riff("AVIX", {list("movi", {chunk("00dc", "fgh"),
                                        chunk("ix00", ix("00dc", at("m1"), {{20, 3}})).tag("ix1")})
                              .tag("m1")})};
    }));
    return files;
}

TEST(RiffMutation, DamagedFilesEndInTheTreeExceptionsOnly) {
    const uint32_t values[] = {
        0, 1, 3, 4, 7, 24, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF, 0x01000001, 0x20000000};
    std::mt19937 random(20240611);
    size_t failures = 0, successes = 0;
    for (const std::string& original : Originals()) {
        std::vector<size_t> sizeFields, contents;
        Walk(original, 0, original.size(), sizeFields, contents);
        ASSERT_GT(sizeFields.size(), 10u);
        for (int round = 0; round < 400; round++) {
            std::string damaged = original;
            const int kind = round % 4;
            if (kind == 0 || kind == 1) {
                // A size field, or a count or offset at the start of a content.
                const auto& offsets = kind == 0 ? sizeFields : contents;
                size_t at =
                    offsets[random() % offsets.size()] + (kind == 1 ? 4 * (random() % 4) : 0);
                const uint32_t v = values[random() % std::size(values)];
                if (at + 4 <= damaged.size())
                    damaged.replace(at, 4, le32(v));
            } else if (kind == 2) {
                damaged.resize(random() % damaged.size());
            } else {
                for (int i = 0; i < 8; i++)
                    damaged[random() % damaged.size()] = static_cast<char>(random());
            }
            for (bool digest : {false, true}) {
                SCOPED_TRACE(testing::Message() << "round " << round << " digest " << digest);
                Reading r;
                // Anything but the five exceptions of the tree leaves ReadBytes.
                EXPECT_NO_THROW(r = ReadBytes(damaged, [digest](Riff_Base::global& g) {
                                    g.Options.MD5_Generate = digest;
                                    g.Options.NoPadding_Accept = digest;
                                }));
                (r.Error.empty() ? successes : failures)++;
            }
        }
    }
    // The damage must hit: most variants fail, and some still read.
    EXPECT_GT(failures, 800u);
    EXPECT_GT(successes, 100u);
}

} // namespace
