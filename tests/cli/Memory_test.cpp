// Memory of a run bounded by the metadata of a file, not by its size: hostile files (millions of
// tiny chunks, fillers in every list, frame after frame, indexes and metadata up to the limits)
// are reported on and edited by the tool in a child process whose peak memory is measured.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "TestSupport.h"
#include "riff/RiffFixture.h"
#include "riff/Riff_Base.h"

using namespace fixture;

namespace {

// The bound of one run, whatever the file: 64 MB, and the frame indexes of a long recording,
// which are kept as they are read.
constexpr long Max_RSS_KB = 64 * 1024 + static_cast<long>(Riff_Index_Loaded_Max / 1024);

// Streams a file to disk: the bytes of a list are known from its parts, so a list of millions
// of chunks is written without building it in memory. The test process stays small: a child
// started by it is charged with its peak memory at the start.
class Stream {
public:
    explicit Stream(const std::string& path) : out(path, std::ios::binary | std::ios::trunc) {}
    Stream& bytes(const std::string& b) {
        out.write(b.data(), static_cast<std::streamsize>(b.size()));
        return *this;
    }
    Stream& repeat(const std::string& b, size_t count) {
        const size_t per = std::max<size_t>(1, 0x10000 / b.size());
        std::string block;
        for (size_t i = 0; i < per && i < count; i++)
            block += b;
        size_t done = 0;
        for (; count - done >= per; done += per)
            bytes(block);
        for (; done < count; done++)
            bytes(b);
        return *this;
    }
    // The header of a list whose content, type excluded, is Size bytes; of a chunk.
    Stream& list(const std::string& kind, const std::string& type, uint64_t size) {
        return bytes(kind + le32(static_cast<uint32_t>(size + 4)) + type);
    }
    Stream& header(const std::string& id, uint64_t size) {
        return bytes(id + le32(static_cast<uint32_t>(size)));
    }
    bool good() { return out.flush().good(); }

private:
    std::ofstream out;
};

std::string Bytes_Of(const Node& n) {
    return build({n});
}

const std::string Junk = "JUNK" + le32(0);
const std::string Hdrl = Bytes_Of(hdrl_av());
const std::string Info = Bytes_Of(list("INFO", {chunk("IARL", "archive")}));
const std::string Movi = Bytes_Of(list("movi", {chunk("00dc", "abcd"), chunk("01wb", "xy")}));

// "AVI " holding Before, Count times Repeated, then After.
bool Write_Repeated(const std::string& path, const std::string& before, const std::string& repeated,
                    size_t count, const std::string& after) {
    Stream s(path);
    s.list("RIFF", "AVI ", before.size() + repeated.size() * count + after.size());
    return s.bytes(before).repeat(repeated, count).bytes(after).good();
}

bool Same_Files(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(0x10000), by(0x10000);
    for (;;) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() ||
            !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin()))
            return false;
        if (!x || !y)
            return !x && !y;
    }
}

void Copy_File(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

// Count standard indexes of a quarter of the bound of frame indexes each, before the first frame.
bool Write_Indexes(const std::string& path, size_t count) {
    const size_t size = static_cast<size_t>(Riff_Index_Loaded_Max / 4) - 64;
    const std::string header = ix("00dc", 0, {});
    const std::string frames = Bytes_Of(chunk("00dc", "abcd")) + Bytes_Of(chunk("01wb", "xy"));
    Stream s(path);
    s.list("RIFF", "AVI ", Hdrl.size() + Info.size() + 12 + count * (8 + size) + frames.size());
    s.bytes(Hdrl + Info).list("LIST", "movi", count * (8 + size) + frames.size());
    for (size_t i = 0; i < count; i++)
        s.header("ix00", size).bytes(header).repeat(std::string(1, '\0'), size - header.size());
    return s.bytes(frames).good();
}

struct Outcome {
    int status = -1;
    long max_rss_kb = 0;
    std::string err;
};

Outcome Run_Measured(const std::vector<std::string>& arguments, const TempDir& dir) {
    std::vector<std::string> command = {REELMARK_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string errName = dir / "stderr";
    Outcome o;
    const pid_t pid = StartProgram(command, errName);
    int status = 0;
    struct rusage usage = {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.max_rss_kb = usage.ru_maxrss;
    o.err = ReadFile(errName);
    return o;
}

struct Worst_Case {
    const char* name;
    // Writes the file; false when it could not.
    std::function<bool(const std::string&)> write;
    // The error of a file refused by the read, which leaves it as it was; empty when it reads.
    const char* error;
    // The error of a save refused for what it would add, which leaves the file as it was.
    const char* save_error = "";
};

std::vector<Worst_Case> Worst_Cases() {
    // Room for the fillers a rewrite reserves and for the edit.
    const size_t Save_Room = 3 * Riff_Junk_Reserve;
    // Two contents that together nearly reach the bound of the tree.
    const size_t half = static_cast<size_t>(Riff_Content_Loaded_Max / 2) - Save_Room;
    // Fillers that bring a file with the other chunks up to the limit of objects.
    const size_t fillers = Riff_Chunks_Count_Max - 100;
    return {
        // Millions of empty chunks at the top level: refused at the limit of the tree.
        {"tiny chunks at the top",
         [](const std::string& p) {
             return Write_Repeated(p, Hdrl, "XXXX" + le32(0), 2000000, Movi);
         },
         "too many chunks"},
        // Fillers in five lists, each list below the limit, together far above it.
        {"fillers in every list",
         [](const std::string& p) {
             const size_t each = 300000;
             const uint64_t fill = Junk.size() * each;
             const std::string avih_ = Bytes_Of(chunk("avih", avih(40000, 3)));
             const std::string video = Bytes_Of(chunk("strh", strh("vids", 1, 25))) +
                                       Bytes_Of(chunk("strf", strf_vids(2, 2, 24, "DIVX", 12)));
             const uint64_t hdrl = avih_.size() + 2 * (12 + video.size() + fill) + fill;
             Stream s(p);
             s.list("RIFF", "AVI ", 12 + hdrl + fill + 12 + fill + Movi.size());
             s.list("LIST", "hdrl", hdrl).bytes(avih_);
             for (int i = 0; i < 2; i++)
                 s.list("LIST", "strl", video.size() + fill).bytes(video).repeat(Junk, each);
             s.repeat(Junk, each).repeat(Junk, each);
             s.list("LIST", "INFO", fill).repeat(Junk, each);
             return s.bytes(Movi).good();
         },
         "too many chunks"},
        // The most objects a file may hold: fillers up to the limit, read and saved.
        {"fillers up to the limit",
         [=](const std::string& p) { return Write_Repeated(p, Hdrl + Info, Junk, fillers, Movi); },
         ""},
        // Millions of tiny frames, each with a filler: skipped after the first frame.
        {"a filler per frame",
         [](const std::string& p) {
             const std::string frame = "00dc" + le32(2) + "ab" + Junk;
             const size_t count = 2000000;
             const std::string movi =
                 "LIST" + le32(static_cast<uint32_t>(4 + frame.size() * count)) + "movi";
             return Write_Repeated(p, Hdrl + Info + movi, frame, count, "");
         },
         ""},
        // Metadata up to the bound of the tree and objects up to their limit; an edit in front
        // moves nearly as much as an in-place save may write, which holds those bytes twice.
        {"metadata moved in place",
         [=](const std::string& p) {
             const std::string junk = Bytes_Of(chunk("JUNK", zeros(64)));
             const size_t moved = static_cast<size_t>(Riff_InPlace_Bytes_Max / 2) - 0x8000;
             const size_t rest =
                 static_cast<size_t>(Riff_Content_Loaded_Max) - 2 * moved - Save_Room;
             Stream s(p);
             s.list("RIFF", "AVI ",
                    Hdrl.size() + Info.size() + 2 * (8 + moved) + junk.size() + 8 + rest +
                        Junk.size() * fillers + Movi.size());
             s.bytes(Hdrl + Info);
             s.header("ABCD", moved).repeat("a", moved).header("EFGH", moved).repeat("b", moved);
             s.bytes(junk).header("IJKL", rest).repeat("c", rest).repeat(Junk, fillers);
             return s.bytes(Movi).good();
         },
         ""},
        // The largest text document beside a full index, each kept as loaded and as text, and
        // objects up to their limit.
        {"document and index at the bound",
         [=](const std::string& p) {
             const std::string entry = "00dc" + le32(0x10) + le32(4) + le32(4);
             const size_t entries = half / entry.size();
             Stream s(p);
             s.list("RIFF", "AVI ",
                    Hdrl.size() + Info.size() + 8 + half + Junk.size() * fillers + Movi.size() + 8 +
                        16 * entries);
             s.bytes(Hdrl + Info).header("_PMX", half).repeat("x", half);
             s.repeat(Junk, fillers).bytes(Movi);
             return s.header("idx1", 16 * entries).repeat(entry, entries).good();
         },
         ""},
        // Metadata that reaches the bound: read, but a save that would add to it is refused.
        {"metadata at the bound",
         [](const std::string& p) {
             const size_t first = static_cast<size_t>(Riff_Content_Size_Max) - 64;
             const size_t second = static_cast<size_t>(Riff_Content_Loaded_Max) - first - 0x1000;
             Stream s(p);
             s.list("RIFF", "AVI ", Hdrl.size() + Info.size() + 16 + first + second + Movi.size());
             s.bytes(Hdrl + Info).header("ABCD", first).repeat("a", first);
             s.header("EFGH", second).repeat("b", second);
             return s.bytes(Movi).good();
         },
         "", "more metadata than can be read"},
        // A super index as large as a chunk may be, its entries kept for the save, and
        // objects up to their limit.
        {"super index at its limit",
         [=](const std::string& p) {
             const size_t entries =
                 (std::min(Riff_Content_Size_Max, Riff_Content_Loaded_Max) - Save_Room) / 16;
             const uint64_t indx_size = 24 + 16 * entries;
             const std::string avih_ = Bytes_Of(chunk("avih", avih(40000, 3)));
             const std::string video = Bytes_Of(chunk("strh", strh("vids", 1, 25))) +
                                       Bytes_Of(chunk("strf", strf_vids(2, 2, 24, "DIVX", 12)));
             const std::string audio =
                 Bytes_Of(list("strl", {chunk("strh", strh("auds", 1, 48000)),
                                        chunk("strf", strf_auds(1, 2, 48000, 192000, 16))}));
             const std::string odml = Bytes_Of(list("odml", {chunk("dmlh", dmlh(3))}));
             const uint64_t strl = video.size() + 8 + indx_size;
             const uint64_t hdrl = avih_.size() + 12 + strl + audio.size() + odml.size();
             Stream s(p);
             s.list("RIFF", "AVI ", 12 + hdrl + Info.size() + Junk.size() * fillers + Movi.size());
             s.list("LIST", "hdrl", hdrl).bytes(avih_).list("LIST", "strl", strl).bytes(video);
             s.header("indx", indx_size).bytes(indx("00dc", {}, 0, 4, 0, entries));
             s.repeat(le64(0) + le32(0x1000) + le32(1), entries);
             s.bytes(audio + odml + Info).repeat(Junk, fillers);
             return s.bytes(Movi).good();
         },
         ""},
        // Frame indexes of a very long recording, up to their own bound beside the metadata:
        // read and saved.
        {"frame indexes at their bound", [](const std::string& p) { return Write_Indexes(p, 4); },
         ""},
        // One more standard index than the bound allows: refused.
        {"frame indexes over their bound", [](const std::string& p) { return Write_Indexes(p, 5); },
         "non-video data exceeds available memory"},
    };
}

} // namespace

TEST(Memory, BoundedByTheMetadataForAnyFile) {
    TempDir dir;
    long worst = 0;
    std::string worst_name;
    const std::string path = dir / "worst.avi", original = dir / "original.avi";
    for (const Worst_Case& c : Worst_Cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.write(original));
        for (const bool edit : {false, true}) {
            SCOPED_TRACE(edit ? "edit and save" : "report");
            Copy_File(original, path);
            std::vector<std::string> arguments = {"--out-tech"};
            if (edit)
                arguments.push_back("--ICMT=x");
            arguments.push_back(path);
            const Outcome o = Run_Measured(arguments, dir);
            ASSERT_LT(o.status, 128) << "killed by signal " << o.status - 128;
            const bool same = Same_Files(path, original);
            const char* error = *c.error ? c.error : edit ? c.save_error : "";
            if (*error) {
                EXPECT_NE(o.status, 0);
                EXPECT_NE(o.err.find(error), std::string::npos) << o.err;
                EXPECT_TRUE(same) << "reported with an error, but changed";
            } else {
                EXPECT_EQ(o.status, 0) << o.err;
                EXPECT_EQ(same, !edit) << "saved exactly when edited";
            }
            std::printf("%-32s %-14s max RSS %6ld KB, exit %d\n", c.name,
                        edit ? "edit and save" : "report", o.max_rss_kb, o.status);
            if (o.max_rss_kb > worst) {
                worst = o.max_rss_kb;
                worst_name = std::string(c.name) + (edit ? ", edit and save" : ", report");
            }
        }
    }
    struct rusage self = {};
    getrusage(RUSAGE_SELF, &self);
    std::printf("this test process: max RSS %ld KB (a child may be charged with it)\n",
                self.ru_maxrss);
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the memory of a sanitized run says nothing about the bound (worst " << worst
                 << " KB: " << worst_name << ")";
#else
    EXPECT_LT(worst, Max_RSS_KB) << worst_name;
#endif
}

// A Core document opens every file it names before the first is saved: the memory of that wait
// must not grow with the number of files, whatever their trees hold (a 1 MB "idx1" each here).
TEST(Memory, AnImportDoesNotGrowWithItsFiles) {
    TempDir dir;
    std::string entries;
    for (int i = 0; i < 65536; i++)
        entries += "00dc" + le32(0x10) + le32(4) + le32(4);
    const std::string avi =
        build({riff("AVI ", {hdrl_av(), list("movi", {chunk("00dc", "abcd"), chunk("01wb", "xy")}),
                             chunk("idx1", entries)})});
    [[maybe_unused]] long peak[2] = {0, 0}; // compared only without the sanitizers
    const size_t counts[2] = {2, 40};
    for (int run = 0; run < 2; run++) {
        std::string document = "FileName,IARL\n";
        for (size_t i = 0; i < counts[run]; i++) {
            // Appended: GCC 12 warns falsely (-Wrestrict) on "f" + std::to_string(i) at -O3.
            std::string base = "f";
            base.append(std::to_string(i)).append(".avi");
            const std::string name = dir / base;
            WriteFile(name, avi);
            document += name + ",Archive\n";
        }
        WriteFile(dir / "doc.csv", document);
        const Outcome o = Run_Measured({"--in-core=" + dir / "doc.csv"}, dir);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_NE(ReadFile(dir / "f1.avi").find("Archive"), std::string::npos);
        peak[run] = o.max_rss_kb;
        std::printf("import of %zu files: max RSS %ld KB\n", counts[run], o.max_rss_kb);
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the memory of a sanitized run says nothing about the bound";
#else
    // 38 more trees held would be 38 MB more.
    EXPECT_LT(peak[1] - peak[0], 8 * 1024);
#endif
}
