// The body of the program, and the guard that main runs it in.
#pragma once

#include <functional>

#include "core/Core.h"

// Parses the arguments, runs the batch and prints the reports; the exit status.
int Main(int argc, char* argv[]);

// Runs Body and returns its status. An exception that escapes it (none should) ends the run with
// one line on standard error and the failure status, instead of an abort and a core dump.
int Run_Guarded(const std::function<int()>& Body);

// The server of --serve, set by the program that has it (reelmark-serve, src/web/): serves the
// opened files on Address:Port until a signal; false, with a line on standard error, when it
// cannot start. Saving_AtSignal tells whether a save was running when the signal came. Null in
// reelmark, which runs reelmark-serve instead.
extern bool (*Serve_Files)(Core& C, const Text& Address, int Port, bool& Saving_AtSignal);
