#include "foundation/Journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/File_Identity.h"
#include "foundation/Sha256.h"

namespace Journal {
namespace {
const char Magic[16] = {'R', 'E', 'E', 'L', 'M', 'A', 'R', 'K',
                        '-', 'J', 'O', 'U', 'R', 'N', 'A', 'L'};
const int64u Version = 2;
const char Suffix[] = ".reelmark-journal";
const char Staging_Suffix[] = ".reelmark-journal.staged";
// Header: magic, version, device, inode, birth time (seconds, nanoseconds), old size, new size,
// count of regions.
const size_t Header_Size = 16 + 8 * 8;
const size_t Region_Header_Size = 16;
const size_t Digest_Size = 32;
const size_t Checksum_Size = 8;
// The smallest file a change is made to: a RIFF header.
const int64u File_Size_Min = 12;
// The largest journal Begin writes: every region cut into pieces at most twice more than its
// blocks (its ends and the new size).
const int64u Size_Max = Header_Size + Regions_Max * Region_Header_Size + Bytes_Max +
                        (Bytes_Max / Block + 3 * Regions_Max) * Digest_Size + Checksum_Size;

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

// The system's error of a failed call, never none: a call that failed without saying why is an
// input/output error.
int System_Error(int Code) {
    return Code ? Code : EIO;
}

// Calls Piece(begin, end) for each piece of [Begin, Begin + Length) below New_Size: cut at every
// multiple of Block.
template <typename Function>
bool Pieces_Below(int64u Begin, int64u Length, int64u New_Size, Function Piece) {
    const int64u End = Begin + Length;
    for (int64u Pos = Begin; Pos < End && Pos < New_Size;) {
        const int64u Next = std::min({(Pos / Block + 1) * Block, End, New_Size});
        if (!Piece(Pos, Next))
            return false;
        Pos = Next;
    }
    return true;
}

int64u Pieces_Count(int64u Begin, int64u Length, int64u New_Size) {
    int64u Count = 0;
    Pieces_Below(Begin, Length, New_Size, [&Count](int64u, int64u) { return ++Count; });
    return Count;
}

struct parsed_region {
    int64u Begin = 0, Length = 0;
    const int8u* Digests = nullptr;
    const int8u* Old = nullptr;
};

struct parsed {
    File_Identity Identity;
    int64u Old_Size = 0, New_Size = 0;
    std::vector<parsed_region> Regions;
};

// False when the bytes are not a journal Begin could have written: damaged, or made by hand.
// Pointers of Result point into Bytes.
bool Parse(const int8u* Bytes, size_t Count, parsed& Result) {
    if (Count < Header_Size + Checksum_Size || Count > Size_Max)
        return false;
    const size_t Body = Count - Checksum_Size;
    if (Get8(Bytes + Body) != Checksum(Bytes, Body) ||
        std::memcmp(Bytes, Magic, sizeof(Magic)) != 0 || Get8(Bytes + 16) != Version)
        return false;
    Result.Identity.Device = Get8(Bytes + 24);
    Result.Identity.Inode = Get8(Bytes + 32);
    Result.Identity.Born_Seconds = static_cast<int64s>(Get8(Bytes + 40));
    Result.Identity.Born_Nanoseconds = static_cast<int64s>(Get8(Bytes + 48));
    Result.Identity.Born_Known = Result.Identity.Born_Seconds || Result.Identity.Born_Nanoseconds;
    Result.Old_Size = Get8(Bytes + 56);
    Result.New_Size = Get8(Bytes + 64);
    const int64u Region_Count = Get8(Bytes + 72);
    // A change writes at most Bytes_Max: the size cannot move further (a forged size would have
    // the undo cut or extend the file to anything).
    const int64u Old_Size = Result.Old_Size, New_Size = Result.New_Size;
    if (Old_Size < File_Size_Min || New_Size < File_Size_Min ||
        (Old_Size > New_Size ? Old_Size - New_Size : New_Size - Old_Size) > Bytes_Max ||
        Region_Count > Regions_Max)
        return false;
    size_t Pos = Header_Size;
    int64u Previous_End = 0, Old_Bytes = 0;
    // The bytes a shrinking change cuts off must all be recorded: [Covered, Old_Size).
    int64u Covered = New_Size;
    for (int64u Index = 0; Index < Region_Count; Index++) {
        if (Body - Pos < Region_Header_Size)
            return false;
        parsed_region R;
        R.Begin = Get8(Bytes + Pos);
        R.Length = Get8(Bytes + Pos + 8);
        Pos += Region_Header_Size;
        // In order, apart, inside the old file.
        if (!R.Length || R.Begin < Previous_End || R.Begin > Old_Size ||
            R.Length > Old_Size - R.Begin)
            return false;
        Previous_End = R.Begin + R.Length;
        Old_Bytes += R.Length;
        if (Old_Bytes > Bytes_Max)
            return false;
        const int64u Digests = Pieces_Count(R.Begin, R.Length, New_Size);
        if (Digests > (Body - Pos) / Digest_Size || R.Length > Body - Pos - Digests * Digest_Size)
            return false;
        R.Digests = Bytes + Pos;
        Pos += static_cast<size_t>(Digests * Digest_Size);
        R.Old = Bytes + Pos;
        Pos += static_cast<size_t>(R.Length);
        if (R.Begin <= Covered && Previous_End > Covered)
            Covered = Previous_End;
        Result.Regions.push_back(R);
    }
    return Pos == Body && Covered >= Old_Size;
}

// Whether the file holds in every piece of every region its old bytes or its new ones, at the
// old size or the new one: what an interrupted change or an interrupted undo leaves. Anything
// else was written after the change was interrupted (a copy over the file, another program).
// Ok when it does; Journal_Stale when it does not, Undo_Failed when the file cannot be read.
Result Holds_Old_Or_New(File& Target, const parsed& Journal) {
    const Result Stale(Result::Journal_Stale);
    const int64u Size = Target.Size_Get();
    if (Size != Journal.Old_Size && Size != Journal.New_Size)
        return Stale;
    std::vector<int8u> Bytes;
    for (const parsed_region& R : Journal.Regions) {
        // Bytes past the size are gone (a cut) or were never written (a growth): nothing to
        // compare. Pieces past the new size can only hold their old bytes.
        const int64u End = std::min(R.Begin + R.Length, Size);
        if (R.Begin >= End)
            continue;
        Bytes.resize(static_cast<size_t>(End - R.Begin));
        int Failure = 0;
        if (Target.Read_At(R.Begin, Bytes.data(), Bytes.size(), Failure) != Bytes.size())
            return Failure ? Result(Result::Undo_Failed).System_Set(Failure) : Stale;
        const int8u* Digest = R.Digests;
        Text Problem;
        bool Same = Pieces_Below(
            R.Begin, End - R.Begin, Journal.New_Size, [&](int64u Begin, int64u Piece_End) {
                const size_t At = static_cast<size_t>(Begin - R.Begin);
                const size_t Length = static_cast<size_t>(Piece_End - Begin);
                const int8u* Expected = Digest;
                Digest += Digest_Size;
                if (std::memcmp(Bytes.data() + At, R.Old + At, Length) == 0)
                    return true;
                Sha256::digest Found;
                if (!Sha256::Compute(Bytes.data() + At, Length, Found, Problem))
                    return false;
                return std::memcmp(Found.data(), Expected, Digest_Size) == 0;
            });
        if (!Problem.empty())
            return Result(Result::Undo_Failed).Why_Set(Problem);
        if (!Same)
            return Stale;
        // Past the new size: the old bytes only.
        if (End > Journal.New_Size) {
            const int64u From = std::max(R.Begin, Journal.New_Size);
            const size_t At = static_cast<size_t>(From - R.Begin);
            if (std::memcmp(Bytes.data() + At, R.Old + At, static_cast<size_t>(End - From)) != 0)
                return Stale;
        }
    }
    return Result();
}

Result Left_Alone(const Text& Name, const Text& Why) {
    return Result(Result::Journal_Left, Why).Name_Set(Name);
}

// The checks made on the open journal Name before a byte of it is read: Ok when it may be read,
// otherwise why it is left alone.
Result Distrust_Get(int Descriptor, const File_Identity& Target, const Text& Name) {
    struct stat Status;
    Text Why;
    int Error = 0;
    if (fstat(Descriptor, &Status) != 0) {
        Why = "it can not be examined";
        Error = System_Error(errno);
    } else if (!S_ISREG(Status.st_mode))
        Why = "it is not a regular file";
    else if (Status.st_uid != Target.Owner && Status.st_uid != geteuid())
        Why = "owned by another user";
    else if (Status.st_mode & (S_IWGRP | S_IWOTH))
        Why = "writable by other users";
    else if (Status.st_nlink != 1)
        Why = "it has other names (hard links)";
    else if (static_cast<int64u>(Status.st_size) > Size_Max)
        Why = "too large for a journal";
    if (Why.empty())
        return Result();
    return Left_Alone(Name, Why).System_Set(Error);
}

// What a power failure leaves of blocks written but not synced.
bool Zeros(const int8u* Head, size_t Count) {
    for (size_t Pos = 0; Pos < Count; Pos++)
        if (Head[Pos])
            return false;
    return true;
}

} // namespace

bool Fits(int64u Old_Bytes, size_t Region_Count) {
    return Old_Bytes <= Bytes_Max && Region_Count <= Regions_Max;
}

Text Name_Get(const Text& FileName) {
    return Resolved(FileName) + Suffix;
}

Text Staging_Name_Get(const Text& FileName) {
    return Resolved(FileName) + Staging_Suffix;
}

Result Begin(File& Target, int64u Old_Size, int64u New_Size, const std::vector<region>& Regions) {
    const Result Failure(Result::Write_Failed,
                         "Can not write the journal of the in-place save beside the file",
                         Result::Then_Kept);
    auto Failed = [&Failure](int Error) { return Result(Failure).System_Set(System_Error(Error)); };
    File_Identity Identity;
    if (!File_Identity::Of(Target.Descriptor_Get(), Identity))
        return Failed(errno);
    int64u Old_Bytes = 0;
    for (const region& R : Regions)
        Old_Bytes += R.Old.size();
    if (!Fits(Old_Bytes, Regions.size()))
        return Result(Failure).Why_Set("the change is too large");
    std::vector<int8u> Bytes(Magic, Magic + sizeof(Magic));
    Put8(Bytes, Version);
    Put8(Bytes, Identity.Device);
    Put8(Bytes, Identity.Inode);
    Put8(Bytes, static_cast<int64u>(Identity.Born_Seconds));
    Put8(Bytes, static_cast<int64u>(Identity.Born_Nanoseconds));
    Put8(Bytes, Old_Size);
    Put8(Bytes, New_Size);
    Put8(Bytes, Regions.size());
    for (const region& R : Regions) {
        Put8(Bytes, R.Begin);
        Put8(Bytes, R.Old.size());
        Text Why;
        const bool Digested =
            Pieces_Below(R.Begin, R.Old.size(), New_Size, [&](int64u Begin, int64u End) {
                Sha256::digest Digest;
                if (End - R.Begin > R.New_Count ||
                    !Sha256::Compute(R.New + (Begin - R.Begin), static_cast<size_t>(End - Begin),
                                     Digest, Why))
                    return false;
                Bytes.insert(Bytes.end(), Digest.begin(), Digest.end());
                return true;
            });
        if (!Digested)
            return Result(Failure).Why_Set(Why.empty() ? Text("the new bytes are missing") : Why);
        Bytes.insert(Bytes.end(), R.Old.begin(), R.Old.end());
    }
    Put8(Bytes, Checksum(Bytes.data(), Bytes.size()));

    const Text Name = Name_Get(Target.name);
    const Text Staging = Staging_Name_Get(Target.name);
    // One left by a run that stopped before its journal took its name: ours to remove.
    Result Leftover = Leftover_Remove(Staging, [](const int8u* Head, size_t Count) {
        return (Count >= sizeof(Magic) && std::memcmp(Head, Magic, sizeof(Magic)) == 0) ||
               Zeros(Head, Count);
    });
    if (Leftover.Code == Result::Not_Ours)
        return Result(Failure).Cause_Set(Leftover.Code_Set(Result::In_The_Way));
    if (!Leftover.IsOk())
        return Result(Failure).System_Set(Leftover.System);
    File Staged;
    if (!Staged.Create_New(Staging))
        return Failed(errno);
    const bool Written = Staged.Write_At(0, Bytes.data(), Bytes.size()) && Staged.Flush(true);
    if (!Staged.Close() || !Written) {
        const Result Problem = Result(Failure).System_Set(Staged.Error_Get());
        File::Delete(Staging);
        return Problem;
    }
    // Without replacing: a journal already there belongs to a save that is not finished.
    if (!File::Move(Staging, Name, false)) {
        const Result Problem = Failed(errno);
        File::Delete(Staging);
        return Problem;
    }
    if (!File::Sync_Directory(Name)) {
        const Result Problem = Failed(errno);
        File::Delete(Name);
        File::Sync_Directory(Name);
        return Problem;
    }
    return Result();
}

Result End(const Text& FileName) {
    const Text Name = Name_Get(FileName);
    if (!File::Delete(Name))
        return Result(Result::Write_Failed, "Can not remove the journal of the in-place save",
                      Result::Then_Undone_Later)
            .System_Set(System_Error(errno));
    if (!File::Sync_Directory(Name))
        return Result(Result::Write_Failed,
                      "The in-place save is written, but the directory could not be synced",
                      Result::Then_Power_Undoes)
            .System_Set(System_Error(errno));
    return Result();
}

recovery Recover(const Text& FileName, bool Locked) {
    const Text Name = Name_Get(FileName);
    auto Left = [](const Result& Why) { return recovery{Recover_Left, Why}; };
    auto Failed = [](int Error) {
        return recovery{Recover_Failed,
                        Result(Result::Undo_Failed).System_Set(System_Error(Error))};
    };
    File_Identity Target_Status;
    if (!File_Identity::Of(FileName, Target_Status))
        return recovery(); // no file: nothing to undo (opening it says why)
    // Not followed if a link, not waited for if a FIFO: what is opened is then examined.
    const int Descriptor = open(Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Descriptor < 0) {
        const int Code = errno;
        if (Code == ENOENT || Code == ENOTDIR)
            return recovery();
        if (Code == ELOOP)
            return Left(Left_Alone(Name, "it is a symbolic link"));
        return Left(Left_Alone(Name, "it can not be opened").System_Set(System_Error(Code)));
    }
    std::vector<int8u> Bytes;
    Result Distrust = Distrust_Get(Descriptor, Target_Status, Name);
    if (Distrust.IsOk()) {
        struct stat Status;
        fstat(Descriptor, &Status);
        Bytes.resize(static_cast<size_t>(Status.st_size));
        size_t Got = 0;
        while (Got < Bytes.size()) {
            const ssize_t Read = read(Descriptor, Bytes.data() + Got, Bytes.size() - Got);
            if (Read < 0 && errno == EINTR)
                continue;
            if (Read <= 0) {
                Distrust =
                    Read < 0
                        ? Left_Alone(Name, "it can not be read").System_Set(System_Error(errno))
                        : Left_Alone(Name, "it was cut while it was read");
                break;
            }
            Got += static_cast<size_t>(Read);
        }
    }
    close(Descriptor);
    parsed Journal;
    if (Distrust.IsOk() && !Parse(Bytes.data(), Bytes.size(), Journal))
        Distrust = Left_Alone(Name, "it is damaged or not a journal of this tool");
    if (!Distrust.IsOk())
        return Left(Distrust);

    File Target;
    if (!Target.Open(FileName, File::OpenReadWrite))
        return Failed(errno);
    File_Identity Opened;
    if (!File_Identity::Of(Target.Descriptor_Get(), Opened))
        return Failed(errno);
    if (!Opened.Same_File(Journal.Identity))
        return Left(Left_Alone(Name, "it is the journal of another file (or of a file this name "
                                     "had before)"));
    // A run that holds the lock may be in the middle of the change this journal records. Where
    // the file system has no locks no save can be running (a save is refused without its lock);
    // any other failure leaves that open, and the journal waits for a run that can lock.
    if (!Locked && flock(Target.Descriptor_Get(), LOCK_EX | LOCK_NB) != 0) {
        const int Code = errno;
        if (Code == EWOULDBLOCK)
            return recovery{Recover_Busy, Result(Result::In_Use)};
        if (Code != ENOLCK && Code != ENOTSUP && Code != ENOSYS)
            return Failed(Code);
    }
    const Result Holds = Holds_Old_Or_New(Target, Journal);
    if (Holds.Code == Result::Journal_Stale)
        return Left(Result(Holds).Name_Set(Name));
    if (!Holds.IsOk())
        return recovery{Recover_Failed, Holds};

    bool Done = true;
    for (const parsed_region& R : Journal.Regions)
        Done = Done && Target.Write_At(R.Begin, R.Old, static_cast<size_t>(R.Length));
    Done = Done && Target.Resize(Journal.Old_Size) && Target.Flush();
    if (!Done)
        return recovery{Recover_Failed, Result(Result::Undo_Failed).System_Set(Target.Error_Get())};
    // The lock is held until the journal is gone.
    if (!File::Delete(Name) || !File::Sync_Directory(Name))
        return recovery{Recover_Failed, Result(Result::Undo_Failed,
                                               "the journal of an undone save can not be removed")
                                            .System_Set(System_Error(errno))};
    if (!Target.Close())
        return recovery{Recover_Failed, Result(Result::Undo_Failed).System_Set(Target.Error_Get())};
    return recovery{Recover_Undone, Result()};
}

bool Parse_Check(const int8u* Bytes, size_t Count) {
    parsed Journal;
    return Parse(Bytes, Count, Journal);
}

Result Leftover_Remove(const Text& Name, bool (*Looks_Like)(const int8u*, size_t)) {
    auto Not_Ours = [&Name](const Text& Why, int Error = 0) {
        return Result(Result::Not_Ours, Why).Name_Set(Name).System_Set(Error);
    };
    const int Descriptor = open(Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Descriptor < 0) {
        const int Code = errno;
        if (Code == ENOENT)
            return Result();
        if (Code == ELOOP)
            return Not_Ours("it is a symbolic link");
        // Whatever it is, it is there: not ours to judge.
        return Not_Ours("it can not be examined", System_Error(Code));
    }
    struct stat Status;
    int8u Head[16] = {};
    ssize_t Got = 0;
    Result Problem;
    if (fstat(Descriptor, &Status) != 0)
        Problem = Not_Ours("it can not be examined", System_Error(errno));
    else if (!S_ISREG(Status.st_mode))
        Problem = Not_Ours("it is not a regular file");
    else if (Status.st_uid != geteuid())
        Problem = Not_Ours("owned by another user");
    else if (Status.st_nlink != 1)
        Problem = Not_Ours("it has other names (hard links)");
    else if ((Got = pread(Descriptor, Head, sizeof(Head), 0)) < 0)
        Problem = Not_Ours("it can not be read", System_Error(errno));
    else if (Got && !Looks_Like(Head, static_cast<size_t>(Got)))
        Problem = Not_Ours("it is not a file this tool wrote");
    close(Descriptor);
    if (!Problem.IsOk())
        return Problem;
    if (!File::Delete(Name))
        return Result(Result::Write_Failed).System_Set(System_Error(errno));
    return Result();
}

} // namespace Journal
