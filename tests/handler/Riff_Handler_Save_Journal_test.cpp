// The rollback journal of in-place saves and the failures of the file layer, seen through the
// handler: an interrupted save undone at the next opening, journals that are not the file's left
// alone, saves refused or undone when a step fails, read errors reported with their reason.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "foundation/Journal.h"
#include "riff/RiffSaveFixture.h"

using fixture::build;
using fixture::chunk;
using fixture::list;
using fixture::riff;

namespace {
std::string Room_After_INFO() {
    return build({riff("AVI ", {fixture::hdrl_av(), list("INFO", {chunk("INAM", "Original")}),
                                chunk("JUNK", fixture::zeros(100)),
                                list("movi", {chunk("00dc", "vvvv"), chunk("01wb", "xy")})})});
}

// Runs Action on each operation of the file layer; its result is the errno to fail with.
class Seam : public File_Observer {
public:
    typedef std::function<int(op_t, const std::string&, int64u)> action;
    explicit Seam(action Action_) : Action(std::move(Action_)) { File::Observer_Set(this); }
    ~Seam() override { File::Observer_Set(nullptr); }
    int Before(op_t Op, const Text& Name, int64u Position, const void*, size_t,
               const Text&) override {
        return Action(Op, Name, Position);
    }
    action Action;
};

bool Ends_With(const std::string& Name, const std::string& Suffix) {
    return Name.size() >= Suffix.size() &&
           Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

// A save of s's file whose process is taken to die just before the file is synced: its journal
// and the half-saved file, as a kill there leaves them.
struct Interrupted {
    std::string File_Bytes, Journal_Bytes;
};
Interrupted Save_Killed_Before_Sync(fixture::Saving& s) {
    Interrupted Left;
    const std::string Journal_Name = Journal::Name_Get(s.Path);
    {
        Seam Snapshot([&](File_Observer::op_t Op, const std::string& Name, int64u) {
            if (Op == File_Observer::Op_Sync && Name == s.Path) {
                Left.File_Bytes = ReadFile(s.Path);
                Left.Journal_Bytes = ReadFile(Journal_Name);
            }
            return 0;
        });
        EXPECT_TRUE(s.Save({{"ICMT", "A comment in the filler"}})) << s.H.PerFile_Error;
    }
    EXPECT_FALSE(fixture::Exists(Journal_Name)) << "a completed save leaves no journal";
    EXPECT_NE(Left.File_Bytes, s.Before);
    EXPECT_FALSE(Left.Journal_Bytes.empty());
    return Left;
}
} // namespace

TEST(Riff_Handler_Save_Journal, InterruptedSaveUndoneAtTheNextOpening) {
    fixture::Saving s(Room_After_INFO());
    ASSERT_TRUE(s.Opened);
    const Interrupted Left = Save_Killed_Before_Sync(s);
    const std::string Journal_Name = Journal::Name_Get(s.Path);

    // Put back as the kill left them, through the same file so that the journal is its own.
    {
        File Target(s.Path, File::OpenReadWrite);
        ASSERT_TRUE(Target.Write_At(0, Left.File_Bytes.data(), Left.File_Bytes.size()));
        ASSERT_TRUE(Target.Resize(Left.File_Bytes.size()));
        ASSERT_TRUE(Target.Close());
    }
    WriteFile(Journal_Name, Left.Journal_Bytes);

    Riff_Handler H;
    EXPECT_TRUE(H.Open(s.Path));
    EXPECT_TRUE(H.File_IsValid);
    EXPECT_EQ(ReadFile(s.Path), s.Before);
    EXPECT_FALSE(fixture::Exists(Journal_Name));
    EXPECT_EQ(H.Information.find(s.Path + ": an interrupted save was undone\n"), 0u)
        << H.Information;
    EXPECT_EQ(H.Errors, "");
    EXPECT_EQ(H.Get("ICMT"), "");
    // And the file saves again.
    EXPECT_TRUE(H.Set("ICMT", "Again", Riff_Handler::rules()));
    EXPECT_TRUE(H.Save()) << H.PerFile_Error;
}

TEST(Riff_Handler_Save_Journal, JournalsNotOfTheFileAreLeftAlone) {
    fixture::Saving s(Room_After_INFO());
    ASSERT_TRUE(s.Opened);
    const Interrupted Left = Save_Killed_Before_Sync(s);
    const std::string Journal_Name = Journal::Name_Get(s.Path);
    std::string Damaged = Left.Journal_Bytes;
    Damaged[Damaged.size() / 2] ^= 1;

    const struct {
        const char* Name;
        std::string Journal;
        const char* Message;
    } Cases[] = {
        // The file was replaced since (a new inode): the journal's bytes are not for it.
        {"another file's journal", Left.Journal_Bytes, "a journal of a save of another file"},
        {"a damaged journal", Damaged, "a damaged journal of a save"},
        {"not a journal", "hello", "a damaged journal of a save"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::filesystem::remove(s.Path);
        WriteFile(s.Path, Left.File_Bytes); // a new inode holding the half-saved bytes
        WriteFile(Journal_Name, Case.Journal);
        Riff_Handler H;
        H.Open(s.Path);
        EXPECT_NE(H.Errors.find(Case.Message), std::string::npos) << H.Errors;
        EXPECT_NE(H.Errors.find(Journal_Name), std::string::npos) << H.Errors;
        EXPECT_EQ(ReadFile(s.Path), Left.File_Bytes);
        EXPECT_EQ(ReadFile(Journal_Name), Case.Journal);
        // A save cannot make its own journal while that one is in the way.
        if (H.File_IsValid) {
            EXPECT_TRUE(H.Set("ISBJ", "x", Riff_Handler::rules()));
            EXPECT_FALSE(H.Save());
            EXPECT_NE(H.PerFile_Error.find("Can not write the journal"), std::string::npos)
                << H.PerFile_Error;
            EXPECT_EQ(ReadFile(s.Path), Left.File_Bytes);
            EXPECT_EQ(ReadFile(Journal_Name), Case.Journal);
        }
    }
}

// Each step of an in-place save failing in turn: the file is left as it was (refused before the
// first change, or undone from the journal), no journal or temporary file stays, and the message
// gives the system's reason.
TEST(Riff_Handler_Save_Journal, FailedStepsLeaveTheFileAsItWas) {
    const struct {
        const char* Name;
        File_Observer::op_t Op;
        const char* Suffix; // of the name the operation is on
        int Error;
        const char* Message;
    } Cases[] = {
        {"no journal can be created", File_Observer::Op_Create, ".tmp", EROFS,
         "Can not write the journal of the in-place save beside the file (Read-only file system), "
         "the file was left as it was"},
        {"the journal cannot be synced", File_Observer::Op_Sync, ".tmp", EIO,
         "Can not write the journal of the in-place save beside the file (Input/output error), "
         "the file was left as it was"},
        {"the journal cannot take its name", File_Observer::Op_Rename, ".tmp", EACCES,
         "Can not write the journal of the in-place save beside the file (Permission denied), "
         "the file was left as it was"},
        {"a run cannot be written", File_Observer::Op_Write, "clip.avi", ENOSPC,
         "Can not write the file (No space left on device), the file was left as it was"},
        {"the file cannot be synced", File_Observer::Op_Sync, "clip.avi", EIO,
         "Can not write the file (Input/output error), the file was left as it was"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        fixture::Saving s(Room_After_INFO());
        ASSERT_TRUE(s.Opened);
        bool Failed = false;
        {
            Seam Fault([&](File_Observer::op_t Op, const std::string& Name, int64u) {
                if (Failed || Op != Case.Op || !Ends_With(Name, Case.Suffix))
                    return 0;
                Failed = true;
                return Case.Error;
            });
            EXPECT_FALSE(s.Save({{"ICMT", "A comment in the filler"}}));
        }
        EXPECT_TRUE(Failed);
        EXPECT_EQ(s.H.PerFile_Error, std::string(Case.Message) + "\n");
        EXPECT_EQ(s.Bytes(), s.Before);
        EXPECT_EQ(fixture::Exists(Journal::Name_Get(s.Path)), false);
        EXPECT_EQ(fixture::Exists(s.Path + ".tmp"), false);
    }
}

// A read that fails while the file is parsed is an error of the file, with the reason, never
// taken for its end.
TEST(Riff_Handler_Save_Journal, ReadErrorsAreErrorsOfTheFile) {
    const std::string Bytes = fixture::ClassicAvi({list("INFO", {chunk("INAM", "Original")})});
    TempDir Dir;
    const std::string Path = Dir / "clip.avi";
    WriteFile(Path, Bytes);
    for (int Failing : {1, 3, 6}) {
        SCOPED_TRACE(Failing);
        int Reads = 0;
        Riff_Handler H;
        bool Opened;
        {
            Seam Fault([&](File_Observer::op_t Op, const std::string&, int64u) {
                return Op == File_Observer::Op_Read && ++Reads == Failing ? EIO : 0;
            });
            Opened = H.Open(Path);
        }
        ASSERT_GE(Reads, Failing);
        EXPECT_FALSE(Opened);
        EXPECT_FALSE(H.File_IsValid);
        EXPECT_EQ(H.PerFile_Error, "Can not read the file (Input/output error)\n");
    }
}

// The steps after the point where the new file is in place: a failure is an error (the file may
// come back as it was after a power failure), not a success.
TEST(Riff_Handler_Save_Journal, UnsyncedDirectoryAfterTheSaveIsAnError) {
    const struct {
        const char* Name;
        std::string Old;
        const char* Message;
    } Cases[] = {
        {"in place", Room_After_INFO(),
         "The in-place save is written, but the directory could not be synced (Input/output "
         "error): a power failure may undo it"},
        {"full rewrite",
         build({riff("AVI ", {fixture::hdrl_av(), list("INFO", {chunk("INAM", "Original")}),
                              list("movi", {chunk("00dc", "vvvv")})})}),
         "The new file took the place of the old one, but the directory could not be synced "
         "(Input/output error): a power failure may bring the old file back"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        fixture::Saving s(Case.Old);
        ASSERT_TRUE(s.Opened);
        int Syncs = 0;
        const int Last = std::string(Case.Name) == "in place" ? 2 : 1;
        {
            Seam Fault([&](File_Observer::op_t Op, const std::string&, int64u) {
                return Op == File_Observer::Op_Sync_Directory && ++Syncs == Last ? EIO : 0;
            });
            EXPECT_FALSE(s.Save({{"ICMT", "A comment"}}));
        }
        EXPECT_EQ(s.H.PerFile_Error, std::string(Case.Message) + "\n");
        EXPECT_NE(s.Bytes(), s.Before);
        EXPECT_FALSE(fixture::Exists(Journal::Name_Get(s.Path)));
    }
}
