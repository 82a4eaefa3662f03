/*
 * Builds the help, version and usage texts; the help body is put together from the option table,
 * in row order.
 */
#include "cli/Help.h"

#include "cli/CommandLine_Options.h"
#include "cli/Version.h"

Text Help() {
    Text Result = "Usage: \"reelmark [--Options...] FileName1 [Filename2...]\"\n"
                  "\n"
                  "Options:\n";
    // A Line row is kept even when its Help is empty; an option without Help stays hidden.
    for (const Option& Row : Options_Get())
        if (!Row.Help.empty() || Row.Kind == Option::Line)
            Result += Option_Help_Line(Row);
    return Result;
}

Text NameVersion_Text() {
    return Text("Oldhaven\nReelmark " REELMARK_VERSION);
}

Text Usage() {
    return Text("Usage: \"reelmark [-Options...] FileName1 [Filename2...]\"\n"
                "\"reelmark --Help\" for displaying more information\n");
}
