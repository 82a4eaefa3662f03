#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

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

size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        count++;
    return count;
}
} // namespace

// Two jobs, one file each: the merged reports are byte for byte those of one run over the same
// files, edits included, and the error logs hold the same lines.
TEST(Parallel, MergedReportsMatchOneRun) {
    TempDir one, split;
    Make_Tapes(one.path());
    Make_Tapes(split.path());
    const std::vector<std::string> edit = {"--ICMT=Reel 12",
                                           "--continue-errors",
                                           "--out-tech=tech.csv",
                                           "--out-core=core.csv",
                                           "--out-tech-json=tech.json",
                                           "--out-core-json=core.json",
                                           "tapes"};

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
    // One array of six objects, as one run writes it.
    for (const char* report : {"tech.json", "core.json"}) {
        const std::string expected = ReadFile(one / report);
        EXPECT_EQ(ReadFile(split / report), expected) << report;
        EXPECT_EQ(CountOf(expected, "\n  {\n"), 6u) << expected;
    }
    EXPECT_NE(sequential.err.find("tapes/B/notes.avi"), std::string::npos) << sequential.err;
    EXPECT_EQ(NormaliseTimeStamps(parallel.err), NormaliseTimeStamps(sequential.err));
    EXPECT_EQ(parallel.out, sequential.out);
}

// Reports on standard output (the printed Core table drops a row's final empty cell, the file
// keeps it), several files a job, and a run without errors: exit status 0 and
// the same bytes as one run.
TEST(Parallel, ReportsOnStandardOutputInChunks) {
    TempDir dir;
    Make_Tapes(dir.path());
    std::filesystem::remove(dir / "tapes/B/notes.avi");
    const std::vector<std::string> reports = {"--out-core-json", "--out-tech", "--out-core",
                                              "--out-tech-json", "tapes"};
    const RunResult sequential = RunReelmark(reports, {}, dir.path());
    std::vector<std::string> command = {"bash", Script, "-j2", "--chunk", "2"};
    command.insert(command.end(), reports.begin(), reports.end());
    const RunResult parallel =
        RunProgram(command, {std::string("REELMARK=") + REELMARK_BINARY}, dir.path());
    EXPECT_EQ(sequential.status, 0);
    EXPECT_EQ(parallel.status, 0) << parallel.err;
    EXPECT_EQ(CountOf(sequential.out, "\n]\n"), 2u) << sequential.out;
    EXPECT_EQ(parallel.out, sequential.out);
    EXPECT_EQ(parallel.err, sequential.err);

    // No file at all: the empty arrays.
    std::filesystem::create_directory(dir / "empty");
    const RunResult none =
        RunProgram({"bash", Script, "--out-tech-json", "--out-core-json=core.json", "empty"},
                   {std::string("REELMARK=") + REELMARK_BINARY}, dir.path());
    EXPECT_EQ(none.out, "[]\n") << none.err;
    EXPECT_EQ(ReadFile(dir / "core.json"), "[]\n");
}

// Mistakes on the command line stop the run before any job: an option reelmark does not know is
// said once, as reelmark says it, and -j or --chunk without a number says what it needs.
TEST(Parallel, CommandLineMistakesAreSaidOnce) {
    TempDir dir;
    Make_Tapes(dir.path());
    const std::string before = ReadFile(dir / "tapes/a/1.avi");
    const struct {
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{"--ICMT=x", "--bogus", "--out-tech", "tapes"}, "--bogus is unknown\n", ""},
        {{"--ICMT=x", "tapes", "-j"}, "", "-j needs a value"},
        {{"-j", "--ICMT=x", "tapes"}, "", "-j needs a number, not '--ICMT=x'"},
        {{"-jx", "tapes"}, "", "-j needs a number, not 'x'"},
        {{"--ICMT=x", "tapes", "--chunk"}, "", "--chunk needs a value"},
        {{"--chunk=0", "tapes"}, "", "--chunk needs a number, not '0'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command = {"bash", Script};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const RunResult r =
            RunProgram(command, {std::string("REELMARK=") + REELMARK_BINARY}, dir.path());
        EXPECT_EQ(r.status, 2) << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
        if (c.err.empty())
            EXPECT_EQ(r.err, "") << c.args[1];
        else
            EXPECT_EQ(r.err.rfind("reelmark-parallel: " + c.err, 0), 0u) << r.err;
    }
    EXPECT_EQ(RunReelmark({"--ICMT=x", "--bogus", "tapes"}, {}, dir.path()).out,
              "--bogus is unknown\n");
    EXPECT_EQ(ReadFile(dir / "tapes/a/1.avi"), before);
}

// Every option of the help is in the manual page, the JSON reports among them.
TEST(Parallel, ManualPageHasEveryOptionOfTheHelp) {
    const RunResult help = RunProgram({"bash", Script, "--help"});
    ASSERT_EQ(help.status, 0);
    // The page's escaped hyphens read as plain ones (copied, not replaced in place: GCC 12 sees a
    // false overlap in that).
    const std::string source =
        ReadFile(std::string(REELMARK_SOURCE_DIR) + "/doc/reelmark-parallel.1");
    std::string page;
    for (size_t at = 0; at < source.size(); at++)
        if (!(source[at] == '\\' && at + 1 < source.size() && source[at + 1] == '-'))
            page += source[at];
    // The option lines: "  -h, --help   what it does", the options before the two blanks.
    std::set<std::string> options;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0)
            continue;
        std::istringstream names(line.substr(2, line.find("  ", 2) - 2));
        for (std::string name; std::getline(names, name, ',');) {
            name.erase(0, name.find_first_not_of(' '));
            options.insert(name.substr(0, name.find_first_of(" [=")));
        }
    }
    for (const char* sure : {"--out-tech-json", "--out-core-json", "--chunk", "-j"})
        EXPECT_EQ(options.count(sure), 1u) << sure << help.out;
    for (const std::string& option : options)
        EXPECT_NE(page.find(option), std::string::npos) << option;
}

namespace {
// A port of 127.0.0.1 that nothing listens on now (the system's choice of a free one).
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

bool Accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected =
        s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (s >= 0)
        close(s);
    return connected;
}

// An OpenSSH server on a port of its own of 127.0.0.1, for this test only: its own host key,
// one authorized key, no configuration file of the system; stopped by its process id. Log holds
// what it logged (-e: on standard error).
class SshServer {
public:
    SshServer(const TempDir& keys, const std::string& name) : Log(keys / name + ".log") {
        Port = FreePort();
        if (Port < 0)
            return;
        Pid = StartProgram({"/usr/sbin/sshd",
                            "-D",
                            "-e",
                            "-f",
                            "/dev/null",
                            "-o",
                            "Port=" + std::to_string(Port),
                            "-o",
                            "ListenAddress=127.0.0.1",
                            "-o",
                            "HostKey=" + keys / "host_key",
                            "-o",
                            "AuthorizedKeysFile=" + keys / "authorized_keys",
                            "-o",
                            "StrictModes=no",
                            "-o",
                            "UsePAM=no",
                            "-o",
                            "PermitRootLogin=yes",
                            "-o",
                            "PidFile=" + keys / name + ".pid"},
                           Log);
        // Up once it takes connections; gone if it ended.
        for (int i = 0; i < 100 && Pid > 0; ++i) {
            if (Accepts(Port))
                return;
            if (waitpid(Pid, nullptr, WNOHANG) == Pid)
                Pid = -1;
            else
                usleep(50000);
        }
    }
    ~SshServer() {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
    }
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;
    bool Up() const { return Pid > 0 && Accepts(Port); }

    std::string Log;
    int Port = -1;
    pid_t Pid = -1;
};
} // namespace

// Two hosts reached through ssh (two servers on this machine, which see the files under the same
// paths as a shared mount would): reelmark-parallel's jobs run there, and the merged reports,
// digests included, are byte for byte those of one local run.
TEST(ParallelHosts, JobsOnTwoSshServersGiveTheReportsOfOneLocalRun) {
    if (geteuid() != 0)
        GTEST_SKIP() << "sshd is started as root only (here the user id is " << geteuid() << ")";
    if (access("/usr/sbin/sshd", X_OK) != 0 || RunProgram({"ssh", "-V"}).status != 0)
        GTEST_SKIP() << "no OpenSSH server and client (Debian package openssh-server)";
    if (mkdir("/run/sshd", 0755) != 0 && errno != EEXIST)
        GTEST_SKIP() << "sshd needs /run/sshd, which cannot be made: " << strerror(errno);

    TempDir keys;
    for (const char* key : {"host_key", "client_key"})
        ASSERT_EQ(
            RunProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keys / key}).status,
            0);
    WriteFile(keys / "authorized_keys", ReadFile(keys / "client_key.pub"));
    const SshServer one(keys, "one"), two(keys, "two");
    if (!one.Up() || !two.Up())
        GTEST_SKIP() << "sshd does not run here: " << ReadFile(one.Log) << ReadFile(two.Log);

    // The client's view: two hosts by name, the test's key, no questions, no known-hosts file.
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    WriteFile(keys / "ssh_config", "Host one\n  Port " + std::to_string(one.Port) +
                                       "\nHost two\n  Port " + std::to_string(two.Port) +
                                       "\nHost *\n  HostName 127.0.0.1\n  User " + user->pw_name +
                                       "\n  IdentityFile " + keys / "client_key" +
                                       "\n  IdentitiesOnly yes\n  BatchMode yes\n"
                                       "  StrictHostKeyChecking no\n"
                                       "  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n");
    const std::string ssh = "--parallel=--ssh=ssh -F " + keys / "ssh_config";
    for (const char* host : {"one", "two"}) {
        const RunResult login =
            RunProgram({"ssh", "-F", keys / "ssh_config", host, "echo", "logged in"});
        ASSERT_EQ(login.out, "logged in\n")
            << host << ": " << login.err << ReadFile(keys / host + std::string(".log"));
    }

    TempDir local, remote;
    Make_Tapes(local.path());
    Make_Tapes(remote.path());
    const RunResult expected =
        RunReelmark({"--md5-generate", "--continue-errors", "--out-tech", "--out-core",
                     "--out-tech-json=tech.json", "--out-core-json=core.json", "tapes"},
                    {}, local.path());
    const RunResult parallel =
        RunProgram({"bash", Script, "-j", "1", ssh, "--parallel=--sshlogin=one,two",
                    "--md5-generate", "--out-tech", "--out-core", "--out-tech-json=tech.json",
                    "--out-core-json=core.json", "tapes"},
                   {std::string("REELMARK=") + REELMARK_BINARY}, remote.path());

    EXPECT_EQ(parallel.status, 1) << parallel.err; // tapes/B/notes.avi is no AVI
    EXPECT_EQ(parallel.out, expected.out);
    // Six rows of each report, with the digests of the five AVI files.
    EXPECT_EQ(std::count(expected.out.begin(), expected.out.end(), '\n'), 15) << expected.out;
    EXPECT_NE(expected.out.find(" / "), std::string::npos) << expected.out;
    EXPECT_EQ(NormaliseTimeStamps(parallel.err), NormaliseTimeStamps(expected.err));
    for (const char* report : {"tech.json", "core.json"})
        EXPECT_EQ(ReadFile(remote / report), ReadFile(local / report)) << report;
    for (const SshServer* server : {&one, &two})
        EXPECT_NE(ReadFile(server->Log).find("Accepted publickey for "), std::string::npos)
            << ReadFile(server->Log);
}
