/*
 * Turns one argument at a time into a change to the Core, an entry in In_Core_Files or an exit
 * status. Parse looks the argument up in the option table and acts by the row's kind; a dashed
 * argument with no row goes to CL_Field. The name must already be lower-cased by
 * Argument_LowerCase, since the lookup expects it so.
 */
#include "cli/CommandLine_Parser.h"

#include <cctype>

#include "cli/CommandLine_Options.h"
#include "cli/Help.h"
#include "cli/Output.h"

TextList In_Core_Files;

namespace {
int Unknown(const Text& argument) {
    // The argument is the user's, but may come from a file name list: no control byte reaches
    // the terminal.
    Print(stdout, argument.Printable_Get(), " is unknown\n");
    std::fflush(stdout);
    return Exit_UnknownOption;
}
} // namespace

// The value after "=" keeps its case, as a file name needs: "--IARL=Abc" becomes "--iarl=Abc".
// Without "=" the whole copy is lowered, so a file name has to be taken from the original
// argument.
Text Argument_LowerCase(const Text& argument) {
    Text copy(argument);
    const size_t equal = copy.find('=');
    const size_t end = equal == Text::npos ? copy.size() : equal;
    // tolower is undefined for a negative char, hence the cast to unsigned char.
    for (size_t i = 0; i < end; i++)
        copy[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(copy[i])));
    return copy;
}

int Parse(Core& C, const Text& argument) {
    size_t Matched = 0;
    const Option* Row = Option_Find(argument, &Matched);
    if (!Row)
        // Any other option is a field or unknown.
        return argument.rfind('-', 0) == 0 ? CL_Field(C, argument) : Parse_FileName;
    // The value of an option of the form "--name=value": everything after its name.
    const Text Value = argument.substr(Matched);
    switch (Row->Kind) {
    case Option::Switch:
        Row->Switch_Get(C) = true;
        return Parse_Option;
    case Option::Value:
        Row->Value_Get(C) = Value;
        return Parse_Option;
    default:
        return Row->Handler(C, Value);
    }
}

int CL_Help(Core& C, const Text& argument) {
    CL_Version(C, argument);
    Print(stdout, Help());
    std::fflush(stdout);
    return Exit_Success;
}

int CL_Version(Core&, const Text&) {
    Print(stdout, NameVersion_Text(), "\n");
    std::fflush(stdout);
    return Exit_Success;
}

int CL_In_Core_File(Core&, const Text& value) {
    In_Core_Files.push_back(value);
    return Parse_Option;
}

int CL_Field(Core& C, const Text& argument) {
    if (argument.size() == 2)
        return Unknown(argument);
    const size_t equal = argument.find('=');
    if (equal == Text::npos)
        return Unknown(argument);
    if (equal < 2)
        return Unknown(argument); // "-=x": no name at all
    Text name = argument.substr(2, equal - 2);
    name.MakeLowerCase();
    static const char* const Named[] = {"description",
                                        "originator",
                                        "originatorreference",
                                        "originationdate",
                                        "originationtime",
                                        "timereference",
                                        "umid",
                                        "history",
                                        "xmp",
                                        "axml",
                                        "ixml"};
    // A name of four characters passes without being listed: "--iarl=x" has its "=" at 6, so name
    // is the 4 characters from 2, "iarl". Other lengths must match the list.
    bool accepted = name.size() == 4;
    for (const char* known : Named)
        if (name == known)
            accepted = true;
    if (!accepted)
        return Unknown(argument);
    // Just the first "=" splits, so the value may hold others or be empty.
    C.In_Core_Add(name, Text(argument.substr(equal + 1)));
    return Parse_Option;
}
