// What a save plans, apart from the tree: where the bytes of the file go, and the check of the
// written file against what was planned.
#pragma once

#include <functional>
#include <vector>

#include "riff/Riff_Base.h"

// Old position -> new position of every byte of the file that a planned save keeps: one range per
// chunk read from the file (a list by its header, any other chunk by its header, content and
// padding byte), each going as a whole to the position planned for its chunk. Positions never
// reorder, so the new positions grow with the old ones.
class Riff_Position_Map {
public:
    // From the positions planned in the tree (File_Out_Position of every chunk read).
    void Build(const Riff_Base& Root);
    // New position of the byte at Old; Riff_Unknown when no chunk read from the file holds it.
    int64u New_Get(int64u Old) const;

private:
    struct range {
        int64u Begin; // old position of the first byte
        int64u End;   // old position after the last byte
        int64u New;   // new position of the first byte
    };
    std::vector<range> Ranges;
};

// Checks a written file against the save that wrote it, before it may stand for the original:
// read again as any file is opened (Options as given, without digest), the values checked by
// Values (an empty text when they are as set, otherwise what differs), and every entry of the
// indexes ("idx1", "indx", ix##) followed to a chunk header with the id and the size that the
// entry gives, one small read each. Returns an empty text when the file is sound, otherwise
// what is wrong with it.
// Super index entries are checked where the plan says they lead to a standard index: entries
// that lead elsewhere in the file as read are kept as they are.
struct Riff_Index_Target {
    int64u Super;    // planned position of the super index chunk
    int64u Entry;    // number of the entry in it
    int64u Position; // planned position of the standard index it leads to
};
typedef std::function<Text(Riff& Written)> Riff_Values_Check;
// Known_Damage: the kinds of index damage the file had when it was read (Riff_Index_Damage_*);
// entries that lie outside every "movi" list are those, kept as they were, and not followed.
Text Riff_Written_Check(const Text& Path, const Riff_Options& Options, int32u Known_Damage,
                        const Riff_Values_Check& Values,
                        const std::vector<Riff_Index_Target>& Targets);

// Test seam: called on the tree of a save once its index patches are applied and before anything
// is written, so that a test can spoil the plan and see the check refuse it. Null otherwise.
extern void (*Riff_Plan_Fault)(Riff& Root);
