// The rollback journal of an in-place change: the bytes a change of several places in a file
// overwrites, kept beside the file until the change is complete, so that whatever stops the
// change (a kill, a power failure) the next opening finds the old file or the new one.
//
// The journal of ‹dir/a.avi› is ‹dir/a.avi.reelmark-journal› (the name a symbolic link leads to,
// plus the suffix). Its bytes, numbers little-endian:
//   16  magic "REELMARK-JOURNAL"
//    8  version (2)
//    8  device of the file, 8  inode, 8 + 8  birth time (seconds, nanoseconds; 0 where the file
//       system keeps none): a journal applies to that file only
//    8  size of the file before the change, 8  its size after
//    8  count of regions, then for each, in file order, none overlapping another:
//         8 position, 8 length, the SHA-256 of each piece of the region's new bytes (see
//         below), the bytes it held before
//    8  FNV-1a 64 of every byte before it (damage, not trust: anyone can compute it)
// A region is cut into pieces at every multiple of Block and at the new size; each piece below
// the new size has the digest of the bytes the change puts there. A power failure may leave
// any subset of the blocks written, but a block whole or not at all, so that every piece holds
// either its old bytes or its new ones.
//
// Order of a change, each step durable before the next:
//  1. the journal written under the staging name ‹a.avi.reelmark-journal.staged›, created anew,
//     and synced; renamed to its name; the directory synced. A journal found under its name is
//     therefore always complete.
//  2. the file changed and synced.
//  3. the journal removed and the directory synced: the change is done.
// Undoing writes the old bytes and size back, syncs the file, then removes the journal and syncs
// the directory; it may be interrupted and done again.
//
// A journal is trusted only when it is a regular file of one name, owned by the file's owner or
// by the user running the tool, writable by no one else, no larger than a change can make it,
// well formed, of this file; and it is applied only when the file holds, piece by piece, the
// bytes before or after the change, at the size before or after it. Anything else is left alone.
#pragma once

#include <vector>

#include "foundation/File.h"
#include "foundation/Result.h"

namespace Journal {

// The bytes of a file from Begin on, as they were before the change, and New_Count bytes of what
// the change writes there (at least as many as Old holds below the new size).
struct region {
    int64u Begin = 0;
    std::vector<int8u> Old;
    const int8u* New = nullptr;
    size_t New_Count = 0;
};

// Bounds of what one change may record: more is a full rewrite.
constexpr int64u Bytes_Max = 0x800000;
constexpr int64u Regions_Max = 0x10000;
// A piece of a region, whole or not at all after a power failure.
constexpr int64u Block = 512;

// Whether a change of these regions (their old bytes' sizes) can be journaled.
bool Fits(int64u Old_Bytes, size_t Region_Count);

// The journal's name for the file FileName, and the name it is written under first.
Text Name_Get(const Text& FileName);
Text Staging_Name_Get(const Text& FileName);

// Step 1 for Target, open for writing: Ok, or why the journal could not be made durable (then
// the file is unchanged and no journal is left under its name).
Result Begin(File& Target, int64u Old_Size, int64u New_Size, const std::vector<region>& Regions);

// Step 3: Ok, or why the journal could not be removed for good.
Result End(const Text& FileName);

enum recover_t {
    Recover_None,   // no journal
    Recover_Undone, // an interrupted change was undone
    Recover_Left,   // a journal that is not trusted or does not apply: left alone
    Recover_Busy,   // the file is locked by a run that may be changing it now
    Recover_Failed, // the change could not be undone
};
struct recovery {
    recover_t State = Recover_None;
    // Why, for Left (Journal_Left, Journal_Stale: the journal named, and what to do), Busy
    // (In_Use) and Failed (Undo_Failed).
    Result Problem;
};

// Looks for a journal of FileName and undoes what it records. Locked: the caller holds the
// file's lock itself (a save undoing its own change).
recovery Recover(const Text& FileName, bool Locked = false);

// The parts of a journal's bytes that Recover checks before trusting them: true when Bytes are
// a well-formed journal (a fuzzing entry).
bool Parse_Check(const int8u* Bytes, size_t Count);

// A file left by an interrupted run of this tool under one of its own names (a staged journal,
// the temporary file of a rewrite) is removed only when it is recognisably one: a regular file
// of one name, owned by the user running the tool, empty or starting with the bytes Looks_Like
// accepts (it gets the first 16 bytes or fewer).
// Ok when there is none or it was removed; Not_Ours (the file named, and why) when it is not
// recognisably one; Write_Failed when it could not be removed.
Result Leftover_Remove(const Text& Name, bool (*Looks_Like)(const int8u*, size_t));

} // namespace Journal
