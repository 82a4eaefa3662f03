// Damaged files through the command line: each mutation of a sample file is reported on and
// edited by the tool in a child process, which must neither die by a signal nor hang; a file
// reported with an error stays byte-identical, and a saved file is still sound RIFF with
// consistent indexes, but for the damage in frames the tool does not read.
#include <chrono>
#include <random>
#include <regex>

#include "TestSupport.h"
#include "riff/RiffCheck.h"
#include "riff/RiffFixture.h"

using namespace fixture;

namespace {

#if defined(__SANITIZE_ADDRESS__)
const size_t Mutations_Per_Sample = 15; // each run is some ten times slower
#else
const size_t Mutations_Per_Sample = 75;
#endif
// A run this long is a hang to the user of a batch.
const auto Run_Time_Max = std::chrono::seconds(5);

std::vector<std::pair<std::string, std::string>> Samples() {
    const std::string data = std::string(REELMARK_TEST_DATA) + "/";
    std::vector<std::pair<std::string, std::string>> samples = {
        {"ffmpeg", ReadFile(data + "ffmpeg_mpeg4_pcm.avi")},
        {"gst", ReadFile(data + "gst_gray_u8.avi")},
        {"indexed",
         small_avi({list("INFO", {chunk("IARL", "Old!")}), chunk("JUNK", std::string(64, '\0'))})}};
    samples.emplace_back(
        "opendml", build([](const Positions& p) {
            const auto at = [&](const char* t) { return p.count(t) ? p.at(t) : 0; };
            return std::vector<Node>{
                riff("AVI ",
                     {hdrl_av({chunk("indx", indx("00dc", {at("ix0"), at("ix1")}))},
                              {list("odml", {chunk("dmlh", dmlh(2))})}),
                      list("INFO", {chunk("IARL", "x")}),
                      list("movi", {chunk("00dc", "abc"),
                                    chunk("ix00", ix("00dc", at("m0"), {{20, 3}})).tag("ix0")})
                          .tag("m0"),
                      chunk("idx1", idx1({{"00dc", 0x10, 4, 3}}))}),
                riff("AVIX",
                     {list("movi", {chunk("00dc", "fgh"),
                                    chunk("ix00", ix("00dc", at("m1"), {{20, 3}})).tag("ix1")})
                          .tag("m1")})};
        }));
    return samples;
}

uint32_t Get32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
void Put32(std::string& b, size_t at, uint32_t v) {
    if (at + 4 <= b.size())
        b.replace(at, 4, le32(v));
}

// The size fields of every chunk and the positions of the entry counts of every index.
void Walk(const std::string& b, size_t begin, size_t end, std::vector<size_t>& sizes,
          std::vector<size_t>& counts) {
    size_t pos = begin;
    while (pos + 8 <= end) {
        const std::string id = b.substr(pos, 4);
        const uint32_t size = Get32(b, pos + 4);
        sizes.push_back(pos + 4);
        if (size > end - pos - 8)
            return;
        if ((id == "RIFF" || id == "LIST") && size >= 4)
            Walk(b, pos + 12, pos + 8 + size, sizes, counts);
        else if (id == "indx" || id.rfind("ix", 0) == 0)
            counts.push_back(pos + 8 + 4); // nEntriesInUse
        else if (id == "idx1")
            counts.push_back(pos + 4); // its entries are counted by its size
        pos += 8 + size + (size % 2);
    }
}

std::string Mutate(const std::string& original, std::mt19937& random, std::string& how) {
    std::string b = original;
    std::vector<size_t> sizes, counts;
    Walk(b, 0, b.size(), sizes, counts);
    const auto pick = [&](size_t n) {
        return std::uniform_int_distribution<size_t>(0, n - 1)(random);
    };
    const uint32_t values[] = {0,          1,          3,          7,          0x7FFFFFFF,
                               0x80000000, 0xFFFFFFF0, 0xFFFFFFFF, 0x01000001, 0x20000000};
    switch (pick(4)) {
    case 0: {
        const size_t flips = 1 + pick(8);
        how = std::to_string(flips) + " bit flips";
        for (size_t i = 0; i < flips; i++)
            b[pick(b.size())] ^= static_cast<char>(1 << pick(8));
        break;
    }
    case 1: {
        const size_t length = pick(b.size());
        how = "truncated to " + std::to_string(length);
        b.resize(length);
        break;
    }
    case 2: {
        const size_t at = sizes[pick(sizes.size())];
        const uint32_t v =
            pick(2) ? values[pick(std::size(values))] : Get32(b, at) + 1 - 2 * pick(2);
        how = "size at " + std::to_string(at) + " = " + std::to_string(v);
        Put32(b, at, v);
        break;
    }
    default: {
        if (counts.empty())
            return Mutate(original, random, how);
        const size_t at = counts[pick(counts.size())];
        const uint32_t v = values[4 + pick(std::size(values) - 4)];
        how = "index count at " + std::to_string(at) + " = " + std::to_string(v);
        Put32(b, at, v);
        break;
    }
    }
    return b;
}

// The problems without their positions, sizes and counts, which a save moves.
std::string Without_Numbers(const std::string& problems) {
    return std::regex_replace(problems, std::regex("[0-9]+"), "#");
}

} // namespace

TEST(Mutation, DamagedFilesNeitherCrashNorHangAndAreLeftOrSavedSound) {
    std::mt19937 random(20261216);
    TempDir dir;
    size_t refused = 0, saved = 0, unchanged = 0, damage_kept = 0;
    for (const auto& [name, original] : Samples()) {
        for (size_t n = 0; n < Mutations_Per_Sample; n++) {
            std::string how;
            const std::string damaged = Mutate(original, random, how);
            SCOPED_TRACE(name + " #" + std::to_string(n) + ": " + how);
            const std::string path = dir / (name + ".avi");
            WriteFile(path, damaged);
            const auto start = std::chrono::steady_clock::now();
            const RunResult run = RunReelmark({"--out-tech", "--ICMT=x", path});
            const auto took = std::chrono::steady_clock::now() - start;
            ASSERT_LT(run.status, 128) << "killed by signal " << run.status - 128 << "\n"
                                       << run.err;
            EXPECT_LT(took, Run_Time_Max) << "a hang";
            const std::string after = ReadFile(path);
            if (run.status != 0) {
                refused++;
                EXPECT_EQ(after, damaged) << "reported with an error, but changed:\n" << run.err;
            } else if (after == damaged) {
                unchanged++;
            } else {
                saved++;
                // Damage in bytes the tool does not read (the headers and data of the frames
                // after the first) is copied as it is: the same problems, at new positions;
                // anything else must have been refused.
                const Check before = CheckBytes(damaged), check = CheckBytes(after);
                EXPECT_EQ(Without_Numbers(check.Problems_Text()),
                          Without_Numbers(before.Problems_Text()))
                    << "before:\n"
                    << before.Problems_Text() << "after:\n"
                    << check.Problems_Text();
                if (!before.Problems.empty()) {
                    damage_kept++;
                    std::printf("damage kept, %s #%zu (%s):\n%s", name.c_str(), n, how.c_str(),
                                before.Problems_Text().c_str());
                }
            }
        }
    }
    // Both outcomes must have happened, or the mutations miss what they are for.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(saved, 0u);
    std::printf("mutations: %zu refused, %zu saved (%zu of them with damage kept), %zu left as "
                "they were\n",
                refused, saved, damage_kept, unchanged);
}
