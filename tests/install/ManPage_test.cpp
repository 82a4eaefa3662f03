#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "TestSupport.h"
#include "riff/Riff_Fields.h"

namespace {
const std::string Page = std::string(REELMARK_SOURCE_DIR) + "/doc/reelmark.1";

// The page as a reader sees it: plain text, long lines, no hyphenation, so that every name
// stands whole on one line.
std::string Rendered() {
    const RunResult r =
        RunProgram({"groff", "-man", "-Tascii", "-P-cbou", "-rLL=400n", "-rHY=0", Page});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The options of the help text: the first 24 columns of its lines hold them, "--Help, -h".
std::set<std::string> HelpOptions() {
    const std::string help = ReadFile(std::string(REELMARK_TEST_DATA) + "/cli/help.txt");
    std::set<std::string> options;
    static const std::regex option(R"((?:^|[ ,])(--?[A-Za-z0-9_-]+=?))");
    size_t begin = 0;
    while (begin < help.size()) {
        size_t end = help.find('\n', begin);
        if (end == std::string::npos)
            end = help.size();
        const std::string column = help.substr(begin, std::min<size_t>(end - begin, 24));
        for (std::sregex_iterator m(column.begin(), column.end(), option), last; m != last; ++m)
            options.insert((*m)[1]);
        begin = end + 1;
    }
    return options;
}

// Name stands on its own in Text: not as the start of a longer option ("--out-core" inside
// "--out-core-xml" does not count). A name ending in "=" is followed by its value.
bool Mentions(const std::string& text, const std::string& name) {
    static const std::string word =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    for (size_t pos = text.find(name); pos != std::string::npos; pos = text.find(name, pos + 1)) {
        const bool startsWord = pos == 0 || word.find(text[pos - 1]) == std::string::npos;
        const size_t after = pos + name.size();
        const bool endsWord = name.back() == '=' || after == text.size() ||
                              word.find(text[after]) == std::string::npos;
        if (startsWord && endsWord)
            return true;
    }
    return false;
}
// Text as a line of its own. Built by appending: GCC 12 warns falsely (-Wrestrict) on
// "\n" + std::string(...) once inlined at -O3.
std::string Line(const std::string& text) {
    std::string line = "\n";
    line.append(text).append("\n");
    return line;
}
} // namespace

TEST(ManPage, GroffReportsNoWarning) {
    for (const std::string& page :
         {Page, std::string(REELMARK_SOURCE_DIR) + "/doc/reelmark-parallel.1"}) {
        const RunResult r = RunProgram({"groff", "-man", "-ww", "-z", page});
        EXPECT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.err, "") << page;
        EXPECT_EQ(r.out, "") << page;
    }
}

TEST(ManPage, DocumentsEveryOptionOfTheHelpAndEveryField) {
    const std::string page = Rendered();
    const std::set<std::string> options = HelpOptions();
    // The help text's own lines: guards the reading of help.txt above.
    for (const char* sure : {"--Help", "-h", "--out-core",
                             "--out-core=", "--xxxx=", "--MD5-Embed-Overwrite", "--LoudnessValue="})
        EXPECT_EQ(options.count(sure), 1u) << sure;
    EXPECT_EQ(options.size(), 52u);
    for (const std::string& option : options)
        EXPECT_TRUE(Mentions(page, option)) << option;
    EXPECT_TRUE(Mentions(page, "--trace")); // works, though the help does not list it

    for (Riff_Field::group_t group : {Riff_Field::INFO, Riff_Field::Tdat})
        for (const Riff_Field& field : Riff_Field::Group_Get(group))
            EXPECT_TRUE(Mentions(page, field.Name)) << field.Name;

    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                "FILES", "EXAMPLES", "SEE ALSO"})
        EXPECT_NE(page.find(Line(section)), std::string::npos) << section;
}
