// What tells one file from another, and a file from itself after a change: one type for the
// handler (the file opened is the file saved), the write engine (the file written is the file
// planned) and the journal (a journal applies to the file it was written for only).
#pragma once

#include "foundation/Text.h"

struct File_Identity {
    // An inode number is given again to a file created after one was deleted; its birth time is
    // not (Born_Known false where the file system keeps none).
    int64u Device = 0;
    int64u Inode = 0;
    bool Born_Known = false;
    int64s Born_Seconds = 0;
    int64s Born_Nanoseconds = 0;
    // What a change shows. A program may put the modification time back after writing; the
    // change time it cannot.
    int64u Size = 0;
    int64s Modified_Seconds = 0;
    int64s Modified_Nanoseconds = 0;
    int64s Changed_Seconds = 0;
    int64s Changed_Nanoseconds = 0;
    // Also what decides whom a file may trust.
    int64u Links = 0;
    int64u Owner = 0;
    int64u Mode = 0;

    // Of an open descriptor, or of a name (symbolic links followed); false with errno set.
    static bool Of(int Descriptor, File_Identity& Result);
    static bool Of(const Text& Name, File_Identity& Result);

    // The same file: device, inode and, where both know it, birth time.
    bool Same_File(const File_Identity& Other) const;
    // The same file, not written or changed since either.
    bool Unchanged(const File_Identity& Other) const;

    // A test seam: while set, birth times are taken as unknown, as on a file system that keeps
    // none, so that a new file under a reused inode number can be made in a test.
    static void Birth_Time_Hidden_Set(bool Hidden);
};
