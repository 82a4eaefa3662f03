// What a save plans, apart from the tree: where the bytes of the file go, and the check of the
// written file against what was planned.
#pragma once

#include <functional>
#include <set>
#include <vector>

#include "riff/Riff_Base.h"

// One chunk of the file as a save lays it out: a mirror of a chunk of the tree (Source), or a
// filler that the plan adds. The tree itself is not changed by planning.
struct Riff_Plan_Node {
    // What the save does with the chunk.
    enum action_t {
        Kept,      // stays where it is, as it is
        Rewritten, // stays where it is, its header or content written again
        Moved,     // read from the file, written at another position
        New,       // not in the file: written from memory
        Filler,    // a filler chunk the save adds or resizes, written as zeros
    };

    // The chunk mirrored, null for a filler added by the plan: for planning only, apply and the
    // check of the written file follow the fields below.
    const Riff_Base* Source = nullptr;
    int32u Name = 0;
    bool IsList = false;
    bool IsRiff = false; // written with the id "RIFF" (as read, and always for "AVI " and "AVIX")
    int64u Header = 0;   // size of the header in the file: 0, 8 or 12
    bool CanMove = true;
    bool IsFiller = false;    // a plain filler chunk
    bool Has_Content = false; // the content is in memory (a planned filler: zeros)
    // That content, null for zeros: the bytes the tree holds, not copied, so that a save does not
    // hold its metadata twice; the tree does not change while they are written (its frame
    // indexes are released only afterwards, for the check).
    const int8u* Content = nullptr;
    int64u In = Riff_Unknown; // position in the file as read; Riff_Unknown for a new chunk
    int64u Out = Riff_Unknown;
    int64u Content_Size = 0; // as it will be written
    bool Content_Modified = false;
    bool Size_Modified = false;
    // An index whose entries the position map changes, written patched: which kind.
    enum index_t { No_Index, Legacy_Index, Super_Index, Standard_Index };
    index_t Index = No_Index;
    // Index: its content with the entries as planned, made once the plan is final; written
    // instead of Content, which keeps the entries as read.
    std::vector<int8u> Patched;
    action_t Action = Kept;
    std::vector<Riff_Plan_Node> Subs;

    int64u Size_Get() const { return Header + Content_Size; }
    int64u Total_Size_Get() const { return Size_Get() + Content_Size % 2; }
};

// Old position -> new position of every byte of the file that a planned save keeps: one range per
// chunk read from the file (a list by its header, any other chunk by its header, content and
// padding byte), each going as a whole to the position planned for its chunk. Positions never
// reorder, so the new positions grow with the old ones.
class Riff_Position_Map {
public:
    // From the positions of a plan (every chunk read from the file that the plan keeps).
    void Build(const Riff_Plan_Node& Root);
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

// Everything a save decides before its first byte is written, computed once from the tree and
// the chunks that Modify changed, without changing the tree: where every chunk goes and what
// happens to it, whether the file is written in place or rewritten, and the old-to-new position
// map that every index entry follows.
struct Riff_Save_Plan {
    bool InPlace = false;
    Riff_Plan_Node Root; // the whole file; Root.Content_Size is the new size of the file
    Riff_Position_Map Map;
    // The "movi" lists whose content or size the save changes (a padding byte added to a frame):
    // offsets relative to such a list change too.
    std::set<const Riff_Base*> movi_Changed;
    // In place: the ranges [begin, end) of the file that are written, in file order.
    std::vector<std::pair<int64u, int64u>> Ranges;
    // Super index entries that lead to a standard index, checked in the written file.
    std::vector<Riff_Index_Target> Targets;
    // The kinds of index damage the file had when it was read (Riff_Index_Damage_*): the check of
    // the written file accepts those, and no other.
    int32u Known_Damage = 0;

    // Plans the save of the tree of Root. Throws Riff_Error when the save is refused (a
    // layout the file format cannot hold, or damage that a move would spread).
    static Riff_Save_Plan Make(const Riff& Root);
};
// Known_Damage: the kinds of index damage the file had when it was read (Riff_Index_Damage_*);
// entries that lie outside every "movi" list are those, kept as they were, and not followed.
// Indexes, when given: the positions of the frame indexes whose entries are followed (those an
// in-place save wrote: the data the others point at did not move); all when null.
Text Riff_Written_Check(const Text& Path, const Riff_Options& Options, int32u Known_Damage,
                        const Riff_Values_Check& Values,
                        const std::vector<Riff_Index_Target>& Targets,
                        const std::set<int64u>* Indexes = nullptr);

// Test seam: called with a copy of every content a save writes from memory (its chunk id first),
// so that a test can spoil what is written and see the check refuse it. Null otherwise.
extern void (*Riff_Plan_Fault)(int32u Name, char* Content, int64u Size);
