// Shared test helpers: temporary directories, whole files, and running the tool.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;
};

// A fresh directory under the system temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }
    std::string operator/(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

// While alive, every seek of a C stream (fseeko) to the given origin (SEEK_SET, SEEK_CUR or
// SEEK_END) fails the way it does on a pipe; other seeks and reads go on as usual. For the
// failures that a regular file never shows.
class SeekFailure {
public:
    explicit SeekFailure(int origin);
    ~SeekFailure();
    SeekFailure(const SeekFailure&) = delete;
    SeekFailure& operator=(const SeekFailure&) = delete;
};

void WriteFile(const std::string& name, const std::string& content);
std::string ReadFile(const std::string& name);

// Starts the command without waiting for it, standard output discarded and standard error to
// errName; the process id, or -1 when it cannot be started.
pid_t StartProgram(const std::vector<std::string>& command,
                   const std::string& errName = "/dev/null");

// Runs a program found on the PATH with its arguments (no shell involved), with extra
// environment entries such as "LC_ALL=de_DE.UTF-8" (each replaces an inherited one of the same
// name; a bare "NAME" removes it); captures standard output, error and exit status. The status
// is -1 when the program cannot be started.
RunResult RunProgram(const std::vector<std::string>& command,
                     const std::vector<std::string>& environment = {},
                     const std::string& workingDirectory = "");

// Runs the reelmark binary with the arguments, as RunProgram does.
RunResult RunReelmark(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {},
                      const std::string& workingDirectory = "");

// Runs the reelmark binary as RunReelmark does, but with standard error (standard output when
// outputInTerminal) on a pseudo-terminal of the given width; that stream's member of the result
// holds every byte the terminal received (none translated: the terminal is raw), the other what
// went to its file.
RunResult RunReelmarkInTerminal(const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment = {},
                                const std::string& workingDirectory = "",
                                unsigned short columns = 80, bool outputInTerminal = false);

// Replaces every "YYYY-MM-DD HH:MM:SS" time stamp by "<time>".
std::string NormaliseTimeStamps(const std::string& text);
