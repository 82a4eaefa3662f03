#include "foundation/Journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Journal {
namespace {
const char Magic[16] = {'R', 'E', 'E', 'L', 'M', 'A', 'R', 'K',
                        '-', 'J', 'O', 'U', 'R', 'N', 'A', 'L'};
const int64u Version = 1;
const char Suffix[] = ".reelmark-journal";
// Header: magic, version, device, inode, birth time (seconds, nanoseconds), old size, count of
// regions.
const size_t Header_Size = 16 + 7 * 8;
const size_t Checksum_Size = 8;
// A journal larger than this is not one the tool wrote (an in-place save writes far less).
const int64u Size_Max = 0x40000000;

// The name a symbolic link leads to: the journal lies beside the file that changes.
Text Resolved(const Text& FileName) {
    Text Target = FileName;
    if (char* Path = realpath(FileName.c_str(), nullptr)) {
        Target = Path;
        std::free(Path);
    }
    return Target;
}

int64u Checksum(const int8u* Bytes, size_t Count) {
    int64u Hash = 0xCBF29CE484222325ULL;
    for (size_t Pos = 0; Pos < Count; Pos++) {
        Hash ^= Bytes[Pos];
        Hash *= 0x100000001B3ULL;
    }
    return Hash;
}

void Put8(std::vector<int8u>& Bytes, int64u Value) {
    for (int Byte = 0; Byte < 8; Byte++)
        Bytes.push_back(static_cast<int8u>(Value >> (8 * Byte)));
}

int64u Get8(const int8u* Bytes) {
    int64u Value = 0;
    for (int Byte = 7; Byte >= 0; Byte--)
        Value = (Value << 8) | Bytes[Byte];
    return Value;
}

Text Reason(int Code) {
    return Text(" (") + std::strerror(Code ? Code : EIO) + ")";
}

// What tells this file from any other: an inode number is given again to a file created after
// one was deleted, its birth time is not (0 where the file system does not keep it).
struct identity {
    int64u Device = 0, Inode = 0, Born_Seconds = 0, Born_Nanoseconds = 0;
    bool operator==(const identity& Other) const {
        return Device == Other.Device && Inode == Other.Inode &&
               Born_Seconds == Other.Born_Seconds && Born_Nanoseconds == Other.Born_Nanoseconds;
    }
};

bool Identity_Get(int Descriptor, identity& Result) {
    struct statx Status;
    if (statx(Descriptor, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &Status) != 0)
        return false;
    Result.Device = (static_cast<int64u>(Status.stx_dev_major) << 32) | Status.stx_dev_minor;
    Result.Inode = Status.stx_ino;
    if (Status.stx_mask & STATX_BTIME) {
        Result.Born_Seconds = static_cast<int64u>(Status.stx_btime.tv_sec);
        Result.Born_Nanoseconds = Status.stx_btime.tv_nsec;
    }
    return true;
}

struct parsed {
    identity Identity;
    int64u Old_Size = 0;
    std::vector<region> Regions;
};

// False when the bytes are not a complete journal.
bool Parse(const std::vector<int8u>& Bytes, parsed& Result) {
    if (Bytes.size() < Header_Size + Checksum_Size)
        return false;
    const size_t Body = Bytes.size() - Checksum_Size;
    if (Get8(Bytes.data() + Body) != Checksum(Bytes.data(), Body) ||
        std::memcmp(Bytes.data(), Magic, sizeof(Magic)) != 0 || Get8(Bytes.data() + 16) != Version)
        return false;
    Result.Identity.Device = Get8(Bytes.data() + 24);
    Result.Identity.Inode = Get8(Bytes.data() + 32);
    Result.Identity.Born_Seconds = Get8(Bytes.data() + 40);
    Result.Identity.Born_Nanoseconds = Get8(Bytes.data() + 48);
    Result.Old_Size = Get8(Bytes.data() + 56);
    int64u Count = Get8(Bytes.data() + 64);
    size_t Pos = Header_Size;
    for (; Count; Count--) {
        if (Body - Pos < 16)
            return false;
        region R;
        R.Begin = Get8(Bytes.data() + Pos);
        const int64u Length = Get8(Bytes.data() + Pos + 8);
        Pos += 16;
        if (Length > Body - Pos || R.Begin > Result.Old_Size || Length > Result.Old_Size - R.Begin)
            return false;
        R.Old.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(Pos),
                     Bytes.begin() + static_cast<std::ptrdiff_t>(Pos + Length));
        Pos += static_cast<size_t>(Length);
        Result.Regions.push_back(std::move(R));
    }
    return Pos == Body;
}
} // namespace

Text Name_Get(const Text& FileName) {
    return Resolved(FileName) + Suffix;
}

bool Begin(File& Target, int64u Old_Size, const std::vector<region>& Regions, Text& Problem) {
    const Text Failure = "Can not write the journal of the in-place save beside the file";
    const Text Kept = ", the file was left as it was";
    identity Identity;
    if (!Identity_Get(Target.Descriptor_Get(), Identity)) {
        Problem = Failure + Reason(errno) + Kept;
        return false;
    }
    std::vector<int8u> Bytes(Magic, Magic + sizeof(Magic));
    Put8(Bytes, Version);
    Put8(Bytes, Identity.Device);
    Put8(Bytes, Identity.Inode);
    Put8(Bytes, Identity.Born_Seconds);
    Put8(Bytes, Identity.Born_Nanoseconds);
    Put8(Bytes, Old_Size);
    Put8(Bytes, Regions.size());
    for (const region& R : Regions) {
        Put8(Bytes, R.Begin);
        Put8(Bytes, R.Old.size());
        Bytes.insert(Bytes.end(), R.Old.begin(), R.Old.end());
    }
    Put8(Bytes, Checksum(Bytes.data(), Bytes.size()));

    const Text Name = Name_Get(Target.name);
    const Text Staging = Resolved(Target.name) + ".tmp";
    File Staged;
    if (!Staged.Create_New(Staging)) {
        Problem = Failure + Reason(errno) + Kept;
        return false;
    }
    const bool Written = Staged.Write_At(0, Bytes.data(), Bytes.size()) && Staged.Flush(true);
    if (!Staged.Close() || !Written) {
        Problem = Failure + Staged.Error_Reason_Get() + Kept;
        File::Delete(Staging);
        return false;
    }
    // Without replacing: a journal already there belongs to a save that is not finished.
    if (!File::Move(Staging, Name, false)) {
        Problem = Failure + Reason(errno) + Kept;
        File::Delete(Staging);
        return false;
    }
    if (!File::Sync_Directory(Name)) {
        Problem = Failure + Reason(errno) + Kept;
        File::Delete(Name);
        File::Sync_Directory(Name);
        return false;
    }
    return true;
}

bool End(const Text& FileName, Text& Problem) {
    const Text Name = Name_Get(FileName);
    if (!File::Delete(Name)) {
        Problem = "Can not remove the journal of the in-place save" + Reason(errno) +
                  ", the save will be undone when the file is opened again";
        return false;
    }
    if (!File::Sync_Directory(Name)) {
        Problem = "The in-place save is written, but the directory could not be synced" +
                  Reason(errno) + ": a power failure may undo it";
        return false;
    }
    return true;
}

recover_t Recover(const Text& FileName, Text& Problem, bool Locked) {
    const Text Name = Name_Get(FileName);
    struct stat Status;
    if (lstat(Name.c_str(), &Status) != 0)
        return Recover_None;
    Problem = Name;
    if (!S_ISREG(Status.st_mode) || static_cast<int64u>(Status.st_size) > Size_Max)
        return Recover_Invalid;

    File Journal_File;
    if (!Journal_File.Open(Name, File::OpenRead)) {
        Problem = "the journal of an interrupted save can not be read" + Reason(errno);
        return Recover_Failed;
    }
    std::vector<int8u> Bytes(static_cast<size_t>(Status.st_size));
    const size_t Got = Bytes.empty() ? 0 : Journal_File.Read(Bytes.data(), Bytes.size());
    if (Journal_File.Error_Get()) {
        Problem =
            "the journal of an interrupted save can not be read" + Journal_File.Error_Reason_Get();
        return Recover_Failed;
    }
    Journal_File.Close();
    parsed Journal;
    if (Got != Bytes.size() || !Parse(Bytes, Journal))
        return Recover_Invalid;

    File Target;
    if (!Target.Open(FileName, File::OpenReadWrite)) {
        Problem = "an interrupted save can not be undone" + Reason(errno);
        return Recover_Failed;
    }
    identity Target_Identity;
    if (!Identity_Get(Target.Descriptor_Get(), Target_Identity)) {
        Problem = "an interrupted save can not be undone" + Reason(errno);
        return Recover_Failed;
    }
    if (!(Target_Identity == Journal.Identity))
        return Recover_Foreign;
    // A run that holds the lock may be in the middle of the change this journal records. Where
    // the file system has no locks no save can be running (a save is refused without its lock);
    // any other failure leaves that open, and the journal waits for a run that can lock.
    if (!Locked && flock(Target.Descriptor_Get(), LOCK_EX | LOCK_NB) != 0) {
        const int Code = errno;
        if (Code == EWOULDBLOCK)
            return Recover_Busy;
        if (Code != ENOLCK && Code != ENOTSUP && Code != ENOSYS) {
            Problem = "an interrupted save can not be undone" + Reason(Code);
            return Recover_Failed;
        }
    }

    bool Done = true;
    for (const region& R : Journal.Regions)
        Done = Done && Target.Write_At(R.Begin, R.Old.data(), R.Old.size());
    Done = Done && Target.Resize(Journal.Old_Size) && Target.Flush();
    if (!Done) {
        Problem = "an interrupted save can not be undone" + Target.Error_Reason_Get();
        return Recover_Failed;
    }
    // The lock is held until the journal is gone.
    if (!File::Delete(Name) || !File::Sync_Directory(Name)) {
        Problem = "the journal of an undone save can not be removed" + Reason(errno);
        return Recover_Failed;
    }
    if (!Target.Close()) {
        Problem = "an interrupted save can not be undone" + Target.Error_Reason_Get();
        return Recover_Failed;
    }
    return Recover_Undone;
}

} // namespace Journal
