#include "cli/Entry.h"

#include <unistd.h>

#include <csignal>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "cli/CommandLine_Parser.h"
#include "cli/Help.h"
#include "cli/Output.h"
#include "cli/Progress_Line.h"
#include "foundation/Interrupt.h"

namespace {
// True when no byte of Argument is an upper-case ASCII letter or outside ASCII.
bool Lower_Case_IsSame(const char* Argument) {
    for (; *Argument; Argument++)
        if ((*Argument >= 'A' && *Argument <= 'Z') || static_cast<unsigned char>(*Argument) >= 0x80)
            return false;
    return true;
}

// A report keeps its exact bytes in a file or a pipe; on a terminal, a value's control bytes
// must not act as terminal sequences.
Text Report(const Text& Bytes) {
    return isatty(STDOUT_FILENO) ? Bytes.Printable_Get(true) : Bytes;
}

int Stop(Core& C) {
    Print(stderr, C.Verbose ? Text() : C.Text_notices, C.Text_stderr,
          "\nCorrect errors before trying again\n");
    return Exit_Failure;
}

void Interrupt_Handler(int Signal) {
    Interrupt_Signal = Signal;
}

// SIGINT, SIGTERM and SIGHUP stop the run where it can stop cleanly (a temporary file removed, an
// in-place save finished); a second one ends the process at once.
void Interrupt_Handlers_Set() {
    struct sigaction Action;
    std::memset(&Action, 0, sizeof(Action));
    Action.sa_handler = Interrupt_Handler;
    Action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&Action.sa_mask);
    for (int Signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(Signal, &Action, nullptr);
}

// The end of a run stopped by a signal: what was logged, one line saying why, and the status
// shells give a process ended by that signal.
int Interrupted(Core& C) {
    const int Signal = Interrupt_Signal;
    const char* Name = Signal == SIGINT ? "SIGINT" : Signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    C.StdErr(Text("Interrupted by ") + Name + ", the run was stopped");
    Print(stderr, C.Verbose ? Text() : C.Text_notices, C.Text_stderr, "\n");
    return 128 + Signal;
}

// Standard output written out; false, with an error line, when it could not be.
bool Stdout_Check() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        Stdout_Error_Note();
    if (!Stdout_Error)
        return true;
    Print(stderr, "reelmark: standard output: error during writing (", std::strerror(Stdout_Error),
          ")\n");
    return false;
}
// Runs reelmark-serve, beside this program (a build) or in its libexec directory (an
// installation), with the same arguments; returns only when it cannot.
int Serve_Program_Run(char* argv[]) {
    char Self[4096];
    const ssize_t Size = readlink("/proc/self/exe", Self, sizeof(Self) - 1);
    if (Size > 0) {
        Self[Size] = '\0';
        std::string Dir(Self);
        Dir.erase(Dir.rfind('/') + 1);
        for (const char* Candidate : {"reelmark-serve", "../libexec/reelmark/reelmark-serve"}) {
            const std::string Program = Dir + Candidate;
            if (access(Program.c_str(), X_OK) == 0) {
                execv(Program.c_str(), argv);
                break;
            }
        }
    }
    Print(stderr, "reelmark: --serve: the server program (reelmark-serve) can not be run\n");
    return Exit_Failure;
}

// --serve: the files opened as a run opens them, then served to a page until a signal stops
// the server. Nothing but the address goes to standard output.
int Serve(Core& C, Progress_Line& Progress) {
    const Text Address = C.Serve_Address.empty() ? Text("127.0.0.1") : C.Serve_Address;
    int Port = 0;
    if (!C.Serve_Port.empty()) {
        const bool Digits =
            C.Serve_Port.size() <= 5 && C.Serve_Port.find_first_not_of("0123456789") == Text::npos;
        Port = Digits ? std::atoi(C.Serve_Port.c_str()) : 0;
        if (Port <= 0 || Port > 65535) {
            Progress.Stop();
            Print(stderr, "reelmark: --serve=", C.Serve_Port.Printable_Get(),
                  ": not a port number (1 to 65535)\n");
            return Exit_Failure;
        }
    }
    // Every file is shown, the ones that fail to open with their error.
    C.Errors_Continue = true;
    C.Batch = false;
    C.Menu_File_Open_Files_Finish();
    Progress.Stop();
    if (Interrupt_Requested())
        return Interrupted(C);

    bool Saving_AtSignal = false;
    if (!Serve_Files(C, Address, Port, Saving_AtSignal))
        return Exit_Failure;
    if (Interrupt_Requested() && Saving_AtSignal)
        return Interrupted(C);
    Print(stderr, C.Verbose ? C.Text_stdall : C.Text_stderr, "\n");
    return Exit_Success;
}
} // namespace

bool (*Serve_Files)(Core&, const Text&, int, bool&) = nullptr;

int Main(int argc, char* argv[]) {
    // Loading the user's locale costs more than the rest of a --version run. Until the first
    // upper-case or non-ASCII byte, lower-casing an argument is the same in every locale, so the
    // locale is set up then, or after the arguments.
    bool Locale_IsSet = false;
    const auto Locale_Set = [&Locale_IsSet] {
        if (!Locale_IsSet)
            std::setlocale(LC_ALL, "");
        Locale_IsSet = true;
    };

    Core C;
    TextList FileNames;
    for (int i = 1; i < argc; i++) {
        if (!Lower_Case_IsSame(argv[i]))
            Locale_Set();
        const int result = Parse(C, Argument_LowerCase(Text(argv[i])));
        if (result == Parse_FileName)
            FileNames.push_back(Text(argv[i]));
        else if (result >= 0)
            return result;
    }

    Locale_Set();
    // The server lives in a program of its own: the HTTP library, and the TLS libraries it
    // brings, are loaded by no other run.
    if (C.Serve && !Serve_Files)
        return Serve_Program_Run(argv);
    Interrupt_Handlers_Set();

    // Drawn on a terminal while files are opened and saved; erased before anything is printed.
    Progress_Line Progress(C, STDERR_FILENO);
    C.Menu_File_Open_Files_Begin();
    // Before the files of the command line: a document's files are opened as it is imported.
    for (const Text& document : In_Core_Files)
        if (C.Menu_File_Import_Core(document) < 0) {
            Progress.Stop();
            return Interrupt_Requested() ? Interrupted(C) : Stop(C);
        }
    for (const Text& name : FileNames)
        C.Menu_File_Open_Files_Continue(name);
    if (C.Serve && C.Menu_File_Open_Files_Open_Get() != 0)
        return Serve(C, Progress);
    if (C.Menu_File_Open_Files_Open_Get() == 0) {
        Progress.Stop();
        Print(stdout, Usage());
        // A document refused under --continue-errors: why no file is there must still show.
        if (C.Text_stderr_Updated) {
            Print(stderr, C.Text_stderr, "\n");
            return Exit_Failure;
        }
        return Exit_Success;
    }

    C.Batch = true;
    const size_t Handled = C.Menu_File_Open_Files_Finish();
    Progress.Stop();
    if (Interrupt_Requested())
        return Interrupted(C);
    if (Handled == 0)
        return Stop(C);

    if (C.Out_Tech_cout)
        Print(stdout, Report(C.Technical_Get()), "\n");
    if (C.Out_Tech_JSON_cout)
        Print(stdout, Report(C.Technical_JSON_Get()));
    if (C.Out_Core_cout)
        Print(stdout, Report(C.Core_Get()), "\n");
    if (C.Out_Core_JSON_cout)
        Print(stdout, Report(C.Core_JSON_Get()));
    if (C.Out_Trace_cout)
        Print(stdout, Report(C.Output_Trace_Get()), "\n");
    if (C.Verbose)
        Print(stdout, C.Text_stdall, "\n");
    else
        Print(stderr, C.Text_notices, C.Text_stderr, "\n");
    if (!Stdout_Check())
        return Exit_Failure;
    return C.Text_stderr_Updated ? Exit_Failure : Exit_Success;
}

int Run_Guarded(const std::function<int()>& Body) {
    try {
        return Body();
    } catch (const std::bad_alloc&) {
        Print(stderr, "reelmark: out of memory\n");
    } catch (const std::exception& E) {
        Print(stderr, "reelmark: internal error: ", E.what(), "\n");
    } catch (...) {
        Print(stderr, "reelmark: internal error: unknown exception\n");
    }
    return Exit_Failure;
}
