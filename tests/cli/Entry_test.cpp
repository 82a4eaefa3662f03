/*
 * Checks how a run ends and in what order its output appears. The first test calls Run_Guarded in
 * the test process with standard error pointed at a file; the second runs the real program through
 * a shell and reads the file that both streams share.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>

#include "TestSupport.h"
#include "cli/Entry.h"

TEST(Entry, AnEscapingExceptionEndsWithOneLineAndStatus1) {
    const struct {
        const char* label;
        // A lambda that only throws would deduce void, which this type rejects, hence the explicit
        // "-> int" in the cases.
        std::function<int()> body;
        int status;
        std::string err;
    } cases[] = {
        {"no exception", [] { return 2; }, 2, ""},
        {"bad_alloc", []() -> int { throw std::bad_alloc(); }, 1, "reelmark: out of memory\n"},
        {"runtime_error", []() -> int { throw std::runtime_error("disk on fire"); }, 1,
         "reelmark: internal error: disk on fire\n"},
        {"int", []() -> int { throw 42; }, 1, "reelmark: internal error: unknown exception\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // The guard writes to the process's standard error: caught at the descriptor.
        const std::string name = dir / "err";
        std::fflush(stderr);
        const int saved = dup(STDERR_FILENO);
        // Every case reuses this name, so O_TRUNC drops the previous case's text.
        const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(saved, 0);
        ASSERT_GE(file, 0);
        dup2(file, STDERR_FILENO);
        close(file);
        const int status = Run_Guarded(c.body);
        // Flushed before the descriptor is restored, or buffered text would miss the file.
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        EXPECT_EQ(status, c.status) << c.label;
        EXPECT_EQ(ReadFile(name), c.err) << c.label;
    }
}

TEST(Entry, ReportsComeBeforeTheLogWhenBothStreamsShareAFile) {
    // "reelmark ... >all.txt 2>&1": what the run printed comes first, its log after it, as
    // standard output is flushed before anything goes to standard error.
    TempDir dir;
    const std::string file = dir / "not_avi.avi", all = dir / "all.txt";
    WriteFile(file, "not an AVI file at all");
    // sh takes the first argument after the script as $0: here the binary, then $1 the input and
    // $2 the shared output.
    const RunResult run =
        RunProgram({"sh", "-c", "\"$0\" --continue-errors --out-tech \"$1\" >\"$2\" 2>&1",
                    REELMARK_BINARY, file, all});
    ASSERT_EQ(run.status, 1) << run.err;
    const std::string text = ReadFile(all);
    const size_t report = text.find("FileName,"), log = text.find(file + ": ");
    ASSERT_NE(report, std::string::npos) << text;
    ASSERT_NE(log, std::string::npos) << text;
    EXPECT_EQ(report, 0u) << text;
    EXPECT_LT(report, log) << text;
}
