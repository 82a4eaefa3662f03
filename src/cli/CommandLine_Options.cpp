/*
 * Holds the command line options in one table that serves both parsing and the help text. Small
 * builders make the rows, Flatten joins them in the order in which the help shows them, and
 * Options_Get keeps the result for the whole run. Option_Find looks up the row for an argument,
 * and Option_Help_Line turns a row into its line of help. Rows carry a handler or an accessor that
 * takes the Core as a parameter, so the table itself is tied to no particular Core.
 */
#include "cli/CommandLine_Options.h"

#include <algorithm>

#include "cli/CommandLine_Parser.h"

namespace {
// Rows, or one row, as the table lists them.
struct rows : std::vector<Option> {
    // Deliberately not explicit: it lets a single Option stand beside the groups of Side_Files in
    // the list given to Flatten.
    rows(const Option& Row) : std::vector<Option>{Row} {}
    rows(std::initializer_list<Option> Rows) : std::vector<Option>(Rows) {}
};

// Sets no Kind, so the row keeps the default of Option; that must be Option::Line for Option_Find
// to skip the row and Option_Help_Line to print it unchanged.
Option Line(const Text& Help) {
    Option Row;
    Row.Help = Help;
    return Row;
}
Option Blank() {
    return Line(Text());
}
Option Stars() {
    return Line(Text(79, '*'));
}
// A group's title stands where the descriptions do.
Option Heading(const Text& Title) {
    // 24 blanks put the title in the 25th column, where Option_Help_Line starts the descriptions.
    return Line(Text(24, ' ') + Title);
}

// Fills what all options have in common; Call, Switch and Value then add the one member that their
// kind needs.
Option Named(Option::kind_t Kind, const Text& Name, const Text& Short, const Text& Help) {
    Option Row;
    Row.Kind = Kind;
    Row.Name = Name;
    Row.Short = Short;
    Row.Help = Help;
    return Row;
}
Option Call(const Text& Name, const Text& Short, int (*Handler)(Core&, const Text&),
            const Text& Help) {
    Option Row = Named(Option::Call, Name, Short, Help);
    Row.Handler = Handler;
    return Row;
}
// Get returns a reference into the Core it is given, so whoever handles the option can set the
// switch through it.
Option Switch(const Text& Name, const Text& Short, std::function<bool&(Core&)> Get,
              const Text& Help) {
    Option Row = Named(Option::Switch, Name, Short, Help);
    Row.Switch_Get = std::move(Get);
    return Row;
}
// The names of these rows end in "=", which separates them from a switch of the same name:
// "--out-tech=" takes a file, "--out-tech" does not.
Option Value(const Text& Name, std::function<Text&(Core&)> Get, const Text& Help) {
    Option Row = Named(Option::Value, Name, Text(), Help);
    Row.Value_Get = std::move(Get);
    return Row;
}
// Has neither handler nor accessor, and Option_Find passes over it; such a row only supplies a
// line of help.
Option Field(const Text& Name, const Text& Help) {
    return Named(Option::Field, Name, Text(), Help);
}

// The four options of one kind of XML document (XMP, aXML, iXML), named after it.
rows Side_Files(size_t Kind) {
    const Text Name = Core::XML_Kinds[Kind].Name;
    const Text Side_File = Text("filename.") + Core::XML_Kinds[Kind].Chunk + ".xml";
    // Makes the accessor for one switch from a pointer to member. Kind and Member are captured by
    // value because the accessors live on in the table after this function has returned. The
    // explicit bool& matters: a deduced return type would yield a copy, and setting it would
    // change nothing in the Core.
    const auto Get = [Kind](bool Core::xml_switches::*Member) {
        return [Kind, Member](Core& C) -> bool& { return C.XML[Kind].*Member; };
    };
    const auto File = [Kind](Core& C) -> Text& { return C.XML[Kind].In_File; };
    return {
        Value("--in-" + Name + "=", File, "Insert " + Name + " from the specified file"),
        Switch("--in-" + Name + "-remove", "", Get(&Core::xml_switches::In_Remove),
               "Remove " + Name),
        Switch("--in-" + Name + "-xml", "", Get(&Core::xml_switches::In_XML),
               "Insert " + Name + " from " + Side_File),
        Switch("--out-" + Name + "-xml", "", Get(&Core::xml_switches::Out_XML),
               "Save " + Name + " in " + Side_File),
    };
}

// Keeps the order of the groups and of the rows within them.
std::vector<Option> Flatten(std::initializer_list<rows> Groups) {
    std::vector<Option> Result;
    for (const rows& Group : Groups)
        Result.insert(Result.end(), Group.begin(), Group.end());
    return Result;
}

// "--serve" and "--serve=PORT": the port is checked when the server starts, with the address.
int CL_Serve(Core& C, const Text& Port) {
    C.Serve = true;
    C.Serve_Port = Port;
    return Parse_Option;
}

// Takes a copy of the row and clears its flag, for options whose value is a port or an address
// instead of a file name.
Option Not_A_File(Option Row) {
    Row.Value_IsFile = false;
    return Row;
}

int CL_MD5_Verify(Core& C, const Text&) {
    // Verifying needs a digest to compare with, so generating is switched on as well. These
    // handlers only ever set switches, so several MD5 options on one command line add up.
    C.Options.MD5_Generate = C.Options.MD5_Verify = true;
    return Parse_Option;
}
int CL_MD5_Embed(Core& C, const Text&) {
    C.Options.MD5_Generate = C.Options.MD5_Embed = true;
    return Parse_Option;
}
int CL_MD5_Embed_Overwrite(Core& C, const Text&) {
    // Allowing an overwrite implies embedding, which in turn implies generating; this option
    // therefore works without the other two.
    C.Options.MD5_Generate = C.Options.MD5_Embed = C.Options.MD5_Embed_Overwrite = true;
    return Parse_Option;
}
} // namespace

// What a switch or a file-name option sets.
// clang-format off
#define SET(MEMBER) [](Core& C) -> auto& { return C.MEMBER; }
// clang-format on

const std::vector<Option>& Options_Get() {
    // Built on the first call and not changed afterwards, so the pointers that Option_Find returns
    // stay valid. SET names a member of Core and yields a reference to it, which suits bool
    // switches and Text values alike.
    static const std::vector<Option> Table = Flatten({
        Call("--Help", "-h", CL_Help, "Display this help and exit"),
        Call("--Version", "", CL_Version, "Display Stelvar Reelmark version and exit"),
        Blank(),
        Stars(),
        Blank(),
        Heading("Reject file if:"),
        Switch("--reject-Avi2Avix", "", SET(Options.Avi2Avix_Reject),
               "Transformation to OpenDML is requested"),
        Switch("--reject-overwrite", "", SET(Options.Overwrite_Reject),
               "Prevent overwrite of existing data (only add)"),
        Blank(),
        Heading("Accept file if:"),
        Switch("--accept-nopadding", "", SET(Options.NoPadding_Accept), "Padding byte is missing"),
        Blank(),
        Heading("Continue parsing if:"),
        Switch("--continue-errors", "", SET(Errors_Continue),
               "There is an error in one or more input files"),
        Blank(),
        Heading("File modification options:"),
        Switch("--append", "-a", SET(Options.Append),
               "Place new or expanded chunks at the end of the file"),
        Blank(),
        Switch("--verbose", "-v", SET(Verbose), "Display more details about modified values"),
        Blank(),
        Switch("--simulate", "-s", SET(Simulate), "Simulate only (no write)"),
        Call("--serve", "", CL_Serve, "Serve the files to a page in a web browser"),
        Not_A_File(Call("--serve=", "", CL_Serve, "the same, on the specified port")),
        Not_A_File(Value("--serve-address=", SET(Serve_Address),
                         "the address to serve on (default 127.0.0.1)")),
        Blank(),
        Stars(),
        Blank(),
        Heading("Extract Technical Metadata to:"),
        Switch("--out-tech", "", SET(Out_Tech_cout), "Display technical data"),
        Value("--out-tech=", SET(Out_Tech_File), "specified file in CSV format"),
        Switch("--out-tech-json", "", SET(Out_Tech_JSON_cout),
               "Display technical data in JSON format"),
        Value("--out-tech-json=", SET(Out_Tech_JSON_File), "specified file in JSON format"),
        Blank(),
        Stars(),
        Blank(),
        Heading("Fill files with:"),
        Call("--in-core=", "", CL_In_Core_File, "data from the specified Core file"),
        Switch("--in-core-remove", "", SET(In_Core_Remove), "clear data (remove bext and INFO)"),
        Field("--Description=", "specified bext description"),
        Field("--Originator=", "specified bext originator"),
        Field("--OriginatorReference=", "specified bext originator reference"),
        Field("--OriginationDate=", "specified bext origination date"),
        Field("--OriginationTime=", "specified bext origination time"),
        Field("--Timereference=", "specified bext time reference"),
        Field("--UMID=", "specified bext umid"),
        Field("--LoudnessValue=", "specified bext loundness value"),
        Field("--LoudnessRange=", "specified bext loundness range"),
        Field("--MaxTruePeakLevel=", "specified bext max true peak level"),
        Field("--MaxMomentaryLoudness=", "specified bext max mnomentary loundness"),
        Field("--MaxShortTermLoudness=", "specified bext maw short term loundness"),
        Field("--History=", "specified bext history"),
        Field("--IARL=", "specified INFO IARL"),
        Field("--ISFT=", "specified INFO ISFT"),
        Field("--xxxx=", "specified INFO xxxx..."),
        Blank(),
        Heading("Extract Core Document to:"),
        Switch("--out-core", "", SET(Out_Core_cout), "current display (std::cout) in CSV format"),
        Value("--out-core=", SET(Out_Core_File), "specified file in CSV format"),
        Switch("--out-core-xml", "", SET(Out_Core_XML),
               "filename.core.xml (1 ouput per file) in XML format"),
        Switch("--out-core-json", "", SET(Out_Core_JSON_cout),
               "current display (std::cout) in JSON format"),
        Value("--out-core-json=", SET(Out_Core_JSON_File), "specified file in JSON format"),
        Switch("--trace", "", SET(Out_Trace_cout), ""), // not in the help
        Blank(),
        Stars(),
        Blank(),
        Side_Files(Core::XML_XMP),
        Blank(),
        Stars(),
        Blank(),
        Side_Files(Core::XML_aXML),
        Blank(),
        Stars(),
        Blank(),
        Side_Files(Core::XML_iXML),
        Blank(),
        Stars(),
        Blank(),
        Switch("--MD5-Generate", "", SET(Options.MD5_Generate),
               "Generate MD5 for video and audio data"),
        Call("--MD5-Verify", "", CL_MD5_Verify, "Verify MD5 for video and audio data"),
        Call("--MD5-Embed", "", CL_MD5_Embed, "Embed MD5 for video and audio data"),
        Call("--MD5-Embed-Overwrite", "", CL_MD5_Embed_Overwrite,
             "Embed MD5 for video and audio data - Allow overwriting"),
        Blank(),
    });
    return Table;
}

#undef SET

// Finds the longest option name that the argument starts with, so the order of the rows does not
// decide between names that begin alike. "--out-tech-json=a.json" starts with "--out-tech" (10
// characters), "--out-tech-json" (15) and "--out-tech-json=" (16); the last one wins and Matched
// becomes 16. The rest of the argument is not examined: "--verbosexyz" finds "--verbose" with
// Matched 9, and the caller can tell from that number that something follows.
const Option* Option_Find(const Text& Argument, size_t* Matched) {
    const Option* Found = nullptr;
    size_t Found_Size = 0;
    for (const Option& Row : Options_Get()) {
        if (Row.Kind == Option::Line || Row.Kind == Option::Field)
            continue;
        for (const Text* Name : {&Row.Name, &Row.Short}) {
            // An empty name would be a prefix of every argument. Names no longer than the best
            // match so far cannot improve on it, so the earlier row wins a tie.
            if (Name->empty() || Name->size() <= Found_Size)
                continue;
            // A copy, so that the table keeps the spelling shown in the help. Only the name is
            // lowered here; the argument must already have its option part in lower case.
            Text Lower = *Name;
            if (Argument.rfind(Lower.MakeLowerCase(), 0) == 0) {
                Found = &Row;
                Found_Size = Name->size();
            }
        }
    }
    // Callers that do not need the length may pass null; without a match it is set to 0.
    if (Matched)
        *Matched = Found_Size;
    return Found;
}

Text Option_Help_Line(const Option& Row) {
    if (Row.Kind == Option::Line)
        return Row.Help + "\n";
    // "--Help, -h" has 10 characters and is filled up with 14 blanks, while a name of 24
    // characters grows to 25.
    Text Names = Row.Name;
    if (!Row.Short.empty())
        Names += ", " + Row.Short;
    // The descriptions start in the 25th column; a longer name keeps one blank before its own.
    Names.resize(std::max<size_t>(Names.size() + 1, 24), ' ');
    return Names + Row.Help + "\n";
}
