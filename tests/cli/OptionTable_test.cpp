// The option table against what is derived from it and what is written about it: the help text
// keeps its published lines, and the manual page and the bash completion document exactly the
// options of the table.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "TestSupport.h"
#include "cli/CommandLine_Options.h"
#include "cli/CommandLine_Parser.h"
#include "cli/Help.h"
#include "riff/Riff_Fields.h"

namespace {
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The names of the table's options as the help spells them; with Fields, the field options too.
std::set<std::string> Table_Names(bool fields) {
    std::set<std::string> names;
    for (const Option& row : Options_Get()) {
        if (row.Kind == Option::Line || (row.Kind == Option::Field && !fields))
            continue;
        names.insert(row.Name);
        if (!row.Short.empty())
            names.insert(row.Short);
    }
    return names;
}

// The option names in a text: "-h", "--out-core=", "--in-XMP-remove".
std::set<std::string> Option_Names(const std::string& text) {
    static const std::regex option(R"((?:^|[^A-Za-z0-9_-])(--?[A-Za-z][A-Za-z0-9_-]*=?))");
    std::set<std::string> names;
    for (std::sregex_iterator m(text.begin(), text.end(), option), end; m != end; ++m)
        names.insert((*m)[1]);
    return names;
}

// The words of a bash array or case pattern that starts after Opening and ends at Closing.
std::vector<std::string> Words(const std::string& script, const std::string& opening,
                               char closing) {
    const size_t begin = script.find(opening);
    EXPECT_NE(begin, std::string::npos) << opening;
    if (begin == std::string::npos)
        return {};
    const size_t from = begin + opening.size();
    std::string body = script.substr(from, script.find(closing, from) - from);
    for (char& c : body)
        if (c == '|' || c == '\\' || c == '\n')
            c = ' ';
    std::vector<std::string> words;
    std::istringstream in(body);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}
} // namespace

TEST(OptionTable, PublishedHelpLinesStayInTheirOrder) {
    // help.txt is the help as first published. Every one of its lines is still there, in its
    // place among the others; a line in between is the help line of an option of the table.
    const std::vector<std::string> published =
        Lines(ReadFile(std::string(REELMARK_TEST_DATA) + "/cli/help.txt"));
    std::set<std::string> option_lines;
    for (const Option& row : Options_Get())
        if (row.Kind != Option::Line && !row.Help.empty())
            option_lines.insert(Lines(Option_Help_Line(row))[0]);
    const std::vector<std::string> help = Lines(NameVersion_Text() + "\n" + Help());
    size_t next = 0;
    for (const std::string& line : help) {
        if (next < published.size() && line == published[next])
            next++;
        else
            EXPECT_EQ(option_lines.count(line), 1u) << "not an option's line: " << line;
    }
    EXPECT_EQ(next, published.size()) << "missing or moved: " << published[next];
}

TEST(OptionTable, EachArgumentFindsTheLongestNameItBeginsWith) {
    const struct {
        const char* argument;
        const char* name; // "" for none
    } cases[] = {
        {"--out-core", "--out-core"},
        {"--out-core=x", "--out-core="},
        {"--out-core-xml", "--out-core-xml"},
        {"--out-core-json=x.json", "--out-core-json="},
        {"--out-core-jsonx", "--out-core-json"},
        {"--out-technical", "--out-tech"},
        {"--md5-embed-overwrite", "--MD5-Embed-Overwrite"},
        {"--md5-embedded", "--MD5-Embed"},
        {"--in-ixml=f", "--in-iXML="},
        {"-hx", "--Help"},
        {"-v", "--verbose"},
        {"--iarl=x", ""}, // a field: CL_Field takes it
        {"-", ""},
        {"clip.avi", ""},
    };
    for (const auto& c : cases) {
        size_t matched = 0;
        const Option* row = Option_Find(c.argument, &matched);
        EXPECT_EQ(row ? std::string(row->Name) : std::string(), c.name) << c.argument;
        // The value starts after the name that matched, a second name ("-h") included.
        const std::string argument = c.argument;
        const size_t expected = !row                           ? 0
                                : argument.rfind("-h", 0) == 0 ? 2
                                : argument.rfind("-v", 0) == 0 ? 2
                                                               : row->Name.size();
        EXPECT_EQ(matched, expected) << c.argument;
    }
    // No two rows share a name, whatever the case: one of them could never be found.
    std::set<std::string> seen;
    for (const std::string& name : Table_Names(true))
        EXPECT_TRUE(seen.insert(Lower(name)).second) << name;
}

TEST(OptionTable, ManualPageDocumentsExactlyTheTable) {
    const std::string source = ReadFile(std::string(REELMARK_SOURCE_DIR) + "/doc/reelmark.1");
    const RunResult rendered =
        RunProgram({"groff", "-man", "-Tascii", "-P-cbou", "-rLL=400n", "-rHY=0",
                    std::string(REELMARK_SOURCE_DIR) + "/doc/reelmark.1"});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    // The names the page gives each option its own entry under, in its OPTIONS section.
    std::string tags;
    const std::vector<std::string> lines = Lines(source);
    bool inOptions = false;
    for (size_t pos = 0; pos < lines.size(); pos++) {
        if (lines[pos].rfind(".SH", 0) == 0)
            inOptions = lines[pos] == ".SH OPTIONS";
        if (inOptions && (lines[pos] == ".TP" || lines[pos] == ".TQ") && pos + 1 < lines.size())
            tags += std::regex_replace(lines[pos + 1], std::regex(R"(\\-)"), "-") + "\n";
    }
    const std::set<std::string> documented = Option_Names(tags);
    const std::set<std::string> table = Table_Names(true);
    EXPECT_EQ(documented, table);
    // Each stands whole in the page as a reader sees it.
    for (const std::string& name : table)
        EXPECT_TRUE(std::regex_search(
            rendered.out, std::regex("(^|[^A-Za-z0-9_-])" + name +
                                     (name.back() == '=' ? "" : "($|[^A-Za-z0-9_=-])"))))
            << name;
}

TEST(OptionTable, CompletionOffersExactlyTheTable) {
    const std::string script =
        ReadFile(std::string(REELMARK_SOURCE_DIR) + "/completions/reelmark.bash");
    std::set<std::string> table, files;
    for (const std::string& name : Table_Names(false))
        table.insert(Lower(name));
    for (const Option& row : Options_Get())
        if (row.Kind != Option::Line && row.Kind != Option::Field && row.Name.back() == '=' &&
            row.Value_IsFile)
            files.insert(Lower(row.Name.substr(0, row.Name.size() - 1)));
    const std::vector<std::string> options = Words(script, "local options=(", ')');
    EXPECT_EQ(std::set<std::string>(options.begin(), options.end()), table);
    // After "=", the options that name a file complete file names.
    const std::vector<std::string> named = Words(script, "case ${name,,} in", ')');
    EXPECT_EQ(std::set<std::string>(named.begin(), named.end()), files);
    // Then the field options, after "--": the INFO and Tdat fields.
    std::set<std::string> fields;
    for (Riff_Field::group_t group : {Riff_Field::INFO, Riff_Field::Tdat})
        for (const Riff_Field& field : Riff_Field::Group_Get(group))
            fields.insert(field.Name);
    const std::vector<std::string> offered = Words(script, "local fields=(", ')');
    EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), fields);
}
