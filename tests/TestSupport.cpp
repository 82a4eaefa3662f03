#include "TestSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "reelmark-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

namespace {
std::atomic<int> Failing_Origin{-1};
} // namespace

SeekFailure::SeekFailure(int origin) {
    Failing_Origin = origin;
}

SeekFailure::~SeekFailure() {
    Failing_Origin = -1;
}

// Takes the place of the C library's fseeko in the test program, which calls the library's own
// unless a SeekFailure is alive.
extern "C" int fseeko(FILE* stream, off_t offset, int whence) {
    typedef int (*fseeko_t)(FILE*, off_t, int);
    static const fseeko_t Library = reinterpret_cast<fseeko_t>(dlsym(RTLD_NEXT, "fseeko"));
    if (whence == Failing_Origin) {
        errno = ESPIPE;
        return -1;
    }
    return Library(stream, offset, whence);
}

void WriteFile(const std::string& name, const std::string& content) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + name);
}

std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

RunResult RunProgram(const std::vector<std::string>& command,
                     const std::vector<std::string>& environment,
                     const std::string& workingDirectory) {
    TempDir scratch;
    const std::string outName = scratch / "stdout", errName = scratch / "stderr";

    std::vector<std::string> argStrings = command;
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; e++)
        envStrings.push_back(*e);
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    pid_t pid;
    RunResult result;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadFile(outName);
    result.err = ReadFile(errName);
    return result;
}

RunResult RunReelmark(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment,
                      const std::string& workingDirectory) {
    std::vector<std::string> command = {REELMARK_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command, environment, workingDirectory);
}

std::string NormaliseTimeStamps(const std::string& text) {
    static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    return std::regex_replace(text, stamp, "<time>");
}
