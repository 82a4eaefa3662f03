// Two runs saving one file: they take turns through an advisory lock, the one that finds the file
// locked leaves it alone, and the one that comes after another's save refuses to write from what
// it read before.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "riff/RiffSaveFixture.h"

using namespace fixture;

extern char** environ;

namespace {
// A file whose "movi" list follows "INFO", so that a longer item makes a full rewrite (rename
// included), or with a filler after "INFO", so that it is written in place. Enough frames for a
// save to take a moment.
std::string Clip(bool In_Place) {
    std::vector<Node> Frames;
    for (int f = 0; f < 2000; f++)
        Frames.push_back(chunk(f % 2 ? "01wb" : "00dc", std::string(500, static_cast<char>(f))));
    std::vector<Node> Subs = {hdrl_av(), list("INFO", {chunk("IARL", "Original")})};
    if (In_Place)
        Subs.push_back(chunk("JUNK", zeros(256)));
    Subs.push_back(list("movi", std::move(Frames)));
    return build({riff("AVI ", std::move(Subs))});
}

int Exit_Status(pid_t Pid) {
    int Status = 0;
    if (waitpid(Pid, &Status, 0) != Pid || !WIFEXITED(Status))
        return -1;
    return WEXITSTATUS(Status);
}
} // namespace

TEST(Riff_Handler_Save_Concurrent, ALockedFileIsLeftAlone) {
    for (const bool In_Place : {true, false}) {
        SCOPED_TRACE(In_Place ? "in place" : "full rewrite");
        TempDir Dir;
        const std::string Path = Dir / "clip.avi";
        const std::string Bytes = Clip(In_Place);
        WriteFile(Path, Bytes);
        Riff_Handler H;
        ASSERT_TRUE(H.Open(Path));
        ASSERT_TRUE(
            H.Set("IARL", In_Place ? "Other" : std::string(600, 'x'), Riff_Handler::rules()));

        // Held the way another run holds it: on its own descriptor.
        const int Other = open(Path.c_str(), O_RDONLY);
        ASSERT_GE(Other, 0);
        ASSERT_EQ(flock(Other, LOCK_EX | LOCK_NB), 0);
        EXPECT_FALSE(H.Save());
        EXPECT_EQ(H.Errors_Get(), Path + ": File is in use by another process\n");
        EXPECT_EQ(ReadFile(Path), Bytes);
        EXPECT_FALSE(Exists(Path + ".tmp"));
        close(Other);

        // Released: the same handler saves.
        H.Log_Clear(Riff_Handler::Kind_Error);
        EXPECT_TRUE(H.Save()) << H.Errors_Get();
        EXPECT_NE(ReadFile(Path), Bytes);
    }
}

TEST(Riff_Handler_Save_Concurrent, TwoRunsStartedTogetherNeverCorruptTheFile) {
    // Every round starts two runs on one fresh file, each setting its own value. At least one
    // saves; the other finds the file locked, or changed by the first's save, and writes nothing;
    // or it opened the file after that save and saves over it. Either way the file ends sound,
    // holding the value of a run that saved.
    std::map<std::string, int> Outcomes;
    for (const bool In_Place : {true, false}) {
        for (int Round = 0; Round < 15; Round++) {
            SCOPED_TRACE(std::string(In_Place ? "in place" : "full rewrite") + ", round " +
                         std::to_string(Round));
            TempDir Dir;
            const std::string Path = Dir / "clip.avi";
            WriteFile(Path, Clip(In_Place));
            const Check Before = CheckFile(Path);
            const std::string Values[2] = {In_Place ? "First" : std::string(600, '1'),
                                           In_Place ? "Second" : std::string(700, '2')};
            pid_t Pids[2];
            for (int R = 0; R < 2; R++)
                Pids[R] = StartProgram({REELMARK_BINARY, "--IARL=" + Values[R], Path},
                                       Dir / ("err" + std::to_string(R)));
            bool Saved[2] = {false, false};
            for (int R = 0; R < 2; R++) {
                ASSERT_GT(Pids[R], 0);
                const int Status = Exit_Status(Pids[R]);
                const std::string Err = ReadFile(Dir / ("err" + std::to_string(R)));
                Saved[R] = Status == 0;
                auto Says = [&](const std::string& Message) {
                    return Err.find(Path + ": " + Message + "\n") != std::string::npos;
                };
                if (Saved[R]) {
                    Outcomes["saved"]++;
                } else if (Says("File is in use by another process")) {
                    Outcomes["found the file locked"]++;
                } else if (Says("File changed since it was opened")) {
                    Outcomes["found the file changed"]++;
                } else {
                    ADD_FAILURE() << "status " << Status << ": " << Err;
                }
            }
            EXPECT_TRUE(Saved[0] || Saved[1]);

            const Check After = CheckFile(Path);
            EXPECT_EQ(After.Problems_Text(), "");
            EXPECT_EQ(After.Stream_MD5, Before.Stream_MD5);
            EXPECT_FALSE(Exists(Path + ".tmp"));
            Riff_Handler Fresh;
            ASSERT_TRUE(Fresh.Open(Path));
            ASSERT_TRUE(Fresh.File_IsValid) << Fresh.PerFile_Error_Get();
            const std::string Value = Fresh.Get("IARL");
            EXPECT_TRUE((Saved[0] && Value == Values[0]) || (Saved[1] && Value == Values[1]))
                << Value.substr(0, 20);
        }
    }
    for (const auto& [Outcome, Count] : Outcomes)
        std::cout << "[ figures  ] " << Outcome << ": " << Count << " runs\n";
}
