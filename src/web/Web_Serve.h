// Serves the opened files of C until a signal (the Serve_Files of src/cli/Entry.h).
#pragma once

#include "core/Core.h"

bool Web_Serve(Core& C, const Text& Address, int Port, bool& Saving_AtSignal);
