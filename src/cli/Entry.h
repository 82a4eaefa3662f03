// The body of the program, and the guard that main runs it in.
#pragma once

#include <functional>

// Parses the arguments, runs the batch and prints the reports; the exit status.
int Main(int argc, char* argv[]);

// Runs Body and returns its status. An exception that escapes it (none should) ends the run with
// one line on standard error and the failure status, instead of an abort and a core dump.
int Run_Guarded(const std::function<int()>& Body);
