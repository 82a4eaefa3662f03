// Writing the changes of one file back: the changed chunks are rebuilt, the write engine writes
// them, and the written file is read again to check what is now on disk.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/Journal.h"
#include "handler/Riff_Handler.h"
#include "riff/Riff_Fields.h"

namespace {
// What a rewrite's temporary file starts with: the RIFF header of an AVI file, as much of it as
// was written, or zeros, as a power failure leaves blocks written but not synced.
bool Riff_Temporary_IsOurs(const int8u* Head, size_t Count) {
    static const char Header[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
    bool Zeros = true, Header_Matches = Count >= 4;
    for (size_t Pos = 0; Pos < Count; Pos++) {
        Zeros = Zeros && !Head[Pos];
        if (Pos < sizeof(Header) && (Pos < 4 || Pos >= 8) &&
            Head[Pos] != static_cast<int8u>(Header[Pos]))
            Header_Matches = false;
    }
    return Zeros || Header_Matches;
}

// An advisory lock on a file for the whole of one save, so that two runs saving it at once take
// turns; released with its descriptor. Opened for writing where it can be: NFS emulates the lock
// by a byte-range lock, which refuses an exclusive lock on a file opened only for reading.
class save_lock {
public:
    explicit save_lock(const Text& Name) : Descriptor(open(Name.c_str(), O_RDWR | O_CLOEXEC)) {
        if (Descriptor < 0)
            Descriptor = open(Name.c_str(), O_RDONLY | O_CLOEXEC);
        Held = Descriptor >= 0 && flock(Descriptor, LOCK_EX | LOCK_NB) == 0;
        if (Descriptor >= 0 && !Held)
            Error = errno;
    }
    // Takes a descriptor that already holds the lock (none: -1).
    explicit save_lock(int Locked) : Descriptor(Locked), Held(Locked >= 0) {}
    ~save_lock() {
        if (Descriptor >= 0)
            close(Descriptor);
    }
    save_lock(const save_lock&) = delete;
    save_lock& operator=(const save_lock&) = delete;

    bool Opened() const { return Descriptor >= 0; }
    bool Held_Get() const { return Held; }
    // Why the lock was not taken.
    int Error_Get() const { return Error; }
    int Descriptor_Get() const { return Descriptor; }

private:
    int Descriptor;
    bool Held = false;
    int Error = 0;
};
// The first changed field whose value in Tree is not the value set, or an empty text: the one
// comparison of saved values with what was set, for the new file before it replaces the original
// and for the file read back after the save.
Text Value_Mismatch(Riff_Handler& Handler, const std::vector<std::pair<Text, Text>>& Changed,
                    Riff& Tree) {
    for (const auto& [Field, Value] : Changed) {
        const Riff_Field* Row = Riff_Field::Find(Field);
        Riff_Handler::chunk_strings_slot* Slot =
            Row && Row->Record ? &(Tree.Global->Records.*(Row->Record)) : nullptr;
        const Text Saved =
            Slot && *Slot ? Handler.Get(Riff_Handler::Field_Get(Field), Slot) : Text();
        if (!Riff_Handler::Saved_IsSame(Field, Value, Saved))
            return Field;
    }
    return Text();
}
} // namespace

void Riff_Handler::Identity_Remember() {
    File_Identity Status;
    Opened_Identity.reset();
    if (Chunks && File_Identity::Of(Chunks->Global->File.In.Descriptor_Get(), Status))
        Opened_Identity = Status;
}

bool Riff_Handler::Changed_OnDisk() {
    if (!Opened_Identity || !Chunks)
        return false;
    File_Identity Status;
    return !File_Identity::Of(Chunks->Global->File.Name, Status) ||
           !Status.Unchanged(*Opened_Identity);
}

Text Riff_Handler_LineBreaks_Normalize(Text Value);

bool Riff_Handler::Saved_IsSame(const Text& Field, const Text& Saved, const Text& Read) {
    const Riff_Field* Row = Riff_Field::Find(Field);
    if (Row && Row->Check == Riff_Field::MD5) {
        Text Saved_Lower = Saved;
        Text Read_Lower = Read;
        return MD5_Same(Saved_Lower.MakeLowerCase(), Read_Lower.MakeLowerCase());
    }
    Text Expected = Saved;
    // The reader drops the line feed that ends a 24-character date.
    if (Row && Row->Check == Riff_Field::IDIT && Expected.size() == 25 && Expected.back() == '\n')
        Expected.pop_back();
    return Riff_Handler_LineBreaks_Normalize(Expected) == Riff_Handler_LineBreaks_Normalize(Read);
}

std::vector<std::pair<Text, Text>> Riff_Handler::Changes_Modify() {
    std::vector<std::pair<Text, Text>> Changed;
    for (const Text& Field : Saved_Fields_Get()) {
        const Text Value = Get(Field);
        if (IsOriginal(Field, Value))
            continue;
        const Riff_Field* Row = Riff_Field::Find(Field);
        if (!Row)
            continue;
        Chunks->Modify(CC4("AVI "), Row->Chunk, Row->Sub_Get(Field));
        Changed.emplace_back(Field, Value);
    }
    return Changed;
}

bool Riff_Handler::Save() {
    if (!Chunks) {
        Log.push_back(
            {Kind_Error, Result::Refused, Topic_Other, "(No file name)", "Internal error"});
        return false;
    }
    {
        CriticalSectionLocker Locker(Chunks->Global->Progress.CS);
        Chunks->Global->Progress.Value = 0.05f;
    }
    const Text Name = FileName_Get();
    if (!IsModified_Get()) {
        Message(Kind_Information, "Nothing to do", false);
        return false;
    }
    // A file opened by an import waits for its save without its tree.
    if (!Tree_Reload())
        return false;
    // Only now: a file that failed to open keeps its error in the report.
    std::erase_if(PerFile, [](const message& Entry) { return Entry.Kind == Kind_Error; });

    const std::vector<std::pair<Text, Text>> Changed = Changes_Modify();

    Riff_Base::global& Global = *Chunks->Global;
    // Held until the new file is in place, its rename included: another run that saved the file
    // meanwhile is then seen by the identity check below.
    const save_lock Lock(Name);
    if (!Lock.Opened()) {
        Problem(Result(Result::Refused, "File does not exist anymore"));
        return false;
    }
    if (!Lock.Held_Get()) {
        const int Code = Lock.Error_Get();
        // Without a lock, another run could save the file at the same moment: refused.
        if (Code == EWOULDBLOCK)
            Problem(Result(Result::In_Use));
        else if (Code == ENOLCK || Code == ENOTSUP || Code == ENOSYS)
            Problem(Result(Result::Refused, "locks are not available on this file system",
                           Result::Then_Not_Saved)
                        .System_Set(Code));
        else
            Problem(Result(Result::Refused, "the file can not be locked", Result::Then_Not_Saved)
                        .System_Set(Code));
        return false;
    }
    if (!Global.File.In.Open(Name, File::OpenRead)) {
        Problem(Result(Result::Refused, "File does not exist anymore"));
        return false;
    }
    // The tree describes the file as it was opened; one written from it over a file that has
    // changed since (another program, another run, or the same file named twice) would lose
    // data. The locked file must be that file too, not one renamed away since.
    File_Identity Status, Locked;
    if (!File_Identity::Of(Global.File.In.Descriptor_Get(), Status) || !Opened_Identity ||
        !Status.Unchanged(*Opened_Identity) || !File_Identity::Of(Lock.Descriptor_Get(), Locked) ||
        !Locked.Same_File(Status)) {
        Global.File.In.Close();
        Problem(Result(Result::Refused, "File changed since it was opened"));
        return false;
    }

    // A journal beside the file was left alone when it was opened (not trusted, or the file
    // changed after the save it records): no save until someone has looked at it.
    const Text Journal_Name = Journal::Name_Get(Name);
    struct stat Journal_Status;
    if (lstat(Journal_Name.c_str(), &Journal_Status) == 0) {
        Global.File.In.Close();
        Problem(Result(Result::Refused, "the journal of an interrupted save is beside the file")
                    .Why_Set(Journal_Name)
                    .Then_Set(Result::Then_Not_Saved_Until_Removed));
        return false;
    }

    // The temporary file of a rewrite that was interrupted is removed; anything else under its
    // name is not this tool's to delete.
    const Text Temporary = Riff::Temporary_Name_Get(Name);
    const Result Leftover = Journal::Leftover_Remove(Temporary, Riff_Temporary_IsOurs);
    if (!Leftover.IsOk()) {
        Global.File.In.Close();
        Result Refusal(Result::Refused, "Old temporary file can't be deleted");
        if (Leftover.Code == Result::Not_Ours)
            Refusal.Cause_Set(Leftover);
        else
            Refusal.System_Set(Leftover.System);
        Problem(Refusal);
        return false;
    }

    int Rewritten_Lock = -1;
    try {
        Rewritten_Lock = Chunks->Write([this, &Changed](Riff& Written) {
            const Text Field = Value_Mismatch(*this, Changed, Written);
            return Field.empty() ? Text() : "the value of " + Field + " is not the one set";
        });
    } catch (const Riff_Error& E) {
        Global.File.In.Close();
        if (E.Code() != Result::Canceled) {
            Problem(E.Get());
            return false;
        }
        CriticalSectionLocker Locker(Global.Progress.CS);
        File_IsCanceled = true;
        Global.Progress.Canceled = false;
        return false;
    } catch (const std::exception& E) {
        Global.File.In.Close();
        Problem(Result(Result::Write_Failed, E.what()));
        return false;
    }
    Global.File.In.Close();
    // The lock of a rewritten file, released once its values are read back (the tree and its
    // record go when the file is opened again).
    const save_lock Rewritten(Rewritten_Lock);
    Message(Kind_Information, "Is modified", false);

    // The written file read again, as it is now on disk: no digest, so no verification or
    // embedding either (their results would describe the file before the save).
    const Riff_Options Kept = Options;
    Options.MD5_Generate = false;
    Options.MD5_Verify = false;
    Options.MD5_Embed = false;
    const bool Reopened = Open(Name);
    Options = Kept;

    bool Valid = Reopened && File_IsValid;
    // What was read back must be the file this save wrote, not one put in its place since.
    File_Identity Written;
    if (Valid && Rewritten.Opened() &&
        (!File_Identity::Of(Rewritten.Descriptor_Get(), Written) || !Opened_Identity ||
         !Written.Same_File(*Opened_Identity)))
        Valid = false;
    if (Valid && !Value_Mismatch(*this, Changed, *Chunks).empty())
        Valid = false;
    // Interrupted while reading back: the file is written, but the run stops without a verdict.
    if (!Valid && File_IsCanceled)
        return false;
    if (!Valid) {
        Problem(Result(Result::Write_Failed,
                       "WARNING, the resulting file can not be validated, file may be CORRUPTED"));
        return false;
    }
    CriticalSectionLocker Locker(Chunks->Global->Progress.CS);
    Chunks->Global->Progress.Value = 1;
    return true;
}
