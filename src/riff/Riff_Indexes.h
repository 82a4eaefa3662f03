// The frame indexes of one file as read ("idx1", the super indexes "indx" and the standard
// indexes ix##), the "movi" lists they point into, and the damage found in them.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "foundation/Types.h"

class Riff_Base;

// The content of one "movi" list: [Begin, End), and the list; no list for none.
struct Riff_movi_Span {
    int64u Begin = 0;
    int64u End = 0;
    const Riff_Base* List = nullptr;
};

struct Riff_Index_Registry {
    Riff_Base* idx1 = nullptr;
    // Offsets of "idx1" count from the start of the file, else from the first "movi" list type.
    bool idx1_IsAbsolute = true;
    std::set<Riff_Base*> Super;
    // The entry offsets of each super index as read, for the checks of the indexes.
    std::map<Riff_Base*, std::vector<int64u>> Super_Entries;
    std::set<Riff_Base*> Standard;
    // Where the super indexes say standard indexes are, to stop at them while "movi" is skipped.
    std::vector<int64u> Standard_Positions;
    // Number of leading entries of Standard_Positions known to be sorted: the skipping of "movi"
    // sorts only when entries were added, so a hostile index cannot make it quadratic.
    size_t Standard_Positions_Sorted = 0;
    // Per stream chunk id: whether its standard indexes are field indexes.
    std::map<int32u, bool> IsField;
    // In file order of reading; see movi_List_Add.
    std::vector<Riff_Base*> movi_Lists;
    // Damage found in the indexes while reading, one bit per kind (Riff_Index_Damage_*): the
    // file is still read and reported on, but not saved in a way that moves what they point
    // at. The smallest super index entry past the end of the file, Riff_Unknown for none.
    int32u Damage = 0;
    int64u Damage_Past_End = static_cast<int64u>(-1);

    // Registers a "movi" list as it is read, its content being [Begin, End).
    void movi_List_Add(Riff_Base* List, int64u Begin, int64u End) {
        movi_Lists.push_back(List);
        movi_Spans.emplace(Begin, movi_span{End, List});
    }
    // The "movi" list whose content holds Position: one lookup, whatever the number of lists, for
    // the reader, the patches of a save and the check of a written file alike. Lists do not
    // overlap, so only the last one starting at or before Position can hold it.
    Riff_movi_Span movi_Span_Get(int64u Position) const {
        auto After = movi_Spans.upper_bound(Position);
        if (After == movi_Spans.begin())
            return {};
        --After;
        if (Position >= After->second.End)
            return {};
        return {After->first, After->second.End, After->second.List};
    }

    // Forgets every chunk of the tree, when the tree is released; the damage found stays.
    void Chunks_Forget() {
        idx1 = nullptr;
        Super.clear();
        Super_Entries.clear();
        Standard.clear();
        std::vector<int64u>().swap(Standard_Positions);
        Standard_Positions_Sorted = 0;
        IsField.clear();
        std::vector<Riff_Base*>().swap(movi_Lists);
        movi_Spans.clear();
    }

private:
    struct movi_span {
        int64u End;
        const Riff_Base* List;
    };
    // By the start of each list's content.
    std::map<int64u, movi_span> movi_Spans;
};
