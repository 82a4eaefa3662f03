#include <gtest/gtest.h>

#include "TestSupport.h"
#include "cli/CommandLine_Parser.h"

namespace {
const std::string VersionText = "Oldhaven\nReelmark 1.0.1.20261017\n";
const std::string UsageText = "Usage: \"reelmark [-Options...] FileName1 [Filename2...]\"\n"
                              "\"reelmark --Help\" for displaying more information\n";
} // namespace

TEST(CommandLine, HelpVersionAndUsageTexts) {
    const std::string help = ReadFile(std::string(REELMARK_TEST_DATA) + "/cli/help.txt");
    ASSERT_EQ(help.substr(0, VersionText.size()), VersionText);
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
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.out, c.out) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.status, 0) << name;
    }
}

TEST(CommandLine, UnknownOptionsStopWithStatus2) {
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
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, "") << c.args.back();
        EXPECT_EQ(r.status, 2) << c.args.back();
    }
}

TEST(CommandLine, ArgumentNamesAreLowerCasedUpToTheEqualSign) {
    EXPECT_EQ(Argument_LowerCase("--In-Core=/Path/Doc.CSV"), "--in-core=/Path/Doc.CSV");
    EXPECT_EQ(Argument_LowerCase("--IARL=Some Text=A"), "--iarl=Some Text=A");
    EXPECT_EQ(Argument_LowerCase("Clip.AVI"), "clip.avi");
    EXPECT_EQ(Argument_LowerCase("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
}

TEST(CommandLine, OptionsSetTheirSwitches) {
    const struct {
        const char* argument;
        bool Core::*field;
    } cases[] = {
        {"--reject-avi2avix", &Core::Avi2Avix_Reject},
        {"--reject-overwrite", &Core::Overwrite_Reject},
        {"--accept-nopadding", &Core::NoPadding_Accept},
        {"--continue-errors", &Core::Errors_Continue},
        {"--append", &Core::Append},
        {"-a", &Core::Append},
        {"--verbose", &Core::Verbose},
        {"-v", &Core::Verbose},
        {"--simulate", &Core::Simulate},
        {"-s", &Core::Simulate},
        {"--out-tech", &Core::Out_Tech_cout},
        {"--out-technical", &Core::Out_Tech_cout},
        {"--in-core-remove", &Core::In_Core_Remove},
        {"--out-core-xml", &Core::Out_Core_XML},
        {"--out-core", &Core::Out_Core_cout},
        {"--trace", &Core::Out_Trace_cout},
        {"--in-xmp-remove", &Core::In__PMX_Remove},
        {"--in-xmp-xml", &Core::In__PMX_XML},
        {"--out-xmp-xml", &Core::Out__PMX_XML},
        {"--in-axml-remove", &Core::In_aXML_Remove},
        {"--in-axml-xml", &Core::In_aXML_XML},
        {"--out-axml-xml", &Core::Out_aXML_XML},
        {"--in-ixml-remove", &Core::In_iXML_Remove},
        {"--in-ixml-xml", &Core::In_iXML_XML},
        {"--out-ixml-xml", &Core::Out_iXML_XML},
        {"--md5-generate", &Core::MD5_Generate},
    };
    for (const auto& c : cases) {
        Core C;
        EXPECT_EQ(Parse(C, c.argument), Parse_Option) << c.argument;
        EXPECT_TRUE(C.*c.field) << c.argument;
        // No other switch moved, and no field value was stored.
        for (const auto& other : cases)
            if (other.field != c.field) {
                EXPECT_FALSE(C.*other.field) << c.argument << " also set " << other.argument;
            }
        EXPECT_TRUE(C.Defaults.In_Core.empty()) << c.argument;
    }

    Core C;
    Parse(C, "--md5-verify");
    EXPECT_TRUE(C.MD5_Generate && C.MD5_Verify && !C.MD5_Embed);
    Core E;
    Parse(E, "--md5-embed");
    EXPECT_TRUE(E.MD5_Generate && E.MD5_Embed && !E.MD5_Embed_Overwrite && !E.MD5_Verify);
    Core O;
    Parse(O, "--md5-embed-overwrite");
    EXPECT_TRUE(O.MD5_Generate && O.MD5_Embed && O.MD5_Embed_Overwrite);
}

TEST(CommandLine, FileNameOptionsAndFileNames) {
    Core C;
    EXPECT_EQ(Parse(C, "--out-tech=/Out/Tech.csv"), Parse_Option);
    EXPECT_EQ(C.Out_Tech_File, "/Out/Tech.csv");
    EXPECT_FALSE(C.Out_Tech_cout);
    Parse(C, "--out-tech=");
    EXPECT_EQ(C.Out_Tech_File, "");
    Parse(C, "--out-core=a.csv");
    Parse(C, "--out-core=b.csv"); // the last one wins
    EXPECT_EQ(C.Out_Core_File, "b.csv");
    EXPECT_FALSE(C.Out_Core_cout);
    Parse(C, "--in-xmp=x.xml");
    Parse(C, "--in-axml=a.xml");
    Parse(C, "--in-ixml=i.xml");
    EXPECT_EQ(C.In__PMX_File, "x.xml");
    EXPECT_EQ(C.In_aXML_File, "a.xml");
    EXPECT_EQ(C.In_iXML_File, "i.xml");

    In_Core_Files.clear();
    Parse(C, "--in-core=/Path/Doc.CSV");
    Parse(C, "--in-core=/Path/Doc.CSV");
    ASSERT_EQ(In_Core_Files.size(), 2u); // repeated, not de-duplicated
    EXPECT_EQ(In_Core_Files[0], "/Path/Doc.CSV");
    In_Core_Files.clear();

    EXPECT_EQ(Parse(C, "clip.avi"), Parse_FileName);
    EXPECT_EQ(Parse(C, ""), Parse_FileName);
}

TEST(CommandLine, FieldOptions) {
    Core C;
    EXPECT_EQ(Parse(C, Argument_LowerCase("--IARL=Some Text")), Parse_Option);
    EXPECT_EQ(C.Defaults.In_Core["iarl"], "Some Text");
    Parse(C, "--iarl=Other");
    EXPECT_EQ(C.Defaults.In_Core["iarl"], "Other");
    Parse(C, "--iarl=NOCHANGE");
    EXPECT_EQ(C.Defaults.In_Core["iarl"], "Other");
    Parse(C, "--description=a=b");
    EXPECT_EQ(C.Defaults.In_Core["description"], "a=b");
    Parse(C, "--tc_a=");
    EXPECT_EQ(C.Defaults.In_Core.count("tc_a"), 1u);
    EXPECT_EQ(C.Defaults.In_Core["tc_a"], "");
    Parse(C, "-Xicmt=single dash"); // the first two characters are dropped whatever they are
    EXPECT_EQ(C.Defaults.In_Core["icmt"], "single dash");
    for (const char* name :
         {"originator", "originatorreference", "originationdate", "originationtime",
          "timereference", "umid", "history", "xmp", "axml", "ixml"})
        EXPECT_EQ(Parse(C, Text("--") + name + "=v"), Parse_Option) << name;
    EXPECT_EQ(C.Defaults.In_Core.size(), 14u);
}
