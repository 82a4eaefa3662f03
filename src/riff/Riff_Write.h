// What the files of the write engine share, for them alone. A save goes plan -> apply ->
// verify -> commit:
//   Riff_Write_Place.cpp   Modify: rebuilds changed chunks; one planner finds the place of a
//                          resized or new chunk in the tree
//   Riff_Write_Plan.cpp    Riff_Save_Plan::Make: the layout, the index plan, the position map
//   Riff_Write_Output.cpp  Riff_Output and Emit: a plan written to a file, a memory image, or
//                          only measured
//   Riff_Write_InPlace.cpp Riff::Write, and the save in place under the rollback journal
//   Riff_Write_Copy.cpp    the save through a temporary file renamed over the file
//   Riff_Write_Check.cpp   the check of a written file, read back before it is committed
//
// How a save keeps the data of the file:
//  1. Modify rebuilds a changed chunk in memory (Insert creates a new one); the planner gives the
//     change of its padded size to the first filler chunk after it (with only chunks between
//     that can move), the room before "movi" or the end of its list, so that what cannot move
//     keeps its place, and says which, or that the change alone needs a full rewrite.
//  2. Riff_Save_Plan::Make plans the output positions on a mirror of the tree (the tree is not
//     changed). In place is possible when every chunk that cannot move (the "movi" lists, lists
//     of 16 MiB or more, placeholders of skipped data) keeps its input position; free space in
//     front of one is filled with a new filler. One pass of Emit over that layout, measuring
//     instead of writing, gives the ranges it writes and whether data not in memory would move;
//     from it alone the plan decides in place or a full rewrite, laid out once more then. The
//     plan says what becomes of every chunk, and holds the map of old to new positions and the
//     indexes patched after it, so that writing follows the plan without going back to the tree.
//  3. In place, only changed headers and changed or moved chunks are written, all from memory.
//     They are laid into copies of the bytes they replace before anything is written, nearby
//     ranges as one run. The new size is reserved, without changing the size, before the first
//     byte is overwritten. The bytes the runs replace go first to a rollback journal beside the
//     file (foundation/Journal.h), made durable; then the runs are written and the file synced;
//     removing the journal commits the save. Killed or cut from power anywhere in between, the
//     next opening of the file undoes the change.
//  4. Otherwise the file is copied to a temporary file beside it, with 64 KiB of filler before
//     the first "movi"; the unchanged data is copied by the system where it can, its writing to
//     disk started as it goes. Every write is checked, the copy is flushed to disk, locked, and
//     renamed over the file in one step, so that the file is at every moment either the old or
//     the new one, and no other run saves over it before its values are read back.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "foundation/File.h"
#include "riff/Riff_Plan.h"

//---------------------------------------------------------------------------
// Where a plan is written

class Riff_Output {
public:
    // Plan: only records the ranges that would be written. File: writes into Out. Memory: lays
    // the bytes into the runs of an in-place save.
    enum mode_t { Plan, File_Out, Memory };

    // How writing a plan ended.
    enum result_t {
        Done,
        Failed,       // a write or a seek of Out failed, or (Memory) a range outside the runs
        Needs_Copy,   // Plan: data not in memory would have to move, which in place cannot do
        Input_Ended,  // File: the input ended before the data to copy
        Input_Failed, // File: reading the input failed (its error says why)
        Canceled,     // the user asked to stop
    };

    // Bytes [Begin, Begin + New.size()) of the file: as they are (Old, without what lies past the
    // end of the file) and as they will be.
    struct run {
        int64u Begin = 0;
        std::vector<int8u> Old;
        std::vector<int8u> New;
        int64u End() const { return Begin + New.size(); }
    };

    Riff_Output(mode_t Mode_, File* Out_) : Mode(Mode_), Out(Out_) {}

    int64u Position() const { return Current; }

    void Skip(int64u Count) { Current += Count; }

    bool Write(const void* Bytes, size_t Count) {
        if (!Count)
            return true;
        if (Mode == Plan) {
            if (!Ranges.empty() && Ranges.back().second == Current)
                Ranges.back().second += Count;
            else
                Ranges.emplace_back(Current, Current + Count);
        } else if (Mode == Memory) {
            // The runs cover every planned range; anything else means the plan was not followed.
            auto Run = std::upper_bound(Runs->begin(), Runs->end(), Current,
                                        [](int64u P, const run& R) { return P < R.Begin; });
            if (Run == Runs->begin() || (--Run)->End() < Current + Count)
                return false;
            std::memcpy(Run->New.data() + (Current - Run->Begin), Bytes, Count);
        } else {
            if ((Out->Position_Get() != Current &&
                 !Out->GoTo(static_cast<int64s>(Current), File::FromBeginning)) ||
                Out->Write(Bytes, Count) != Count)
                return false;
        }
        Current += Count;
        return true;
    }

    // Count zero bytes.
    bool Zeros(int64u Count) {
        static const int8u Zero[0x10000] = {};
        while (Count) {
            const size_t Part = static_cast<size_t>(std::min<int64u>(Count, sizeof Zero));
            if (!Write(Zero, Part))
                return false;
            Count -= Part;
        }
        return true;
    }

    // File mode: copies Count bytes of In from From on. Counting and memory modes have no input
    // (null): they only say what the copy would mean for them.
    result_t Copy(File* In, int64u From, int64u Count) {
        if (Mode == Plan)
            return Needs_Copy;
        if (Mode != File_Out || !In)
            return Failed;
        if (Out->Position_Get() != Current &&
            !Out->GoTo(static_cast<int64s>(Current), File::FromBeginning))
            return Failed;
        const int64u Copied = Out->Copy_From(*In, From, Count);
        if (Copied == Count) {
            Out->Writeback_Start(Current, Copied);
            Current += Copied;
            return Done;
        }
        Current += Copied;
        if (In->Error_Get())
            return Input_Failed;
        return errno ? Failed : Input_Ended;
    }

    mode_t Mode;
    File* Out;
    int64u Current = 0;
    // Plan mode: written ranges [begin, end), in file order.
    std::vector<std::pair<int64u, int64u>> Ranges;
    // Memory mode: the runs, in file order.
    std::vector<run>* Runs = nullptr;
};

namespace Riff_Write {
typedef Riff_Plan_Node node;

inline bool IsFiller(const Riff_Base& Chunk) {
    return Chunk.Chunk.IsFiller() && !Chunk.Chunk.IsList;
}

struct write_context {
    File* In = nullptr; // the file copied from, by a rewrite
    int64u In_Size = 0;
    Progress_Token* Progress = nullptr;
    bool Temporary = false; // every byte is written, none is taken as already in place
};

// Writes N and its sub-chunks as planned (Riff_Write_Output.cpp).
Riff_Output::result_t Emit(const node& N, bool Is_Root, const write_context& W, Riff_Output& Out);

// Gives back the memory of the patched indexes of a plan once they are written.
void Patches_Release(node& N);

// The bytes the journal of an in-place save of these ranges holds, and its count of regions
// (Riff_Write_InPlace.cpp).
std::pair<int64u, size_t> Journal_Extent(const std::vector<std::pair<int64u, int64u>>& Ranges,
                                         int64u Old_Size, int64u New_Size);

// Before the check of a written file (Riff_Write_Check.cpp).
void Indexes_Release(Riff_Index_Registry& Indexes);
void Indexes_Written_Get(const node& N, std::set<int64u>& Positions);
} // namespace Riff_Write
