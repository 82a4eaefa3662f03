// The rollback journal of an in-place change: the bytes a change of several places in a file
// overwrites, kept beside the file until the change is complete, so that whatever stops the
// change (a kill, a power failure) the next opening finds the old file or the new one.
//
// The journal of ‹dir/a.avi› is ‹dir/a.avi.reelmark-journal› (the name a symbolic link leads to,
// plus the suffix). Its bytes, numbers little-endian:
//   16  magic "REELMARK-JOURNAL"
//    8  version (1)
//    8  device of the file, 8  inode, 8 + 8  birth time (seconds, nanoseconds; 0 where the file
//       system keeps none): a journal applies to that file only, not to one created later under
//       the same inode number
//    8  size of the file before the change
//    8  count of regions, then for each: 8 position, 8 length, the bytes it held before
//    8  FNV-1a 64 of every byte before it
// The size of the journal must be exactly what the header describes.
//
// Order of a change, each step durable before the next:
//  1. the journal written under the temporary name ‹a.avi.tmp› and synced; renamed to its name;
//     the directory synced. A journal found under its name is therefore always complete: one
//     that does not check is damaged or not ours, and is left alone.
//  2. the file changed and synced.
//  3. the journal removed and the directory synced: the change is done. Until then, opening the
//     file undoes it; afterwards no journal can come back to undo it.
// Undoing writes the old bytes and size back, syncs the file, then removes the journal and syncs
// the directory; it may be interrupted and done again.
#pragma once

#include <vector>

#include "foundation/File.h"

namespace Journal {

// The bytes of a file from Begin on, as they were before the change.
struct region {
    int64u Begin = 0;
    std::vector<int8u> Old;
};

// The journal's name for the file FileName.
Text Name_Get(const Text& FileName);

// Step 1 for Target, open for writing: false with Problem (a message ending with the system's
// reason) when the journal could not be made durable; then the file is unchanged and no journal
// is left under its name.
bool Begin(File& Target, int64u Old_Size, const std::vector<region>& Regions, Text& Problem);

// Step 3: false with Problem when the journal could not be removed for good.
bool End(const Text& FileName, Text& Problem);

enum recover_t {
    Recover_None,    // no journal
    Recover_Undone,  // an interrupted change was undone
    Recover_Foreign, // a journal of another file (or of this name before it was replaced)
    Recover_Invalid, // a journal that does not check: left alone
    Recover_Busy,    // the file is locked by a run that may be changing it now
    Recover_Failed,  // the change could not be undone (Problem says why)
};

// Looks for a journal of FileName and undoes what it records. Problem holds the reason of a
// failure, or the journal's name for Foreign and Invalid. Locked: the caller holds the file's
// lock itself (a save undoing its own change).
recover_t Recover(const Text& FileName, Text& Problem, bool Locked = false);

} // namespace Journal
