// Four-character codes as they are printed in traces, reports and messages.
#pragma once

#include "foundation/Text.h"

// The code as From_CC4 writes it, with each control byte (below 0x20, and 0x7F) written as "\x"
// and two uppercase hexadecimal digits: a code read from a file must not be able to send
// terminal sequences or break a line of the output. Every other byte stays as it is.
Text Riff_Id_Printable(int32u Code);
