// The fixed help, version and usage texts of the command line.
#pragma once

#include "foundation/Text.h"

Text Help();
Text NameVersion_Text();
Text Usage();
