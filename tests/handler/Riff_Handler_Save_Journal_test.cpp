// The rollback journal of in-place saves and the failures of the file layer, seen through the
// handler: an interrupted save undone at the next opening, journals that are not the file's left
// alone, saves refused or undone when a step fails, read errors reported with their reason.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include "foundation/File_Identity.h"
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
        EXPECT_TRUE(s.Save({{"ICMT", "A comment in the filler"}})) << s.H.PerFile_Error_Get();
    }
    EXPECT_FALSE(fixture::Exists(Journal_Name)) << "a completed save leaves no journal";
    EXPECT_NE(Left.File_Bytes, s.Before);
    EXPECT_FALSE(Left.Journal_Bytes.empty());
    return Left;
}

// A journal with its numbers changed and its checksum made right again, as anyone can: Old and
// New sizes, and Copies times the regions of Valid.
std::string Forged(const std::string& Valid, uint64_t Old, uint64_t New, int Copies) {
    auto Put8 = [](std::string& Bytes, uint64_t Value) {
        for (int Byte = 0; Byte < 8; Byte++)
            Bytes += static_cast<char>(Value >> (8 * Byte));
    };
    uint64_t Count = 0;
    for (int Byte = 7; Byte >= 0; Byte--)
        Count = (Count << 8) | static_cast<uint8_t>(Valid[72 + Byte]);
    std::string Bytes = Valid.substr(0, 56);
    Put8(Bytes, Old);
    Put8(Bytes, New);
    Put8(Bytes, Count * Copies);
    for (int Copy = 0; Copy < Copies; Copy++)
        Bytes += Valid.substr(80, Valid.size() - 88);
    uint64_t Hash = 0xCBF29CE484222325ULL;
    for (char C : Bytes) {
        Hash ^= static_cast<uint8_t>(C);
        Hash *= 0x100000001B3ULL;
    }
    Put8(Bytes, Hash);
    return Bytes;
}

// Puts Bytes into the file Path as a copy over it does: the same inode, new content.
void Copy_Over(const std::string& Path, const std::string& Bytes) {
    File Target(Path, File::OpenReadWrite);
    ASSERT_TRUE(Target.Write_At(0, Bytes.data(), Bytes.size()));
    ASSERT_TRUE(Target.Resize(Bytes.size()));
    ASSERT_TRUE(Target.Close());
}

// Hides birth times from the file layer while it lives, as a file system that keeps none.
struct Births_Hidden {
    explicit Births_Hidden(bool Hide) { File_Identity::Birth_Time_Hidden_Set(Hide); }
    ~Births_Hidden() { File_Identity::Birth_Time_Hidden_Set(false); }
};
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
    EXPECT_EQ(H.Information_Get().find(s.Path + ": an interrupted save was undone\n"), 0u)
        << H.Information_Get();
    EXPECT_EQ(H.Errors_Get(), "");
    EXPECT_EQ(H.Get("ICMT"), "");
    // And the file saves again.
    EXPECT_TRUE(H.Set("ICMT", "Again", Riff_Handler::rules()));
    EXPECT_TRUE(H.Save()) << H.PerFile_Error_Get();
}

TEST(Riff_Handler_Save_Journal, InterruptedSaveUndoneOnEveryRun) {
    fixture::Saving s(Room_After_INFO());
    ASSERT_TRUE(s.Opened);
    const Interrupted Left = Save_Killed_Before_Sync(s);
    Copy_Over(s.Path, Left.File_Bytes);
    WriteFile(Journal::Name_Get(s.Path), Left.Journal_Bytes);
    // A plain run: the one line on standard error, and success.
    const RunResult Run = RunReelmark({s.Path});
    EXPECT_EQ(Run.status, 0) << Run.err;
    EXPECT_NE(Run.err.find(s.Path + ": an interrupted save was undone\n"), std::string::npos)
        << Run.err;
    EXPECT_EQ(ReadFile(s.Path), s.Before);
}

// Journals that are not to be trusted, or that do not describe the file as it is: nothing is
// written, the journal stays, one line names it and says why, and the file is not saved while
// the journal is there.
TEST(Riff_Handler_Save_Journal, JournalsNotTrustedOrNotApplyingChangeNothing) {
    struct context {
        fixture::Saving& S;
        const Interrupted& Left;
        std::string Journal; // its name
    };
    const struct {
        const char* Name;
        std::function<void(context&)> Prepare; // the file and the journal as the case has them
        const char* Reason;
        bool Root_Only = false;
        bool Births_Hidden = false;
    } Cases[] = {
        {"owned by another user",
         [](context& C) {
             WriteFile(C.Journal, C.Left.Journal_Bytes);
             ASSERT_EQ(chown(C.Journal.c_str(), 4321, 4321), 0);
         },
         "owned by another user", true},
        {"forged, its checksum made right, by another user",
         [](context& C) {
             std::string Bytes =
                 Forged(C.Left.Journal_Bytes, C.S.Before.size(), C.Left.File_Bytes.size(), 1);
             Bytes[Bytes.size() - 20] ^= 0x55; // an old byte the undo would write
             WriteFile(C.Journal, Forged(Bytes, C.S.Before.size(), C.Left.File_Bytes.size(), 1));
             ASSERT_EQ(chown(C.Journal.c_str(), 4321, 4321), 0);
         },
         "owned by another user", true},
        {"writable by the group",
         [](context& C) {
             WriteFile(C.Journal, C.Left.Journal_Bytes);
             ASSERT_EQ(chmod(C.Journal.c_str(), 0620), 0);
         },
         "writable by other users"},
        {"writable by anyone",
         [](context& C) {
             WriteFile(C.Journal, C.Left.Journal_Bytes);
             ASSERT_EQ(chmod(C.Journal.c_str(), 0602), 0);
         },
         "writable by other users"},
        {"a symbolic link",
         [](context& C) {
             WriteFile(C.S.Dir / "elsewhere", C.Left.Journal_Bytes);
             ASSERT_EQ(symlink((C.S.Dir / "elsewhere").c_str(), C.Journal.c_str()), 0);
         },
         "it is a symbolic link"},
        {"a hard link",
         [](context& C) {
             WriteFile(C.S.Dir / "elsewhere", C.Left.Journal_Bytes);
             ASSERT_EQ(link((C.S.Dir / "elsewhere").c_str(), C.Journal.c_str()), 0);
         },
         "it has other names (hard links)"},
        {"a directory", [](context& C) { ASSERT_EQ(mkdir(C.Journal.c_str(), 0700), 0); },
         "it is not a regular file"},
        {"1 GiB",
         [](context& C) {
             WriteFile(C.Journal, C.Left.Journal_Bytes);
             ASSERT_EQ(truncate(C.Journal.c_str(), 1 << 30), 0);
         },
         "too large for a journal"},
        {"old size 0",
         [](context& C) {
             WriteFile(C.Journal, Forged(C.Left.Journal_Bytes, 0, C.Left.File_Bytes.size(), 0));
         },
         "it is damaged or not a journal of this tool"},
        {"old size 2^40",
         [](context& C) {
             WriteFile(C.Journal,
                       Forged(C.Left.Journal_Bytes, 1ULL << 40, C.Left.File_Bytes.size(), 0));
         },
         "it is damaged or not a journal of this tool"},
        {"overlapping regions",
         [](context& C) {
             WriteFile(C.Journal, Forged(C.Left.Journal_Bytes, C.S.Before.size(),
                                         C.Left.File_Bytes.size(), 2));
         },
         "it is damaged or not a journal of this tool"},
        {"damaged",
         [](context& C) {
             std::string Bytes = C.Left.Journal_Bytes;
             Bytes[Bytes.size() / 2] ^= 1;
             WriteFile(C.Journal, Bytes);
         },
         "it is damaged or not a journal of this tool"},
        {"another file's",
         [](context& C) {
             std::filesystem::remove(C.S.Path);
             WriteFile(C.S.Path, C.Left.File_Bytes); // a new inode
             WriteFile(C.Journal, C.Left.Journal_Bytes);
         },
         "it is the journal of another file"},
        {"a copy of another file over the file",
         [](context& C) {
             std::string Other = C.Left.File_Bytes;
             for (size_t Pos = 12; Pos < Other.size(); Pos += 7)
                 Other[Pos] ^= 0x20;
             Copy_Over(C.S.Path, Other);
             WriteFile(C.Journal, C.Left.Journal_Bytes);
         },
         "the file was changed after the save it records was interrupted"},
        {"a copy of a larger file over the file",
         [](context& C) {
             Copy_Over(C.S.Path, C.Left.File_Bytes + "JUNK" + std::string(4, '\0'));
             WriteFile(C.Journal, C.Left.Journal_Bytes);
         },
         "the file was changed after the save it records was interrupted"},
        // Without birth times, a new file that got the inode number of the old one looks like it
        // to the journal: its bytes tell them apart.
        {"a new file under the inode, no birth times",
         [](context& C) {
             std::string Other = C.Left.File_Bytes;
             std::fill(Other.begin() + 12, Other.end(), 'n');
             Copy_Over(C.S.Path, Other);
             WriteFile(C.Journal, C.Left.Journal_Bytes);
         },
         "the file was changed after the save it records was interrupted", false, true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        if (Case.Root_Only && geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << Case.Name << ": needs root to give a file away\n";
            continue;
        }
        const Births_Hidden Hidden(Case.Births_Hidden);
        fixture::Saving s(Room_After_INFO());
        ASSERT_TRUE(s.Opened);
        const Interrupted Left = Save_Killed_Before_Sync(s);
        Copy_Over(s.Path, Left.File_Bytes);
        context C{s, Left, Journal::Name_Get(s.Path)};
        Case.Prepare(C);
        const std::string File_Before = ReadFile(s.Path);
        const bool Journal_IsFile =
            std::filesystem::is_regular_file(std::filesystem::symlink_status(C.Journal));
        // The bytes of the journal, but not of the gigabyte one (its size says enough).
        const uintmax_t Journal_Size = Journal_IsFile ? std::filesystem::file_size(C.Journal) : 0;
        const bool Journal_Read = Journal_Size < (1 << 20);
        const std::string Journal_Before =
            Journal_IsFile && Journal_Read ? ReadFile(C.Journal) : "";

        Riff_Handler H;
        H.Open(s.Path);
        EXPECT_EQ(ReadFile(s.Path), File_Before);
        EXPECT_EQ(H.Errors_Get().find(s.Path + ": " + C.Journal + " was left alone: "), 0u)
            << H.Errors_Get();
        EXPECT_NE(H.Errors_Get().find(Case.Reason), std::string::npos) << H.Errors_Get();
        EXPECT_EQ(H.Information_Get().find("undone"), std::string::npos) << H.Information_Get();
        if (Journal_IsFile) {
            std::error_code Missing;
            EXPECT_EQ(std::filesystem::file_size(C.Journal, Missing), Journal_Size);
            if (Journal_Read) {
                EXPECT_EQ(ReadFile(C.Journal), Journal_Before);
            }
        }
        if (H.File_IsValid) {
            EXPECT_TRUE(H.Set("ISBJ", "x", Riff_Handler::rules()));
            EXPECT_FALSE(H.Save());
            EXPECT_EQ(H.PerFile_Error_Get(),
                      "the journal of an interrupted save is beside the file (" + C.Journal +
                          "), the file is not saved until it is "
                          "removed\n");
            EXPECT_EQ(ReadFile(s.Path), File_Before);
        }
    }
}

// A file of two names: a journal lies beside one of them, so a save in place through either is
// refused (a rewrite is refused for them already), and an interrupted save made through the
// only name it had is undone through it, whatever names it has since.
TEST(Riff_Handler_Save_Journal, FilesOfSeveralNamesAreNotChangedInPlace) {
    fixture::Saving s(Room_After_INFO());
    ASSERT_TRUE(s.Opened);
    const Interrupted Left = Save_Killed_Before_Sync(s);
    Copy_Over(s.Path, Left.File_Bytes);
    WriteFile(Journal::Name_Get(s.Path), Left.Journal_Bytes);
    const std::string Other = s.Dir / "other.avi";
    ASSERT_EQ(link(s.Path.c_str(), Other.c_str()), 0);

    Riff_Handler Through_Other;
    ASSERT_TRUE(Through_Other.Open(Other));
    EXPECT_TRUE(Through_Other.Set("ISBJ", "x", Riff_Handler::rules()));
    EXPECT_FALSE(Through_Other.Save());
    EXPECT_EQ(Through_Other.PerFile_Error_Get(),
              "File has more than one hard link, it is not changed in place\n");
    EXPECT_EQ(ReadFile(Other), Left.File_Bytes);

    Riff_Handler Through_First;
    EXPECT_TRUE(Through_First.Open(s.Path));
    EXPECT_EQ(Through_First.Notices_Get(), s.Path + ": an interrupted save was undone\n");
    EXPECT_EQ(ReadFile(s.Path), s.Before);
    EXPECT_EQ(ReadFile(Other), s.Before);
    EXPECT_TRUE(Through_First.Set("ISBJ", "x", Riff_Handler::rules()));
    EXPECT_FALSE(Through_First.Save());
    EXPECT_EQ(Through_First.PerFile_Error_Get(),
              "File has more than one hard link, it is not changed in place\n");
    EXPECT_EQ(ReadFile(s.Path), s.Before);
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
        {"no journal can be created", File_Observer::Op_Create, ".staged", EROFS,
         "Can not write the journal of the in-place save beside the file (Read-only file system), "
         "the file was left as it was"},
        {"the journal cannot be synced", File_Observer::Op_Sync, ".staged", EIO,
         "Can not write the journal of the in-place save beside the file (Input/output error), "
         "the file was left as it was"},
        {"the journal cannot take its name", File_Observer::Op_Rename, ".staged", EACCES,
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
        EXPECT_EQ(s.H.PerFile_Error_Get(), std::string(Case.Message) + "\n");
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
        EXPECT_EQ(H.PerFile_Error_Get(), "Can not read the file (Input/output error)\n");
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
        EXPECT_EQ(s.H.PerFile_Error_Get(), std::string(Case.Message) + "\n");
        EXPECT_NE(s.Bytes(), s.Before);
        EXPECT_FALSE(fixture::Exists(Journal::Name_Get(s.Path)));
    }
}
