#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "TestSupport.h"
#include "cli/Progress_Line.h"
#include "riff/RiffFixture.h"

using namespace fixture;

namespace {

// What a terminal shows after the bytes: carriage return, line feed and "erase to the end of the
// line" are obeyed, every other byte is printed where the cursor is.
std::string Screen(const std::string& bytes) {
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (size_t pos = 0; pos < bytes.size(); pos++) {
        std::string& line = lines.back();
        if (bytes.compare(pos, 3, "\033[K") == 0) {
            line.erase(std::min(column, line.size()));
            pos += 2;
        } else if (bytes[pos] == '\r') {
            column = 0;
        } else if (bytes[pos] == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            if (column >= line.size())
                line.resize(column + 1, ' ');
            line[column++] = bytes[pos];
        }
    }
    std::string screen;
    for (size_t i = 0; i < lines.size(); i++)
        screen += (i ? "\n" : "") + lines[i];
    return screen;
}

// An AVI file whose frames take Frames x FrameSize bytes of holes: reading its digest takes long,
// while it takes no room on the disk.
void WriteLongAvi(const std::string& path, uint32_t frames, uint32_t frameSize) {
    const std::string hdrl = build({hdrl_av()});
    const uint64_t moviSize = 4 + uint64_t(frames) * (8 + frameSize);
    const uint64_t riffSize = 4 + hdrl.size() + 8 + moviSize;
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string head = "RIFF" + le32(uint32_t(riffSize)) + "AVI " + hdrl + "LIST" +
                       le32(uint32_t(moviSize)) + "movi";
    uint64_t position = 0;
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), off_t(position)), ssize_t(head.size()));
    position += head.size();
    for (uint32_t i = 0; i < frames; i++) {
        const std::string frame = "00dc" + le32(frameSize);
        ASSERT_EQ(pwrite(fd, frame.data(), frame.size(), off_t(position)), 8);
        position += 8 + frameSize;
    }
    ASSERT_EQ(ftruncate(fd, off_t(position)), 0);
    close(fd);
}

class ProgressRun : public ::testing::Test {
protected:
    // 384 MB of digest: longer than the first drawing on any machine.
    void SetUp() override { WriteLongAvi(dir / "long.avi", 48, 8 << 20); }
    TempDir dir;
};

} // namespace

TEST_F(ProgressRun, DrawnOnATerminalAndErasedBeforeAnythingElse) {
    // missing.avi comes after long.avi: its error line is printed once the long work is done,
    // at the end of the run or where the run stops.
    const std::vector<std::string> scenarios[] = {
        {"--md5-generate", "--continue-errors", "--out-tech", "long.avi", "missing.avi"},
        {"--md5-generate", "--out-core", "long.avi", "missing.avi"},
    };
    for (const auto& args : scenarios) {
        const std::string label = args[1];
        const RunResult piped = RunReelmark(args, {}, dir.path());
        const RunResult shown = RunReelmarkInTerminal(args, {"TERM=xterm"}, dir.path());
        EXPECT_EQ(shown.status, piped.status) << label;
        EXPECT_EQ(shown.status, 1) << label;
        EXPECT_EQ(NormaliseTimeStamps(shown.out), NormaliseTimeStamps(piped.out)) << label;
        EXPECT_NE(piped.err.find("missing.avi: File does not exist"), std::string::npos) << label;
        EXPECT_EQ(piped.err.find_first_of("\r\033"), std::string::npos) << label;

        // Everything before the log is the line drawn over itself, and its erasure.
        const std::string log = NormaliseTimeStamps(piped.err);
        const std::string bytes = NormaliseTimeStamps(shown.err);
        ASSERT_GT(bytes.size(), log.size()) << label << ": nothing was drawn";
        EXPECT_EQ(bytes.substr(bytes.size() - log.size()), log) << label;
        const std::string drawn = bytes.substr(0, bytes.size() - log.size());
        EXPECT_EQ(drawn.rfind("\r[1/2] long.avi ", 0), 0u) << label << ": " << drawn;
        EXPECT_NE(drawn.find("%\033[K"), std::string::npos) << label << ": " << drawn;
        EXPECT_EQ(drawn.find('\n'), std::string::npos) << label << ": " << drawn;
        EXPECT_EQ(drawn.substr(drawn.size() - 4), "\r\033[K") << label;
        EXPECT_EQ(Screen(bytes), log) << label;
    }
}

TEST_F(ProgressRun, NothingWhereTheLineCouldNotBeErased) {
    const std::vector<std::string> args = {"--md5-generate", "-v", "--out-tech", "long.avi"};
    const RunResult piped = RunReelmark(args, {"TERM=xterm"}, dir.path());
    ASSERT_EQ(piped.status, 0);
    const struct {
        const char* label;
        std::string term;
    } cases[] = {{"dumb", "TERM=dumb"}, {"unset", "TERM"}, {"empty", "TERM="}};
    for (const auto& c : cases) {
        const RunResult shown = RunReelmarkInTerminal(args, {c.term}, dir.path());
        EXPECT_EQ(shown.status, 0) << c.label;
        EXPECT_EQ(NormaliseTimeStamps(shown.out), NormaliseTimeStamps(piped.out)) << c.label;
        EXPECT_EQ(shown.err, piped.err) << c.label;
    }
}

TEST(ProgressLine, WantedOnlyOnATerminalThatCanErase) {
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const struct {
        int descriptor;
        const char* term;
        bool wanted;
    } cases[] = {
        {terminal, "xterm-256color", true}, {terminal, "linux", true},
        {terminal, "dumb", false},          {terminal, "", false},
        {terminal, nullptr, false},         {pipeEnds[1], "xterm", false},
        {devNull, "xterm", false},          {-1, "xterm", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Progress_Line_Wanted(c.descriptor, c.term), c.wanted)
            << c.descriptor << " " << (c.term ? c.term : "(unset)");
    close(master);
    close(terminal);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(devNull);
}

TEST(ProgressLine, TextFitsTheTerminal) {
    const struct {
        size_t number, total;
        std::string name;
        float fraction;
        double speed, left;
        size_t columns;
        std::string text;
    } cases[] = {
        {3, 120, "tape_0042.avi", 0.45f, 612e6, 12, 80,
         "[3/120] tape_0042.avi  45%  612 MB/s  0:12 left"},
        {1, 1, "a.avi", 0.0f, 0, -1, 80, "[1/1] a.avi   0%"},
        {1, 1, "a.avi", 0.999f, 0, -1, 80, "[1/1] a.avi  99%"},
        {1, 1, "a.avi", 1.5f, 0, -1, 80, "[1/1] a.avi 100%"},
        {2, 9, "a.avi", 0.5f, 6.14e6, -1, 80, "[2/9] a.avi  50%  6.1 MB/s"},
        {2, 9, "a.avi", 0.5f, 9.96e6, 0.2, 80, "[2/9] a.avi  50%  10 MB/s  0:01 left"},
        {2, 9, "a.avi", 0.01f, 1e6, 3723, 80, "[2/9] a.avi   1%  1.0 MB/s  1:02:03 left"},
        // A long name loses its beginning first, keeping 16 columns at least...
        {3, 120, "archive/2024/tape_0042.avi", 0.45f, 612e6, 12, 61,
         "[3/120] archive/2024/tape_0042.avi  45%  612 MB/s  0:12 left"},
        {3, 120, "archive/2024/tape_0042.avi", 0.45f, 612e6, 12, 54,
         "[3/120] ...24/tape_0042.avi  45%  612 MB/s  0:12 left"},
        {3, 120, "archive/2024/tape_0042.avi", 0.45f, 612e6, 12, 51,
         "[3/120] ...tape_0042.avi  45%  612 MB/s  0:12 left"},
        // ...then the time left goes, and the speed...
        {3, 120, "archive/2024/tape_0042.avi", 0.45f, 612e6, 12, 50,
         "[3/120] archive/2024/tape_0042.avi  45%  612 MB/s"},
        {3, 120, "archive/2024/tape_0042.avi", 0.45f, 612e6, 12, 40,
         "[3/120] ...tape_0042.avi  45%  612 MB/s"},
        {3, 120, "archive/2024/tape_0042.avi", 0.45f, 612e6, 12, 35,
         "[3/120] ...2024/tape_0042.avi  45%"},
        // ...and on a very narrow terminal the name is cut down further, then the line.
        {3, 120, "archive/2024/tape_0042.avi", 0.45f, 612e6, 12, 20, "[3/120] ...0042.avi"},
        {3, 120, "archive/2024/tape_0042.avi", 0.45f, 612e6, 12, 5, "[3/1"},
        // Control bytes never reach the terminal; UTF-8 names are not cut inside a character.
        {1, 1, "a\033[2Jb\n.avi", 0.5f, 0, -1, 80, "[1/1] a\\x1B[2Jb\\x0A.avi  50%"},
        {1, 1, "\xC3\xA9t\xC3\xA9_\xC3\xA9t\xC3\xA9_\xC3\xA9t\xC3\xA9_2024.avi", 0.5f, 0, -1, 30,
         "[1/1] ...t\xC3\xA9_\xC3\xA9t\xC3\xA9_2024.avi  50%"},
    };
    for (const auto& c : cases) {
        const Text line =
            Progress_Line_Text(c.number, c.total, c.name, c.fraction, c.speed, c.left, c.columns);
        EXPECT_EQ(line, c.text) << c.name << " in " << c.columns;
    }
}

TEST(ProgressLine, SpeedOfTheCurrentPhase) {
    Progress_Rate rate;
    // 100 MB file: 10% a second.
    rate.Sample("a.avi", 100000000, 0.0f, 10.0);
    EXPECT_EQ(rate.BytesPerSecond_Get(), 0);
    rate.Sample("a.avi", 100000000, 0.02f, 10.2);
    EXPECT_EQ(rate.BytesPerSecond_Get(), 0) << "too early to tell";
    EXPECT_LT(rate.SecondsLeft_Get(), 0);
    rate.Sample("a.avi", 100000000, 0.2f, 12.0);
    EXPECT_NEAR(rate.BytesPerSecond_Get(), 10e6, 1e3);
    EXPECT_NEAR(rate.SecondsLeft_Get(), 8.0, 1e-3);
    rate.Sample("a.avi", 100000000, 0.2f, 14.0);
    EXPECT_NEAR(rate.BytesPerSecond_Get(), 5e6, 1e3) << "a stall slows the figure";

    // A phase that starts over (the copy of a full rewrite after reading) is measured anew...
    rate.Sample("a.avi", 100000000, 0.05f, 15.0);
    EXPECT_EQ(rate.BytesPerSecond_Get(), 0);
    rate.Sample("a.avi", 100000000, 0.45f, 16.0);
    EXPECT_NEAR(rate.BytesPerSecond_Get(), 40e6, 1e3);
    EXPECT_NEAR(rate.SecondsLeft_Get(), 55e6 / 40e6, 1e-3);
    // ...and so is the next file, even one that starts further on.
    rate.Sample("b.avi", 1000, 0.9f, 17.0);
    EXPECT_EQ(rate.BytesPerSecond_Get(), 0);
    rate.Sample("b.avi", 1000, 0.95f, 18.0);
    EXPECT_NEAR(rate.BytesPerSecond_Get(), 50, 1e-3);
    // A file whose size is unknown gives no figure.
    rate.Sample("c.avi", 0, 0.1f, 19.0);
    rate.Sample("c.avi", 0, 0.5f, 21.0);
    EXPECT_EQ(rate.BytesPerSecond_Get(), 0);
    EXPECT_LT(rate.SecondsLeft_Get(), 0);
}
