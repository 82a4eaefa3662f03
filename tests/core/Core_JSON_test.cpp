// The JSON forms of the reports: any cell comes back unchanged, strict readers take any document
// the tool writes, hostile documents are refused, and an exported Core document imported again
// changes nothing.
#include <gtest/gtest.h>

#include <map>

#include "TestSupport.h"
#include "core/Core.h"
#include "core/CoreWorkspace.h"
#include "core/Core_JSON.h"
#include "core/Core_XML.h"
#include "riff/RiffFixture.h"

namespace {
std::string Hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes.substr(0, 64))
        out += Text().From_CC1(c) + " ";
    return out;
}

// A one-file document whose ICMT is Value.
std::string Document_Of(const std::string& value) {
    TextList row;
    row.Separator_Set(0, ",");
    row.push_back("a.avi");
    row.push_back(value);
    return Core_JSON_Array({Core_JSON_Object("FileName,ICMT", row.Read())});
}

// The ICMT values of a document, in file order; "(refused)" when it cannot be read.
std::vector<std::string> Values_Of(const std::string& document) {
    std::vector<Core_JSON_Row> rows;
    if (!Core_JSON_Read(document, rows))
        return {"(refused)"};
    std::vector<std::string> values;
    for (const Core_JSON_Row& row : rows)
        for (const auto& field : row.Fields)
            if (field.first == "ICMT")
                values.push_back(field.second);
    return values;
}

// Hostile cells: quotes, backslashes that look like escapes, separators, every kind of control
// byte, bytes that are not UTF-8, well-formed characters at the limits.
const struct {
    std::string value;
    std::string json; // the value as written
} Cells[] = {
    {"", R"("")"},
    {"plain, \"quoted\"", R"("plain, \"quoted\"")"},
    {"C:\\dir\\x41\\", R"("C:\\dir\\x41\\")"},
    {"tab\tCR LF\r\nNUL", R"("tab\tCR LF\r\nNUL")"},
    {std::string("\0\x01\x1B[2J\x1F\x7F", 8), R"("\u0000\u0001\u001b[2J\u001f\u007f")"},
    {"C1 \xC2\x80\xC2\x9B\xC2\x9F end \xC2\xA0", "\"C1 \\u0080\\u009b\\u009f end \xC2\xA0\""},
    {"\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
     "\"\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF\""},
    {"Caf\xE9", R"({"escaped": "Caf\\xE9"})"},
    {"\\x41\xFF\"", R"({"escaped": "\\\\x41\\xFF\""})"},
    {"\xED\xA0\x80 surrogate", R"({"escaped": "\\xED\\xA0\\x80 surrogate"})"},
    {"\xC0\xAF overlong", R"({"escaped": "\\xC0\\xAF overlong"})"},
    {"\xF4\x90\x80\x80 beyond", R"({"escaped": "\\xF4\\x90\\x80\\x80 beyond"})"},
    {"\xE2\x82 truncated\x01\t", R"({"escaped": "\\xE2\\x82 truncated\\x01\t"})"},
};

// Values of a given size: every byte value in turn, or well-formed UTF-8 holding what needs an
// escape.
std::string AllBytes(size_t size) {
    std::string value(size, '\0');
    for (size_t pos = 0; pos < size; pos++)
        value[pos] = static_cast<char>(pos * 7 + pos / 256);
    return value;
}
std::string Utf8(size_t size) {
    static const std::string pattern = "\xE2\x82\xAC\"\\\n\x01\xC2\x85 a\xF0\x9F\x98\x80";
    std::string value;
    value.reserve(size);
    while (value.size() + pattern.size() <= size)
        value += pattern;
    return value;
}
} // namespace

TEST(Core_JSON, CellsAreWrittenAsStringsOrEscapedAndComeBackUnchanged) {
    for (const auto& c : Cells) {
        SCOPED_TRACE(Hex(c.value));
        EXPECT_EQ(Core_JSON_IsUTF8(c.value), c.json[0] == '"');
        EXPECT_EQ(Core_JSON_Value(c.value), c.json);
        EXPECT_EQ(Values_Of(Document_Of(c.value)), std::vector<std::string>{c.value});
    }
    // Every byte value alone.
    for (int byte = 0; byte < 0x100; byte++) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(Values_Of(Document_Of(one)), std::vector<std::string>{one}) << byte;
    }
}

TEST(Core_JSON, ObjectsHoldEveryColumnInOrder) {
    // The CSV parse keeps no empty cell after the last separator: the column is still there.
    EXPECT_EQ(Core_JSON_Object("FileName,Vid Format,Errors", "a.avi,\"x,y\","),
              "  {\n"
              "    \"FileName\": \"a.avi\",\n"
              "    \"Vid Format\": \"x,y\",\n"
              "    \"Errors\": \"\"\n"
              "  }");
    EXPECT_EQ(Core_JSON_Array({}), "[]\n");
    EXPECT_EQ(Core_JSON_Array({"  {}", "  {}"}), "[\n  {},\n  {}\n]\n");
}

TEST(Core_JSON, StrictReadersTakeEveryDocument) {
    const bool python = RunProgram({"python3", "-c", "import json"}).status == 0;
    const bool jq = RunProgram({"jq", "--version"}).status == 0;
    if (!python && !jq)
        GTEST_SKIP() << "neither python3 nor jq is available: no other reader to check with";
    TempDir dir;
    std::vector<std::string> values;
    for (const auto& c : Cells)
        values.push_back(c.value);
    values.push_back(AllBytes(1 << 20)); // escaped: four to five times as long
    values.push_back(Utf8(16 << 20));
    std::vector<Text> objects;
    for (const std::string& value : values) {
        TextList row;
        row.Separator_Set(0, ",");
        row.push_back("a.avi");
        row.push_back(value);
        objects.push_back(Core_JSON_Object("FileName,ICMT", row.Read()));
    }
    WriteFile(dir / "doc.json", Core_JSON_Array(objects));
    // What each reader writes again (\u escapes for all but ASCII) must hold the same values.
    std::vector<std::vector<std::string>> commands;
    if (python)
        commands.push_back({"python3", "-m", "json.tool", "--compact", dir / "doc.json"});
    if (jq)
        commands.push_back({"jq", "-c", ".", dir / "doc.json"});
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        const RunResult r = RunProgram(command);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> read = Values_Of(r.out);
        ASSERT_EQ(read.size(), values.size());
        for (size_t pos = 0; pos < values.size(); pos++)
            EXPECT_TRUE(read[pos] == values[pos]) << pos << ": " << Hex(values[pos]);
    }
}

TEST(Core_JSON, DocumentsOfAnotherShapeAreRefused) {
    const struct {
        const char* label;
        std::string document;
        size_t rows; // when read
    } cases[] = {
        {"empty array", " \r\n[]", 0},
        {"one file", R"([{"FileName": "a.avi", "IARL": "x"}])", 1},
        {"name key in any case, after the fields", R"([{"IARL": "x", "filename": "a.avi"}])", 1},
        {"escaped name", R"([{"FileName": {"escaped": "caf\\xE9.avi"}}])", 1},
        {"not an array", R"({"FileName": "a.avi"})", 0},
        {"no file name", R"([{"IARL": "x"}])", 0},
        {"a number", R"([{"FileName": "a.avi", "IARL": 1}])", 0},
        {"null", R"([{"FileName": "a.avi", "IARL": null}])", 0},
        {"an array of strings", R"(["a.avi"])", 0},
        {"an array in a value", R"([{"FileName": "a.avi", "IARL": ["x"]}])", 0},
        {"escaped object with another member",
         R"([{"FileName": "a.avi", "IARL": {"escaped": "x", "more": "y"}}])", 0},
        {"escaped object twice",
         R"([{"FileName": "a.avi", "IARL": {"escaped": "x", "escaped": "y"}}])", 0},
        {"escaped object empty", R"([{"FileName": "a.avi", "IARL": {}}])", 0},
        {"escaped object deeper",
         R"([{"FileName": "a.avi", "IARL": {"escaped": {"escaped": "x"}}}])", 0},
        {"something after the array", R"([{"FileName": "a.avi"}] [])", 0},
        {"unterminated", R"([{"FileName": "a.avi")", 0},
        {"bytes that are not UTF-8", "[{\"FileName\": \"caf\xE9.avi\"}]", 0},
        {"a lone surrogate", R"([{"FileName": "\udc80.avi"}])", 0},
        {"a comment", R"([/* x */{"FileName": "a.avi"}])", 0},
        {"nesting without end", std::string(4 << 20, '['), 0},
        {"nesting closed", std::string(100000, '[') + std::string(100000, ']'), 0},
    };
    for (const auto& c : cases) {
        std::vector<Core_JSON_Row> rows;
        const bool read = Core_JSON_Read(c.document, rows);
        EXPECT_EQ(read, c.rows > 0 || std::string(c.label) == "empty array") << c.label;
        EXPECT_EQ(rows.size(), c.rows) << c.label;
    }
    std::vector<Core_JSON_Row> rows;
    ASSERT_TRUE(
        Core_JSON_Read(R"([{"FileName": {"escaped": "caf\\xE9.avi"}, "IARL": "x"}])", rows));
    EXPECT_EQ(rows[0].FileName, "caf\xE9.avi");
    const std::vector<std::pair<Text, Text>> fields = {{"FileName", "caf\xE9.avi"}, {"IARL", "x"}};
    EXPECT_EQ(rows[0].Fields, fields);
}

TEST(Core_JSON, ImportStoresTheValuesAsACsvDocumentDoes) {
    TempDir dir;
    WriteFile(dir / "doc.json",
              "[\n"
              R"({"FileName": "a.avi", "IARL": "x", "ICMT": "NOCHANGE", "INAM": ""},)"
              "\n"
              R"({"FileName": "dir\\b.avi", "IaRL": {"escaped": "Caf\\xE9"}})"
              "\n]");
    Core C;
    C.Errors_Continue = true; // the named files cannot be opened: look at every record
    EXPECT_EQ(C.Menu_File_Import_Core(dir / "doc.json"), 2);
    std::map<std::string, std::map<std::string, std::string>> records;
    for (const auto& record : C.Handlers)
        for (const auto& field : record.second.In_Core)
            records[record.first][field.first] = field.second;
    const std::map<std::string, std::map<std::string, std::string>> expected = {
        {"a.avi", {{"filename", "a.avi"}, {"iarl", "x"}, {"inam", ""}}},
        {"dir\\b.avi", {{"filename", "dir\\b.avi"}, {"iarl", "Caf\xE9"}}},
    };
    EXPECT_EQ(records, expected);

    for (const std::string& refused : {std::string("[{\"IARL\": \"x\"}]\n"), std::string("[1]")}) {
        WriteFile(dir / "bad.json", refused);
        Core B;
        EXPECT_EQ(B.Menu_File_Import_Core(dir / "bad.json"), -1) << refused;
        EXPECT_EQ(NormaliseTimeStamps(B.Text_stderr), "<time> --in-core=: not a valid file\n");
        EXPECT_TRUE(B.Handlers.empty());
    }
}

TEST(Core_JSON, ExportThenImportChangesNothing) {
    // What CSV, XML and JSON must all carry, in a file whose name is not UTF-8 either; a value
    // of 1 MiB holding every byte but NUL, CR and LF, which end or change a value (the readers
    // above take values of 16 MiB).
    std::string big = AllBytes(1 << 20);
    for (char& c : big)
        if (c == '\0' || c == '\r' || c == '\n')
            c = ' ';
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"IARL", "AB, \"Archive\" & <Co>"},
        {"IART", "C:\\dir\\x41"},
        {"ICMT", big},
        {"ICOP", "\x1B[2J\x07 \xC2\x9B"},
        {"INAM", "Caf\xE9 \xED\xA0\x80"},
        {"ISBJ", "line\r\n\tnext"},
    };
    const std::string name = "caf\xE9 \"1\".avi";
    Workspace w;
    std::vector<fixture::Node> items;
    for (const auto& f : fields)
        items.push_back(fixture::chunk(f.first, f.second + '\0'));
    w.Add(name, Roomy(items));

    const RunResult exported = w.Run({"--out-core-json=doc.json", "--out-tech-json=tech.json",
                                      "--out-tech=tech.csv", "--out-core-json", name});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string document = w.Read("doc.json");
    EXPECT_EQ(exported.out, document); // no change was made: the same rows before and after
    const std::string row = w.CoreRow(name);

    // The technical report: the CSV file's header and cells, key by key.
    std::vector<Core_JSON_Row> tech;
    ASSERT_TRUE(Core_JSON_Read(w.Read("tech.json"), tech));
    ASSERT_EQ(tech.size(), 1u);
    TextTable csv;
    csv.Separator_Set(0, "\n");
    csv.Separator_Set(1, ",");
    csv.Write(w.Read("tech.csv"));
    ASSERT_GE(csv.size(), 2u);
    ASSERT_EQ(tech[0].Fields.size(), 27u);
    for (size_t column = 0; column < 27; column++) {
        EXPECT_EQ(tech[0].Fields[column].first, csv[0][column]);
        EXPECT_EQ(tech[0].Fields[column].second, column < csv[1].size() ? csv[1][column] : Text())
            << csv[0][column];
    }

    ASSERT_EQ(w.Run({"--in-core-remove", name}).status, 0);
    ASSERT_TRUE(w.CoreRow(name) != row); // the values are gone
    // The document alone names the file; its values win over the command line's.
    const RunResult imported = w.Run({"--in-core=doc.json", "--IART=other"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "\n");
    EXPECT_TRUE(w.CoreRow(name) == row);
    // Exported again, the same bytes.
    ASSERT_EQ(w.Run({"--out-core-json=again.json", name}).status, 0);
    EXPECT_TRUE(w.Read("again.json") == document);
}

TEST(Core_JSON, OutputFilesThatCannotBeWrittenAreReported) {
    Workspace w;
    w.Add("a.avi", Roomy());
    const RunResult r = w.Run({"--continue-errors", "--out-tech-json=missing/t.json",
                               "--out-core-json=missing/c.json", "--out-tech-json", "a.avi"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "<time> --out-tech-json=: error during file creation\n"
                     "<time> --out-core-json=: error during file creation\n\n");
    // The run went on: the report on standard output has the file.
    std::vector<Core_JSON_Row> rows;
    ASSERT_TRUE(Core_JSON_Read(r.out, rows)) << r.out;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].FileName, "a.avi");
}
