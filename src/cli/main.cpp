/*
 * Runs Main through Run_Guarded, whose result becomes the process exit status.
 */
#include "cli/Entry.h"

int main(int argc, char* argv[]) {
    return Run_Guarded([argc, argv] { return Main(argc, argv); });
}
