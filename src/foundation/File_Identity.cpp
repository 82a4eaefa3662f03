/*
 * Takes a snapshot of a file's identity with one statx call and compares two such snapshots. Both
 * Of overloads go through From, and Unchanged builds on Same_File. The atomic flag is read while a
 * snapshot is filled, so setting it leaves earlier snapshots as they were.
 */
#include "foundation/File_Identity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

namespace {
std::atomic<bool> Birth_Time_Hidden{false};

bool From(int Directory, const char* Name, int Flags, File_Identity& Result) {
    struct statx Status;
    // On failure Result is left untouched and errno stays for the caller.
    if (statx(Directory, Name, Flags,
              STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE |
                  STATX_MTIME | STATX_CTIME | STATX_BTIME,
              &Status) != 0)
        return false;
    // Clears a reused Result, so that no old birth time survives when none is filled below.
    Result = File_Identity();
    // Major 8, minor 1 gives 0x800000001.
    Result.Device = (static_cast<int64u>(Status.stx_dev_major) << 32) | Status.stx_dev_minor;
    Result.Inode = Status.stx_ino;
    if ((Status.stx_mask & STATX_BTIME) && !Birth_Time_Hidden) {
        Result.Born_Known = true;
        Result.Born_Seconds = Status.stx_btime.tv_sec;
        Result.Born_Nanoseconds = Status.stx_btime.tv_nsec;
    }
    Result.Size = Status.stx_size;
    Result.Modified_Seconds = Status.stx_mtime.tv_sec;
    Result.Modified_Nanoseconds = Status.stx_mtime.tv_nsec;
    Result.Changed_Seconds = Status.stx_ctime.tv_sec;
    Result.Changed_Nanoseconds = Status.stx_ctime.tv_nsec;
    Result.Links = Status.stx_nlink;
    Result.Owner = Status.stx_uid;
    Result.Mode = Status.stx_mode;
    return true;
}
} // namespace

bool File_Identity::Of(int Descriptor, File_Identity& Result) {
    // The empty path with AT_EMPTY_PATH queries the descriptor itself, so a rename meanwhile does
    // not matter.
    return From(Descriptor, "", AT_EMPTY_PATH, Result);
}

bool File_Identity::Of(const Text& Name, File_Identity& Result) {
    return From(AT_FDCWD, Name.c_str(), 0, Result);
}

bool File_Identity::Same_File(const File_Identity& Other) const {
    // A birth time missing on either side leaves device and inode to decide.
    return Device == Other.Device && Inode == Other.Inode &&
           (!Born_Known || !Other.Born_Known ||
            (Born_Seconds == Other.Born_Seconds && Born_Nanoseconds == Other.Born_Nanoseconds));
}

bool File_Identity::Unchanged(const File_Identity& Other) const {
    return Same_File(Other) && Size == Other.Size && Modified_Seconds == Other.Modified_Seconds &&
           Modified_Nanoseconds == Other.Modified_Nanoseconds &&
           Changed_Seconds == Other.Changed_Seconds &&
           Changed_Nanoseconds == Other.Changed_Nanoseconds;
}

void File_Identity::Birth_Time_Hidden_Set(bool Hidden) {
    Birth_Time_Hidden = Hidden;
}
