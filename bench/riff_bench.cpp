// Benchmark driver for reading AVI files into the chunk tree.
//
//   riff_bench generate FILE FRAMES [VIDEO_FRAME_BYTES [FRAMES_PER_LIST [AUDIO_FRAME_BYTES]]]
//       writes an OpenDML file of FRAMES video and audio frames: one "AVI " list and "AVIX" lists
//       of at most 1 GiB each, a video and an audio stream, a super index per stream and one
//       standard index per stream at the end of every "movi" list, and "idx1" for the first list.
//       FRAMES_PER_LIST 0: as many as fit in 1 GiB; audio frames of 7680 bytes by default.
//   riff_bench open FILE    reads the tree without digest; prints the bytes read
//   riff_bench md5 FILE [auto|single|threaded [RUNS]]
//       reads the tree with the per-stream digests RUNS times (default 1) through the path named
//       (default auto: as the tool chooses); prints the throughput of the median run
//   riff_bench check FILE [RUNS]
//       the check of a written file (read back, every index entry followed to its chunk) RUNS
//       times (default 3); prints the median, and that of reading the tree alone
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "riff/Riff_AVI.h"
#include "riff/Riff_MD5.h"
#include "riff/Riff_MD5_Reader.h"
#include "riff/Riff_Plan.h"

namespace {

//---------------------------------------------------------------------------
// Generator

class Writer {
public:
    // A file that cannot be opened or written ends the process with status 1, so the generator
    // never has to test for errors. The 1 MiB buffer has to be set here, before the first write to
    // the stream.
    explicit Writer(const char* path) : f(std::fopen(path, "wb")) {
        if (!f) {
            std::perror(path);
            std::exit(1);
        }
        std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    }
    ~Writer() { std::fclose(f); }
    // Counts the bytes still in the stdio buffer too, so offsets taken while writing are final
    // file offsets.
    uint64_t pos() { return static_cast<uint64_t>(ftello(f)); }
    Writer& bytes(const void* p, size_t n) {
        if (std::fwrite(p, 1, n, f) != n) {
            std::perror("write");
            std::exit(1);
        }
        return *this;
    }
    Writer& text(const char* s) { return bytes(s, std::strlen(s)); }
    // Bytes go out low one first whatever the host's byte order, as RIFF requires; u32 and u64
    // build on this by writing their low half first.
    Writer& u16(uint16_t v) {
        const unsigned char b[2] = {static_cast<unsigned char>(v),
                                    static_cast<unsigned char>(v >> 8)};
        return bytes(b, 2);
    }
    Writer& u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        return u16(static_cast<uint16_t>(v >> 16));
    }
    Writer& u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        return u32(static_cast<uint32_t>(v >> 32));
    }
    Writer& zeros(size_t n) {
        static const char z[4096] = {};
        while (n) {
            const size_t part = n < sizeof(z) ? n : sizeof(z);
            bytes(z, part);
            n -= part;
        }
        return *this;
    }
    // Opens a chunk or list; close() writes its size field.
    uint64_t open(const char* id, const char* type = nullptr) {
        // The returned offset is that of the id, not of the data; close() derives both the size
        // and the place of the size field from it.
        const uint64_t at = pos();
        text(id);
        u32(0);
        if (type)
            text(type);
        return at;
    }
    // Chunks must be closed innermost first, because the size is measured up to the current end of
    // the file. It leaves out the 8 bytes of id and size field, and the pad byte after odd data: 7
    // bytes of data give size 7, and the next chunk starts at at + 16. An enclosing list does
    // count that pad byte, since its own close() measures later.
    void close(uint64_t at) {
        const uint64_t end = pos();
        const uint64_t size = end - at - 8;
        if (size % 2)
            bytes("", 1);
        const uint64_t after = pos();
        fseeko(f, static_cast<off_t>(at + 4), SEEK_SET);
        u32(static_cast<uint32_t>(size));
        fseeko(f, static_cast<off_t>(after), SEEK_SET);
    }
    // Overwrites 8 bytes that were written earlier and returns to the end, so sequential writing
    // can go on. The place must already have been reserved.
    void patch64(uint64_t at, uint64_t v) {
        const uint64_t back = pos();
        fseeko(f, static_cast<off_t>(at), SEEK_SET);
        u64(v);
        fseeko(f, static_cast<off_t>(back), SEEK_SET);
    }

private:
    std::FILE* f;
};

constexpr uint64_t Segment_Max = 1ull << 30;
// 48000 / 25 is 1920 samples for each frame, and 1920 * 2 channels * 2 bytes is 7680.
constexpr uint32_t Audio_Frame = 7680; // 48 kHz, 2 channels, 16 bits, 25 frames per second
// The header is written before any frame, so each super index gets room for this many 16-byte
// entries in advance; Generate refuses a file that would need more lists.
constexpr uint32_t Max_Segments = 256;

struct frame_ref {
    uint64_t position; // of the data, after the chunk header
    uint32_t size;
};

void Generate(const char* path, uint64_t pairs, uint32_t videoFrame, uint64_t perSegment,
              uint32_t audioFrame) {
    Writer w(path);
    // Each frame costs its data and an 8-byte chunk header.
    const uint64_t pair = 8 + videoFrame + 8 + audioFrame;
    // The 16 stands for the two standard index entries of 8 bytes that a pair adds, and 64 KiB is
    // set aside for headers. With frames of 200000 and 7680 bytes a pair takes 207696, so the
    // limit is 1073676288 / 207712 = 5169 pairs.
    const uint64_t perSegment_Max = (Segment_Max - 64 * 1024) / (pair + 16);
    if (!perSegment || perSegment > perSegment_Max)
        perSegment = perSegment_Max;
    // Rounds up, so that a last, shorter list is counted: 10000 pairs at 5169 to a list give 15168
    // / 5169 = 2 lists, the second with 4831 pairs.
    const uint64_t segments = (pairs + perSegment - 1) / perSegment;
    if (segments > Max_Segments) {
        std::fprintf(stderr, "too many segments\n");
        std::exit(1);
    }

    std::vector<char> video(videoFrame), audio(audioFrame);
    // i * 31 alone would repeat every 256 bytes; the shifted term raises the pattern by one every
    // 512 bytes.
    for (size_t i = 0; i < video.size(); i++)
        video[i] = static_cast<char>(i * 31 + (i >> 9));
    for (size_t i = 0; i < audio.size(); i++)
        audio[i] = static_cast<char>(i * 17);

    // Header
    const uint64_t avi = w.open("RIFF", "AVI ");
    const uint64_t hdrl = w.open("LIST", "hdrl");
    uint64_t at = w.open("avih");
    // 40000 microseconds for each frame is 25 frames per second, matching the rate in the video
    // "strh". The frame count here is that of one list; the count for the whole file goes into
    // "dmlh".
    w.u32(40000)
        .u32(0)
        .u32(0)
        .u32(0x10)
        .u32(static_cast<uint32_t>(perSegment))
        .u32(0)
        .u32(2)
        .u32(0)
        .u32(320)
        .u32(240)
        .zeros(16);
    w.close(at);
    // File offset of each stream's reserved super index entries; they are patched once the
    // position of each standard index is known.
    uint64_t indxEntries[2];
    const char* streamIds[2] = {"00dc", "01wb"};
    // In every loop over s, 0 is the video stream and 1 the audio stream.
    for (int s = 0; s < 2; s++) {
        const uint64_t strl = w.open("LIST", "strl");
        at = w.open("strh");
        // Rate over scale is 25 / 1 for video and 48000 / 1 for audio. The zeros bring the header
        // to its 56 bytes: 4 + 16 + 4 + 4 + 28.
        w.text(s ? "auds" : "vids").zeros(16).u32(1).u32(s ? 48000 : 25).zeros(28);
        w.close(at);
        at = w.open("strf");
        if (s == 0)
            w.u32(40).u32(320).u32(240).u16(1).u16(24).text("BNCH").u32(videoFrame).zeros(16);
        else
            w.u16(1).u16(2).u32(48000).u32(192000).u16(4).u16(16);
        w.close(at);
        at = w.open("indx");
        // The 4 is the entry size in 32-bit words, hence the 16 bytes used for reserving and
        // patching. This header takes 24 bytes, and the entries start right after it.
        w.u16(4).bytes("\0\0", 2).u32(static_cast<uint32_t>(segments)).text(streamIds[s]).zeros(12);
        indxEntries[s] = w.pos();
        w.zeros(16 * Max_Segments);
        w.close(at);
        w.close(strl);
    }
    const uint64_t odml = w.open("LIST", "odml");
    at = w.open("dmlh");
    w.u32(static_cast<uint32_t>(pairs)).zeros(244);
    w.close(at);
    w.close(odml);
    w.close(hdrl);
    const uint64_t info = w.open("LIST", "INFO");
    at = w.open("ISFT");
    w.text("reelmark bench generator");
    w.close(at);
    w.close(info);
    at = w.open("JUNK");
    w.zeros(4096);
    w.close(at);

    uint64_t written = 0;
    uint64_t firstMovi = 0;
    for (uint64_t seg = 0; seg < segments; seg++) {
        // The first RIFF list was opened ahead of the header, so its offset is reused here and the
        // close at the end of the round covers the header as well.
        const uint64_t riff = seg ? w.open("RIFF", "AVIX") : avi;
        const uint64_t movi = w.open("LIST", "movi");
        if (!seg)
            firstMovi = movi;
        // Fresh for each list, since a standard index describes only the frames of its own "movi".
        std::vector<frame_ref> refs[2];
        // written runs on across the lists while i restarts, so the last list stops early when the
        // pairs run out.
        for (uint64_t i = 0; i < perSegment && written < pairs; i++, written++) {
            // A few bytes vary from frame to frame so that the data is not periodic.
            std::memcpy(video.data(), &written, sizeof(written));
            std::memcpy(audio.data(), &written, sizeof(written));
            for (int s = 0; s < 2; s++) {
                const std::vector<char>& data = s ? audio : video;
                at = w.open(streamIds[s]);
                // Taken after open(), so the position is that of the data, 8 bytes past the
                // chunk's id.
                refs[s].push_back({w.pos(), static_cast<uint32_t>(data.size())});
                w.bytes(data.data(), data.size());
                w.close(at);
            }
        }
        for (int s = 0; s < 2; s++) {
            const uint64_t ix = w.pos();
            at = w.open(s ? "ix01" : "ix00");
            // Entries are relative to the start of the "movi" list, which keeps them within 32
            // bits wherever the list lies in the file. The first video frame gets 20: 12 bytes of
            // list header and 8 of chunk header. The 24 bytes before the entries are what
            // Index_Entries subtracts.
            w.u16(2)
                .bytes("\0\1", 2)
                .u32(static_cast<uint32_t>(refs[s].size()))
                .text(streamIds[s])
                .u64(movi)
                .u32(0);
            for (const frame_ref& r : refs[s])
                w.u32(static_cast<uint32_t>(r.position - movi)).u32(r.size);
            w.close(at);
            // Entry number seg of the super index receives the offset of the index chunk's id; for
            // the third list that is 32 bytes into the table.
            w.patch64(indxEntries[s] + 16 * seg, ix);
        }
        // Closed after the standard indexes, which belong inside "movi", and before "idx1", which
        // stands beside it.
        w.close(movi);
        if (!seg) {
            // These offsets point at chunk headers and count from the "movi" type field, unlike
            // the standard index. The first video frame gets 20 - 8 - 8 = 4; with 200000-byte
            // video frames the audio frame after it gets 200012. Both streams have equally many
            // frames here, so one counter serves both.
            at = w.open("idx1");
            for (size_t i = 0; i < refs[0].size(); i++)
                for (int s = 0; s < 2; s++)
                    w.text(streamIds[s])
                        .u32(0x10)
                        .u32(static_cast<uint32_t>(refs[s][i].position - 8 - (firstMovi + 8)))
                        .u32(refs[s][i].size);
            w.close(at);
        }
        w.close(riff);
    }
    std::printf("generated %s: %llu bytes, %llu frames per stream, %llu RIFF lists\n", path,
                static_cast<unsigned long long>(w.pos()), static_cast<unsigned long long>(pairs),
                static_cast<unsigned long long>(segments));
}

//---------------------------------------------------------------------------
// Reading

// Bytes the process obtained from read system calls so far.
uint64_t ReadChars() {
    // Linux lists "name: value" pairs here. Where the file cannot be read the result is 0, and so
    // is the difference Read_Once reports.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// Walks the subtree and counts only nodes that hold a content buffer; a chunk whose content was
// not loaded adds nothing, however large its Content_Size.
uint64_t LoadedBytes(const Riff_Base& node) {
    uint64_t sum = node.Chunk.Content_Buffer ? node.Chunk.Content_Size : 0;
    for (const auto& sub : node.Subs)
        sum += LoadedBytes(*sub);
    return sum;
}

std::string Hex(int128u v) {
    char s[40];
    // Each half is padded to 16 digits so that leading zeros survive; 32 digits and the terminator
    // fit in the 40 bytes.
    std::snprintf(s, sizeof(s), "%016llx%016llx", static_cast<unsigned long long>(v.hi),
                  static_cast<unsigned long long>(v.lo));
    return s;
}

// Seconds of one reading of the whole tree; prints what it read when report is set.
double Read_Once(const char* path, bool digest, bool report) {
    // A new tree for every run, so no run finds content loaded by an earlier one.
    Riff root;
    Riff_Base::global& g = *root.Global;
    g.File.Name = path;
    if (!g.File.In.Open(path)) {
        std::perror(path);
        std::exit(1);
    }
    // The name, the open file, its size and the options are all set before Read_File, and outside
    // the timed part.
    g.File.Size = g.File.In.Size_Get();
    g.Options.MD5_Generate = digest;
    const uint64_t before = ReadChars();
    const auto start = std::chrono::steady_clock::now();
    try {
        root.Read_File();
    } catch (const std::exception& e) {
        std::printf("error: %s\n", e.what());
        std::exit(1);
    }
    // The clock stops before anything is printed and before the digests are finished with Final().
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report)
        return seconds;
    const uint64_t read = ReadChars() - before;
    std::printf("file %s: %llu bytes, %.3f s\n", path, static_cast<unsigned long long>(g.File.Size),
                seconds);
    std::printf("bytes read: %llu (%.4f%% of the file); content loaded into the tree: %llu\n",
                static_cast<unsigned long long>(read),
                100.0 * static_cast<double>(read) / static_cast<double>(g.File.Size),
                static_cast<unsigned long long>(LoadedBytes(root)));
    if (digest)
        for (size_t s = 0; s < g.Records.Stream_Formats.size(); s++)
            if (g.Records.Stream_Formats[s].MD5)
                std::printf("stream %zu md5 %s\n", s,
                            Hex(g.Records.Stream_Formats[s].MD5->Final()).c_str());
    return seconds;
}

// Only the last run reports its details. runs must be at least 1, which main ensures, or there
// would be no median to take.
int Read(const char* path, bool digest, unsigned runs) {
    std::vector<double> times;
    for (unsigned run = 0; run < runs; run++)
        times.push_back(Read_Once(path, digest, run + 1 == runs));
    std::sort(times.begin(), times.end());
    // With an even number of runs this is the upper of the two middle values: of 4 runs, the third
    // fastest.
    const double median = times[times.size() / 2];
    // Opened at its end, so that the position is the file size.
    std::ifstream size_of(path, std::ios::binary | std::ios::ate);
    const double bytes = static_cast<double>(size_of.tellg());
    if (digest)
        std::printf("digest throughput: %.1f MB/s (median of %u runs, %.6f s)\n",
                    bytes / median / 1e6, runs, median);
    return 0;
}

// Entries of the frame indexes of the tree.
uint64_t Index_Entries(const Riff_Base::global& g) {
    // An "idx1" entry takes 16 bytes. A standard index has a 24-byte header and 8 bytes for each
    // entry, so a content of 41376 bytes counts 5169 entries. The size test below keeps the
    // unsigned subtraction from wrapping on a shorter chunk.
    uint64_t entries = g.Indexes.idx1 ? g.Indexes.idx1->Chunk.Content_Size / 16 : 0;
    for (const Riff_Base* index : g.Indexes.Standard)
        if (index->Chunk.Content_Buffer && index->Chunk.Content_Size >= 24)
            entries += (index->Chunk.Content_Size - 24) / 8;
    return entries;
}

int Check(const char* path, unsigned runs) {
    std::vector<double> checks, reads;
    Read_Once(path, false, false); // the page cache warm for every run
    for (unsigned run = 0; run < runs; run++) {
        // Plain reads and checks alternate, so that a change in the machine's load affects both
        // sets of times.
        reads.push_back(Read_Once(path, false, false));
        const auto start = std::chrono::steady_clock::now();
        // An empty text means that the check passed; the first problem ends the benchmark with
        // status 1.
        const Text problem = Riff_Written_Check(path, Riff_Options(), 0, {}, {}, nullptr);
        checks.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!problem.empty()) {
            std::printf("check failed: %s\n", problem.c_str());
            return 1;
        }
    }
    std::sort(checks.begin(), checks.end());
    std::sort(reads.begin(), reads.end());
    // One more reading, outside the timings, only to count the index entries for the report.
    Riff root;
    root.Global->File.Name = path;
    root.Global->File.In.Open(path);
    root.Global->File.Size = root.Global->File.In.Size_Get();
    root.Read_File();
    // The time for following the entries is the difference of these two medians, not a time
    // measured by itself.
    const double check = checks[checks.size() / 2], read = reads[reads.size() / 2];
    std::printf("check of %s (%llu index entries): %.3f s, of which reading the tree %.3f s and "
                "following the entries %.3f s (medians of %u runs)\n",
                path, static_cast<unsigned long long>(Index_Entries(*root.Global)), check, read,
                check - read, runs);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc >= 4) {
        // Numbers that cannot be parsed become 0, and 0 frames per list lets Generate choose the
        // largest number that fits.
        Generate(argv[2], std::strtoull(argv[3], nullptr, 10),
                 argc > 4 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 200000,
                 argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 0,
                 argc > 6 ? static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10))
                          : Audio_Frame);
        return 0;
    }
    if (mode == "check" && argc >= 3 && argc <= 4) {
        const unsigned runs =
            argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 3;
        // A count of 0 becomes 1, because the median needs at least one time.
        return Check(argv[2], runs ? runs : 1);
    }
    if (mode == "open" && argc == 3)
        return Read(argv[2], false, 1);
    if (mode == "md5" && argc >= 3 && argc <= 5) {
        const std::string path_kind = argc > 3 ? argv[3] : "auto";
        // Set before the first reading, and thus in force for all runs; with "auto" the mode is
        // left as it is.
        if (path_kind == "single")
            Riff_MD5_Reader_Seam::Mode_Set(Riff_MD5_Reader_Seam::Single);
        else if (path_kind == "threaded")
            Riff_MD5_Reader_Seam::Mode_Set(Riff_MD5_Reader_Seam::Threaded);
        const unsigned runs =
            argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 1;
        return Read(argv[2], true, runs ? runs : 1);
    }
    // Reached for an unknown mode and for a wrong number of arguments; status 2 tells this apart
    // from a failed run.
    std::fprintf(stderr,
                 "usage: riff_bench generate FILE FRAMES [VIDEO_FRAME_BYTES [FRAMES_PER_LIST "
                 "[AUDIO_FRAME_BYTES]]]\n"
                 "       riff_bench check FILE [RUNS]\n"
                 "       riff_bench open FILE\n"
                 "       riff_bench md5 FILE [auto|single|threaded [RUNS]]\n");
    return 2;
}
