// reelmark --serve as a user starts it: one line on standard output, the page until a signal,
// then a clean stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "TestSupport.h"

namespace {
struct Server_Process {
    pid_t Pid = -1;
    std::string Line; // the first line of standard output
    std::string Err_Name;
};

// Starts the tool with standard output on a pipe and reads its first line (what a user would
// see); standard error goes to a file.
Server_Process Start(const std::vector<std::string>& Arguments, const std::string& Err_Name) {
    Server_Process Result;
    Result.Err_Name = Err_Name;
    int Pipe[2];
    if (pipe(Pipe) != 0)
        return Result;
    Result.Pid = fork();
    if (Result.Pid == 0) {
        dup2(Pipe[1], STDOUT_FILENO);
        const int Err = open(Err_Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(Err, STDERR_FILENO);
        close(Pipe[0]);
        std::vector<char*> Argv;
        std::string Binary = REELMARK_BINARY;
        Argv.push_back(Binary.data());
        std::vector<std::string> Copy = Arguments;
        for (std::string& Argument : Copy)
            Argv.push_back(Argument.data());
        Argv.push_back(nullptr);
        execv(Binary.c_str(), Argv.data());
        _exit(127);
    }
    close(Pipe[1]);
    char C;
    while (read(Pipe[0], &C, 1) == 1 && C != '\n')
        Result.Line += C;
    // Anything more on standard output would be read here at the end.
    fcntl(Pipe[0], F_SETFL, O_NONBLOCK);
    close(Pipe[0]);
    return Result;
}

int Stop(pid_t Pid, int Signal) {
    kill(Pid, Signal);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}
} // namespace

TEST(Serve, PrintsOneLineServesAndStopsCleanly) {
    TempDir Dir;
    WriteFile(Dir / "a.avi", ReadFile(std::string(REELMARK_TEST_DATA) + "/gst_gray_u8.avi"));
    for (int Signal : {SIGINT, SIGTERM}) {
        Server_Process P = Start({"--serve", Dir.path()}, Dir / "err.txt");
        ASSERT_GT(P.Pid, 0);
        std::smatch Match;
        ASSERT_TRUE(std::regex_match(
            P.Line, Match,
            std::regex(R"(reelmark: open http://127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{32}))")))
            << P.Line;
        const int Port = std::stoi(Match[1]);
        httplib::Client Client("127.0.0.1", Port);
        auto Answer = Client.Get("/api/files", {{"Authorization", "Bearer " + Match[2].str()}});
        ASSERT_TRUE(Answer);
        EXPECT_EQ(Answer->status, 200);
        EXPECT_NE(Answer->body.find("\"FileName\":\"" + Dir.path() + "/a.avi\""),
                  std::string::npos);

        EXPECT_EQ(Stop(P.Pid, Signal), 0) << "no save was running";
        // The port is free again, and no temporary file stays.
        httplib::Client After("127.0.0.1", Port);
        After.set_connection_timeout(1, 0);
        EXPECT_FALSE(After.Get("/"));
        EXPECT_EQ(RunProgram({"find", Dir.path(), "-name", "*.tmp*"}).out, "");
    }
}

TEST(Serve, RefusesABadPortAndWarnsOffLoopback) {
    TempDir Dir;
    WriteFile(Dir / "a.avi", ReadFile(std::string(REELMARK_TEST_DATA) + "/gst_gray_u8.avi"));
    for (const char* Port : {"--serve=0", "--serve=70000", "--serve=80a", "--serve=-1"}) {
        const RunResult R = RunReelmark({Port, Dir / "a.avi"});
        EXPECT_EQ(R.status, 1) << Port;
        EXPECT_NE(R.err.find("not a port number"), std::string::npos) << Port << R.err;
        EXPECT_EQ(R.out, "") << Port;
    }
    Server_Process P =
        Start({"--serve", "--serve-address=0.0.0.0", Dir / "a.avi"}, Dir / "err.txt");
    ASSERT_GT(P.Pid, 0);
    EXPECT_EQ(P.Line.rfind("reelmark: open http://0.0.0.0:", 0), 0u) << P.Line;
    EXPECT_EQ(Stop(P.Pid, SIGTERM), 0);
    const std::string Err = ReadFile(Dir / "err.txt");
    EXPECT_NE(Err.find("the traffic is not encrypted"), std::string::npos) << Err;
    EXPECT_NE(Err.find("ssh -L"), std::string::npos) << Err;
}
