/*
 * Pins down the command line at two levels. The first two tests run the built binary and compare
 * its exact output, error stream and exit status; the others call Argument_LowerCase and Parse
 * inside the test process and look at what changed in a Core. Lower-casing is a step of its own
 * ahead of Parse, so the tests of Parse pass names already in lower case or call that step first.
 * In_Core_Files lies outside Core and keeps its content from one Core to the next.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "cli/CommandLine_Parser.h"

namespace {
// Expected both as the whole answer to --version and as the first lines of the help text, so a new
// version number has to be changed here and in the help data file.
const std::string VersionText = "Oldhaven\nReelmark 1.0.1.20261017\n";
const std::string UsageText = "Usage: \"reelmark [-Options...] FileName1 [Filename2...]\"\n"
                              "\"reelmark --Help\" for displaying more information\n";
} // namespace

TEST(CommandLine, HelpVersionAndUsageTexts) {
    const std::string help = ReadFile(std::string(REELMARK_TEST_DATA) + "/cli/help_all.txt");
    // ReadFile gives an empty string for a missing file, so this stops the test before the table
    // uses a help text that is absent or has another version.
    ASSERT_EQ(help.substr(0, VersionText.size()), VersionText);
    // The rows show that case does not matter, that "--helpme" and "-hx" count as help, and that
    // arguments after help or version are not complained about. Options without any file name give
    // the usage text, still with status 0.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, help},
        {{"--HELP"}, help},
        {{"-h"}, help},
        {{"-H"}, help},
        {{"--helpme"}, help},
        {{"-hx", "--xyz"}, help},
        {{"--version"}, VersionText},
        {{"--Version", "a.avi"}, VersionText},
        {{}, UsageText},
        {{"--verbose", "--out-tech"}, UsageText},
    };
    for (const auto& c : cases) {
        const RunResult r = RunReelmark(c.args);
        // The row without arguments has no args[0] to name it by.
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.out, c.out) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.status, 0) << name;
    }
}

TEST(CommandLine, UnknownOptionsStopWithStatus2) {
    // The message goes to standard output and shows the argument after lower-casing, so
    // "--Abc=Keep Case" comes back as "--abc=Keep Case". Valid options or a file name ahead of the
    // unknown one add nothing to the output.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--xyz"}, "--xyz is unknown\n"},
        {{"--IARL=x", "a.avi", "-x"}, "-x is unknown\n"},
        {{"-"}, "- is unknown\n"},
        {{"--"}, "-- is unknown\n"},
        {{"--verbose", "--LoudnessValue=5"}, "--loudnessvalue=5 is unknown\n"},
        {{"--Abc=Keep Case"}, "--abc=Keep Case is unknown\n"},
        {{"-x", "--help"}, "-x is unknown\n"}, // nothing after it is looked at
    };
    for (const auto& c : cases) {
        const RunResult r = RunReelmark(c.args);
        // The label is the last argument of the row, which in the final row is "--help" and not
        // the one reported.
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, "") << c.args.back();
        EXPECT_EQ(r.status, 2) << c.args.back();
    }
}

TEST(CommandLine, ArgumentNamesAreLowerCasedUpToTheEqualSign) {
    EXPECT_EQ(Argument_LowerCase("--In-Core=/Path/Doc.CSV"), "--in-core=/Path/Doc.CSV");
    // The first equal sign ends the name: the second one and the capital A after it belong to the
    // value.
    EXPECT_EQ(Argument_LowerCase("--IARL=Some Text=A"), "--iarl=Some Text=A");
    // With no equal sign the whole argument is changed, file names included, so the result cannot
    // stand in for the name on a case-sensitive file system.
    EXPECT_EQ(Argument_LowerCase("Clip.AVI"), "clip.avi");
    // Only ASCII letters change: the bytes C3 89, a capital E with acute in UTF-8, stay as they
    // are while the T between them becomes t.
    EXPECT_EQ(Argument_LowerCase("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
}

TEST(CommandLine, OptionsSetTheirSwitches) {
// The switch an option sets, inside Core or inside its options record.
#define SWITCH(MEMBER) [](Core& c) -> bool& { return c.MEMBER; }
    // Each row holds a plain function that returns a reference to the member, so one row can be
    // applied to any Core and the addresses of two rows' members can be compared.
    const struct {
        const char* argument;
        bool& (*field)(Core&);
    } cases[] = {
        {"--reject-avi2avix", SWITCH(Options.Avi2Avix_Reject)},
        {"--reject-overwrite", SWITCH(Options.Overwrite_Reject)},
        {"--accept-nopadding", SWITCH(Options.NoPadding_Accept)},
        {"--continue-errors", SWITCH(Errors_Continue)},
        {"--append", SWITCH(Options.Append)},
        {"-a", SWITCH(Options.Append)},
        {"--verbose", SWITCH(Verbose)},
        {"-v", SWITCH(Verbose)},
        {"--simulate", SWITCH(Simulate)},
        {"-s", SWITCH(Simulate)},
        {"--out-tech", SWITCH(Out_Tech_cout)},
        {"--out-technical", SWITCH(Out_Tech_cout)},
        {"--in-core-remove", SWITCH(In_Core_Remove)},
        {"--out-core-xml", SWITCH(Out_Core_XML)},
        {"--out-tech-json", SWITCH(Out_Tech_JSON_cout)},
        {"--out-core-json", SWITCH(Out_Core_JSON_cout)},
        {"--out-core", SWITCH(Out_Core_cout)},
        {"--trace", SWITCH(Out_Trace_cout)},
        {"--in-xmp-remove", SWITCH(XML[Core::XML_XMP].In_Remove)},
        {"--in-xmp-xml", SWITCH(XML[Core::XML_XMP].In_XML)},
        {"--out-xmp-xml", SWITCH(XML[Core::XML_XMP].Out_XML)},
        {"--in-axml-remove", SWITCH(XML[Core::XML_aXML].In_Remove)},
        {"--in-axml-xml", SWITCH(XML[Core::XML_aXML].In_XML)},
        {"--out-axml-xml", SWITCH(XML[Core::XML_aXML].Out_XML)},
        {"--in-ixml-remove", SWITCH(XML[Core::XML_iXML].In_Remove)},
        {"--in-ixml-xml", SWITCH(XML[Core::XML_iXML].In_XML)},
        {"--out-ixml-xml", SWITCH(XML[Core::XML_iXML].Out_XML)},
        {"--md5-generate", SWITCH(Options.MD5_Generate)},
    };
#undef SWITCH
    // Each row gets a new Core, as switches stay on once set and would hide what a later option
    // does.
    for (const auto& c : cases) {
        Core C;
        EXPECT_EQ(Parse(C, c.argument), Parse_Option) << c.argument;
        EXPECT_TRUE(c.field(C)) << c.argument;
        // No other switch moved, and no field value was stored.
        for (const auto& other : cases)
            if (&other.field(C) != &c.field(C)) {
                // Comparing addresses instead of rows lets two spellings share a switch: for
                // "--append", the row of "-a" is skipped because it names the same member.
                EXPECT_FALSE(other.field(C)) << c.argument << " also set " << other.argument;
            }
        EXPECT_TRUE(C.Defaults.In_Core.empty()) << c.argument;
    }

    // These options set several switches at once and would fail the check above: --md5-verify also
    // turns on MD5_Generate, which has a row of its own.
    Core C;
    Parse(C, "--md5-verify");
    EXPECT_TRUE(C.Options.MD5_Generate && C.Options.MD5_Verify && !C.Options.MD5_Embed);
    Core E;
    Parse(E, "--md5-embed");
    EXPECT_TRUE(E.Options.MD5_Generate && E.Options.MD5_Embed && !E.Options.MD5_Embed_Overwrite &&
                !E.Options.MD5_Verify);
    Core O;
    Parse(O, "--md5-embed-overwrite");
    EXPECT_TRUE(O.Options.MD5_Generate && O.Options.MD5_Embed && O.Options.MD5_Embed_Overwrite);
}

TEST(CommandLine, FileNameOptionsAndFileNames) {
    Core C;
    EXPECT_EQ(Parse(C, "--out-tech=/Out/Tech.csv"), Parse_Option);
    EXPECT_EQ(C.Out_Tech_File, "/Out/Tech.csv");
    EXPECT_FALSE(C.Out_Tech_cout);
    // Nothing after the equal sign is accepted and clears the name given before.
    Parse(C, "--out-tech=");
    EXPECT_EQ(C.Out_Tech_File, "");
    Parse(C, "--out-core=a.csv");
    Parse(C, "--out-core=b.csv"); // the last one wins
    EXPECT_EQ(C.Out_Core_File, "b.csv");
    EXPECT_FALSE(C.Out_Core_cout);
    Parse(C, "--out-tech-json=t.json");
    Parse(C, "--out-core-json=c.json");
    EXPECT_EQ(C.Out_Tech_JSON_File, "t.json");
    EXPECT_EQ(C.Out_Core_JSON_File, "c.json");
    EXPECT_FALSE(C.Out_Tech_JSON_cout || C.Out_Core_JSON_cout);
    // The JSON options must not reach the members of the options whose names they begin with:
    // these still hold the empty name and "b.csv" from above.
    EXPECT_EQ(C.Out_Tech_File, "");
    EXPECT_EQ(C.Out_Core_File, "b.csv");
    Parse(C, "--in-xmp=x.xml");
    Parse(C, "--in-axml=a.xml");
    Parse(C, "--in-ixml=i.xml");
    EXPECT_EQ(C.XML[Core::XML_XMP].In_File, "x.xml");
    EXPECT_EQ(C.XML[Core::XML_aXML].In_File, "a.xml");
    EXPECT_EQ(C.XML[Core::XML_iXML].In_File, "i.xml");

    // Cleared first so that the count starts at zero, and again below so that later tests do not
    // find these names.
    In_Core_Files.clear();
    Parse(C, "--in-core=/Path/Doc.CSV");
    Parse(C, "--in-core=/Path/Doc.CSV");
    ASSERT_EQ(In_Core_Files.size(), 2u); // repeated, not de-duplicated
    EXPECT_EQ(In_Core_Files[0], "/Path/Doc.CSV");
    In_Core_Files.clear();

    // An argument without a leading dash is a file name, even an empty one, whereas a lone "-" is
    // reported as unknown.
    EXPECT_EQ(Parse(C, "clip.avi"), Parse_FileName);
    EXPECT_EQ(Parse(C, ""), Parse_FileName);
}

TEST(CommandLine, FieldOptions) {
    Core C;
    EXPECT_EQ(Parse(C, Argument_LowerCase("--IARL=Some Text")), Parse_Option);
    EXPECT_EQ(C.Defaults.In_Core["iarl"], "Some Text");
    Parse(C, "--iarl=Other");
    EXPECT_EQ(C.Defaults.In_Core["iarl"], "Other");
    // The value NOCHANGE is not stored as text; it leaves the field as it was, here "Other".
    Parse(C, "--iarl=NOCHANGE");
    EXPECT_EQ(C.Defaults.In_Core["iarl"], "Other");
    Parse(C, "--description=a=b");
    EXPECT_EQ(C.Defaults.In_Core["description"], "a=b");
    Parse(C, "--tc_a=");
    // An empty value is stored too. The count has to come before the next line, since reading with
    // [] would itself create a missing entry.
    EXPECT_EQ(C.Defaults.In_Core.count("tc_a"), 1u);
    EXPECT_EQ(C.Defaults.In_Core["tc_a"], "");
    Parse(C, "-Xicmt=single dash"); // the first two characters are dropped whatever they are
    EXPECT_EQ(C.Defaults.In_Core["icmt"], "single dash");
    for (const char* name :
         {"originator", "originatorreference", "originationdate", "originationtime",
          "timereference", "umid", "history", "xmp", "axml", "ixml"})
        EXPECT_EQ(Parse(C, Text("--") + name + "=v"), Parse_Option) << name;
    // Four fields from the single calls (iarl, description, tc_a, icmt) and the ten of the loop
    // make 14, so repeating iarl added no second entry and none of the names fell together.
    EXPECT_EQ(C.Defaults.In_Core.size(), 14u);
}
