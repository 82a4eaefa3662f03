// Control bytes of values never reach a terminal as themselves: log lines show them as \xHH
// wherever the log goes; reports keep their exact bytes in files and pipes and are escaped only on
// a terminal.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/CoreWorkspace.h"

namespace {
// A window title and a screen wipe: what a hostile value sends to a terminal.
const std::string Hostile = "\x1B]2;owned\x07\x1B[2J";
const std::string Shown = "\\x1B]2;owned\\x07\\x1B[2J";

bool HasControlBytes(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
            return true;
    return false;
}

} // namespace

// A stored value whose line break is followed by the file's name and ": " reads like the start of
// another log line: it stays within its own line, escaped, whatever follows its break.
TEST(ControlBytes, AValueNeverStartsALogLineOfItsOwn) {
    Workspace w;
    w.Add("a.avi", Roomy());
    ASSERT_EQ(w.Run({"--ICMT=a\na.avi: forged", "a.avi"}).status, 0);
    const RunResult changed = w.Run({"--verbose", "--ICMT=y", "a.avi"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(changed.out.find("<time> a.avi: ICMT, a\\x0D\\x0Aa.avi: forged --> y\n"),
              std::string::npos)
        << changed.out;
}

TEST(ControlBytes, LogLinesShowThemEscapedWhereverTheyGo) {
    Workspace w;
    w.Add("a.avi", Roomy());

    // A change line: the line break of the new value is blanks, the control bytes escaped. The
    // standard output is a file here: the log is escaped there too.
    const RunResult set = w.Run({"--verbose", "--ICMT=" + Hostile + "\nline2", "a.avi"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find("<time> a.avi: ICMT, (empty) --> " + Shown + "  line2\n"),
              std::string::npos)
        << set.out;
    EXPECT_FALSE(HasControlBytes(set.out)) << set.out;

    // The value as stored, with its CR LF, as the old value of the next change.
    const RunResult changed = w.Run({"--verbose", "--ICMT=y", "a.avi"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(changed.out.find("<time> a.avi: ICMT, " + Shown + "\\x0D\\x0Aline2 --> y\n"),
              std::string::npos)
        << changed.out;
    EXPECT_FALSE(HasControlBytes(changed.out)) << changed.out;

    // Error lines, from the file's handler and from the batch core, on standard error (a file)
    // and in the whole log (printed on standard output when the run goes on).
    w.Add("doc.csv", "FileName,ICMT\na.avi,file://" + Hostile + "\n");
    for (const bool verbose : {false, true}) {
        std::vector<std::string> arguments = {"--ICMD=" + Hostile + "\r\nx", "a.avi"};
        if (verbose)
            arguments.insert(arguments.begin(), {"--continue-errors", "--verbose"});
        const RunResult refused = w.Run(arguments);
        EXPECT_EQ(refused.status, 1);
        const std::string line = "<time> a.avi: malformed input (ICMD=" + Shown +
                                 "\\x0D\\x0Ax, carriage return are not acceptable)\n";
        const std::string& log = verbose ? refused.out : refused.err;
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_FALSE(HasControlBytes(refused.out + refused.err)) << log;

        arguments = {"--in-core=doc.csv", "a.avi"};
        if (verbose)
            arguments.insert(arguments.begin(), {"--continue-errors", "--verbose"});
        const RunResult document = w.Run(arguments);
        EXPECT_EQ(document.status, 1);
        EXPECT_NE((verbose ? document.out : document.err)
                      .find("<time> a.avi: Malformed input (ICMT=file://" + Shown +
                            ", file:// is not accepted in a Core document)\n"),
                  std::string::npos)
            << document.err;
        EXPECT_FALSE(HasControlBytes(document.out + document.err)) << document.err;
    }

    // An unknown option names the argument, escaped (its name in lower case, as it is matched).
    const RunResult unknown = w.Run({"--nope" + Hostile, "a.avi"});
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.out.find("--nope\\x1B]2;owned\\x07\\x1B[2j is unknown\n"), std::string::npos)
        << unknown.out;
    EXPECT_FALSE(HasControlBytes(unknown.out + unknown.err)) << unknown.out;
}

TEST(ControlBytes, ReportsKeepTheirBytesExceptOnATerminal) {
    Workspace w;
    w.Add("a.avi", Roomy());
    ASSERT_EQ(w.Run({"--ICMT=" + Hostile + "\nline2", "a.avi"}).status, 0);
    const std::string cell = "\"" + Hostile + "\r\nline2\"";

    // A pipe and a file: the exact bytes of the value.
    const std::string piped = w.Dir / "piped.csv";
    const RunResult pipe = RunProgram(
        {"sh", "-c", "\"$0\" --out-core \"$1\" | cat >\"$2\"", REELMARK_BINARY, "a.avi", piped}, {},
        w.Dir.path());
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_NE(ReadFile(piped).find("," + cell + ","), std::string::npos) << ReadFile(piped);
    const RunResult file = w.Run({"--out-core", "--out-core=doc.csv", "a.avi"});
    EXPECT_NE(file.out.find("," + cell + ","), std::string::npos) << file.out;
    EXPECT_NE(w.Read("doc.csv").find("," + cell + ","), std::string::npos) << w.Read("doc.csv");

    // A terminal: escaped, its line breaks kept.
    for (const char* report : {"--out-core", "--out-tech", "--trace"}) {
        const std::string shown =
            RunReelmarkInTerminal({report, "a.avi"}, {}, w.Dir.path(), 80, true).out;
        EXPECT_FALSE(HasControlBytes(shown)) << report << "\n" << shown;
        EXPECT_NE(shown.find("a.avi"), std::string::npos) << report << "\n" << shown;
    }
    const std::string shown =
        RunReelmarkInTerminal({"--out-core", "a.avi"}, {}, w.Dir.path(), 80, true).out;
    EXPECT_NE(shown.find(",\"" + Shown + "\\x0D\nline2\","), std::string::npos) << shown;
}
