#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "TestSupport.h"

namespace {
const std::string Script = std::string(REELMARK_SOURCE_DIR) + "/scripts/reelmark-parallel";

// The same folder in Dir: the two samples under names whose byte order differs from their
// directory order, in two sub-folders, and a file that is no AVI (an error under
// --continue-errors).
void Make_Tapes(const std::string& dir) {
    namespace fs = std::filesystem;
    const std::string data = REELMARK_TEST_DATA;
    fs::create_directories(dir + "/tapes/B");
    fs::create_directories(dir + "/tapes/a");
    const char* const names[] = {"B/z.avi", "B/Z 2.avi", "a/10.avi", "a/9.avi", "a/1.avi"};
    int i = 0;
    for (const char* name : names)
        fs::copy_file(data + (i++ % 2 ? "/gst_gray_u8.avi" : "/ffmpeg_mpeg4_pcm.avi"),
                      dir + "/tapes/" + name);
    WriteFile(dir + "/tapes/B/notes.avi", "not a RIFF file");
}
} // namespace

// Two jobs, one file each: the merged reports are byte for byte those of one run over the same
// files, edits included, and the error logs hold the same lines.
TEST(Parallel, MergedReportsMatchOneRun) {
    TempDir one, split;
    Make_Tapes(one.path());
    Make_Tapes(split.path());
    const std::vector<std::string> edit = {"--ICMT=Reel 12", "--continue-errors",
                                           "--out-tech=tech.csv", "--out-core=core.csv", "tapes"};

    const RunResult sequential = RunReelmark(edit, {}, one.path());
    std::vector<std::string> command = {"bash", Script, "-j", "2"};
    command.insert(command.end(), edit.begin(), edit.end());
    const RunResult parallel =
        RunProgram(command, {std::string("REELMARK=") + REELMARK_BINARY}, split.path());

    EXPECT_EQ(sequential.status, 1);
    EXPECT_EQ(parallel.status, 1) << parallel.err;
    for (const char* report : {"tech.csv", "core.csv"}) {
        const std::string expected = ReadFile(one / report);
        EXPECT_EQ(ReadFile(split / report), expected) << report;
        // Header and six rows: the failed file has its row too.
        EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 7) << expected;
    }
    EXPECT_NE(sequential.err.find("tapes/B/notes.avi"), std::string::npos) << sequential.err;
    EXPECT_EQ(NormaliseTimeStamps(parallel.err), NormaliseTimeStamps(sequential.err));
    EXPECT_EQ(parallel.out, sequential.out);
}

// Reports on standard output, several files a job, and a run without errors: exit status 0 and
// the same bytes as one run.
TEST(Parallel, ReportsOnStandardOutputInChunks) {
    TempDir dir;
    Make_Tapes(dir.path());
    std::filesystem::remove(dir / "tapes/B/notes.avi");
    const RunResult sequential = RunReelmark({"--out-tech", "tapes"}, {}, dir.path());
    const RunResult parallel =
        RunProgram({"bash", Script, "-j2", "--chunk", "2", "--out-tech", "tapes"},
                   {std::string("REELMARK=") + REELMARK_BINARY}, dir.path());
    EXPECT_EQ(sequential.status, 0);
    EXPECT_EQ(parallel.status, 0) << parallel.err;
    EXPECT_EQ(parallel.out, sequential.out);
    EXPECT_EQ(parallel.err, sequential.err);
}
