// System calls of a save that fail only on file systems or systems in trouble (locks, owner and
// mode, directory syncs, closes), made to fail in the real tool by a library loaded before the C
// library (tests/support/Fault_Preload.cpp). Every failure must be an error line with the
// system's reason and exit status 1, and leave the file as it was or completely saved; never a
// success over a file that may be lost.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "TestSupport.h"
#include "handler/SaveRun.h"
#include "foundation/Journal.h"
#include "riff/RiffFixture.h"

using fixture::build;
using fixture::chunk;
using fixture::list;
using fixture::riff;

namespace {
struct Kind {
    const char* Name;
    std::string (*Bytes)(const std::string&);
    bool In_Place;
};
const Kind Kinds[] = {{"in place", Roomy, true}, {"full rewrite", Tight, false}};

// The names in the directory besides clip.avi (temporary files, journals).
std::vector<std::string> Others_In(const std::string& Directory) {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Directory))
        if (Entry.path().filename() != "clip.avi" && Entry.path().filename() != "faults.log")
            Names.push_back(Entry.path().filename().string());
    return Names;
}

// The tool run on a clip.avi holding Bytes with the fault Spec injected.
struct Faulted {
    TempDir Dir;
    std::string Path = Dir / "clip.avi";
    std::string Log = Dir / "faults.log";
    File_State Before;
    explicit Faulted(const std::string& Bytes) {
        WriteFile(Path, Bytes);
        Before = State_Of(Path);
    }
    RunResult Run(const std::string& Spec, const std::vector<std::string>& Arguments,
                  std::vector<std::string> Environment = {}) {
        Environment.push_back(std::string("LD_PRELOAD=") + REELMARK_FAULT_PRELOAD);
        Environment.push_back("REELMARK_FAULT=" + Spec);
        Environment.push_back("REELMARK_FAULT_LOG=" + Log);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer wants its own library first; the fault library only wraps calls that
        // the sanitizer passes on.
        const char* Options = getenv("ASAN_OPTIONS");
        Environment.push_back(std::string("ASAN_OPTIONS=") + (Options ? Options : "") +
                              ":verify_asan_link_order=0");
#endif
        std::vector<std::string> Command = Arguments;
        Command.push_back(Path);
        return RunReelmark(Command, Environment);
    }
    // The faults injected so far, one "call error name" line each.
    std::string Injected() const {
        return ReadFile(Log);
    }
};

} // namespace

// No save without the lock, whatever stopped it: another run holding it, a file system without
// locks, or any other failure, each said as it is.
TEST(Riff_Handler_Save_Faults, LockNotTakenRefusesTheSave) {
    const struct {
        const char* Error;
        const char* Message;
    } Cases[] = {
        {"EWOULDBLOCK", "File is in use by another process"},
        {"ENOLCK", "locks are not available on this file system (No locks available), the file "
                   "was not saved"},
        {"ENOTSUP", "locks are not available on this file system (Operation not supported), the "
                    "file was not saved"},
        {"ENOSYS", "locks are not available on this file system (Function not implemented), the "
                   "file was not saved"},
        {"EIO", "the file can not be locked (Input/output error), the file was not saved"},
        {"EINTR", "the file can not be locked (Interrupted system call), the file was not saved"},
    };
    for (const Kind& K : Kinds)
        for (const auto& Case : Cases) {
            SCOPED_TRACE(std::string(K.Name) + ", " + Case.Error);
            Faulted F(K.Bytes("Title"));
            const RunResult Run = F.Run(std::string("flock:") + Case.Error, {Change});
            EXPECT_EQ(NormaliseTimeStamps(Run.err), Error_Line(F.Path, Case.Message));
            EXPECT_EQ(Run.status, 1);
            EXPECT_TRUE(F.Before == State_Of(F.Path)) << Describe(State_Of(F.Path));
            EXPECT_EQ(Others_In(F.Dir.path()), std::vector<std::string>{});
            EXPECT_EQ(F.Injected(), std::string("flock ") + Case.Error + " " + F.Path + "\n");
        }
}

// NFS emulates the lock by a byte-range lock, which refuses an exclusive lock on a descriptor
// opened only for reading: the lock must be taken on one opened for writing, or no file on NFS
// could ever be saved.
TEST(Riff_Handler_Save_Faults, LockTakenAsNfsAllowsIt) {
    for (const Kind& K : Kinds) {
        SCOPED_TRACE(K.Name);
        Faulted F(K.Bytes("Title"));
        const RunResult Run = F.Run("flock:NFS", {Change});
        EXPECT_EQ(Run.err, "\n"); // the empty error log
        EXPECT_EQ(Run.status, 0);
        EXPECT_EQ(ReadFile(F.Path), Saved(K.Bytes("Title"), {Change}));
        EXPECT_EQ(State_Of(F.Path).Inode == F.Before.Inode, K.In_Place);
        EXPECT_EQ(F.Injected(), "") << "a lock was asked on a descriptor open only for reading";
    }
}

// The lock on the new file of a rewrite only keeps other runs out until its values are read back;
// a file system without locks must not cost the save.
TEST(Riff_Handler_Save_Faults, RewrittenFileNotLockedIsStillSaved) {
    for (const char* Error : {"ENOLCK", "EIO"}) {
        SCOPED_TRACE(Error);
        Faulted F(Tight());
        const RunResult Run = F.Run(std::string("flock:") + Error + ":0:clip.avi.tmp", {Change});
        EXPECT_EQ(Run.err, "\n"); // the empty error log
        EXPECT_EQ(Run.status, 0);
        EXPECT_EQ(ReadFile(F.Path), Saved(Tight(), {Change}));
        EXPECT_NE(State_Of(F.Path).Inode, F.Before.Inode);
        EXPECT_EQ(Others_In(F.Dir.path()), std::vector<std::string>{});
        EXPECT_EQ(F.Injected(), std::string("flock ") + Error + " " + F.Path + ".tmp\n");
    }
}

// An interrupted in-place save is undone at the next opening only by a run that holds the lock,
// or where the file system has no locks (then no save can be running, as none saves without).
TEST(Riff_Handler_Save_Faults, InterruptedSaveUndoneOnlyUnderTheLock) {
    const struct {
        const char* Error;
        const char* Message; // none: undone
    } Cases[] = {
        {"ENOLCK", nullptr},
        {"ENOTSUP", nullptr},
        {"EWOULDBLOCK", "File is in use by another process"},
        {"EIO", "an interrupted save can not be undone (Input/output error)"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Error);
        Faulted F(Roomy());
        // A close of the written file that fails leaves the save to be undone by the journal.
        const RunResult Interrupted = F.Run("fclose:EIO:0:clip.avi", {Change});
        ASSERT_EQ(Interrupted.status, 1) << Interrupted.err;
        const std::string Journal_Name = Journal::Name_Get(F.Path);
        const std::string Journal_Bytes = ReadFile(Journal_Name);
        ASSERT_FALSE(Journal_Bytes.empty());
        const File_State Half = State_Of(F.Path);
        ASSERT_NE(Half.Bytes, F.Before.Bytes);

        std::filesystem::remove(F.Log);
        const RunResult Run = F.Run(std::string("flock:") + Case.Error, {});
        EXPECT_EQ(F.Injected(), std::string("flock ") + Case.Error + " " + F.Path + "\n");
        if (!Case.Message) {
            EXPECT_EQ(Run.status, 0) << Run.err;
            EXPECT_EQ(ReadFile(F.Path), F.Before.Bytes);
            EXPECT_FALSE(std::filesystem::exists(Journal_Name));
            continue;
        }
        EXPECT_EQ(Run.status, 1);
        EXPECT_EQ(NormaliseTimeStamps(Run.err),
                  Error_Line(F.Path, Case.Message) + "Correct errors before trying again\n");
        EXPECT_TRUE(Half == State_Of(F.Path)) << Describe(State_Of(F.Path));
        EXPECT_EQ(ReadFile(Journal_Name), Journal_Bytes);
        // A run that can lock undoes it.
        const RunResult Later = RunReelmark({F.Path});
        EXPECT_EQ(Later.status, 0) << Later.err;
        EXPECT_EQ(ReadFile(F.Path), F.Before.Bytes);
        EXPECT_FALSE(std::filesystem::exists(Journal_Name));
    }
}

// A rewrite must not silently give the file another owner or mode: if it cannot keep them, the
// original stays in place.
TEST(Riff_Handler_Save_Faults, OwnerAndModeKeptOrTheRewriteRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: cannot give the file another owner";
    const struct {
        const char* Call; // none: nothing fails
        const char* Error;
        const char* Message;
    } Cases[] = {
        {nullptr, nullptr, nullptr},
        {"fchown", "EPERM",
         "The owner of the file can not be kept by a rewrite (Operation not "
         "permitted), the file was left as it was"},
        {"fchmod", "EPERM",
         "The permissions of the file can not be kept by a rewrite (Operation "
         "not permitted), the file was left as it was"},
        {"fchmod", "EROFS",
         "The permissions of the file can not be kept by a rewrite (Read-only "
         "file system), the file was left as it was"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Call ? std::string(Case.Call) + ":" + Case.Error : "no fault");
        Faulted F(Tight());
        ASSERT_EQ(chown(F.Path.c_str(), 4242, 4343), 0);
        ASSERT_EQ(chmod(F.Path.c_str(), 0640), 0);
        F.Before = State_Of(F.Path);
        const RunResult Run =
            F.Run(Case.Call ? std::string(Case.Call) + ":" + Case.Error : "", {Change});
        struct stat After;
        ASSERT_EQ(stat(F.Path.c_str(), &After), 0);
        EXPECT_EQ(After.st_uid, 4242u);
        EXPECT_EQ(After.st_gid, 4343u);
        EXPECT_EQ(After.st_mode & 07777, 0640u);
        EXPECT_EQ(Others_In(F.Dir.path()), std::vector<std::string>{});
        if (!Case.Call) {
            EXPECT_EQ(Run.status, 0) << Run.err;
            EXPECT_EQ(ReadFile(F.Path), Saved(Tight(), {Change}));
            EXPECT_NE(After.st_ino, F.Before.Inode);
            continue;
        }
        EXPECT_EQ(NormaliseTimeStamps(Run.err), Error_Line(F.Path, Case.Message));
        EXPECT_EQ(Run.status, 1);
        EXPECT_TRUE(F.Before == State_Of(F.Path)) << Describe(State_Of(F.Path));
        EXPECT_EQ(F.Injected(),
                  std::string(Case.Call) + " " + Case.Error + " " + F.Path + ".tmp\n");
    }
}

// The directory syncs that make a save durable: before the change (the journal's name), the one
// that commits it (the journal removed, the new file renamed in). Failed, the save is refused or
// reported as not durable, never a success.
TEST(Riff_Handler_Save_Faults, DirectoryNotSyncedIsAnError) {
    const struct {
        const char* Name;
        std::string (*Bytes)(const std::string&);
        bool Undo; // an interrupted save undone at the opening, instead of a save
        const char* Spec;
        bool Saved; // the file holds the new bytes afterwards (else the old ones)
        const char* Message;
    } Cases[] = {
        {"journal made", Roomy, false, "fsyncdir:EIO:1", false,
         "Can not write the journal of the in-place save beside the file (Input/output error), "
         "the file was left as it was"},
        {"journal removed", Roomy, false, "fsyncdir:EIO:2", true,
         "The in-place save is written, but the directory could not be synced (Input/output "
         "error): a power failure may undo it"},
        {"new file renamed in", Tight, false, "fsyncdir:EIO:1", true,
         "The new file took the place of the old one, but the directory could not be synced "
         "(Input/output error): a power failure may bring the old file back"},
        {"journal removed after an undo", Roomy, true, "fsyncdir:EIO:1", false,
         "the journal of an undone save can not be removed (Input/output error)"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Faulted F(Case.Bytes("Title"));
        if (Case.Undo) {
            ASSERT_EQ(F.Run("fclose:EIO:0:clip.avi", {Change}).status, 1);
            ASSERT_TRUE(std::filesystem::exists(Journal::Name_Get(F.Path)));
            std::filesystem::remove(F.Log);
        }
        const RunResult Run = F.Run(Case.Spec, Case.Undo ? std::vector<std::string>{}
                                                         : std::vector<std::string>{Change});
        // A file that fails to open stops the run, which says so.
        EXPECT_EQ(NormaliseTimeStamps(Run.err),
                  Error_Line(F.Path, Case.Message) +
                      (Case.Undo ? "Correct errors before trying again\n" : ""));
        EXPECT_EQ(Run.status, 1);
        if (Case.Saved)
            EXPECT_EQ(ReadFile(F.Path), Saved(Case.Bytes("Title"), {Change}));
        else if (Case.Undo)
            EXPECT_EQ(ReadFile(F.Path), F.Before.Bytes);
        else
            EXPECT_TRUE(F.Before == State_Of(F.Path)) << Describe(State_Of(F.Path));
        EXPECT_EQ(Others_In(F.Dir.path()), std::vector<std::string>{});
        EXPECT_EQ(F.Injected(), "fsyncdir EIO " + F.Dir.path() + "\n");
    }
}

// A close of a file that was written is the last chance to hear of a lost write: checked for the
// journal, the file written in place and the temporary file of a rewrite.
TEST(Riff_Handler_Save_Faults, FailedCloseIsAnError) {
    const struct {
        const char* Name;
        std::string (*Bytes)(const std::string&);
        const char* Spec;
        const char* Message;
    } Cases[] = {
        {"journal", Roomy, "fclose:EIO:0:clip.avi.reelmark-journal.staged",
         "Can not write the journal of the in-place save beside the file (Input/output error), "
         "the file was left as it was"},
        {"file written in place", Roomy, "fclose:EIO:0:clip.avi",
         "Can not write the file (Input/output error), the save will be undone when the file is "
         "opened again"},
        {"temporary file", Tight, "fclose:EIO:0:clip.avi.tmp",
         "Can not write temporary file (Input/output error), the file was left as it was"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Faulted F(Case.Bytes("Title"));
        const RunResult Run = F.Run(Case.Spec, {Change});
        EXPECT_EQ(NormaliseTimeStamps(Run.err), Error_Line(F.Path, Case.Message));
        EXPECT_EQ(Run.status, 1);
        EXPECT_NE(F.Injected(), "");
        // As it was, at the latest once opened again.
        const RunResult Later = RunReelmark({F.Path});
        EXPECT_EQ(Later.status, 0) << Later.err;
        EXPECT_EQ(ReadFile(F.Path), F.Before.Bytes);
        EXPECT_EQ(State_Of(F.Path).Inode, F.Before.Inode);
        EXPECT_EQ(Others_In(F.Dir.path()), std::vector<std::string>{});
    }
}

// The values read back after a rewrite must be those of the file this run wrote and checked:
// another file put in its place just before or after the rename, even one with the same bytes,
// is not vouched for.
TEST(Riff_Handler_Save_Faults, FileReplacedAroundTheRenameIsNotValidated) {
    const struct {
        const char* Name;
        const char* When;
        bool Original; // the original file takes the name, else a copy of the one replaced
    } Cases[] = {
        {"the new file copied after the rename", "AFTER", false},
        {"the original file after the rename", "AFTER", true},
        {"the temporary file copied before the rename", "BEFORE", false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Faulted F(Tight());
        std::vector<std::string> Environment;
        if (Case.Original) {
            WriteFile(F.Dir / "original", F.Before.Bytes);
            Environment.push_back("REELMARK_FAULT_FILE=" + F.Dir / "original");
        }
        const RunResult Run =
            F.Run(std::string("rename:") + Case.When + ":1:clip.avi", {Change}, Environment);
        EXPECT_EQ(F.Injected(), std::string("rename ") + Case.When + " " + F.Path + "\n");
        EXPECT_EQ(
            NormaliseTimeStamps(Run.err),
            Error_Line(F.Path,
                       "WARNING, the resulting file can not be validated, file may be CORRUPTED"));
        EXPECT_EQ(Run.status, 1);
        EXPECT_EQ(ReadFile(F.Path), Case.Original ? F.Before.Bytes : Saved(Tight(), {Change}));
    }
}

// Another program may put a new version of the file in its place while a save runs (a copy
// finishing, a synchronisation), or write into it (a recorder still at work): the save must not
// write into that file from the plan of the old one, nor rename the copy of the old one over it.
TEST(Riff_Handler_Save_Faults, FileReplacedOrWrittenDuringTheSaveIsKept) {
    for (const Kind& K : Kinds)
        for (const bool Replaced : {true, false}) {
            SCOPED_TRACE(std::string(K.Name) + (Replaced ? ", replaced" : ", written"));
            Faulted F(K.Bytes("Title"));
            // Same layout, another title: only the identity tells it from the file opened.
            const std::string Newer = Replaced ? K.Bytes("Newer") : F.Before.Bytes + "appended";
            if (Replaced)
                WriteFile(F.Dir / "newer", Newer);
            // Just before the file is first opened for writing: in place, by the save itself; in
            // a rewrite, by the check that the file may be replaced, before the copy.
            const std::string Spec = Replaced ? "fopen:OVER:1:clip.avi" : "fopen:APPEND:1:clip.avi";
            const RunResult Run = F.Run(Spec, {Change}, {"REELMARK_FAULT_FILE=" + F.Dir / "newer"});
            EXPECT_EQ(F.Injected(),
                      std::string("fopen ") + (Replaced ? "OVER " : "APPEND ") + F.Path + "\n");
            EXPECT_EQ(NormaliseTimeStamps(Run.err),
                      Error_Line(F.Path, "File changed since it was opened"));
            EXPECT_EQ(Run.status, 1);
            EXPECT_EQ(ReadFile(F.Path), Newer);
            EXPECT_EQ(Others_In(F.Dir.path()), std::vector<std::string>{});
        }
}

// A read of the file that fails while a rewrite copies it is said as a read failure, and the
// temporary file, which is deleted, is not called corrupted.
TEST(Riff_Handler_Save_Faults, ReadFailureOfTheFileDuringARewriteIsSaidAsSuch) {
    Faulted F(Tight());
    const RunResult Run = F.Run("pread:EIO:0:clip.avi", {Change});
    EXPECT_EQ(NormaliseTimeStamps(Run.err),
              Error_Line(F.Path, "Can not read input file (Input/output error), the file was left "
                                 "as it was"));
    EXPECT_EQ(Run.status, 1);
    EXPECT_NE(F.Injected(), "");
    EXPECT_TRUE(F.Before == State_Of(F.Path)) << Describe(State_Of(F.Path));
    EXPECT_EQ(Others_In(F.Dir.path()), std::vector<std::string>{});
}

namespace {
// A POSIX ACL as the system stores it in "system.posix_acl_*": entries of tag, permissions and
// id, sorted by tag.
std::string Acl(const std::vector<std::array<uint32_t, 3>>& Entries) {
    std::string Bytes = fixture::le32(2);
    for (const auto& [Tag, Permissions, Id] : Entries)
        Bytes +=
            fixture::le16(uint16_t(Tag)) + fixture::le16(uint16_t(Permissions)) + fixture::le32(Id);
    return Bytes;
}
constexpr uint32_t No_Id = 0xFFFFFFFF;
// Owner rw, user 4242 r, group r, others nothing: mode 0640.
const std::string Access_Acl =
    Acl({{0x01, 6, No_Id}, {0x02, 4, 4242}, {0x04, 4, No_Id}, {0x10, 4, No_Id}, {0x20, 0, No_Id}});

// The value of the attribute Name of the file, or none.
std::optional<std::string> Attribute(const std::string& Path, const char* Name) {
    char Value[4096];
    const ssize_t Size = getxattr(Path.c_str(), Name, Value, sizeof Value);
    if (Size < 0)
        return std::nullopt;
    return std::string(Value, static_cast<size_t>(Size));
}
bool Attribute_Set(const std::string& Path, const char* Name, const std::string& Value) {
    return setxattr(Path.c_str(), Name, Value.data(), Value.size(), 0) == 0;
}
} // namespace

// A rewrite replaces the file by a new one: the new one keeps the extended attributes and the
// ACL of the old one, and gets none that the old one lacked (an ACL inherited from the
// directory), or the save is refused.
TEST(Riff_Handler_Save_Faults, ExtendedAttributesAndAclKeptOrTheRewriteRefused) {
    const struct {
        const char* Name;
        bool Attributes;     // the file has a user attribute and an access ACL
        bool Directory_Acl;  // the directory gives new files an ACL
        const char* Spec;    // fault, or ""
        const char* Message; // of a refused save
    } Cases[] = {
        {"attributes kept", true, false, "", nullptr},
        {"inherited ACL removed", false, true, "", nullptr},
        {"attribute not set", true, false, "fsetxattr:EPERM",
         "The extended attributes of the file can not be kept by a rewrite (Operation not "
         "permitted), the file was left as it was"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Faulted F(Tight());
        ASSERT_EQ(chmod(F.Path.c_str(), 0640), 0);
        if (Case.Attributes && !Attribute_Set(F.Path, "user.reel", "Reel 12"))
            GTEST_SKIP() << "the file system refuses user attributes: " << std::strerror(errno);
        if (Case.Attributes && !Attribute_Set(F.Path, "system.posix_acl_access", Access_Acl))
            GTEST_SKIP() << "the file system refuses ACLs: " << std::strerror(errno);
        // Full rights for user 4242 on every new file of the directory.
        if (Case.Directory_Acl && !Attribute_Set(F.Dir.path(), "system.posix_acl_default",
                                                 Acl({{0x01, 6, No_Id},
                                                      {0x02, 6, 4242},
                                                      {0x04, 4, No_Id},
                                                      {0x10, 6, No_Id},
                                                      {0x20, 0, No_Id}})))
            GTEST_SKIP() << "the file system refuses ACLs: " << std::strerror(errno);
        const std::optional<std::string> Reel = Attribute(F.Path, "user.reel");
        const std::optional<std::string> Access = Attribute(F.Path, "system.posix_acl_access");
        F.Before = State_Of(F.Path);

        const RunResult Run = F.Run(Case.Spec, {Change});
        EXPECT_EQ(Attribute(F.Path, "user.reel"), Reel);
        EXPECT_EQ(Attribute(F.Path, "system.posix_acl_access"), Access);
        struct stat After;
        ASSERT_EQ(stat(F.Path.c_str(), &After), 0);
        EXPECT_EQ(After.st_mode & 07777, 0640u);
        EXPECT_EQ(Others_In(F.Dir.path()), std::vector<std::string>{});
        if (!Case.Message) {
            EXPECT_EQ(Run.status, 0) << Run.err;
            EXPECT_EQ(ReadFile(F.Path), Saved(Tight(), {Change}));
            EXPECT_NE(State_Of(F.Path).Inode, F.Before.Inode);
            continue;
        }
        EXPECT_EQ(NormaliseTimeStamps(Run.err), Error_Line(F.Path, Case.Message));
        EXPECT_EQ(Run.status, 1);
        EXPECT_TRUE(F.Before == State_Of(F.Path)) << Describe(State_Of(F.Path));
        EXPECT_NE(F.Injected(), "");
    }
}
