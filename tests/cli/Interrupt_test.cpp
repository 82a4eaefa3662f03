// The run stopped from outside, and outputs that cannot be written: the real tool, as a shell
// runs it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "riff/RiffFixture.h"

using fixture::build;
using fixture::chunk;
using fixture::list;
using fixture::riff;

namespace {
// "movi" right after "INFO": a longer INFO item makes a full rewrite, long enough (about 60 MB)
// to be interrupted while it copies.
std::string Large_Rewrite_File() {
    std::vector<fixture::Node> Data;
    const std::string Frame(1 << 20, 'v');
    for (int F = 0; F < 60; F++)
        Data.push_back(chunk("00dc", Frame));
    return build({riff("AVI ", {fixture::hdrl_av(), list("INFO", {chunk("INAM", "Original")}),
                                list("movi", std::move(Data))})});
}
} // namespace

TEST(Interrupt, SignalsStopTheRunCleanly) {
    const std::string Old = Large_Rewrite_File();
    const struct {
        int Signal;
        const char* Name;
    } Cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TempDir Dir;
        const std::string Path = Dir / "clip.avi";
        WriteFile(Path, Old);
        const pid_t Pid =
            StartProgram({REELMARK_BINARY, "--ICMT=A longer comment", Path}, Dir / "err");
        ASSERT_GT(Pid, 0);
        // Sent once the copy has begun, so that a temporary file exists to be removed.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(Path + ".tmp") &&
               std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(Pid, Case.Signal);
        int Status = 0;
        waitpid(Pid, &Status, 0);
        const std::string Err = ReadFile(Dir / "err");
        ASSERT_TRUE(WIFEXITED(Status)) << "killed by the signal instead of stopping";
        if (WEXITSTATUS(Status) == 0) {
            // The copy ended before the signal came: nothing to check.
            std::cout << "[          ] " << Case.Name << " came after the save\n";
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(Status), 128 + Case.Signal) << Err;
        EXPECT_NE(Err.find(std::string("Interrupted by ") + Case.Name + ", the run was stopped\n"),
                  std::string::npos)
            << Err;
        EXPECT_FALSE(std::filesystem::exists(Path + ".tmp"));
        // Stopped while copying, the file is as it was; once the copy is synced the save is
        // finished first.
        const std::string After = ReadFile(Path);
        const bool Kept = After == Old;
        EXPECT_TRUE(Kept || (After.size() > Old.size() &&
                             After.find("A longer comment") != std::string::npos));
        std::cout << "[          ] " << Case.Name << ": the file "
                  << (Kept ? "was left as it was" : "was saved before the run stopped") << "\n";
    }
}

TEST(Interrupt, OutputsThatCannotBeWrittenAreErrors) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    TempDir Dir;
    const std::string Path = Dir / "clip.avi";
    WriteFile(Path,
              build({riff("AVI ", {fixture::hdrl_av(), list("movi", {chunk("00dc", "v")})})}));

    const RunResult Report = RunReelmark({"--out-tech=/dev/full", Path});
    EXPECT_EQ(Report.status, 1);
    EXPECT_NE(Report.err.find("--out-Technical-file: error during file writing, /dev/full (No "
                              "space left on device)"),
              std::string::npos)
        << Report.err;

    const RunResult Standard = RunProgram(
        {"sh", "-c", std::string(REELMARK_BINARY) + " --out-core \"$0\" > /dev/full", Path});
    EXPECT_EQ(Standard.status, 1);
    EXPECT_EQ(Standard.err,
              // The log, empty, then the error.
              "\nreelmark: standard output: error during writing (No space left on device)\n");
}
