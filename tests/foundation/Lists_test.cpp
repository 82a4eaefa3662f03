#include <gtest/gtest.h>

#include "foundation/Lists.h"

namespace {
TextList Items(std::initializer_list<const char*> items, const char* separator = ";") {
    TextList list;
    list.separator = separator;
    for (const char* i : items)
        list.push_back(i);
    return list;
}
} // namespace

TEST(TextList, JoinQuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(Items({"a", "b c", "d,e", "say \"hi\""}, ",").Read(),
              "a,b c,\"d,e\",\"say \"\"hi\"\"\"");
    EXPECT_EQ(Items({"a", ""}, ",").Read(), "a,");
    EXPECT_EQ(Items({"a", "b"}, " / ").Read(), "a / b");
    EXPECT_EQ(Items({"x / y", "x/y"}, " / ").Read(), "\"x / y\" / x/y");
    EXPECT_EQ(Items({"line\r\nbreak", "lf\n"}).Read(), "\"line\r\nbreak\";\"lf\n\"");
    EXPECT_EQ(Items({}).Read(), "");
}

TEST(TextList, ParseOneLine) {
    const struct {
        const char* text;
        std::vector<std::string> items;
    } cases[] = {
        {"", {}},
        {"a;", {"a"}},
        {";", {""}},
        {"a;;", {"a", ""}},
        {";a", {"", "a"}},
        {"\"a;b\";c", {"a;b", "c"}},
        {"\"a\"\"b\";c", {"a\"b", "c"}},
        {"a\"\"b;c", {"a\"b", "c"}},
        {"\"a\"xy;b", {"a", "y", "b"}}, // the byte after the closing quote is passed over
        {"\"unclosed;x", {"unclosed;x"}},
        {"\"a\r\nb\";c", {"a\r\nb", "c"}},
    };
    for (const auto& c : cases) {
        TextList list;
        list.Write(c.text);
        EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.items) << c.text;
    }
}

TEST(TextList, AssignmentKeepsTheTargetSeparator) {
    TextList target;
    target = Items({"a", "b"}, ",");
    EXPECT_EQ(target.Read(), "a;b");
    TextList copy(Items({"a", "b"}, ","));
    EXPECT_EQ(copy.Read(), "a,b");
    copy(3) = "d";
    EXPECT_EQ(copy.Read(), "a,b,,d");
}

TEST(TextTable, ParseCsv) {
    const struct {
        const char* text;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {"name,size\r\nclip,12\r\n", {{"name", "size"}, {"clip", "12"}}},
        {"name,size\rclip,12\r", {{"name", "size"}, {"clip", "12"}}},
        {"a\nb\r\nc", {{"a"}, {"b\r"}, {"c"}}}, // the first line end decides
        {"a,\"b\nc\",d", {{"a", "b\nc", "d"}}},
        // A quote at the start of a cell opens it: two quotes alone are an empty cell, as
        // spreadsheets write it, and values made of or starting with quotes read as they were
        // joined (see JoinCsv); elsewhere two quotes stay one quote.
        {"a,\"\",c", {{"a", "", "c"}}},
        {"\"\",a\r\n\"b\",\"\"\r\n\"\"", {{"", "a"}, {"b"}}},
        {"a,\"\"\"\",\"\"\"\"\"\",\"\"\"b\"\"\",x\"\"", {{"a", "\"", "\"\"", "\"b\"", "x\""}}},
        {"\"\"x,\"\"\"", {{"x", "\""}}}, // not written so: the quote opens and closes
        {"a,b\"c,d\"e", {{"a", "bc,de"}}},
        {"a,b,\n", {{"a", "b"}}}, // no trailing empty cell
        {"a\n\nb\n\n\n", {{"a"}, {}, {"b"}}},
        {"\"x\ny", {{"x\ny"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        TextTable table;
        table.Separator_Set(1, ",");
        table.Write(c.text);
        std::vector<std::vector<std::string>> rows;
        for (const TextList& row : table) {
            rows.emplace_back(row.begin(), row.end());
            EXPECT_EQ(row.separator, ",");
        }
        EXPECT_EQ(rows, c.rows) << c.text;
    }
}

TEST(TextTable, JoinCsv) {
    TextTable table;
    table.Separator_Set(1, ",");
    table.push_back(Items({"name", "size"}));
    table.push_back(Text("clip,\"1,5\""));
    ASSERT_EQ(table[1].size(), 2u); // parsed with the table's separator ","
    EXPECT_EQ(table[1][1], "1,5");
    EXPECT_EQ(table.Read(), "name,size\nclip,\"1,5\"");

    // Round trip through the reader keeps line breaks, quotes and separators.
    TextTable back;
    back.Separator_Set(1, ",");
    table.push_back(Items({"a\r\nb", "say \"x\"", ""}));
    back.Write(table.Read());
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2][0], "a\r\nb");
    EXPECT_EQ(back[2][1], "say \"x\"");
    EXPECT_EQ(back[2].size(), 2u); // the empty last cell is not created

    // Values made of quotes or starting with one, and an empty cell between them.
    const std::vector<std::string> quotes = {"\"", "", "\"\"", "\"x\",", "\"\"\"\"\"", "\"a\nb"};
    TextList row;
    for (const std::string& q : quotes)
        row.push_back(q);
    TextTable more;
    more.Separator_Set(1, ",");
    more.push_back(row);
    back.Write(more.Read());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(back[0].begin(), back[0].end()), quotes) << more.Read();
}

TEST(InfoMap, FirstLineOfAKeyWins) {
    InfoMap map;
    map.Write("1;PCM;x\nnoseparator\nFF;y\n42;first\n42;second\r\n");
    EXPECT_EQ(map.Get("1", 1), "PCM");
    EXPECT_EQ(map.Get("1", 0), "1");
    EXPECT_EQ(map.Get("1", 5), "");
    EXPECT_EQ(map.Get("3", 1), "");
    EXPECT_EQ(map.Get("FF", 1), "y");
    EXPECT_EQ(map.Get("42", 1), "first");
    EXPECT_EQ(map.count("42"), 2u);
    EXPECT_EQ(map.count("noseparator"), 0u);
}
