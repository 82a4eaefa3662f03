// Texts of the Core XML document: plain texts stay as they are, any other byte string is escaped
// and comes back unchanged; the documents hold up under strict parsers.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <map>
#include <sstream>

#include "TestSupport.h"
#include "core/Core_XML.h"
#include "riff/RiffFixture.h"

namespace {
std::string Hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes)
        out += Text().From_CC1(c) + " ";
    return out;
}
} // namespace

TEST(Core_XML, HostileValuesComeBackUnchanged) {
    const struct {
        std::string value;
        bool plain;
        std::string escaped; // checked when not empty
    } cases[] = {
        {"Caf\xE9", false, "Caf\\xE9"}, // a Western code page
        {"C:\\dir", true, ""},
        {"a\\b\x01", false, "a\\\\b\\x01"},
        {"\\x41\\\\", true, ""}, // looks like the escaped form: plain, so never decoded
        {"\\x41\x02", false, "\\\\x41\\x02"},
        {"tab\tLF\nCR\r DEL\x7F C1\xC2\x85", true, ""},
        {"\x1B[2J\x07", false, "\\x1B[2J\\x07"},
        // Valid multi-byte sequences up to the limits, kept as they are around an escaped byte.
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF",
         true, ""},
        {"\xE2\x82\xAC\x1F\xF4\x8F\xBF\xBF", false, "\xE2\x82\xAC\\x1F\xF4\x8F\xBF\xBF"},
        // Not XML characters although well-formed UTF-8.
        {"\xEF\xBF\xBE", false, "\\xEF\\xBF\\xBE"},
        {"\xEF\xBF\xBF", false, "\\xEF\\xBF\\xBF"},
        // Overlong forms, surrogates, beyond U+10FFFF, bytes that never start a sequence.
        {"\xC0\xAF", false, "\\xC0\\xAF"},
        {"\xC1\xBF", false, "\\xC1\\xBF"},
        {"\xE0\x9F\xBF", false, "\\xE0\\x9F\\xBF"},
        {"\xF0\x8F\xBF\xBF", false, "\\xF0\\x8F\\xBF\\xBF"},
        {"\xED\xA0\x80", false, "\\xED\\xA0\\x80"},
        {"\xED\xBF\xBF", false, "\\xED\\xBF\\xBF"},
        {"\xF4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"},
        {"\xF5\x80\x80\x80", false, "\\xF5\\x80\\x80\\x80"},
        {"\xFE\xFF", false, "\\xFE\\xFF"},
        // Truncated sequences and stray continuation bytes; what follows is read again.
        {"\xE2\x82", false, "\\xE2\\x82"},
        {"\xF0\x9F\x98!", false, "\\xF0\\x9F\\x98!"},
        {"\xE2\xE2\x82\xAC", false, "\\xE2\xE2\x82\xAC"},
        {"\x80\xBF", false, "\\x80\\xBF"},
        {"trailing\\", true, ""},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.value));
        EXPECT_EQ(Core_XML_IsPlain(c.value), c.plain);
        const Text escaped = Core_XML_Escape(c.value);
        if (!c.escaped.empty()) {
            EXPECT_EQ(escaped, c.escaped);
        }
        EXPECT_TRUE(Core_XML_IsPlain(escaped)) << Hex(escaped);
        EXPECT_EQ(Core_XML_Unescape(escaped), c.value);
    }
}

TEST(Core_XML, EveryByteValueComesBackUnchanged) {
    std::string all;
    for (int byte = 0; byte < 0x100; byte++) {
        const std::string one(1, static_cast<char>(byte));
        all += one;
        const bool plain =
            byte >= 0x20 ? byte < 0x80 : byte == '\t' || byte == '\n' || byte == '\r';
        EXPECT_EQ(Core_XML_IsPlain(one), plain) << byte;
        std::string expected = one;
        if (byte == '\\')
            expected = "\\\\";
        else if (!plain)
            expected = "\\x" + Text().From_CC1(static_cast<int8u>(byte));
        const Text escaped = Core_XML_Escape(one);
        EXPECT_EQ(escaped, expected);
        EXPECT_EQ(Core_XML_Unescape(escaped), one) << byte;
    }
    const Text escaped = Core_XML_Escape(all + all);
    EXPECT_TRUE(Core_XML_IsPlain(escaped));
    EXPECT_EQ(Core_XML_Unescape(escaped), all + all);
}

TEST(Core_XML, DecoderTakesLowerCaseDigitsAndKeepsIncompleteEscapes) {
    EXPECT_EQ(Core_XML_Unescape("\\xe9\\xE9"), "\xE9\xE9");
    EXPECT_EQ(Core_XML_Unescape("\\q \\x4 \\xG1 \\"), "\\q \\x4 \\xG1 \\");
}

TEST(Core_XML, TextsGetEntitiesAndTheAttributeOnlyWhenEscaped) {
    const struct {
        std::string value;
        std::string content;
        std::string attribute;
    } cases[] = {
        {"x & <y> \"z\"", "x &amp; &lt;y&gt; &quot;z&quot;", ""},
        {"C:\\dir", "C:\\dir", ""},
        {"Caf\xE9", "Caf\\xE9", " encoding=\"escaped\""},
        {"<\\\x01>", "&lt;\\\\\\x01&gt;", " encoding=\"escaped\""},
    };
    for (const auto& c : cases) {
        const Core_XML_Text text = Core_XML_Text_Get(c.value);
        EXPECT_EQ(text.Content, c.content) << c.value;
        EXPECT_EQ(text.Attribute, c.attribute) << c.value;
    }
}

//---------------------------------------------------------------------------
// Whole documents

namespace {
// Texts of one file's document: "File" for the name attribute, else the element name.
typedef std::map<std::string, std::string> Texts;

// A file whose name and INFO values hold what a plain document cannot: a byte of a Western code
// page, control bytes, U+FFFF, a surrogate; next to values that stay plain.
struct Hostile {
    TempDir Dir;
    std::string Name = "caf\xE9.avi";
    Texts Values = {
        {"File", Name},
        {"IARL", "Caf\xE9"},
        {"IART", "C:\\dir"},
        {"ICMT", "a\\b\x01 & <c>"},
        {"ICOP", "\xEF\xBF\xBF\x1B[2J"},
        {"INAM", "\xE2\x82\xAC \xED\xA0\x80"},
        {"ISBJ", "tab\there DEL\x7F C1\xC2\x85"},
    };
    RunResult Run;
    std::string Document;

    Hostile() {
        std::vector<fixture::Node> items;
        for (const auto& v : Values)
            if (v.first != "File")
                items.push_back(fixture::chunk(v.first, v.second + '\0'));
        WriteFile(Dir / Name, fixture::small_avi({fixture::list("INFO", items)}));
        Run = RunReelmark({"--out-core-xml", Name}, {}, Dir.path());
        Document = ReadFile(Dir / Name + ".Core.xml");
    }

    // The texts of a parsed document, decoded where the element says they are escaped.
    static std::string Decoded(const std::string& text, const std::string& encoding) {
        return encoding == "escaped" ? std::string(Core_XML_Unescape(text)) : text;
    }
};
} // namespace

TEST(Core_XML, DocumentWithHostileValuesIsWellFormedAndLossless) {
    const Hostile h;
    ASSERT_EQ(h.Run.status, 0) << h.Run.err;
    EXPECT_EQ(h.Document, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<conformance_point_document>\n"
                          " <File name=\"caf\\xE9.avi\" encoding=\"escaped\">\n"
                          "  <Core>\n"
                          "   <IARL encoding=\"escaped\">Caf\\xE9</IARL>\n"
                          "   <IART>C:\\dir</IART>\n"
                          "   <ICMT encoding=\"escaped\">a\\\\b\\x01 &amp; &lt;c&gt;</ICMT>\n"
                          "   <ICOP encoding=\"escaped\">\\xEF\\xBF\\xBF\\x1B[2J</ICOP>\n"
                          "   <INAM encoding=\"escaped\">\xE2\x82\xAC \\xED\\xA0\\x80</INAM>\n"
                          "   <ISBJ>tab\there DEL\x7F C1\xC2\x85</ISBJ>\n"
                          "  </Core>\n"
                          " </File>\n"
                          "</conformance_point_document>\n");

    tinyxml2::XMLDocument parsed;
    ASSERT_EQ(parsed.Parse(h.Document.data(), h.Document.size()), tinyxml2::XML_SUCCESS)
        << parsed.ErrorStr();
    const tinyxml2::XMLElement* file =
        parsed.FirstChildElement("conformance_point_document")->FirstChildElement("File");
    ASSERT_NE(file, nullptr);
    const auto Attribute = [](const tinyxml2::XMLElement* e, const char* name) {
        const char* value = e->Attribute(name);
        return std::string(value ? value : "");
    };
    Texts read = {{"File", Hostile::Decoded(Attribute(file, "name"), Attribute(file, "encoding"))}};
    for (const tinyxml2::XMLElement* e = file->FirstChildElement("Core")->FirstChildElement(); e;
         e = e->NextSiblingElement())
        read[e->Name()] =
            Hostile::Decoded(e->GetText() ? e->GetText() : "", Attribute(e, "encoding"));
    EXPECT_EQ(read, h.Values);
}

TEST(Core_XML, DocumentWithHostileValuesPassesAStrictParser) {
    // expat refuses every control byte and every byte that is not UTF-8, where tinyxml2 does not.
    if (RunProgram({"python3", "-c", "import xml.etree.ElementTree"}).status != 0)
        GTEST_SKIP() << "python3 with xml.etree is not available: no strict parser to check with";
    const Hostile h;
    ASSERT_EQ(h.Run.status, 0) << h.Run.err;
    // One line per text: its name, its encoding ("-" for none) and its bytes in hexadecimal.
    const char* dump = R"(
import sys, xml.etree.ElementTree as ET
file = ET.parse(sys.argv[1]).getroot().find('File')
def line(name, e, text):
    print(name, e.get('encoding', '-'), (text or '').encode('utf-8').hex() or '-')
line('File', file, file.get('name'))
for e in file.find('Core'):
    line(e.tag, e, e.text)
)";
    const RunResult r = RunProgram({"python3", "-c", dump, h.Dir / h.Name + ".Core.xml"});
    ASSERT_EQ(r.status, 0) << r.err;
    Texts read;
    std::istringstream lines(r.out);
    std::string name, encoding, hex;
    while (lines >> name >> encoding >> hex) {
        std::string text;
        for (size_t pos = 0; hex != "-" && pos + 1 < hex.size(); pos += 2)
            text += static_cast<char>(std::stoi(hex.substr(pos, 2), nullptr, 16));
        read[name] = Hostile::Decoded(text, encoding);
    }
    EXPECT_EQ(read, h.Values);
}
