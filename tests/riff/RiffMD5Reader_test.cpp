// The digest read ahead on a second thread against the digest read piece by piece: the same
// digests on every sample and on fixtures shaped to catch mistakes of the ring (blocks ending
// inside chunks, chunks spanning blocks, several lists), and read errors and cancellation that
// stop both threads.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "foundation/Interrupt.h"
#include "handler/Riff_Handler.h"
#include "riff/RiffCheck.h"
#include "riff/RiffFixture.h"
#include "riff/Riff_MD5.h"
#include "riff/Riff_MD5_Reader.h"

using namespace fixture;
namespace Seam = Riff_MD5_Reader_Seam;

namespace {

// Puts the reader's defaults back when a test ends, whatever it set.
struct Seams_Reset {
    ~Seams_Reset() {
        Seam::Mode_Set(Seam::Auto);
        Seam::Block_Size_Set(0);
        Seam::Read_Set(nullptr);
        Seam::Cores_Set(0);
    }
};

// Threads of this process, as the system counts them.
int Threads_Count() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key)
        if (key == "Threads:") {
            int count = 0;
            status >> count;
            return count;
        }
    return -1;
}

// Runs F, failing the whole run if it does not return within a minute: a reader that hangs
// must not hang the suite with it.
template <typename F> auto Within_A_Minute(F f) {
    auto result = std::async(std::launch::async, f);
    if (result.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the reading did not end";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return result.get();
}

std::string Hex(int128u value) {
    char s[33];
    std::snprintf(s, sizeof(s), "%016llx%016llx", static_cast<unsigned long long>(value.hi),
                  static_cast<unsigned long long>(value.lo));
    return s;
}

// The digest of each stream that has one, by its two digits.
std::map<std::string, std::string> Digests(const Riff_Base::global& g) {
    std::map<std::string, std::string> digests;
    for (size_t s = 0; s < g.Records.Stream_Formats.size(); s++)
        if (g.Records.Stream_Formats[s].MD5) {
            const std::string id = {static_cast<char>('0' + s / 10),
                                    static_cast<char>('0' + s % 10)};
            digests[id] = Hex(g.Records.Stream_Formats[s].MD5->Final());
        }
    return digests;
}

struct Digested {
    std::string Error;
    std::map<std::string, std::string> Digests;
    size_t Threads = 0; // reader threads started
};

// Reads the file with digests through the path chosen, blocks of Block bytes (0: the default).
Digested Read(const std::string& path, Seam::mode_t mode, int64u block = 0, long cores = 0) {
    Seams_Reset reset;
    Seam::Mode_Set(mode);
    Seam::Block_Size_Set(block);
    Seam::Cores_Set(cores);
    const size_t before = Seam::Threads_Started_Get();
    const Reading r = ReadPath(path, MD5_On);
    return {r.Error, r.Error.empty() ? Digests(r.Global()) : std::map<std::string, std::string>{},
            Seam::Threads_Started_Get() - before};
}

// Bytes that differ from chunk to chunk and along each chunk, so that a piece fed twice, skipped
// or swapped changes the digest.
std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

Node Strl_Audio() {
    return list("strl", {chunk("strh", strh("auds", 1, 48000)),
                         chunk("strf", strf_auds(1, 2, 48000, 192000, 16))});
}

// A "hdrl" with three streams: video 00, audio 01 and 02.
Node Hdrl_Three() {
    return hdrl_av({}, {Strl_Audio()});
}

// Three streams, odd sizes, empty chunks, a palette change, fillers and a record list in "movi".
std::string Odd_Sizes() {
    std::vector<Node> frames;
    unsigned seed = 1;
    for (size_t size : {1, 3, 0, 1001, 4095, 4097, 77, 8191, 12289, 5}) {
        frames.push_back(chunk("00dc", Pattern(size, seed++)));
        frames.push_back(chunk("01wb", Pattern(size / 3 + 1, seed++)));
        frames.push_back(chunk("02wb", Pattern(size % 7, seed++)));
        if (size == 4095)
            frames.push_back(chunk("00pc", Pattern(3, seed++)));
        if (size == 77)
            frames.push_back(chunk("JUNK", Pattern(333, seed++)));
    }
    frames.push_back(
        list("rec ", {chunk("00db", Pattern(999, seed++)), chunk("02wb", Pattern(1, seed++))}));
    frames.push_back(chunk("01wb", Pattern(2, seed++)));
    return build({riff("AVI ", {Hdrl_Three(), list("movi", std::move(frames))})});
}

std::string Many_Small_Chunks() {
    std::vector<Node> frames;
    for (unsigned i = 0; i < 6000; i++)
        frames.push_back(chunk(i % 3 == 0   ? "00dc"
                               : i % 3 == 1 ? "01wb"
                                            : "02wb",
                               Pattern(1 + i % 17, i)));
    return build({riff("AVI ", {Hdrl_Three(), list("movi", std::move(frames))})});
}

// Chunks of several blocks of 4096 bytes, one of them exactly a block, one starting a list
// exactly at a block's end.
std::string Large_Chunks() {
    return build({riff(
        "AVI ", {Hdrl_Three(),
                 list("movi", {chunk("00dc", Pattern(40000, 1)), chunk("01wb", Pattern(4096, 2)),
                               chunk("02wb", Pattern(3 * 4096 + 5, 3)),
                               chunk("00dc", Pattern(4097, 4)), chunk("01wb", Pattern(1, 5))})})});
}

// An "AVI " list and two "AVIX" lists, each with its "movi": one reader after the other.
std::string OpenDml_Lists() {
    std::vector<Node> top;
    for (unsigned list_no = 0; list_no < 3; list_no++) {
        std::vector<Node> frames;
        for (unsigned i = 0; i < 40; i++)
            frames.push_back(chunk(i % 2 ? "01wb" : "00dc", Pattern(100 * i + list_no, i)));
        if (list_no == 0)
            top.push_back(riff("AVI ", {hdrl_av(), list("movi", std::move(frames))}));
        else
            top.push_back(riff("AVIX", {list("movi", std::move(frames))}));
    }
    return build(top);
}

// A file whose "movi" content is exactly Size bytes: an audio chunk and one video chunk.
std::string Movi_Of_Size(int64u size) {
    const std::string audio = Pattern(10, 9);
    const size_t video = static_cast<size_t>(size - (8 + audio.size()) - 8);
    return build({riff("AVI ", {hdrl_av(), list("movi", {chunk("01wb", audio),
                                                         chunk("00dc", Pattern(video, 8))})})});
}

// The digests of CheckBytes, keeping the streams that have data.
std::map<std::string, std::string> Reference(const std::string& bytes) {
    const Check c = CheckBytes(bytes);
    std::map<std::string, std::string> digests;
    for (const auto& [stream, md5] : c.Stream_MD5)
        if (!md5.empty())
            digests[stream] = md5;
    return digests;
}

TEST(RiffMD5Reader, ThreadedDigestsEqualThePieceByPieceOnes) {
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"three streams, odd sizes", Odd_Sizes()},
        {"many small chunks", Many_Small_Chunks()},
        {"chunks larger than a block", Large_Chunks()},
        {"several movi lists", OpenDml_Lists()},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir / "file.avi";
        WriteFile(path, c.bytes);
        const Digested single = Read(path, Seam::Single);
        ASSERT_EQ(single.Error, "");
        EXPECT_EQ(single.Threads, 0u);
        EXPECT_EQ(single.Digests, Reference(c.bytes));
        EXPECT_FALSE(single.Digests.empty());
        // Blocks of 7 bytes end inside headers and contents; 4096 is the size the fixtures play
        // around; 0 is the default, larger than any fixture.
        for (const int64u block : {int64u(7), int64u(4096), int64u(0)}) {
            SCOPED_TRACE(block);
            const Digested threaded = Read(path, Seam::Threaded, block);
            ASSERT_EQ(threaded.Error, "");
            EXPECT_GE(threaded.Threads, 1u);
            EXPECT_EQ(threaded.Digests, single.Digests);
        }
    }
}

TEST(RiffMD5Reader, SamplesGiveTheSameDigestsOnBothPaths) {
    size_t samples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(REELMARK_TEST_DATA)) {
        if (entry.path().extension() != ".avi")
            continue;
        samples++;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        const Digested single = Read(path, Seam::Single);
        ASSERT_EQ(single.Error, "");
        EXPECT_EQ(single.Digests, Reference(ReadFile(path)));
        for (const int64u block : {int64u(512), int64u(0)}) {
            const Digested threaded = Read(path, Seam::Threaded, block);
            ASSERT_EQ(threaded.Error, "");
            EXPECT_EQ(threaded.Threads, 1u);
            EXPECT_EQ(threaded.Digests, single.Digests);
        }
    }
    EXPECT_GE(samples, 3u);
}

TEST(RiffMD5Reader, AThreadReadsAheadFromTheThresholdOnWhenThereAreSeveralCores) {
    TempDir dir;
    for (const int64u size : {Riff_MD5_Threaded_Size_Min - 2, Riff_MD5_Threaded_Size_Min}) {
        SCOPED_TRACE(size);
        const std::string bytes = Movi_Of_Size(size);
        const std::string path = dir / "threshold.avi";
        WriteFile(path, bytes);
        const Digested chosen = Read(path, Seam::Auto, 0, 2);
        ASSERT_EQ(chosen.Error, "");
        EXPECT_EQ(chosen.Threads, size >= Riff_MD5_Threaded_Size_Min ? 1u : 0u);
        EXPECT_EQ(chosen.Digests, Reference(bytes));
        // One core: never a thread.
        const Digested one_core = Read(path, Seam::Auto, 0, 1);
        EXPECT_EQ(one_core.Threads, 0u);
        EXPECT_EQ(one_core.Digests, chosen.Digests);
        EXPECT_EQ(Read(path, Seam::Single).Digests, chosen.Digests);
        EXPECT_EQ(Read(path, Seam::Threaded).Digests, chosen.Digests);
    }
}

//---------------------------------------------------------------------------
// Failures

// The digest's reads: the first Limit bytes are read, every later call fails with EIO. When
// Cancel_At is reached, cancellation is requested of Canceled_Global instead.
std::atomic<int64u> Limit{0};
std::atomic<int64u> Served{0};
std::atomic<int64u> Cancel_At{0};
std::atomic<Riff_Base::global*> Canceled_Global{nullptr};
std::atomic<bool> Cancel_By_Signal{false}; // as Ctrl-C does, instead of the file's flag
std::atomic<size_t> Calls{0};
// Progress of Watched_Global when each read started, with the read's position.
std::atomic<Riff_Base::global*> Watched_Global{nullptr};
std::vector<std::pair<off_t, float32>> Progress_Seen;

ssize_t Failing_Read(int descriptor, void* data, size_t size, off_t position) {
    Calls++;
    if (Riff_Base::global* g = Watched_Global.load()) {
        CriticalSectionLocker locker(g->Progress.CS);
        Progress_Seen.emplace_back(position, g->Progress.Value);
    }
    if (Canceled_Global && Served >= Cancel_At) {
        if (Cancel_By_Signal) {
            Interrupt_Signal = SIGINT;
        } else {
            CriticalSectionLocker locker(Canceled_Global.load()->Progress.CS);
            Canceled_Global.load()->Progress.Canceled = true;
        }
    }
    if (Served >= Limit) {
        errno = EIO;
        return -1;
    }
    const size_t allowed = static_cast<size_t>(std::min<int64u>(size, Limit - Served));
    const ssize_t got = pread(descriptor, data, allowed, position);
    if (got > 0)
        Served += static_cast<int64u>(got);
    return got;
}

void Failing_Reset(int64u limit) {
    Limit = limit;
    Served = 0;
    Cancel_At = 0;
    Canceled_Global = nullptr;
    Cancel_By_Signal = false;
    Calls = 0;
    Watched_Global = nullptr;
    Progress_Seen.clear();
}

TEST(RiffMD5Reader, AReadErrorStopsBothThreadsWithTheSystemsReason) {
    // 60 chunks of 1000 bytes of data; blocks of 4096 bytes.
    std::vector<Node> frames;
    for (unsigned i = 0; i < 60; i++)
        frames.push_back(chunk(i % 2 ? "01wb" : "00dc", Pattern(1000, i)));
    const std::string bytes = build({riff("AVI ", {hdrl_av(), list("movi", std::move(frames))})});
    TempDir dir;
    const std::string path = dir / "failing.avi";
    WriteFile(path, bytes);

    for (const Seam::mode_t mode : {Seam::Single, Seam::Threaded}) {
        // At the first byte, inside a chunk in the middle, and in the last block: the reader is
        // then far ahead of the hash when it fails.
        for (const int64u limit : {int64u(0), int64u(29500), int64u(58000)}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", fails after " << limit);
            Seams_Reset reset;
            Seam::Mode_Set(mode);
            Seam::Block_Size_Set(4096);
            Seam::Read_Set(Failing_Read);
            Failing_Reset(limit);
            const int threads = Threads_Count();
            const auto [error, kind, threads_after] = Within_A_Minute([&] {
                const Reading r = ReadPath(path, MD5_On);
                return std::make_tuple(r.Error, r.Error_Kind, Threads_Count());
            });
            EXPECT_EQ(kind, "read_failed");
            EXPECT_EQ(error, "error during reading (Input/output error)");
            // The reader thread was joined before the reading returned.
            EXPECT_EQ(threads_after, threads + 1); // the thread running the reading
        }
    }

    // The handler reports it as the file's error and gives no digest.
    Seams_Reset reset;
    Seam::Mode_Set(Seam::Threaded);
    Seam::Block_Size_Set(4096);
    Seam::Read_Set(Failing_Read);
    Failing_Reset(29500);
    Riff_Handler handler;
    handler.Options.MD5_Generate = true;
    handler.Options.MD5_Verify = true;
    EXPECT_FALSE(Within_A_Minute([&] { return handler.Open(path); }));
    EXPECT_EQ(handler.PerFile_Error_Get(), "error during reading (Input/output error)\n");
    EXPECT_NE(handler.Errors_Get().find(path + ": error during reading (Input/output error)\n"),
              Text::npos)
        << handler.Errors_Get();
    EXPECT_FALSE(handler.Chunks->Global->Records.MD5Generated);
    EXPECT_EQ(handler.PerFile_Information_Get().find("MD5"), Text::npos)
        << handler.PerFile_Information_Get();
}

namespace {
// 32 blocks of 4096 bytes of video and a little audio: the ring holds a few of them.
std::string Ring_File(const TempDir& dir, const char* name) {
    const std::string path = dir / name;
    WriteFile(path,
              build({riff("AVI ", {hdrl_av(), list("movi", {chunk("00dc", Pattern(32 * 4096, 1)),
                                                            chunk("01wb", Pattern(100, 2))})})}));
    return path;
}

// The reader thread (or the calling thread alone), reading in blocks of 4096 bytes through the
// counting read that never fails.
void Ring_Seams(Seam::mode_t mode = Seam::Threaded) {
    Seam::Mode_Set(mode);
    Seam::Block_Size_Set(4096);
    Seam::Read_Set(Failing_Read);
    Failing_Reset(static_cast<int64u>(-1));
}
} // namespace

TEST(RiffMD5Reader, CancellationWithTheReaderFarAheadStopsBothThreads) {
    TempDir dir;
    // 32 chunks of one block each: the calling thread alone also reads block by block.
    std::vector<Node> frames;
    for (unsigned i = 0; i < 32; i++)
        frames.push_back(chunk("00dc", Pattern(4096, i)));
    frames.push_back(chunk("01wb", Pattern(100, 99)));
    const std::string path = dir / "canceled.avi";
    WriteFile(path, build({riff("AVI ", {hdrl_av(), list("movi", std::move(frames))})}));
    // Asked of the file, or by a signal as Ctrl-C does; with the reader thread, requested once it
    // has read four blocks: by then it waits for the hash to free one.
    for (const Seam::mode_t mode : {Seam::Threaded, Seam::Single})
        for (const bool by_signal : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", signal " << by_signal);
            Seams_Reset reset;
            Ring_Seams(mode);
            Cancel_At = 4 * 4096;
            Cancel_By_Signal = by_signal;
            const int threads = Threads_Count();
            const auto [kind, threads_after, calls] = Within_A_Minute([&] {
                Riff root;
                Riff_Base::global& g = *root.Global;
                g.File.Name = path;
                EXPECT_TRUE(g.File.In.Open(path));
                g.File.Size = g.File.In.Size_Get();
                g.Options.MD5_Generate = true;
                Canceled_Global = &g;
                std::string caught;
                try {
                    root.Read_File();
                } catch (const Riff_Error& e) {
                    caught = e.Code() == Result::Canceled ? "canceled" : e.what();
                } catch (const std::exception& e) {
                    caught = e.what();
                }
                Canceled_Global = nullptr;
                return std::make_tuple(caught, Threads_Count(), Calls.load());
            });
            Interrupt_Signal = 0;
            EXPECT_EQ(kind, "canceled");
            EXPECT_EQ(threads_after, threads + 1); // the thread running the reading
            // Nothing read the file after the reading ended, and it stopped long before the end:
            // within the ring's four blocks of the request.
            EXPECT_EQ(Calls.load(), calls);
            EXPECT_LE(Served.load(), 9u * 4096);
        }
}

TEST(RiffMD5Reader, ProgressFollowsTheHashWhileTheReaderReadsAhead) {
    TempDir dir;
    const std::string path = Ring_File(dir, "progress.avi");
    Seams_Reset reset;
    Ring_Seams();
    Riff root;
    Riff_Base::global& g = *root.Global;
    g.File.Name = path;
    ASSERT_TRUE(g.File.In.Open(path));
    g.File.Size = g.File.In.Size_Get();
    g.Options.MD5_Generate = true;
    Watched_Global = &g;
    Within_A_Minute([&] {
        root.Read_File();
        return 0;
    });
    Watched_Global = nullptr;
    // The reader reads a block only once the hash has freed the one four blocks before it, and
    // the hash publishes its progress before it frees a block: the progress seen at each read
    // is at least where that older block ends.
    ASSERT_GE(Progress_Seen.size(), 32u);
    for (const auto& [position, progress] : Progress_Seen) {
        const double hashed = static_cast<double>(progress) * static_cast<double>(g.File.Size);
        if (position >= 5 * 4096) {
            EXPECT_GE(hashed + 1, static_cast<double>(position / 4096 * 4096 - 3 * 4096))
                << "read at " << position;
        }
    }
    EXPECT_EQ(Digests(g), Reference(ReadFile(path)));
}

} // namespace
