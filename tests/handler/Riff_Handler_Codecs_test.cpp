/*
 * Checks the lookups from a video code or an audio tag to a format name, and the text made from a
 * duration in milliseconds. Small tables pin down chosen cases and their limits. The last test
 * parses scripts/codec_names.txt and sends the keys listed there through the same lookups, so that
 * the file and the tables in the program have to agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "handler/Riff_Handler_Codecs.h"

namespace {

// Code of a key of up to four characters, zero bytes after a short one.
int32u Code(const std::string& key) {
    Text padded(key);
    // To_CC4 throws on fewer than four characters, so "JPG" is filled up to 0x4A504700. That
    // differs from "JPG ", whose last byte is 0x20.
    padded.resize(4, '\0');
    return padded.To_CC4();
}

TEST(Riff_Handler_Codecs, DurationText) {
    // Hours have at least two digits and do not roll over into days: 90000000 ms is
    // "25:00:00.000". As an example, 3723004 is 3600000 + 2 * 60000 + 3 * 1000 + 4. A negative
    // value is a minus before its magnitude; that of INT64_MIN is one more than INT64_MAX can
    // hold, hence .808 against .807.
    const struct {
        int64s milliseconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00.000"},
        {999, "00:00:00.999"},
        {61234, "00:01:01.234"},
        {3723004, "01:02:03.004"},
        {90000000, "25:00:00.000"},
        {359999999, "99:59:59.999"},
        {360000000, "100:00:00.000"},
        {-1, "-00:00:00.001"},
        {-1500, "-00:00:01.500"},
        {-90000000, "-25:00:00.000"},
        {INT64_MAX, "2562047788015:12:55.807"},
        {INT64_MIN, "-2562047788015:12:55.808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Riff_Handler_Codecs::Duration_Duration3(c.milliseconds), c.text)
            << c.milliseconds;
}

TEST(Riff_Handler_Codecs, VideoNames) {
    // An empty name stands both for an unknown code and for a known key without a format, so a
    // caller cannot tell the two apart by the result.
    const struct {
        int32u code;
        const char* name;
    } cases[] = {
        {Code("DIVX"), "MPEG-4 Visual"},
        {Code("divx"), "MPEG-4 Visual"},
        {Code("MJPG"), "JPEG"},
        {Code("mJPG"), "JPEG"},
        {Code("AVC1"), "AVC"},
        {Code("avc1"), "AVC"},
        {0x00000000, "RGB"}, // written "0x00000000"
        {0x00000001, "RLE"},
        {Code("JPG"), "JPEG"},  // short code, trailing zero bytes
        {Code(" JPG"), "JPEG"}, // leading blank
        {Code("U<Y "), "YUV"},
        {Code("Y8  "), "GrayScale"},
        // Keys are compared byte by byte: other spellings of known keys are unknown.
        {Code("Divx"), ""},
        {Code("mjpg"), ""},
        {Code("JPG "), ""},
        // Known key whose line names no format.
        {Code("WV1F"), ""},
        {Code("ZZZZ"), ""},
        {0x00415649, ""}, // "0x00415649", not "AVI"
    };
    for (const auto& c : cases)
        EXPECT_EQ(Riff_Handler_Codecs::Format_FromCodecID_Video(c.code), c.name)
            << Text().From_CC4(c.code);
}

TEST(Riff_Handler_Codecs, AudioNames) {
    const struct {
        int16u tag;
        const char* name;
    } cases[] = {
        {0x1, "PCM"},
        {0x55, "MPEG Audio"},
        {0xFF, "AAC"},
        {0x2000, "AC-3"},
        {0xF1AC, "FLAC"}, // keys hold uppercase digits
        {0xA, "WMA"},
        {0xFFFE, "Extensible"},
        // Repeated keys: the first line counts.
        {0x42, "G.723.1"},
        {0x135, "KELVIN"},
        {0x140, "ADPCM"},
        {0x0, ""}, // known, names no format
        {0x9999, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Riff_Handler_Codecs::Format_FromCodecID_Audio(c.tag), c.name)
            << Text().From_Number(c.tag, 16);
}

// The names file the tables are generated from: per section, (format name, keys) in file order.
std::map<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>
Read_Names_File() {
    // The test data directory lies two levels below the root that holds "scripts".
    const std::filesystem::path root =
        std::filesystem::path(REELMARK_TEST_DATA).parent_path().parent_path();
    std::ifstream file(root / "scripts" / "codec_names.txt");
    // A fatal assertion is not possible in a function that returns a value. If the file cannot be
    // opened the map stays empty, and the caller stops on its empty sections.
    EXPECT_TRUE(file.is_open());
    std::map<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>> sections;
    std::string section, line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        std::string name, rest;
        // A leading colon marks keys that are known but name no format; the name stays empty, as
        // the lookups return it.
        if (line[0] == ':') {
            rest = line.substr(1);
        } else {
            // The separator is a colon followed by a blank, so a colon inside a name does not
            // split it. The blank stays in front of the keys, where the loop below skips it.
            const size_t colon = line.find(": ");
            EXPECT_NE(colon, std::string::npos) << line;
            if (colon == std::string::npos)
                continue;
            name = line.substr(0, colon);
            rest = line.substr(colon + 1);
        }
        std::vector<std::string> keys;
        // Splits the keys by hand because quoted ones may contain blanks or commas. From ' AVC1,
        // "Y8  "' it takes AVC1 up to the comma, then Y8 with both of its blanks.
        size_t pos = 0;
        while (pos < rest.size()) {
            if (rest[pos] == ' ' || rest[pos] == ',') {
                pos++;
            } else if (rest[pos] == '"') {
                const size_t close = rest.find('"', pos + 1);
                keys.push_back(rest.substr(pos + 1, close - pos - 1));
                pos = close + 1;
            } else {
                // The last key has no comma after it; the minimum turns the "not found" value into
                // the end of the line.
                const size_t end = std::min(rest.find(',', pos), rest.size());
                keys.push_back(rest.substr(pos, end - pos));
                pos = end;
            }
        }
        sections[section].emplace_back(name, keys);
    }
    return sections;
}

// Catches a generated source that was edited by hand or not regenerated, and keys that a
// lookup cannot reach because they are not spelled the way codes and tags are written.
TEST(Riff_Handler_Codecs, TablesMatchNamesFile) {
    auto sections = Read_Names_File();
    // Indexing a map creates a missing section as an empty one, so without these two checks the
    // loops below would pass without testing anything.
    ASSERT_FALSE(sections["video"].empty());
    ASSERT_FALSE(sections["audio"].empty());

    InfoMap video;
    Riff_Handler_Codecs::Config_CodecID_Video_Riff(video);
    // The loop only finds keys that the table lacks; the fixed size also catches extra ones.
    // Adding or removing a key in the names file means changing this number, and likewise the
    // audio one.
    EXPECT_EQ(video.size(), 707u);
    for (const auto& [name, keys] : sections["video"])
        for (const auto& key : keys) {
            EXPECT_EQ(video.count(key), 1u) << key;
            // A key spelled "0x00000001" stands for the number itself, here 1; other keys are the
            // characters of the code.
            const int32u code =
                key.rfind("0x", 0) == 0 ? std::stoul(key.substr(2), nullptr, 16) : Code(key);
            EXPECT_EQ(Riff_Handler_Codecs::Format_FromCodecID_Video(code), name) << key;
        }

    InfoMap audio;
    Riff_Handler_Codecs::Config_CodecID_Audio_Riff(audio);
    EXPECT_EQ(audio.size(), 241u);
    std::map<std::string, size_t> lines_per_key;
    for (const auto& [name, keys] : sections["audio"])
        for (const auto& key : keys) {
            lines_per_key[key]++;
            // A 16-bit tag has at most four hexadecimal digits, so such a long key is read from
            // the table directly.
            if (key.size() == 36) {
                EXPECT_EQ(audio.Get(key, 1), name) << key; // no tag produces these keys
                continue;
            }
            const int16u tag = static_cast<int16u>(std::stoul(key, nullptr, 16));
            EXPECT_EQ(Riff_Handler_Codecs::Format_FromCodecID_Audio(tag), name) << key;
        }
    // Repeated lines are counted but their names are not compared, because a lookup answers with
    // the first line of a key. The table must still hold one entry for each line.
    for (const auto& [name, keys] : sections["audio repeats"])
        for (const auto& key : keys)
            lines_per_key[key]++;
    for (const auto& [key, lines] : lines_per_key)
        EXPECT_EQ(audio.count(key), lines) << key;
}

} // namespace
