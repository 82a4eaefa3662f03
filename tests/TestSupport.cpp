/*
 * Runs programs as child processes for the tests, collects their output and how they ended, and
 * keeps the files in throw-away directories. Start sets up arguments, environment and streams, and
 * Wait turns the end of the process into one number; the functions that return a RunResult join
 * the two. A plain run writes to files that are read after the child has ended, while a terminal
 * run is read as it goes. SeekFailure and the fseeko here share one variable of the test process,
 * so they do not touch the seeks of a child.
 */
#include "TestSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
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
    // mkdtemp writes the final name over the six X in place, so pattern must be writable and is
    // copied to dir only afterwards. If this throws, the destructor does not run, and there is
    // nothing to remove.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

namespace {
// The origins are 0, 1 and 2 on this platform, so -1 matches none of them and lets each ordinary
// seek through.
std::atomic<int> Failing_Origin{-1};
} // namespace

// There is one value and no stack: a second SeekFailure would replace the origin of the first, and
// the end of either turns the failures off. Keep one alive at a time.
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
    // RTLD_NEXT finds the definition that comes after this one in the search order. Calling fseeko
    // by name would come back here without end. The static makes the lookup happen once.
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
    // A file that cannot be opened gives an empty string, just as an empty file does, so a caller
    // that must tell them apart has to check for itself.
    std::ifstream in(name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

namespace {
// The environment of a child: ours, where each extra "NAME=value" replaces NAME and a bare
// "NAME" removes it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    // Without an equal sign find gives npos and substr takes the whole entry, so "LANG" and
    // "LANG=C" both have the name LANG.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; e++) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || nameOf(x) == nameOf(entry);
        if (!replaced)
            result.push_back(entry);
    }
    // Bare names have done their work above by keeping the inherited entry out, so only entries
    // with a value are added.
    for (const std::string& x : extra)
        if (x.find('=') != std::string::npos)
            result.push_back(x);
    return result;
}

// Starts the command with standard output to outName and standard error to errName, or to the
// descriptor errDescriptor when it is not -1 (closeDescriptor, if not -1, is closed in the
// child). Returns the process id, or -1 when the program cannot be started.
pid_t Start(const std::vector<std::string>& command, const std::vector<std::string>& environment,
            const std::string& workingDirectory, const std::string& outName,
            const std::string& errName, int terminal = -1, int closeDescriptor = -1,
            int terminalStream = 2) {
    // The spawn call wants arrays of writable char pointers ending in a null. The string vectors
    // own the bytes, so they must stay unchanged and alive until the call has returned.
    std::vector<std::string> argStrings = command;
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings = ChildEnvironment(environment);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error to their files, one of them to the terminal when there is one.
    for (const auto& [stream, name] :
         {std::pair<int, const std::string&>{1, outName}, {2, errName}}) {
        if (terminal >= 0 && stream == terminalStream)
            posix_spawn_file_actions_adddup2(&actions, terminal, stream);
        else
            posix_spawn_file_actions_addopen(&actions, stream, name.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // The child carries out these actions in the order they were added.
    if (closeDescriptor >= 0)
        posix_spawn_file_actions_addclose(&actions, closeDescriptor);
    // Coming after the opens, the change of directory does not affect them: relative output names
    // still count from the caller's directory.
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    pid_t pid;
    // The call returns an error number and may leave pid unset on failure, hence the explicit -1,
    // which Wait then passes on as the status.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    // An exit code is returned as it is; death by a signal gives 128 plus its number, as in a
    // shell, so signal 11 becomes 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
} // namespace

pid_t StartProgram(const std::vector<std::string>& command, const std::string& errName) {
    // The caller owns the process and has to wait for it, since nothing here does.
    return Start(command, {}, "", "/dev/null", errName);
}

RunResult RunProgram(const std::vector<std::string>& command,
                     const std::vector<std::string>& environment,
                     const std::string& workingDirectory) {
    TempDir scratch;
    const std::string outName = scratch / "stdout", errName = scratch / "stderr";
    RunResult result;
    // The files are complete only once Wait has returned, and they must be read before scratch
    // goes out of scope and removes them. If the program did not start, status is -1.
    result.status = Wait(Start(command, environment, workingDirectory, outName, errName));
    result.out = ReadFile(outName);
    result.err = ReadFile(errName);
    return result;
}

RunResult RunReelmarkInTerminal(const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment,
                                const std::string& workingDirectory, unsigned short columns,
                                bool outputInTerminal) {
    TempDir scratch;
    const std::string fileName = scratch / "file";
    RunResult result;
    struct termios raw;
    cfmakeraw(&raw);
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = columns;
    int master = -1, terminal = -1;
    if (openpty(&master, &terminal, nullptr, &raw, &size) != 0)
        throw std::runtime_error("openpty failed");
    std::vector<std::string> command = {REELMARK_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const int terminalStream = outputInTerminal ? 1 : 2;
    // Both streams get the same file name, but only the one that is not on the terminal opens it.
    const pid_t pid = Start(command, environment, workingDirectory, fileName, fileName, terminal,
                            master, terminalStream);
    std::string& received = outputInTerminal ? result.out : result.err;
    // The child has its own copies by now. If this one stayed open, the read below would go on
    // waiting after the child had ended.
    close(terminal);
    // Read while the program runs, so that it never waits on a full terminal; once every copy
    // of the terminal side is closed, reading fails (EIO) or ends.
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        received.append(buffer, static_cast<size_t>(got));
    }
    close(master);
    result.status = Wait(pid);
    (outputInTerminal ? result.err : result.out) = ReadFile(fileName);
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
    // Only digits are checked, not ranges, so "9999-99-99 99:99:99" is replaced too. The static
    // compiles the pattern once.
    static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    return std::regex_replace(text, stamp, "<time>");
}
