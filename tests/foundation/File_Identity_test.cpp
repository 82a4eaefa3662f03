// One file's identity: what tells it from another file under the same name, and from itself
// after a change.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "TestSupport.h"
#include "foundation/File_Identity.h"

TEST(File_Identity, TellsFilesAndChangesApart) {
    const struct {
        const char* Name;
        std::function<void(const std::string& Path)> Change;
        bool Same_File, Unchanged;
    } Cases[] = {
        {"nothing done", [](const std::string&) {}, true, true},
        {"read", [](const std::string& Path) { ReadFile(Path); }, true, true},
        {"written, same size", [](const std::string& Path) { WriteFile(Path, "ABCD"); }, true,
         false},
        {"grown", [](const std::string& Path) { WriteFile(Path, "abcde"); }, true, false},
        // A program may put the modification time back; the change time it cannot.
        {"written, its time put back",
         [](const std::string& Path) {
             struct stat Before;
             ASSERT_EQ(stat(Path.c_str(), &Before), 0);
             WriteFile(Path, "ABCD");
             const struct timespec Times[2] = {Before.st_atim, Before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0);
         },
         true, false},
        {"replaced by a copy",
         [](const std::string& Path) {
             WriteFile(Path + ".new", "abcd");
             std::filesystem::rename(Path + ".new", Path);
         },
         false, false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TempDir Dir;
        const std::string Path = Dir / "a.avi";
        WriteFile(Path, "abcd");
        File_Identity Before, After;
        ASSERT_TRUE(File_Identity::Of(Path, Before));
        // Time stamps are coarse on some file systems: a change must not fall in the same tick.
        usleep(20000);
        Case.Change(Path);
        const int Descriptor = open(Path.c_str(), O_RDONLY);
        ASSERT_GE(Descriptor, 0);
        ASSERT_TRUE(File_Identity::Of(Descriptor, After));
        close(Descriptor);
        EXPECT_EQ(After.Same_File(Before), Case.Same_File);
        EXPECT_EQ(After.Unchanged(Before), Case.Unchanged);
        EXPECT_EQ(Before.Same_File(After), Case.Same_File);
    }
}

// A new file that got the inode number of a deleted one is told apart by its birth time; where
// the file system keeps none, by nothing here (the journal compares bytes then).
TEST(File_Identity, BirthTimeTellsAReusedInodeNumber) {
    TempDir Dir;
    const std::string Path = Dir / "a.avi";
    WriteFile(Path, "abcd");
    File_Identity Old;
    ASSERT_TRUE(File_Identity::Of(Path, Old));
    File_Identity New = Old;
    New.Born_Nanoseconds = Old.Born_Nanoseconds + 1; // as a later file under the same inode
    if (!Old.Born_Known) {
        GTEST_SKIP() << "this file system keeps no birth times";
    }
    EXPECT_FALSE(New.Same_File(Old));

    File_Identity::Birth_Time_Hidden_Set(true);
    File_Identity Hidden;
    const bool Got = File_Identity::Of(Path, Hidden);
    File_Identity::Birth_Time_Hidden_Set(false);
    ASSERT_TRUE(Got);
    EXPECT_FALSE(Hidden.Born_Known);
    EXPECT_TRUE(Hidden.Same_File(New));
    EXPECT_TRUE(Hidden.Same_File(Old));
}
