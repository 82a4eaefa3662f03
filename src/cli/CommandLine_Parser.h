// Command-line options: each argument becomes a Core switch, a field value or a file name. The
// options themselves are the rows of CommandLine_Options.h.
#pragma once

#include "core/Core.h"

// Results of Parse and of the CL_ handlers.
const int Parse_Option = -2;   // an option, applied
const int Parse_FileName = -1; // not an option: a file name
// 0 or more: stop at once with that exit status.

const int Exit_Success = 0;
const int Exit_Failure = 1;
const int Exit_UnknownOption = 2;

extern TextList In_Core_Files; // Core documents named by --in-core=, in order

// Option names are case-insensitive: lower-cases the part before the first "=".
Text Argument_LowerCase(const Text& argument);

int Parse(Core& C, const Text& argument);

// The options that do more than set one switch or one file name, given what follows the
// option's name; and the field options, given the whole argument.
int CL_Help(Core& C, const Text& value);
int CL_Version(Core& C, const Text& value);
int CL_In_Core_File(Core& C, const Text& value);
int CL_Field(Core& C, const Text& argument);
