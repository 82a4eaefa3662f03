#include "cli/CommandLine_Parser.h"

#include <cctype>

#include "cli/Help.h"
#include "cli/Output.h"

TextList In_Core_Files;

namespace {

typedef int (*handler_t)(Core&, const Text&);

struct option {
    const char* prefix;
    handler_t handler;
};

// Tested in this order; the first prefix the argument begins with wins, so an option
// that is a prefix of another ("--out-core") comes after it ("--out-core=").
const option Options[] = {
    {"--help", CL_Help},
    {"-h", CL_Help},
    {"--version", CL_Version},
    {"--reject-avi2avix", CL_Avi2Avix_Reject},
    {"--reject-overwrite", CL_Overwrite_Reject},
    {"--accept-nopadding", CL_NoPadding_Accept},
    {"--continue-errors", CL_Errors_Continue},
    {"--append", CL_Append},
    {"-a", CL_Append},
    {"--verbose", CL_Verbose},
    {"-v", CL_Verbose},
    {"--simulate", CL_Simulate},
    {"-s", CL_Simulate},
    {"--out-tech=", CL_Out_Tech_File},
    {"--out-tech-json=", CL_Out_Tech_JSON_File},
    {"--out-tech-json", CL_Out_Tech_JSON_cout},
    {"--out-tech", CL_Out_Tech_cout},
    {"--in-core=", CL_In_Core_File},
    {"--in-core-remove", CL_In_Core_Remove},
    {"--out-core=", CL_Out_Core_File},
    {"--out-core-json=", CL_Out_Core_JSON_File},
    {"--out-core-json", CL_Out_Core_JSON_cout},
    {"--out-core-xml", CL_Out_Core_XML},
    {"--out-core", CL_Out_Core_cout},
    {"--trace", CL_Out_Trace_cout},
    {"--in-xmp=", CL_In__PMX_File},
    {"--in-xmp-remove", CL_In__PMX_Remove},
    {"--in-xmp-xml", CL_In__PMX_XML},
    {"--out-xmp-xml", CL_Out__PMX_XML},
    {"--in-axml=", CL_In_aXML_File},
    {"--in-axml-remove", CL_In_aXML_Remove},
    {"--in-axml-xml", CL_In_aXML_XML},
    {"--out-axml-xml", CL_Out_aXML_XML},
    {"--in-ixml=", CL_In_iXML_File},
    {"--in-ixml-remove", CL_In_iXML_Remove},
    {"--in-ixml-xml", CL_In_iXML_XML},
    {"--out-ixml-xml", CL_Out_iXML_XML},
    {"--md5-generate", CL_MD5_Generate},
    {"--md5-verify", CL_MD5_Verify},
    {"--md5-embed-overwrite", CL_MD5_Embed_Overwrite},
    {"--md5-embed", CL_MD5_Embed},
    {"-", CL_Field}, // also covers "--": any other option is a field or unknown
};

// The value of an option of the form "--name=value": everything after the prefix that matched
// it in the table.
Text After_Prefix(const Text& argument) {
    for (const option& o : Options)
        if (argument.rfind(o.prefix, 0) == 0)
            return Text(argument.substr(std::char_traits<char>::length(o.prefix)));
    return Text();
}

int Unknown(const Text& argument) {
    Print(stdout, argument, " is unknown\n");
    std::fflush(stdout);
    return Exit_UnknownOption;
}

} // namespace

Text Argument_LowerCase(const Text& argument) {
    Text copy(argument);
    const size_t equal = copy.find('=');
    const size_t end = equal == Text::npos ? copy.size() : equal;
    for (size_t i = 0; i < end; i++)
        copy[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(copy[i])));
    return copy;
}

int Parse(Core& C, const Text& argument) {
    for (const option& o : Options)
        if (argument.rfind(o.prefix, 0) == 0)
            return o.handler(C, argument);
    return Parse_FileName;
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

#define SWITCH_HANDLER(NAME, FIELD)                                                                \
    int NAME(Core& C, const Text&) {                                                               \
        C.FIELD = true;                                                                            \
        return Parse_Option;                                                                       \
    }

SWITCH_HANDLER(CL_Avi2Avix_Reject, Options.Avi2Avix_Reject)
SWITCH_HANDLER(CL_Overwrite_Reject, Options.Overwrite_Reject)
SWITCH_HANDLER(CL_NoPadding_Accept, Options.NoPadding_Accept)
SWITCH_HANDLER(CL_Errors_Continue, Errors_Continue)
SWITCH_HANDLER(CL_Append, Options.Append)
SWITCH_HANDLER(CL_Verbose, Verbose)
SWITCH_HANDLER(CL_Simulate, Simulate)
SWITCH_HANDLER(CL_Out_Tech_cout, Out_Tech_cout)
SWITCH_HANDLER(CL_In_Core_Remove, In_Core_Remove)
SWITCH_HANDLER(CL_Out_Core_XML, Out_Core_XML)
SWITCH_HANDLER(CL_Out_Core_cout, Out_Core_cout)
SWITCH_HANDLER(CL_Out_Trace_cout, Out_Trace_cout)
SWITCH_HANDLER(CL_Out_Tech_JSON_cout, Out_Tech_JSON_cout)
SWITCH_HANDLER(CL_Out_Core_JSON_cout, Out_Core_JSON_cout)
SWITCH_HANDLER(CL_In__PMX_Remove, In__PMX_Remove)
SWITCH_HANDLER(CL_In__PMX_XML, In__PMX_XML)
SWITCH_HANDLER(CL_Out__PMX_XML, Out__PMX_XML)
SWITCH_HANDLER(CL_In_aXML_Remove, In_aXML_Remove)
SWITCH_HANDLER(CL_In_aXML_XML, In_aXML_XML)
SWITCH_HANDLER(CL_Out_aXML_XML, Out_aXML_XML)
SWITCH_HANDLER(CL_In_iXML_Remove, In_iXML_Remove)
SWITCH_HANDLER(CL_In_iXML_XML, In_iXML_XML)
SWITCH_HANDLER(CL_Out_iXML_XML, Out_iXML_XML)
SWITCH_HANDLER(CL_MD5_Generate, Options.MD5_Generate)
#undef SWITCH_HANDLER

int CL_MD5_Verify(Core& C, const Text&) {
    C.Options.MD5_Generate = true;
    C.Options.MD5_Verify = true;
    return Parse_Option;
}

int CL_MD5_Embed_Overwrite(Core& C, const Text&) {
    C.Options.MD5_Generate = true;
    C.Options.MD5_Embed = true;
    C.Options.MD5_Embed_Overwrite = true;
    return Parse_Option;
}

int CL_MD5_Embed(Core& C, const Text&) {
    C.Options.MD5_Generate = true;
    C.Options.MD5_Embed = true;
    return Parse_Option;
}

int CL_Out_Tech_File(Core& C, const Text& argument) {
    C.Out_Tech_File = After_Prefix(argument);
    return Parse_Option;
}

int CL_Out_Tech_JSON_File(Core& C, const Text& argument) {
    C.Out_Tech_JSON_File = After_Prefix(argument);
    return Parse_Option;
}

int CL_Out_Core_JSON_File(Core& C, const Text& argument) {
    C.Out_Core_JSON_File = After_Prefix(argument);
    return Parse_Option;
}

int CL_In_Core_File(Core&, const Text& argument) {
    In_Core_Files.push_back(After_Prefix(argument));
    return Parse_Option;
}

int CL_Out_Core_File(Core& C, const Text& argument) {
    C.Out_Core_File = After_Prefix(argument);
    return Parse_Option;
}

int CL_In__PMX_File(Core& C, const Text& argument) {
    C.In__PMX_File = After_Prefix(argument);
    return Parse_Option;
}

int CL_In_aXML_File(Core& C, const Text& argument) {
    C.In_aXML_File = After_Prefix(argument);
    return Parse_Option;
}

int CL_In_iXML_File(Core& C, const Text& argument) {
    C.In_iXML_File = After_Prefix(argument);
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
    bool accepted = name.size() == 4;
    for (const char* known : Named)
        if (name == known)
            accepted = true;
    if (!accepted)
        return Unknown(argument);
    C.In_Core_Add(name, Text(argument.substr(equal + 1)));
    return Parse_Option;
}
