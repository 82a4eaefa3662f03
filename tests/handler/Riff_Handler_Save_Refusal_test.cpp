// Files that a save must not write, or must write only in a way that keeps them whole: a file
// removed or changed since it was opened, permissions, hard and symbolic links, a full file
// system. Every refusal names the file and its reason on standard error, ends the run with status
// 1 and leaves the file as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "TestSupport.h"
#include "handler/SaveRun.h"
#include "handler/Riff_Handler.h"
#include "riff/RiffFixture.h"

using fixture::build;
using fixture::chunk;
using fixture::list;
using fixture::riff;

namespace {
bool Has_Temporary_File(const std::string& Directory) {
    for (const auto& Entry : std::filesystem::directory_iterator(Directory))
        if (Entry.path().extension() == ".tmp")
            return true;
    return false;
}

// Permissions mean nothing to root: the tool then runs as user and group 65534.
constexpr uid_t Nobody = 65534;
const std::vector<std::string> As_Nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

std::optional<std::string> Why_Nobody_Cannot_Run() {
    if (geteuid() != 0)
        return "not root: cannot run the tool as another user";
    std::vector<std::string> Command = As_Nobody;
    Command.push_back(REELMARK_BINARY);
    Command.push_back("--version");
    const RunResult Run = RunProgram(Command);
    if (Run.status != 0)
        return "user 65534 cannot run " + std::string(REELMARK_BINARY) + ": " + Run.err;
    return std::nullopt;
}

RunResult Run_As_Nobody(const std::vector<std::string>& Arguments) {
    std::vector<std::string> Command = As_Nobody;
    Command.push_back(REELMARK_BINARY);
    Command.insert(Command.end(), Arguments.begin(), Arguments.end());
    return RunProgram(Command);
}

// A directory that user 65534 owns, with the given mode, holding clip.avi, also owned by that user.
std::string Nobody_Directory(const TempDir& Dir, const std::string& Bytes, mode_t File_Mode,
                             mode_t Directory_Mode) {
    chmod(Dir.path().c_str(), 0755);
    const std::string Directory = Dir / "nobody";
    const std::string Path = Directory + "/clip.avi";
    mkdir(Directory.c_str(), 0755);
    WriteFile(Path, Bytes);
    EXPECT_EQ(chown(Path.c_str(), Nobody, Nobody), 0);
    EXPECT_EQ(chown(Directory.c_str(), Nobody, Nobody), 0);
    chmod(Path.c_str(), File_Mode);
    chmod(Directory.c_str(), Directory_Mode);
    return Path;
}
} // namespace

// Between the opening and the save, in one process: the handler must notice that the file it
// read is not the one on disk any more, whichever way it changed, before it writes anything.
TEST(Riff_Handler_Save_Refusal, FileRemovedOrChangedSinceItWasOpened) {
    const struct {
        const char* Name;
        std::function<void(const std::string&)> Change_On_Disk;
        const char* Message;
    } Cases[] = {
        {"removed", [](const std::string& P) { unlink(P.c_str()); }, "File does not exist anymore"},
        {"rewritten, same size",
         [](const std::string& P) {
             std::string Bytes = ReadFile(P);
             Bytes[Bytes.size() - 1] ^= 1;
             WriteFile(P, Bytes);
         },
         "File changed since it was opened"},
        // Some tools put the modification time back after writing: the change time still moves.
        {"rewritten, modification time put back",
         [](const std::string& P) {
             struct stat Before;
             stat(P.c_str(), &Before);
             std::string Bytes = ReadFile(P);
             Bytes[Bytes.size() - 1] ^= 1;
             WriteFile(P, Bytes);
             const struct timespec Times[2] = {Before.st_atim, Before.st_mtim};
             utimensat(AT_FDCWD, P.c_str(), Times, 0);
         },
         "File changed since it was opened"},
        {"replaced by a copy with the same times",
         [](const std::string& P) {
             std::filesystem::copy_file(P, P + ".copy");
             struct stat Before;
             stat(P.c_str(), &Before);
             const struct timespec Times[2] = {Before.st_atim, Before.st_mtim};
             utimensat(AT_FDCWD, (P + ".copy").c_str(), Times, 0);
             rename((P + ".copy").c_str(), P.c_str());
         },
         "File changed since it was opened"},
    };
    for (const auto& Case : Cases) {
        for (const bool In_Place : {true, false}) {
            SCOPED_TRACE(std::string(Case.Name) + (In_Place ? ", in place" : ", full rewrite"));
            TempDir Dir;
            const std::string Path = Dir / "clip.avi";
            WriteFile(Path, In_Place ? Roomy() : Tight());
            Riff_Handler H;
            ASSERT_TRUE(H.Open(Path));
            ASSERT_TRUE(H.Set("ICMT", "A new comment", Riff_Handler::rules()));
            Case.Change_On_Disk(Path);
            const File_State Changed = State_Of(Path);
            EXPECT_FALSE(H.Save());
            EXPECT_EQ(H.Errors_Get(), Path + ": " + Case.Message + "\n");
            EXPECT_TRUE(State_Of(Path) == Changed) << Describe(State_Of(Path));
            EXPECT_FALSE(Has_Temporary_File(Dir.path()));
        }
    }
}

TEST(Riff_Handler_Save_Refusal, PermissionsOfTheFileAndItsDirectory) {
    if (const auto Why = Why_Nobody_Cannot_Run())
        GTEST_SKIP() << *Why;
    const struct {
        const char* Name;
        std::string Bytes;
        mode_t File_Mode, Directory_Mode;
        const char* Message; // null: the save succeeds
    } Cases[] = {
        {"read-only file, in place", Roomy(), 0444, 0755,
         "Can not open input file in read/write mode (Permission denied)"},
        {"read-only file, full rewrite", Tight(), 0444, 0755,
         "Can not open input file in read/write mode (Permission denied)"},
        {"directory without write permission, full rewrite", Tight(), 0644, 0555,
         "Can not create temporary file (Permission denied)"},
        // Writing into the file needs its journal beside it: refused rather than unsafe.
        {"directory without write permission, in place", Roomy(), 0644, 0555,
         "Can not write the journal of the in-place save beside the file (Permission denied), the "
         "file was left as it was"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TempDir Dir;
        const std::string Path =
            Nobody_Directory(Dir, Case.Bytes, Case.File_Mode, Case.Directory_Mode);
        const File_State Before = State_Of(Path);
        const RunResult Run = Run_As_Nobody({Change, Path});
        const File_State After = State_Of(Path);
        if (Case.Message) {
            EXPECT_EQ(NormaliseTimeStamps(Run.err), Error_Line(Path, Case.Message));
            EXPECT_EQ(Run.status, 1);
            EXPECT_TRUE(After == Before) << Describe(After);
        } else {
            EXPECT_EQ(Run.status, 0) << Run.err;
            EXPECT_EQ(After.Bytes, Saved(Case.Bytes, {Change}));
            EXPECT_EQ(After.Inode, Before.Inode);
        }
        EXPECT_FALSE(Has_Temporary_File(Dir / "nobody"));
    }
}

// A rewrite renames a new file over one name: the other names would keep the old file. In place,
// the journal lies beside one name: a run opening the file by another would not find it.
TEST(Riff_Handler_Save_Refusal, FileWithTwoHardLinks) {
    for (const bool In_Place : {true, false}) {
        SCOPED_TRACE(In_Place ? "in place" : "full rewrite");
        TempDir Dir;
        const std::string Path = Dir / "clip.avi", Other = Dir / "other name.avi";
        const std::string Bytes = In_Place ? Roomy() : Tight();
        WriteFile(Path, Bytes);
        ASSERT_EQ(link(Path.c_str(), Other.c_str()), 0);
        const File_State Before = State_Of(Path);
        const RunResult Run = RunReelmark({Change, Path});
        const File_State After = State_Of(Path);
        EXPECT_EQ(NormaliseTimeStamps(Run.err),
                  Error_Line(Path, In_Place
                                       ? "File has more than one hard link, it is not changed "
                                         "in place"
                                       : "File has more than one hard link, it is not rewritten"));
        EXPECT_EQ(Run.status, 1);
        EXPECT_TRUE(After == Before) << Describe(After);
        EXPECT_EQ(After.Inode, Before.Inode);
        EXPECT_EQ(After.Links, 2u);
        EXPECT_TRUE(State_Of(Other) == After);
        EXPECT_FALSE(Has_Temporary_File(Dir.path()));
    }
}

// The file a link names is the one written, also when it is replaced; the link stays a link, and
// the temporary file is made beside the target, in its directory.
TEST(Riff_Handler_Save_Refusal, SymbolicLinkToAFileInAnotherDirectory) {
    for (const bool In_Place : {true, false}) {
        SCOPED_TRACE(In_Place ? "in place" : "full rewrite");
        TempDir Links, Targets;
        const std::string Link = Links / "clip.avi", Target = Targets / "target.avi";
        const std::string Bytes = In_Place ? Roomy() : Tight();
        WriteFile(Target, Bytes);
        ASSERT_EQ(symlink(Target.c_str(), Link.c_str()), 0);
        const File_State Before = State_Of(Target);
        const RunResult Run = RunReelmark({Change, Link});
        EXPECT_EQ(Run.status, 0) << Run.err;
        EXPECT_TRUE(std::filesystem::is_symlink(Link));
        EXPECT_EQ(std::filesystem::read_symlink(Link), Target);
        const File_State After = State_Of(Target);
        EXPECT_EQ(After.Bytes, Saved(Bytes, {Change}));
        EXPECT_EQ(After.Inode == Before.Inode, In_Place);
        EXPECT_FALSE(Has_Temporary_File(Links.path()));
        EXPECT_FALSE(Has_Temporary_File(Targets.path()));
    }
}

namespace {
// A file system of 2 MiB mounted on a directory for the life of the object.
class Small_File_System {
public:
    explicit Small_File_System(const std::string& Directory_) : Directory(Directory_) {
        mkdir(Directory.c_str(), 0755);
        const RunResult Run =
            RunProgram({"mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", Directory});
        Mounted = Run.status == 0;
        Why_Not = Run.err;
    }
    ~Small_File_System() {
        if (Mounted)
            RunProgram({"umount", Directory});
    }
    Small_File_System(const Small_File_System&) = delete;
    Small_File_System& operator=(const Small_File_System&) = delete;

    std::string Directory;
    bool Mounted = false;
    std::string Why_Not;
};
} // namespace

// No space for what a save must write. On a small file system mounted for the test where that is
// allowed; otherwise under a limit of the file size of the process, which the kernel enforces the
// same way for every write past it.
TEST(Riff_Handler_Save_Refusal, FullFileSystem) {
    TempDir Dir;
    Small_File_System Small(Dir / "small");
    if (!Small.Mounted)
        std::cout << "[          ] no tmpfs (" << Small.Why_Not
                  << "): the file size limit of the process stands for the full disk\n";
    WriteFile(Dir / "xmp.xml", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" +
                                   std::string(3 << 20, 'x') + "</x:xmpmeta>");
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Argument;
        const char* Message;
    } Cases[] = {
        // 3 MB appended at the end of a small file: the reservation fails, before any write.
        {"in-place growth", Roomy(), "--in-XMP=" + (Dir / "xmp.xml"),
         "Not enough space for the new size of the file, the file was left as it was"},
        // A copy of 1.5 MB beside the file does not fit in the 0.5 MB left (the reason is the
        // system's: a full disk, or the limit of the file size standing for it).
        {"full rewrite", Tight_Of("Title", 1500000), Change,
         Small.Mounted ? "Can not write temporary file (No space left on device), the file was "
                         "left as it was"
                       : "Can not write temporary file (File too large), the file was left as it "
                         "was"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::string Path = Small.Directory + "/clip.avi";
        WriteFile(Path, Case.Bytes);
        const File_State Before = State_Of(Path);
        RunResult Run;
        if (Small.Mounted) {
            Run = RunReelmark({Case.Argument, Path});
        } else {
            // The signal the kernel sends with the refused write would end the tool first.
            const std::string Limit = std::to_string(Case.Bytes.size() + 1000);
            Run = RunProgram({"sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh", "prlimit",
                              "--fsize=" + Limit, REELMARK_BINARY, Case.Argument, Path});
        }
        const File_State After = State_Of(Path);
        if (Small.Mounted || Case.Argument == Change)
            EXPECT_EQ(NormaliseTimeStamps(Run.err), Error_Line(Path, Case.Message));
        else // without a reservation to refuse, the first write past the limit fails
            EXPECT_EQ(NormaliseTimeStamps(Run.err),
                      Error_Line(Path, "Can not write the file (File too large), the file was "
                                       "left as it was"));
        EXPECT_EQ(Run.status, 1);
        if (Small.Mounted) {
            // The same modification time too: not even a byte written back as it was.
            EXPECT_TRUE(After == Before) << Describe(After);
        } else {
            EXPECT_EQ(After.Bytes, Before.Bytes);
            EXPECT_EQ(After.Inode, Before.Inode);
        }
        EXPECT_FALSE(Has_Temporary_File(Small.Directory));
        unlink(Path.c_str());
    }
}
