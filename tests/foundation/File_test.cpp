#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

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
    symlink(dir.path().c_str(), (dir / "sub/loop").c_str()); // must not recurse forever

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
