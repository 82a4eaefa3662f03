#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "TestSupport.h"
#include "foundation/File.h"
#include "foundation/Thread.h"

TEST(File, OpenModes) {
    TempDir dir;
    File f;
    EXPECT_FALSE(f.Open(dir / "missing", File::OpenReadWrite));
    EXPECT_FALSE(File::Exists(dir / "missing"));
    EXPECT_EQ(f.Read(nullptr, 10), 0u); // a failed open behaves as closed
    EXPECT_EQ(f.Write("x"), 0u);

    ASSERT_TRUE(f.Open(dir / "log", File::OpenAppend));
    EXPECT_EQ(f.Write(Text("one")), 3u);
    f.Close();
    ASSERT_TRUE(f.Open(dir / "log", File::OpenAppend));
    f.GoTo(0);
    f.Write(Text(std::string("two\0ignored", 11)));
    f.Close();
    EXPECT_EQ(ReadFile(dir / "log"), "onetwo");

    WriteFile(dir / "kept", "original");
    EXPECT_FALSE(f.Create(dir / "kept", false));
    EXPECT_EQ(ReadFile(dir / "kept"), "original");
    EXPECT_TRUE(f.Create(dir / "kept", true));
    f.Close();
    EXPECT_EQ(ReadFile(dir / "kept"), "");
    EXPECT_FALSE(f.Create(dir.path(), true)); // a directory cannot be opened as a file
}

TEST(File, ReadsStopAtTheEnd) {
    TempDir dir;
    WriteFile(dir / "data", std::string(30, 'd'));
    File f(dir / "data", File::OpenRead);
    char buffer[100];
    EXPECT_EQ(f.Size_Get(), 30u);
    ASSERT_TRUE(f.GoTo(20));
    EXPECT_TRUE(f.GoTo(-8, File::FromCurrent));
    EXPECT_EQ(f.Position_Get(), 12u);
    ASSERT_TRUE(f.GoTo(-10, File::FromEnd));
    EXPECT_EQ(f.Read(buffer, 100), 10u);
    EXPECT_EQ(f.Position_Get(), 30u);
    EXPECT_EQ(f.Read(buffer, 100), 0u);
    ASSERT_TRUE(f.GoTo(50));
    EXPECT_EQ(f.Read(buffer, 1), 0u);
}

TEST(File, ReadWriteAndTruncate) {
    TempDir dir;
    WriteFile(dir / "data", "0123456789");
    File f(dir / "data", File::OpenReadWrite);
    char buffer[4] = {};
    ASSERT_EQ(f.Read(buffer, 2), 2u);
    // Writing right after reading must land at the shared position.
    EXPECT_EQ(f.Write("ab", 2), 2u);
    ASSERT_EQ(f.Read(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "45");
    EXPECT_EQ(f.Position_Get(), 6u);
    ASSERT_TRUE(f.Truncate());
    EXPECT_EQ(f.Position_Get(), 6u);
    EXPECT_EQ(f.Size_Get(), 6u);
    f.Close();
    EXPECT_EQ(ReadFile(dir / "data"), "01ab45");

    ASSERT_TRUE(f.Open(dir / "data", File::OpenReadWrite));
    ASSERT_TRUE(f.Truncate(2));
    f.Write("Z", 1);
    f.Close();
    EXPECT_EQ(ReadFile(dir / "data"), "01Z");
    EXPECT_FALSE(f.Truncate(0)); // closed
}

TEST(File, WritingPastTheEndKeepsSizeAndPositionCurrent) {
    TempDir dir;
    WriteFile(dir / "data", "abcd");
    File f(dir / "data", File::OpenReadWrite);
    char buffer[16] = {};
    ASSERT_EQ(f.Read(buffer, 4), 4u); // the size is now measured
    ASSERT_EQ(f.Write("ef", 2), 2u);  // from a known position
    EXPECT_EQ(f.Position_Get(), 6u);
    ASSERT_TRUE(f.GoTo(0));
    EXPECT_EQ(f.Read(buffer, 16), 6u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");

    ASSERT_TRUE(f.GoTo(0, File::FromEnd)); // from a position the stream has to tell
    ASSERT_EQ(f.Write("gh", 2), 2u);
    EXPECT_EQ(f.Position_Get(), 8u);
    ASSERT_TRUE(f.GoTo(4));
    EXPECT_EQ(f.Read(buffer, 16), 4u);
    EXPECT_EQ(std::string(buffer, 4), "efgh");
    EXPECT_EQ(f.Size_Get(), 8u);

    // Appending writes at the end whatever the position was.
    ASSERT_TRUE(f.Open(dir / "data", File::OpenAppend));
    ASSERT_TRUE(f.GoTo(0));
    EXPECT_EQ(f.Position_Get(), 0u);
    ASSERT_EQ(f.Write("ij", 2), 2u);
    EXPECT_EQ(f.Position_Get(), 10u);
    EXPECT_EQ(f.Size_Get(), 10u);
    f.Close();
    EXPECT_EQ(ReadFile(dir / "data"), "abcdefghij");
}

// Copies by the system and through the buffer (as on a system that cannot copy between the two
// files) must give the same bytes, between stream writes that go before and after them.
TEST(File, CopyFromAnotherFileLandsAtThePositionAndKeepsTheSourcePosition) {
    TempDir dir;
    // Larger than the buffer, so that the buffered copy takes several rounds.
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<char>((i * 7919) >> 5);
    WriteFile(dir / "source", bytes);
    struct allow_guard {
        ~allow_guard() { File::Copy_InSystem_Allow(true); }
    } restore;
    for (bool inSystem : {true, false}) {
        SCOPED_TRACE(inSystem ? "by the system" : "through the buffer");
        File::Copy_InSystem_Allow(inSystem);
        File source(dir / "source", File::OpenRead);
        char head[3] = {};
        ASSERT_EQ(source.Read(head, 3), 3u);
        File target;
        ASSERT_TRUE(target.Create_New(dir / (inSystem ? "system" : "buffer")));
        ASSERT_EQ(target.Write("head", 4), 4u); // still in the stream's buffer
        const int64u count = (5 << 19) + 1;
        EXPECT_EQ(target.Copy_From(source, 101, count), count);
        EXPECT_EQ(target.Position_Get(), 4 + count);
        ASSERT_EQ(target.Write("tail", 4), 4u);
        // Past the end of the source: what is there, and no error.
        errno = EINVAL;
        EXPECT_EQ(target.Copy_From(source, bytes.size() - 10, 100), 10u);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(target.Position_Get(), 4 + count + 4 + 10);
        // The source reads on where it was.
        EXPECT_EQ(source.Position_Get(), 3u);
        ASSERT_EQ(source.Read(head, 3), 3u);
        EXPECT_EQ(std::string(head, 3), bytes.substr(3, 3));
        target.Close();
        EXPECT_EQ(ReadFile(dir / (inSystem ? "system" : "buffer")),
                  "head" + bytes.substr(101, count) + "tail" + bytes.substr(bytes.size() - 10));
    }
}

TEST(File, FailedSeeksAreReported) {
    const int64u Unknown = static_cast<int64u>(-1);
    TempDir dir;
    WriteFile(dir / "data", "0123456789");
    File f(dir / "data", File::OpenReadWrite);
    char buffer[4] = {};
    ASSERT_EQ(f.Read(buffer, 2), 2u);
    {
        // Measuring goes to the end and back: when the way back fails, the stream stays at the
        // end, so neither the size nor the old position may be reported.
        SeekFailure failing(SEEK_SET);
        EXPECT_EQ(f.Size_Get(), Unknown);
    }
    EXPECT_EQ(f.Position_Get(), 10u);
    {
        SeekFailure failing(SEEK_END);
        EXPECT_EQ(f.Size_Get(), Unknown);
        EXPECT_FALSE(f.GoTo(0, File::FromEnd));
    }
    ASSERT_TRUE(f.GoTo(2));
    ASSERT_EQ(f.Read(buffer, 2), 2u);
    {
        // Writing after reading needs a positioning call first; without it the bytes would land
        // wherever the stream's buffer left the file.
        SeekFailure failing(SEEK_CUR);
        EXPECT_EQ(f.Write("ab", 2), 0u);
    }
    f.Close();
    EXPECT_EQ(ReadFile(dir / "data"), "0123456789");
}

TEST(File, FlushAndDirectorySync) {
    TempDir dir;
    File f;
    EXPECT_FALSE(f.Flush()); // closed
    ASSERT_TRUE(f.Create(dir / "out"));
    ASSERT_EQ(f.Write("abc", 3), 3u);
    ASSERT_EQ(ReadFile(dir / "out"), ""); // still in the stream's buffer
    EXPECT_TRUE(f.Flush());
    EXPECT_EQ(ReadFile(dir / "out"), "abc");
    char c = 0;
    ASSERT_TRUE(f.GoTo(1));
    EXPECT_EQ(f.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'b');

    // A device that refuses every byte: the failure comes back as the result.
    File full;
    ASSERT_TRUE(full.Create("/dev/full"));
    ASSERT_EQ(full.Write("x", 1), 1u); // buffered
    EXPECT_FALSE(full.Flush());

    EXPECT_TRUE(File::Sync_Directory(dir / "out"));
    EXPECT_TRUE(File::Sync_Directory("out")); // the current directory
    EXPECT_FALSE(File::Sync_Directory(dir / "missing/out"));
    EXPECT_FALSE(File::Sync_Directory(dir / "out/x")); // "out" is a file
}

namespace {
// The directory events of a non-blocking inotify descriptor, as "delete NAME" or "moved_to NAME".
std::vector<std::string> Events(int watch) {
    std::vector<std::string> found;
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = read(watch, buffer, sizeof(buffer))) > 0) {
        for (ssize_t pos = 0; pos < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + pos);
            found.push_back(std::string(e->mask & IN_DELETE ? "delete " : "moved_to ") + e->name);
            pos += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return found;
}
} // namespace

TEST(File, MoveReplacesTheDestinationInOneStep) {
    TempDir dir;
    WriteFile(dir / "new", "NEW");
    WriteFile(dir / "old", "OLD");
    struct stat source;
    ASSERT_EQ(stat((dir / "new").c_str(), &source), 0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_DELETE | IN_MOVED_TO), 0);

    EXPECT_TRUE(File::Move(dir / "new", dir / "old", true));
    EXPECT_EQ(ReadFile(dir / "old"), "NEW");
    EXPECT_FALSE(File::Exists(dir / "new"));
    struct stat moved;
    ASSERT_EQ(stat((dir / "old").c_str(), &moved), 0);
    EXPECT_EQ(moved.st_ino, source.st_ino);
    // The old file went with the rename: the name was never removed on its own.
    EXPECT_EQ(Events(watch), std::vector<std::string>{"moved_to old"});
    close(watch);
}

TEST(File, MoveKeepsBothFilesWhenItCannot) {
    const struct {
        const char* label;
        bool source;      // the source exists, holding "S"
        bool destination; // the destination exists, holding "D"
        bool overwrite;
        bool moved;
    } cases[] = {
        {"existing destination kept", true, true, false, false},
        {"free destination", true, false, false, true},
        {"missing source, overwrite", false, true, true, false},
        {"missing source", false, true, false, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string from = dir / "from", to = dir / "to";
        if (c.source)
            WriteFile(from, "S");
        if (c.destination)
            WriteFile(to, "D");
        EXPECT_EQ(File::Move(from, to, c.overwrite), c.moved) << c.label;
        EXPECT_EQ(File::Exists(from), c.source && !c.moved) << c.label;
        EXPECT_EQ(File::Exists(to) ? ReadFile(to) : "(none)", c.moved         ? "S"
                                                              : c.destination ? "D"
                                                                              : "(none)")
            << c.label;
        if (c.source && !c.moved) {
            EXPECT_EQ(ReadFile(from), "S") << c.label;
        }
    }
}

TEST(File, NamesMoveAndDelete) {
    TempDir dir;
    WriteFile(dir / "a", "A");
    WriteFile(dir / "b", "B");
    EXPECT_TRUE(File::Exists(dir / "a"));
    EXPECT_FALSE(File::Exists(dir.path()));
    EXPECT_TRUE(File::Move(dir / "a", dir / "b", true));
    EXPECT_EQ(ReadFile(dir / "b"), "A");
    EXPECT_FALSE(File::Exists(dir / "a"));
    EXPECT_FALSE(File::Move(dir / "a", dir / "c"));
    EXPECT_TRUE(File::Delete(dir / "b"));
    EXPECT_FALSE(File::Delete(dir / "b"));
}

namespace {
// The names of a directory in the order the system lists them.
std::vector<std::string> Listing(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    while (const dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    closedir(d);
    return names;
}
} // namespace

TEST(Dir, ListsFilesDepthFirstInSystemOrder) {
    TempDir dir;
    mkdir((dir / "sub").c_str(), 0755);
    mkdir((dir / ".hiddendir").c_str(), 0755);
    mkdir((dir / "empty").c_str(), 0755);
    WriteFile(dir / "a.avi", "");
    WriteFile(dir / "z.avi", "");
    WriteFile(dir / ".hidden.avi", "");
    WriteFile(dir / "sub/b.avi", "");
    WriteFile(dir / ".hiddendir/c.avi", "");
    // must not recurse forever
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "sub/loop").c_str()), 0);

    std::vector<std::string> expected;
    for (const std::string& name : Listing(dir.path())) {
        if (name == "sub")
            expected.push_back(dir / "sub/b.avi");
        else if (name == ".hiddendir")
            expected.push_back(dir / ".hiddendir/c.avi");
        else if (name[0] != '.' && name != "empty")
            expected.push_back(dir / name);
    }
    const TextList found = Dir::GetAllFileNames(dir.path(), Dir::Recursive);
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), expected);

    const TextList slash = Dir::GetAllFileNames(dir.path() + "/", Dir::Recursive);
    ASSERT_FALSE(slash.empty());
    EXPECT_EQ(slash[0].find("//"), Text::npos);

    const TextList flat = Dir::GetAllFileNames(dir.path(), Dir::WithHidden);
    EXPECT_EQ(flat.size(), 3u); // a.avi, z.avi, .hidden.avi; nothing below

    EXPECT_TRUE(Dir::GetAllFileNames(dir / "missing", Dir::Recursive).empty());
    const TextList one = Dir::GetAllFileNames(dir / "a.avi", Dir::Recursive);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], dir / "a.avi");
}

namespace {
class Counter : public Thread {
public:
    void Entry() override { runs++; }
    std::atomic<int> runs{0};
};
} // namespace

TEST(Thread, RunsOnceAndAgainAfterFinishing) {
    Counter c;
    EXPECT_TRUE(c.IsExited()); // never started
    ASSERT_EQ(c.Run(), Thread::Ok);
    while (!c.IsExited())
        c.Sleep(1);
    EXPECT_EQ(c.runs, 1);
    EXPECT_EQ(c.Run(), Thread::Refused); // finished, not idle
    ASSERT_EQ(c.RunAgain(), Thread::Ok);
    while (!c.IsExited())
        c.Sleep(1);
    EXPECT_EQ(c.runs, 2);
}
