// The options of the command line, one row each: the only place where an option is described.
// Parse, the help text and the checks of the manual page and of the bash completion all read the
// table; adding an option is adding its row.
#pragma once

#include <functional>
#include <vector>

#include "core/Core.h"

struct Option {
    enum kind_t {
        Line,   // a line of the help text that is no option (Help holds it)
        Call,   // calls Handler with what follows the name; its result is that of Parse
        Switch, // sets the switch that Switch_Get gives
        Value,  // sets the text that Value_Get gives to what follows the name
        Field,  // a field option, such as "--IARL=": shown in the help, parsed by CL_Field
    };
    kind_t Kind = Line;
    // As the help shows it ("--in-XMP=", "--MD5-Verify"); an argument that begins with it,
    // lower-cased, is this option. A name ending in "=" takes a value, a file name unless the
    // option is a field.
    Text Name;
    Text Short; // a second name ("-h"), or empty
    Text Help;  // from the 25th column of its help line; empty: not shown
    // Whether the value of a name ending in "=" is a file name (the completion then offers files).
    bool Value_IsFile = true;
    int (*Handler)(Core&, const Text&) = nullptr;
    std::function<bool&(Core&)> Switch_Get;
    std::function<Text&(Core&)> Value_Get;
};

// Every row in the order of the help text.
const std::vector<Option>& Options_Get();

// The option an argument (lower-cased up to its "=") stands for: among the names it begins with,
// the longest, so that "--out-core-xml" is not taken for "--out-core" whatever the rows' order.
// Null when it is none of them. Matched, when given, receives the size of the name found (the
// value of the option follows it).
const Option* Option_Find(const Text& Argument, size_t* Matched = nullptr);

// The help line of an option or the text of a line, with its line end.
Text Option_Help_Line(const Option& Row);
