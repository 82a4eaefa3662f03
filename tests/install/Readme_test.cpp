// The README's examples, run as its reader would: every transcript in the order of the text, in
// one folder holding a copy of the samples as "tapes", with the tools of this build on the PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "TestSupport.h"

namespace {
struct Step {
    std::string Command;
    std::string Expected; // standard output, then standard error
    size_t Line = 0;      // of the command in the README
};

// The transcripts of a Markdown text: in a fenced block, a line "$ command" starts a step, "> more"
// lines right after it continue the command, and the other lines, up to the next step or the end
// of the block, are what it prints. Blocks without such a line (syntax, set-up) are not run.
std::vector<Step> Transcripts(const std::string& text) {
    std::vector<Step> steps;
    std::istringstream lines(text);
    bool fenced = false, transcript = false, continuing = false;
    size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        number++;
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            transcript = false;
            continue;
        }
        if (!fenced)
            continue;
        if (line.rfind("$ ", 0) == 0) {
            transcript = true;
            continuing = true;
            steps.push_back({line.substr(2), "", number});
        } else if (transcript && continuing && line.rfind("> ", 0) == 0) {
            // Appended piece by piece: GCC 12 sees a false overlap in "\n" + line.substr(2).
            steps.back().Command.push_back('\n');
            steps.back().Command.append(line, 2, std::string::npos);
        } else if (transcript) {
            continuing = false;
            steps.back().Expected += line + "\n";
        }
    }
    return steps;
}
} // namespace

TEST(Readme, TranscriptsAreFoundWithTheirOutput) {
    const std::vector<Step> steps = Transcripts("Text\n```\n$ a 1\nout\n\n$ b <<'E'\n> x\n> E\n"
                                                "out\n> quoted\n```\n```sh\nnot run\n```\n```\n"
                                                "syntax\n$ c\n```\n");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].Command, "a 1");
    EXPECT_EQ(steps[0].Expected, "out\n\n");
    EXPECT_EQ(steps[0].Line, 3u);
    EXPECT_EQ(steps[1].Command, "b <<'E'\nx\nE");
    EXPECT_EQ(steps[1].Expected, "out\n> quoted\n");
    // Lines before the first command of a block are no output.
    EXPECT_EQ(steps[2].Command, "c");
    EXPECT_EQ(steps[2].Expected, "");
}

TEST(Readme, EveryExamplePrintsWhatItShows) {
    namespace fs = std::filesystem;
    const std::string source = REELMARK_SOURCE_DIR;
    const std::vector<Step> steps = Transcripts(ReadFile(source + "/README.md"));
    // The guide's own examples are among them: guards the reading above.
    for (const char* sure : {"reelmark --out-tech tapes", "jq", "reelmark-parallel", "--tc_A="}) {
        bool found = false;
        for (const Step& step : steps)
            found = found || step.Command.find(sure) != std::string::npos;
        EXPECT_TRUE(found) << sure;
    }

    TempDir dir;
    fs::create_directory(dir / "tapes");
    for (const auto& entry : fs::directory_iterator(REELMARK_TEST_DATA))
        if (entry.path().extension() == ".avi")
            fs::copy_file(entry.path(), dir / ("tapes/" + entry.path().filename().string()));
    const char* path = std::getenv("PATH");
    const std::vector<std::string> environment = {
        "PATH=" + fs::path(REELMARK_BINARY).parent_path().string() + ":" + source +
            "/scripts:" + (path ? path : "/usr/bin:/bin"),
        "REELMARK", "TERM"};
    for (const Step& step : steps) {
        const RunResult r = RunProgram({"bash", "-c", step.Command}, environment, dir.path());
        EXPECT_EQ(NormaliseTimeStamps(r.out + r.err), NormaliseTimeStamps(step.Expected))
            << "README.md line " << step.Line << ": " << step.Command;
    }
}
