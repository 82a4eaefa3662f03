// What one run knows of one open file: its handle, its name and its size. The handle keeps its
// own first failure (File::Error_Get; File::Copy_From records a failed read on the source), so
// that a read error of a source copied into another file stays the source's and is never taken
// for the output's.
#pragma once

#include "foundation/File.h"
#include "foundation/Text.h"
#include "foundation/Types.h"

struct File_Context {
    File In;
    Text Name;
    int64u Size = 0;
};
