// Core documents brought back in: CSV and XML tables become the files' values, the files they
// name are opened and saved, refused documents stop the run, and exports come back unchanged.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "TestSupport.h"
#include "core/CoreWorkspace.h"
#include "core/Core.h"
#include "foundation/File.h"
#include "riff/RiffFixture.h"

using fixture::chunk;
using fixture::list;

namespace {

// What an import leaves in the file set: file name -> field -> value.
typedef std::map<std::string, std::map<std::string, std::string>> Values;

// Imports one document into a fresh Core; the files it names need not exist.
struct Imported {
    int Result = 0;
    Values Records;
    std::string Errors;
    explicit Imported(const std::string& document) {
        TempDir dir;
        WriteFile(dir / "doc", document);
        Core C;
        C.Errors_Continue = true; // the named files cannot be opened: look at every record
        Result = C.Menu_File_Import_Core(dir / "doc");
        for (const auto& record : C.Handlers)
            for (const auto& field : record.second.In_Core)
                Records[record.first][field.first] = field.second;
        Errors = NormaliseTimeStamps(C.Text_stderr);
    }
};
} // namespace

TEST(CoreImport, CsvRowsBecomeTheFilesValues) {
    const struct {
        const char* label;
        std::string document;
        int rows;
        Values values;
    } cases[] = {
        {"NOCHANGE is never stored",
         "FileName,IARL,ICMT\na.avi,Archive,NOCHANGE\n",
         1,
         {{"a.avi", {{"filename", "a.avi"}, {"iarl", "Archive"}}}}},
        // Missing cells are empty values; an empty line is no row; a later row for the same
        // file replaces the earlier values.
        {"short rows and CR LF line ends",
         "FileName,IARL,ICMT\r\na.avi,x\r\n\r\nb.avi,,\"1, \"\"2\"\"\r\n3\"\r\nb.avi,y,z\r\n",
         3,
         {{"a.avi", {{"filename", "a.avi"}, {"iarl", "x"}, {"icmt", ""}}},
          {"b.avi", {{"filename", "b.avi"}, {"iarl", "y"}, {"icmt", "z"}}}}},
        {"quoted cell over two lines",
         "FileName,ICMT\nb.avi,\"1, \"\"2\"\" & <3>\r\n4\"\n",
         1,
         {{"b.avi", {{"filename", "b.avi"}, {"icmt", "1, \"2\" & <3>\r\n4"}}}}},
        {"CR line ends, header names lower-cased",
         "FileName,IaRL,tc_A\ra.avi,x,00:00:00:01\r",
         1,
         {{"a.avi", {{"filename", "a.avi"}, {"iarl", "x"}, {"tc_a", "00:00:00:01"}}}}},
        {"only the first backslash becomes a slash",
         "FileName,IARL\ndir\\sub\\clip.avi,x\n",
         1,
         {{"dir/sub\\clip.avi", {{"filename", "dir\\sub\\clip.avi"}, {"iarl", "x"}}}}},
        {"header alone", "FileName,IARL\n", 0, {}},
        // A spreadsheet that quotes every text cell: the header is known by its first cell,
        // two quotes alone are an empty value, four quotes are a quote.
        {"every cell quoted",
         "\"FileName\",\"IARL\",\"ICMT\"\r\n\"a.avi\",\"\",\"x\"\r\n\"b.avi\",\"\"\"\",\"\"\r\n",
         2,
         {{"a.avi", {{"filename", "a.avi"}, {"iarl", ""}, {"icmt", "x"}}},
          {"b.avi", {{"filename", "b.avi"}, {"iarl", "\""}, {"icmt", ""}}}}},
    };
    for (const auto& c : cases) {
        const Imported i(c.document);
        EXPECT_EQ(i.Result, c.rows) << c.label;
        EXPECT_EQ(i.Records, c.values) << c.label;
        EXPECT_EQ(i.Errors.find("--in-core="), std::string::npos) << c.label << i.Errors;
    }
}

TEST(CoreImport, XmlElementsBecomeTheFilesValues) {
    // As the export writes it (a CR before each "<br />", entities, escaped bytes), with what
    // a hand may add: a break without CR, a comment, CR LF line ends, a file without Core.
    const Imported i("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                     "<conformance_point_document>\r\n"
                     " <File name=\"a&amp;b.avi\">\r\n"
                     "  <Core>\r\n"
                     "   <IARL>x &amp; &lt;y&gt; &quot;z&quot;\r<br />  \r<br />\r<br /></IARL>\r\n"
                     "   <iCMT>\r<br />  two<br />three <!-- a note -->end\r<br />  </iCMT>\r\n"
                     "   <INAM>  </INAM>\r\n"
                     "   <ISFT></ISFT>\r\n"
                     "   <ISRC>NOCHANGE</ISRC>\r\n"
                     "   <ISRF>C:\\x41\\\\</ISRF>\r\n"
                     "   <ICOP encoding=\"escaped\">Caf\\xE9\r<br />\\\\x41\\x01</ICOP>\r\n"
                     "   <TimeReference_translated>00:00:01</TimeReference_translated>\r\n"
                     "  </Core>\r\n"
                     " </File>\r\n"
                     " <File name=\"caf\\xE9.avi\" encoding=\"escaped\"><Core><IARL>e</IARL></Core>"
                     "</File>\r\n"
                     " <File name=\"skipped.avi\"><Other><IARL>no</IARL></Other></File>\r\n"
                     "</conformance_point_document>\r\n");
    EXPECT_EQ(i.Result, 0);
    EXPECT_EQ(i.Errors.find("--in-core="), std::string::npos) << i.Errors;
    const Values expected = {
        {"a&b.avi",
         {{"IARL", "x & <y> \"z\"\r\n  \r\n\r\n"},
          {"iCMT", "\r\n  two\r\nthree end\r\n  "},
          {"INAM", "  "},
          {"ISFT", ""},
          {"ISRF", "C:\\x41\\\\"},
          {"ICOP", "Caf\xE9\r\n\\x41\x01"},
          {"TimeReference (translated)", "00:00:01"}}},
        {"caf\xE9.avi", {{"IARL", "e"}}},
    };
    EXPECT_EQ(i.Records, expected);

    // Well-formed, but not a Core document: refused, not imported as nothing.
    const Imported other("<?xml version=\"1.0\"?>\n<other><File name=\"a.avi\"/></other>\n");
    EXPECT_EQ(other.Result, 0);
    EXPECT_TRUE(other.Records.empty());
    EXPECT_EQ(other.Errors, "<time> --in-core=: not a valid file\n");
}

TEST(CoreImport, SizeThatCannotBeKnownIsRefused) {
    TempDir dir;
    WriteFile(dir / "doc.csv", "FileName,IARL\na.avi,x\n");
    Core C;
    int result;
    {
        const SeekFailure failure(SEEK_END);
        result = C.Menu_File_Import_Core(dir / "doc.csv");
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(NormaliseTimeStamps(C.Text_stderr),
              "<time> --in-core=: file is too big, it can not be loaded\n");
    EXPECT_TRUE(C.Handlers.empty());
}

namespace {
// A run given the document stops with its message before touching the file of the command line;
// going on, that file is handled without the document.
void Expect_Refused(const std::string& name, const std::string& message,
                    const std::string& document = "") {
    Workspace w;
    const std::string clip = Roomy();
    w.Add("a.avi", clip);
    w.Add("doc.csv", document);
    mkdir((w.Dir / "dir.csv").c_str(), 0755);
    w.Add("sparse.csv", "");
    ASSERT_EQ(truncate((w.Dir / "sparse.csv").c_str(), (1LL << 30) + 1), 0);

    const std::string line = "<time> --in-core=: " + message + "\n";
    const RunResult stopped = w.Run({"--in-core=" + name, "--IARL=cli", "a.avi"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(stopped.err, line + "\nCorrect errors before trying again\n");
    EXPECT_EQ(w.Read("a.avi"), clip);

    const RunResult continued =
        w.Run({"--continue-errors", "--in-core=" + name, "--IARL=cli", "a.avi"});
    EXPECT_EQ(continued.status, 1);
    EXPECT_EQ(continued.err, line + "\n");
    EXPECT_EQ(w.CoreRow("a.avi"), "a.avi,,,,,cli,,,,,,,,,,,,,,,,,,");
}
} // namespace

TEST(CoreImport, RefusedDocumentsStopTheRun) {
    const struct {
        const char* label;
        std::string name; // doc.csv holds the document
        std::string document;
        std::string message;
    } cases[] = {
        {"missing", "missing.csv", "", "file does not exist"},
        {"empty", "doc.csv", "", "not a valid file"},
        {"no line end", "doc.csv", "FileName,IARL", "not a valid file"},
        {"7 bytes", "doc.csv", "<?xml\r\n", "not a valid file"},
        {"lower-case header", "doc.csv", "filename,IARL\na.avi,doc\n", "not a valid file"},
        {"byte-order mark", "doc.csv",
         "\xEF\xBB\xBF"
         "FileName,IARL\na.avi,doc\n",
         "not a valid file"},
        {"other header", "doc.csv", "Name,IARL\na.avi,doc\n", "not a valid file"},
        {"other quoted header", "doc.csv", "\"FileNames\",\"IARL\"\na.avi,doc\n",
         "not a valid file"},
        {"lower-case quoted header", "doc.csv", "\"filename\",\"IARL\"\na.avi,doc\n",
         "not a valid file"},
        {"byte-order mark, quoted header", "doc.csv",
         "\xEF\xBB\xBF"
         "\"FileName\",\"IARL\"\na.avi,doc\n",
         "not a valid file"},
        {"malformed XML", "doc.csv",
         "<?xml version=\"1.0\"?>\n<conformance_point_document>\n <File name=\"a.avi\">\n"
         "  <Core><IARL>doc</IARL></Core>\n",
         "not a valid file"},
        {"other root element", "doc.csv",
         "<?xml version=\"1.0\"?>\n<Core_document>\n <File name=\"a.avi\">\n"
         "  <Core><IARL>doc</IARL></Core>\n </File>\n</Core_document>\n",
         "not a valid file"},
        {"directory", "dir.csv", "", "not a valid file"},
        {"over 1 GiB", "sparse.csv", "", "file is too big, it can not be loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Expect_Refused(c.name, c.message, c.document);
    }

    // The first refused document ends the run; going on, the next one is read too.
    Workspace w;
    const RunResult first = w.Run({"--in-core=missing.csv", "--in-core=other.csv"});
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.err, "<time> --in-core=: file does not exist\n\n"
                         "Correct errors before trying again\n");

    // With no file left to handle, the usage text and why.
    const RunResult alone = w.Run({"--continue-errors", "--in-core=missing.csv"});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.out.rfind("Usage: ", 0), 0u) << alone.out;
    EXPECT_EQ(alone.err, "<time> --in-core=: file does not exist\n\n");
    const RunResult both =
        w.Run({"--continue-errors", "--in-core=missing.csv", "--in-core=other.csv"});
    EXPECT_EQ(both.err, "<time> --in-core=: file does not exist\n"
                        "<time> --in-core=: file does not exist\n\n");
}

TEST(CoreImport, DocumentShorterThanItsSizeIsRefused) {
    // A kernel attribute: its size says a page, reading it gives a few bytes.
    const std::string attribute = "/sys/devices/system/cpu/online";
    if (!File::Exists(attribute))
        GTEST_SKIP() << attribute << " is missing: no file shrinks under the reader here";
    Expect_Refused(attribute, "error during reading");
}

TEST(CoreImport, FilesOfTheDocumentAreOpenedAndSaved) {
    Workspace w;
    const std::string clip = Roomy({chunk("ICMT", "old")});
    mkdir((w.Dir / "dir").c_str(), 0755);
    mkdir((w.Dir / "dir/sub").c_str(), 0755);
    for (const char* name : {"a.avi", "dir/b.avi", "dir/.hidden.avi", "dir/sub/c.avi", "d.avi"})
        w.Add(name, clip);
    // A directory name gives its values to every file below it; the document's value wins over
    // the command line's; a file on the command line only gets the command line's.
    w.Add("doc.csv", "FileName,IARL,ICMT\na.avi,Doc,new\ndir,Dir\n");
    const RunResult r =
        w.Run({"--verbose", "--IARL=cli", "--ISFT=cli", "--in-core=doc.csv", "d.avi"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<time> a.avi: Is open\n"
                     "<time> a.avi: IARL, (empty) --> Doc\n"
                     "<time> a.avi: ICMT, old --> new\n"
                     "<time> a.avi: ISFT, (empty) --> cli\n"
                     "<time> dir/b.avi: Is open\n"
                     "<time> dir/b.avi: IARL, (empty) --> Dir\n"
                     "<time> dir/b.avi: ICMT, old --> (removed)\n"
                     "<time> dir/b.avi: ISFT, (empty) --> cli\n"
                     "<time> dir/sub/c.avi: Is open\n"
                     "<time> dir/sub/c.avi: IARL, (empty) --> Dir\n"
                     "<time> dir/sub/c.avi: ICMT, old --> (removed)\n"
                     "<time> dir/sub/c.avi: ISFT, (empty) --> cli\n"
                     "<time> a.avi: Is modified\n"
                     "<time> d.avi: Is open\n"
                     "<time> d.avi: IARL, (empty) --> cli\n"
                     "<time> d.avi: ISFT, (empty) --> cli\n"
                     "<time> d.avi: Is modified\n"
                     "<time> dir/b.avi: Is modified\n"
                     "<time> dir/sub/c.avi: Is modified\n\n");
    EXPECT_EQ(w.CoreRow("a.avi"), "a.avi,,,,,Doc,,,new,,,,,,,,,,cli,,,,,");
    EXPECT_EQ(w.CoreRow("dir/b.avi"), "dir/b.avi,,,,,Dir,,,,,,,,,,,,,cli,,,,,");
    EXPECT_EQ(w.CoreRow("dir/sub/c.avi"), "dir/sub/c.avi,,,,,Dir,,,,,,,,,,,,,cli,,,,,");
    EXPECT_EQ(w.CoreRow("d.avi"), "d.avi,,,,,cli,,,old,,,,,,,,,,cli,,,,,");
    EXPECT_EQ(w.Read("dir/.hidden.avi"), clip);

    // An XML element keeps its case: both values reach the file, in key order, upper case
    // first, so the command line's is the one written. The final sequence applies them again.
    w.Add("a.avi", clip);
    w.Add("doc.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<conformance_point_document>\n"
                     " <File name=\"a.avi\">\n  <Core>\n   <IARL>x</IARL>\n  </Core>\n </File>\n"
                     "</conformance_point_document>\n");
    const RunResult xml = w.Run({"--verbose", "--in-core=doc.xml", "--iarl=y"});
    EXPECT_EQ(xml.status, 0) << xml.err;
    EXPECT_EQ(xml.out, "<time> a.avi: Is open\n<time> a.avi: IARL, (empty) --> x\n"
                       "<time> a.avi: IARL, x --> y\n<time> a.avi: IARL, y --> x\n"
                       "<time> a.avi: IARL, x --> y\n<time> a.avi: Is modified\n\n");
    EXPECT_EQ(w.CoreRow("a.avi"), "a.avi,,,,,y,,,old,,,,,,,,,,,,,,,");
}

TEST(CoreImport, SpreadsheetQuotingWritesNoQuote) {
    // As a spreadsheet saves it with every text cell quoted: empty cells are two quotes. The
    // values reach the files and no quote byte does.
    Workspace w;
    const std::string clip = Roomy({chunk("ICMT", "old"), chunk("ISFT", "enc")});
    ASSERT_EQ(clip.find('"'), std::string::npos);
    for (const char* name : {"a.avi", "b.avi"})
        w.Add(name, clip);
    w.Add("doc.csv", "\"FileName\",\"IARL\",\"ICMT\",\"INAM\",\"ISFT\"\r\n"
                     "\"a.avi\",\"US, Oldhaven\",\"\",\"Reel 1\",\"\"\r\n"
                     "\"b.avi\",\"\",\"new\",\"\",\"enc\"\r\n");
    const RunResult r = w.Run({"--verbose", "--in-core=doc.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('"'), std::string::npos) << r.out;
    for (const char* name : {"a.avi", "b.avi"})
        EXPECT_EQ(w.Read(name).find('"'), std::string::npos) << name;
    EXPECT_EQ(w.CoreRow("a.avi"), "a.avi,,,,,\"US, Oldhaven\",,,,,,,,,,Reel 1,,,,,,,,");
    EXPECT_EQ(w.CoreRow("b.avi"), "b.avi,,,,,,,,new,,,,,,,,,,enc,,,,,");
}

TEST(CoreImport, FileUrlsOfADocumentAreNotLoaded) {
    const struct {
        const char* label;
        std::string document;
    } cases[] = {
        {"CSV", "FileName,IARL,ICMT\na.avi,ok,file://secret.txt\n"},
        {"XML", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<conformance_point_document>\n"
                " <File name=\"a.avi\">\n  <Core>\n   <IARL>ok</IARL>\n"
                "   <ICMT>file://secret.txt</ICMT>\n  </Core>\n </File>\n"
                "</conformance_point_document>\n"},
    };
    const std::string refusal = "<time> a.avi: Malformed input (ICMT=file://secret.txt, file:// is "
                                "not accepted in a Core document)\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Workspace w;
        const std::string clip = Roomy({chunk("ICMT", "old")});
        w.Add("a.avi", clip);
        w.Add("secret.txt", "KEY-123");
        w.Add("doc", c.document);

        const RunResult stopped = w.Run({"--in-core=doc"});
        EXPECT_EQ(stopped.status, 1);
        EXPECT_EQ(stopped.err, refusal + "\nCorrect errors before trying again\n");
        EXPECT_EQ(w.Read("a.avi"), clip);

        const RunResult continued = w.Run({"--continue-errors", "--in-core=doc"});
        EXPECT_EQ(continued.status, 1);
        EXPECT_EQ(continued.err, refusal + "\n");
        EXPECT_EQ(w.CoreRow("a.avi"), "a.avi,,,,,ok,,,old,,,,,,,,,,,,,,,");
        EXPECT_EQ(w.Read("a.avi").find("KEY-123"), std::string::npos);

        // Typed on the command line, the same value is loaded.
        EXPECT_EQ(w.Run({"--ICMT=file://secret.txt", "a.avi"}).status, 0);
        EXPECT_EQ(w.CoreRow("a.avi"), "a.avi,,,,,ok,,,KEY-123,,,,,,,,,,,,,,,");
    }
}

TEST(CoreImport, ExportsOfEncoderSamplesComeBackUnchanged) {
    // Every field of the document, with what CSV and XML must carry: separators, quotes, markup,
    // line breaks (blank lines, lines of blanks, at both ends), blanks alone, backslashes that
    // look like escapes, bytes that are not UTF-8 and control bytes.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"tc_A", "00:00:01:04"},
        {"tc_O", "00:00:02;03"},
        {"rn_A", "12"},
        {"rn_O", "345"},
        {"IARL", "AB, Archive & Co"},
        {"IART", "Smith, \"J\" <j@example.org>"},
        {"ICMS", "a & b\n"},
        {"ICMT", "line one, \"q\" & <b>\n  \n\tlast  "},
        {"ICOP", "(c) 2024 <Archive>"},
        {"ICRD", "2024-01-31"},
        {"IENG", "Eng;ineer"},
        {"IGNR", "Documentary"},
        {"IKEY", "k1; k2, k3"},
        {"IMED", "tape\n\nsecond"},
        {"INAM", " "},
        {"IPRD", "P&P"},
        {"ISBJ", "Caf\xE9 \x01"},
        {"ISFT", "enc 1.0"},
        {"ISRC", "src\\path\\x41"},
        {"ISRF", "ref \"1\""},
        {"ITCH", "tech"},
        {"ISMP", "00:00:01.03"},
        {"IDIT", "Mon Jan 01 10:00:00 2024"},
        {"IMIT", "\n leading break"},
    };
    const std::vector<std::string> samples = {"ffmpeg_mpeg4_pcm.avi", "gst_gray_u8.avi"};
    Workspace w;
    for (const std::string& name : samples)
        w.Add(name, ReadFile(std::string(REELMARK_TEST_DATA) + "/" + name));

    std::vector<std::string> args = {"--out-core=doc.csv", "--out-core-xml"};
    for (const auto& f : fields)
        args.push_back("--" + f.first + "=" + f.second);
    args.insert(args.end(), samples.begin(), samples.end());
    const RunResult set = w.Run(args);
    ASSERT_EQ(set.status, 0) << set.err;
    // The second file's free-text fields hold quotes where a spreadsheet would write them:
    // alone, two, a quoted word, four; the documents are written again with them.
    const std::map<std::string, std::string> quotes = {
        {"ICMS", "\""}, {"IENG", "\"\""}, {"IPRD", "\"x\","}, {"ISRF", "\"\"\"\""}};
    std::vector<std::string> quoted;
    for (const auto& f : quotes)
        quoted.push_back("--" + f.first + "=" + f.second);
    quoted.push_back(samples[1]);
    ASSERT_EQ(w.Run(quoted).status, 0);
    const RunResult exported =
        w.Run({"--out-core=doc.csv", "--out-core-xml", samples[0], samples[1]});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string csv = w.Read("doc.csv");

    std::map<std::string, std::string> rows, documents;
    for (const std::string& name : samples) {
        TextList cells;
        cells.Separator_Set(0, ",");
        cells.push_back(name);
        for (const auto& f : fields) {
            Text stored = f.second;
            if (name == samples[1] && quotes.count(f.first))
                stored = quotes.at(f.first);
            stored.FindAndReplace("\n", "\r\n", 0, TextFlags::ReplaceAll);
            cells.push_back(stored);
        }
        rows[name] = w.CoreRow(name);
        ASSERT_EQ(rows[name], cells.Read()); // what the files hold before the round trips
        documents[name] = w.Read(name + ".Core.xml");
        ASSERT_NE(documents[name].find("<br />"), std::string::npos);
    }

    const std::vector<std::vector<std::string>> imports = {
        {"--in-core=doc.csv"},
        {"--in-core=" + samples[0] + ".Core.xml", "--in-core=" + samples[1] + ".Core.xml"},
    };
    for (const auto& import : imports) {
        SCOPED_TRACE(import[0]);
        std::vector<std::string> remove = {"--in-core-remove"};
        remove.insert(remove.end(), samples.begin(), samples.end());
        ASSERT_EQ(w.Run(remove).status, 0);
        for (const std::string& name : samples)
            ASSERT_EQ(w.CoreRow(name), name + std::string(23, ',')); // last empty cell dropped

        // The documents alone name the files.
        const RunResult r = w.Run(import);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "\n");
        for (const std::string& name : samples)
            EXPECT_EQ(w.CoreRow(name), rows[name]) << name;
    }
    // Exported again, the CSV document is the same bytes.
    ASSERT_EQ(w.Run({"--in-core-remove", samples[0], samples[1]}).status, 0);
    ASSERT_EQ(w.Run({"--in-core=doc.csv"}).status, 0);
    ASSERT_EQ(w.Run({"--out-core=again.csv", samples[0], samples[1]}).status, 0);
    EXPECT_EQ(w.Read("again.csv"), csv);
    // Exported again, the XML documents are the same bytes.
    for (const std::string& name : samples)
        std::remove((w.Dir / name + ".Core.xml").c_str());
    ASSERT_EQ(w.Run({"--out-core-xml", samples[0], samples[1]}).status, 0);
    for (const std::string& name : samples)
        EXPECT_EQ(w.Read(name + ".Core.xml"), documents[name]) << name;
}

TEST(CoreImport, RowsWithTooManyColumnsAreRefused) {
    // The header: more columns than there are fields and a file name, however they are spent.
    for (const std::string& header : {"FileName" + std::string(100000, ',') + "x\n",
                                      "FileName" + std::string(40, ',') + "x\n", [] {
                                          std::string h = "FileName";
                                          for (int i = 0; i < 40; i++)
                                              h += ",IARL";
                                          return h + "\na.avi,x\n";
                                      }()}) {
        const Imported i(header);
        EXPECT_EQ(i.Errors, "<time> --in-core=: row 1 has more columns than there are fields\n");
        EXPECT_TRUE(i.Records.empty());
    }
    // As many as there are, and separators without a byte after them, are not too many.
    std::string full = "FileName,XMP,aXML,iXML,MD5Stored,tc_A,tc_O,rn_A,rn_O";
    for (const char* id :
         {"IARL", "IART", "ICMS",         "ICMT", "ICOP", "ICRD", "IENG", "IGNR", "IKEY",
          "IMED", "INAM", "IPRD",         "ISBJ", "ISFT", "ISRC", "ISRF", "ITCH", "ISMP",
          "IDIT", "IMIT", "MD5Generated", "Tdat", "INFO", "bext", "umid", "ICMD", "history"})
        full += std::string(",") + id;
    const Imported fits(full + std::string(1000, ',') + "\n");
    EXPECT_EQ(fits.Errors, "");

    // A JSON object is a header and its row: bounded as the header is.
    auto object = [](const std::string& keys) {
        std::string o = R"([{"FileName": "a.avi")";
        std::string key;
        for (char c : keys + ",") {
            if (c != ',') {
                key += c;
                continue;
            }
            if (key != "FileName")
                o += ", \"" + key + "\": \"x\"";
            key.clear();
        }
        return o + "}]";
    };
    std::string repeated = "FileName";
    for (int i = 0; i < 2000; i++)
        repeated += ",IARL";
    for (const std::string& keys : {repeated, full + ",IARL"}) {
        const Imported json(object(keys));
        EXPECT_EQ(json.Errors, "<time> --in-core=: row 1 has more keys than there are fields\n");
        EXPECT_TRUE(json.Records.empty());
    }
    const Imported json_fits(object(full));
    EXPECT_EQ(json_fits.Errors.find("more keys"), std::string::npos) << json_fits.Errors;
    EXPECT_EQ(json_fits.Records.size(), 1u);

    // A row longer than its header: refused with its number (a quoted cell may span lines),
    // the other rows imported.
    const Imported rows("FileName,IARL\na.avi,x\n\"b\n.avi\",y\nc.avi,z,extra\nd.avi,w,,,\n");
    EXPECT_EQ(rows.Result, 3);
    // (The files named cannot be opened: their own lines follow.)
    EXPECT_EQ(rows.Errors.rfind("<time> --in-core=: row 4 has more columns than its header\n"
                                "<time> a.avi: File does not exist\n",
                                0),
              0u)
        << rows.Errors;
    const Values expected = {
        {"a.avi", {{"filename", "a.avi"}, {"iarl", "x"}}},
        {"b\n.avi", {{"filename", "b\n.avi"}, {"iarl", "y"}}},
        {"d.avi", {{"filename", "d.avi"}, {"iarl", "w"}}},
    };
    EXPECT_EQ(rows.Records, expected);
}

namespace {
// Calls of opendir by the test program while counted (each walk of a directory opens it once).
std::atomic<bool> Opendir_Counting{false};
std::atomic<int> Opendir_Calls{0};
} // namespace

extern "C" DIR* opendir(const char* name) {
    typedef DIR* (*opendir_t)(const char*);
    static const opendir_t Library = reinterpret_cast<opendir_t>(dlsym(RTLD_NEXT, "opendir"));
    if (Opendir_Counting)
        Opendir_Calls++;
    return Library(name);
}

TEST(CoreImport, ADirectoryIsWalkedOncePerRowOrFile) {
    const struct {
        const char* label;
        std::string document;
    } cases[] = {
        {"CSV", "FileName,IARL,ICMT,INAM,IART,ICOP\ndir,a,b,c,d,e\n"},
        {"XML", "<?xml version=\"1.0\"?>\n<conformance_point_document><File name=\"dir\"><Core>"
                "<IARL>a</IARL><ICMT>b</ICMT><INAM>c</INAM><IART>d</IART><ICOP>e</ICOP>"
                "</Core></File></conformance_point_document>\n"},
        {"JSON", R"([{"FileName": "dir", "IARL": "a", "ICMT": "b", "INAM": "c", "IART": "d",)"
                 R"( "ICOP": "e"}])"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        mkdir((dir / "dir").c_str(), 0755);
        WriteFile(dir / "dir/x.avi", "not an AVI file");
        WriteFile(dir / "doc", c.document);
        char* const home = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        Core C;
        C.Errors_Continue = true;
        Opendir_Calls = 0;
        Opendir_Counting = true;
        C.Menu_File_Import_Core("doc");
        Opendir_Counting = false;
        ASSERT_EQ(chdir(home), 0);
        free(home);
        EXPECT_EQ(Opendir_Calls, 1) << c.label;
        ASSERT_EQ(C.Handlers.size(), 1u) << c.label;
        EXPECT_EQ(C.Handlers.begin()->second.In_Core.size(),
                  std::string(c.label) == "XML" ? 5u : 6u)
            << c.label;
    }
}
