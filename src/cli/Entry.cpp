#include "cli/Entry.h"

#include <unistd.h>

#include <clocale>
#include <exception>
#include <iostream>
#include <new>

#include "cli/CommandLine_Parser.h"
#include "cli/Help.h"
#include "cli/Progress_Line.h"

namespace {
int Stop(Core& C) {
    std::cerr << C.Text_stderr << "\n"
              << "Correct errors before trying again"
              << "\n";
    return Exit_Failure;
}
} // namespace

int Main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");

    Core C;
    TextList FileNames;
    for (int i = 1; i < argc; i++) {
        const int result = Parse(C, Argument_LowerCase(Text(argv[i])));
        if (result == Parse_FileName)
            FileNames.push_back(Text(argv[i]));
        else if (result >= 0)
            return result;
    }

    // Drawn on a terminal while files are opened and saved; erased before anything is printed.
    Progress_Line Progress(C, STDERR_FILENO);
    C.Menu_File_Open_Files_Begin();
    // Before the files of the command line: a document's files are opened as it is imported.
    for (const Text& document : In_Core_Files)
        if (C.Menu_File_Import_Core(document) < 0) {
            Progress.Stop();
            return Stop(C);
        }
    for (const Text& name : FileNames)
        C.Menu_File_Open_Files_Continue(name);
    if (C.Menu_File_Open_Files_Open_Get() == 0) {
        Progress.Stop();
        std::cout << Usage();
        // A document refused under --continue-errors: why no file is there must still show.
        if (C.Text_stderr_Updated) {
            std::cerr << C.Text_stderr << "\n";
            return Exit_Failure;
        }
        return Exit_Success;
    }

    C.Batch = true;
    const size_t Handled = C.Menu_File_Open_Files_Finish();
    Progress.Stop();
    if (Handled == 0)
        return Stop(C);

    if (C.Out_Tech_cout)
        std::cout << C.Technical_Get() << "\n";
    if (C.Out_Core_cout)
        std::cout << C.Core_Get() << "\n";
    if (C.Out_Trace_cout)
        std::cout << C.Output_Trace_Get() << "\n";
    if (C.Verbose)
        std::cout << C.Text_stdall << "\n";
    else
        std::cerr << C.Text_stderr << "\n";
    return C.Text_stderr_Updated ? Exit_Failure : Exit_Success;
}

int Run_Guarded(const std::function<int()>& Body) {
    try {
        return Body();
    } catch (const std::bad_alloc&) {
        std::cerr << "reelmark: out of memory" << std::endl;
    } catch (const std::exception& E) {
        std::cerr << "reelmark: internal error: " << E.what() << std::endl;
    } catch (...) {
        std::cerr << "reelmark: internal error: unknown exception" << std::endl;
    }
    return Exit_Failure;
}
