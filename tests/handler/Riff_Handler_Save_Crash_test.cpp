// Saves of the real tool killed with SIGKILL part-way: afterwards the file is the old one or the
// complete new one, whatever the moment of the kill, and a temporary file is only ever left beside
// an intact original.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "TestSupport.h"
#include "riff/RiffFixture.h"

using fixture::build;
using fixture::chunk;
using fixture::list;
using fixture::Node;
using fixture::riff;

extern char** environ;

namespace {
// The kills cost a full rewrite each: fewer of them where the tool runs instrumented.
#if defined(__SANITIZE_ADDRESS__)
constexpr int Timed_Kills = 8;
#else
constexpr int Timed_Kills = 20;
#endif

// A file whose "movi" list follows "INFO" directly, so that a longer INFO item cannot be written
// in place and the whole file is copied. Every data chunk differs from the others, so that a copy
// that misplaces one is seen.
std::string Movi_After_INFO(size_t Frames, size_t Frame_Size) {
    std::vector<Node> Data;
    std::string Frame(Frame_Size, '\0');
    for (size_t i = 0; i < Frame_Size; i++)
        Frame[i] = static_cast<char>(i * 7 + (i >> 8));
    for (size_t f = 0; f < Frames; f++) {
        for (size_t i = 0; i < 8 && i < Frame_Size; i++)
            Frame[i] = static_cast<char>(f >> (i * 8));
        Data.push_back(chunk("00dc", Frame));
    }
    return build({riff("AVI ", {fixture::hdrl_av(), list("INFO", {chunk("INAM", "Original")}),
                                list("movi", std::move(Data))})});
}

// A small file with room after "INFO" for an in-place change, and whose "AVI " list ends the file
// so that a new chunk can be appended in place.
std::string Room_After_INFO(size_t Video_Size = 4) {
    return build({riff("AVI ", {fixture::hdrl_av(), list("INFO", {chunk("INAM", "Original")}),
                                chunk("JUNK", fixture::zeros(100)),
                                list("movi", {chunk("00dc", std::string(Video_Size, 'v')),
                                              chunk("01wb", "xy")})})});
}

ino_t Inode_Of(const std::string& Name) {
    struct stat Status;
    return stat(Name.c_str(), &Status) == 0 ? Status.st_ino : 0;
}

std::vector<std::string> Names_In(const std::string& Directory) {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Directory))
        Names.push_back(Entry.path().filename().string());
    std::sort(Names.begin(), Names.end());
    return Names;
}

// Whether the file holds exactly Content; read in small blocks, since touching tens of megabytes of
// fresh memory at every check would cost more than the save itself.
bool Holds(const std::string& Name, const std::string& Content) {
    std::ifstream In(Name, std::ios::binary);
    std::vector<char> Block(1 << 16);
    size_t Done = 0;
    while (In) {
        In.read(Block.data(), static_cast<std::streamsize>(Block.size()));
        const size_t Got = static_cast<size_t>(In.gcount());
        if (Done + Got > Content.size() || Content.compare(Done, Got, Block.data(), Got) != 0)
            return false;
        Done += Got;
    }
    return Done == Content.size();
}

// What a kill left in a directory that held only "clip.avi".
enum class Left { Old, Old_And_Temporary, New };

// Fails the test unless the directory holds the old file (a temporary file may be beside it) or
// the complete new file alone.
std::optional<Left> Check_Left(const std::string& Directory, const std::string& Old,
                               const std::string& New, const std::string& Context) {
    const std::vector<std::string> Names = Names_In(Directory);
    // A temporary file, or a journal killed before it took its name: the next save removes it.
    const bool Temporary = Names.size() == 2 && (Names[1] == "clip.avi.tmp" ||
                                                 Names[1] == "clip.avi.reelmark-journal.staged");
    EXPECT_TRUE(Names == std::vector<std::string>{"clip.avi"} ||
                (Temporary && Names[0] == "clip.avi"))
        << Context << ": " << ::testing::PrintToString(Names);
    const std::string Path = Directory + "/clip.avi";
    if (Holds(Path, Old))
        return Temporary ? Left::Old_And_Temporary : Left::Old;
    if (Holds(Path, New)) {
        EXPECT_FALSE(Temporary) << Context << ": a temporary file beside the new file";
        return Left::New;
    }
    ADD_FAILURE() << Context << ": the file is neither the old nor the new one ("
                  << std::filesystem::file_size(Path) << " bytes; old " << Old.size() << ", new "
                  << New.size() << ")";
    return std::nullopt;
}

struct Reference {
    std::string New;
    std::chrono::nanoseconds Time{};
    ino_t Inode_Before = 0, Inode_After = 0;
};

// An uninterrupted save of Old with Arguments: the new file and how long the run took.
Reference Save_Uninterrupted(const std::string& Old, const std::vector<std::string>& Arguments) {
    TempDir Dir;
    const std::string Path = Dir / "clip.avi";
    WriteFile(Path, Old);
    Reference R;
    R.Inode_Before = Inode_Of(Path);
    std::vector<std::string> Command = Arguments;
    Command.push_back(Path);
    const auto Start = std::chrono::steady_clock::now();
    const RunResult Run = RunReelmark(Command);
    R.Time = std::chrono::steady_clock::now() - Start;
    EXPECT_EQ(Run.status, 0) << Run.err;
    R.Inode_After = Inode_Of(Path);
    R.New = ReadFile(Path);
    return R;
}

bool Strace_Usable() {
    return RunProgram({"strace", "-f", "-o", "/dev/null", "true"}).status == 0;
}
} // namespace

TEST(Riff_Handler_Save_Crash, FullRewriteKilledAtSpreadMoments) {
    // About 35 MB of data: the copy, its flush and the rename take long enough for the kills to
    // land in every phase.
    const std::string Old = Movi_After_INFO(540, 65536);
    const std::vector<std::string> Arguments = {"--ICMT=Written by a save that may be killed"};
    const Reference R = Save_Uninterrupted(Old, Arguments);
    ASSERT_NE(R.New, Old);
    ASSERT_NE(R.Inode_Before, R.Inode_After) << "the change must be a full rewrite";

    TempDir Dir;
    const std::string Path = Dir / "clip.avi";
    std::map<Left, int> Outcomes;
    // A reference run slowed down by the machine can put every kill past the end of the copy:
    // then the spread is done again over half the time, at most twice.
    auto Span = R.Time;
    for (int Round = 0; Round < 3 && !Outcomes[Left::Old_And_Temporary]; Round++, Span /= 2) {
        for (int i = 0; i < Timed_Kills; i++) {
            // Spread from the start of the process to a quarter past the end of the span, so that
            // the last moments (rename, flush of the directory, re-open) are reached too.
            const auto Delay = Span * 5 * (2 * i + 1) / (8 * Timed_Kills);
            std::filesystem::remove(Path + ".tmp");
            WriteFile(Path, Old);
            const pid_t Pid = StartProgram({REELMARK_BINARY, Arguments[0], Path});
            ASSERT_GT(Pid, 0);
            std::this_thread::sleep_for(Delay);
            kill(Pid, SIGKILL);
            int Status = 0;
            waitpid(Pid, &Status, 0);
            const std::string Context =
                "kill after " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::microseconds>(Delay).count()) +
                " us";
            const std::optional<Left> State = Check_Left(Dir.path(), Old, R.New, Context);
            if (!State)
                continue;
            Outcomes[*State]++;
            if (WIFEXITED(Status)) {
                EXPECT_EQ(*State, Left::New) << Context << ": the run ended by itself";
            }
        }
        std::cout << "[          ] " << Timed_Kills << " kills over "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(Span).count()
                  << " ms: old " << Outcomes[Left::Old] << ", old with temporary file "
                  << Outcomes[Left::Old_And_Temporary] << ", new " << Outcomes[Left::New] << "\n";
    }
    // Most of a run is the copy: kills spread over it must have caught some copies part-way.
    EXPECT_GT(Outcomes[Left::Old_And_Temporary], 0);
}

// Each system call that changes a file or a name is, in turn, the one the process is killed on
// (before it runs), until a run completes: every point between two such calls is visited.
TEST(Riff_Handler_Save_Crash, KilledOnEachFileChangingCall) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the order of the calls does not depend on instrumentation, and a traced "
                    "instrumented run is slow: the uninstrumented suite covers it";
#endif
    if (!Strace_Usable())
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const std::vector<std::string> Calls = {"write",     "pwrite64",  "pwritev",  "pwritev2",
                                            "fallocate", "ftruncate", "truncate", "fsync",
                                            "fdatasync", "rename",    "renameat", "renameat2",
                                            "unlink",    "unlinkat",  "link",     "linkat"};
    TempDir Files;
    WriteFile(Files / "xmp.xml",
              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + std::string(3000, 'x') + "</x:xmpmeta>");
    const struct {
        const char* Name;
        std::string Old;
        std::string Argument;
        bool In_Place;
    } Cases[] = {
        {"item into the filler after INFO", Room_After_INFO(), "--ICMT=A comment", true},
        {"time code list appended at the end", Room_After_INFO(), "--tc_A=10:00:00:00", true},
        {"XMP appended at the end", Room_After_INFO(), "--in-XMP=" + (Files / "xmp.xml"), true},
        // The new list lies too far from the header to be written with it in one call.
        {"time code list appended after 160 KB of data", Room_After_INFO(160000),
         "--tc_A=10:00:00:00", true},
        {"item removed", Room_After_INFO(), "--INAM=", true},
        {"full rewrite", Movi_After_INFO(8, 1000), "--ICMT=A comment", false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const Reference R = Save_Uninterrupted(Case.Old, {Case.Argument});
        ASSERT_NE(R.New, Case.Old);
        EXPECT_EQ(R.Inode_Before == R.Inode_After, Case.In_Place);
        TempDir Dir;
        const std::string Path = Dir / "clip.avi";
        int Undone = 0, Kills = 0;
        // strace counts each system call apart: the Nth call of each kind in turn, until a run
        // makes fewer than N of that kind and completes.
        for (const std::string& Call : Calls) {
            bool Completed = false;
            for (int N = 1; N <= 64 && !Completed; N++) {
                std::filesystem::remove(Path + ".tmp");
                std::filesystem::remove(Path + ".reelmark-journal.staged");
                WriteFile(Path, Case.Old);
                const RunResult Run =
                    RunProgram({"strace", "-f", "-o", "/dev/null", "-e",
                                "inject=" + Call + ":signal=KILL:when=" + std::to_string(N),
                                REELMARK_BINARY, Case.Argument, Path},
                               // The leak check at exit stops the process with ptrace, which a
                               // traced process cannot.
                               {"ASAN_OPTIONS=detect_leaks=0"});
                Completed = Run.status == 0;
                Kills += !Completed;
                ASSERT_TRUE(Completed || Run.status == 128 + SIGKILL) << Run.status << Run.err;
                // The journal of an in-place save killed part-way: the next run undoes the save.
                if (std::filesystem::exists(Path + ".reelmark-journal")) {
                    const RunResult Next = RunReelmark({"--verbose", Path});
                    EXPECT_NE(Next.out.find("clip.avi: an interrupted save was undone"),
                              std::string::npos)
                        << Next.out << Next.err;
                    EXPECT_FALSE(std::filesystem::exists(Path + ".reelmark-journal"));
                    Undone++;
                }
                Check_Left(Dir.path(), Case.Old, R.New,
                           "killed on " + Call + " call " + std::to_string(N));
            }
            EXPECT_TRUE(Completed) << Call;
        }
        std::cout << "[          ] " << Case.Name << ": killed on each of " << Kills
                  << " calls, the next run undid " << Undone << " of them\n";
        // Every save changes the file: strace must have killed some runs.
        EXPECT_GT(Kills, 3);
        // An in-place save changes the file only while its journal is there.
        if (Case.In_Place) {
            EXPECT_GT(Undone, 0);
        }
    }
}
