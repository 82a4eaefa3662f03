// Placement: Modify rebuilds the chunk of a changed field (or has Insert create it), and one
// planner, Resized_Place, decides where its change of size goes in the tree, for a resized chunk
// and a new one alike: the filler after it, the room before the first "movi" list, the end of its
// list, and says so, a full rewrite included. This is the first step of a save; the plan
// (Riff_Write_Plan.cpp) then lays out the tree as changed here.
#include <algorithm>
#include <memory>

#include "riff/Riff_AVI.h"
#include "riff/Riff_Fields.h"
#include "riff/Riff_Write.h"

using Riff_Write::IsFiller;

namespace {
// The chunks that may take free room before the first "movi" list, in the order they are laid
// there; -1 for the others, which keep their place.
int Room_Rank(int32u Name) {
    switch (Name) {
    case CC4("Tdat"):
        return 0;
    case CC4("_PMX"):
        return 1;
    case CC4("aXML"):
        return 2;
    case CC4("iXML"):
        return 3;
    default:
        return -1;
    }
}

// Whether Chunk, or anything in it, keeps its place in an in-place save.
bool Holds_Unmovable(const Riff_Base& Chunk) {
    if (!Chunk.Chunk.CanMove)
        return true;
    for (const auto& Sub : Chunk.Subs)
        if (Holds_Unmovable(*Sub))
            return true;
    return false;
}

// Whether growing List means a full rewrite whatever it holds: it is the "AVI " list and what
// follows it in the file cannot move (the "AVIX" lists of an OpenDML file).
bool Growth_Moves_Followers(const Riff_Base& List) {
    if (!List.Chunk.IsList || List.Chunk.Name != CC4("AVI ") || !List.Parent || List.Parent->Parent)
        return false;
    const auto& Top = List.Parent->Subs;
    size_t Pos = 0;
    while (Pos < Top.size() && Top[Pos].get() != &List)
        Pos++;
    for (Pos++; Pos < Top.size(); Pos++)
        if (Holds_Unmovable(*Top[Pos]))
            return true;
    return false;
}

// A filler of List before its first "movi" list that takes a chunk of total size Size, leaving
// a filler of at least its header or nothing; the nearest to "movi" wins. None when growing the
// list would not force a rewrite anyway (a classic file grows at its end), so that those files
// keep their layout. A filler too big to be held in memory is not shrunk.
size_t Room_Before_movi_Find(const Riff_Base& List, int32u Name, int64u Size) {
    if (Room_Rank(Name) < 0 || !Growth_Moves_Followers(List))
        return Riff_Subs_Pos_End;
    const size_t movi_Pos = List.List_Pos_Get(CC4("movi"));
    if (movi_Pos == Riff_Subs_Pos_End)
        return Riff_Subs_Pos_End;
    for (size_t Pos = movi_Pos; Pos-- > 0;) {
        const Riff_Base& F = *List.Subs[Pos];
        if (!IsFiller(F) || F.Chunk.Content_Size > Riff_Content_Size_Max)
            continue;
        if (F.Chunk.Content_Size >= Size || F.Total_Size_Get() == Size)
            return Pos;
    }
    return Riff_Subs_Pos_End;
}

// Puts New in front of the filler at F_Pos, after the chunks of the room ranked before it, and
// takes its size from the filler: nothing after the filler moves.
void Room_Before_movi_Take(Riff_Base& List, size_t F_Pos, std::unique_ptr<Riff_Base> New) {
    const int64u Size = New->Total_Size_Get();
    Riff_Base& F = *List.Subs[F_Pos];
    if (F.Chunk.Content_Size >= Size)
        F.Content_Rebuild(Text(), F.Chunk.Content_Size - Size);
    else
        List.Subs.erase(List.Subs.begin() + static_cast<std::ptrdiff_t>(F_Pos));
    const int Rank = Room_Rank(New->Chunk.Name);
    size_t Pos = F_Pos;
    while (Pos > 0 && Room_Rank(List.Subs[Pos - 1]->Chunk.Name) > Rank &&
           List.Subs[Pos - 1]->Chunk.CanMove)
        Pos--;
    List.Subs.insert(List.Subs.begin() + static_cast<std::ptrdiff_t>(Pos), std::move(New));
    List.Chunk.Content_IsModified = true;
}

// The total size New will have once the values of its items are saved into it: a "Tdat" list is
// created empty, its items come with the next calls of Modify.
int64u Size_Once_Filled(Riff_Base& List, const Riff_Base& New) {
    if (!New.Chunk.IsList)
        return New.Total_Size_Get();
    Riff_Base* Trial_Created = nullptr;
    size_t Unused = Riff_Subs_Pos_End;
    List.Insert_Internal(New.Chunk.Name, Trial_Created, Unused);
    if (!Trial_Created)
        return New.Total_Size_Get();
    const std::unique_ptr<Riff_Base> Trial(Trial_Created);
    Trial->Chunk.Name = New.Chunk.Name;
    for (const Riff_Field& Row : Riff_Field::Group_Get(Riff_Field::Tdat))
        if (Row.Chunk == New.Chunk.Name && Row.Sub && Row.Saved)
            Trial->Modify_Internal_Subs(Row.Sub, 0, 0);
    return std::max(Trial->Total_Size_Get(), New.Total_Size_Get());
}
} // namespace

void Riff_Base::Content_Rebuild(const Text& Value, int64u Size) {
    Chunk.Content_Buffer.reset(new int8u[Size ? Size : 1]());
    Chunk.Content_Size = Size;
    Chunk.Content_Buffer_Offset = 0;
    Put_String(Value.size() < Size ? Value.size() : Size, Value);
    Chunk.Content_Buffer_Offset = 0;
    Chunk.Content_IsModified = true;
    Chunk.Content_Size_IsModified = true;
}

namespace {
// Whether a growth of the chunk at Pos of List moves what cannot move: a chunk after it that is,
// or holds, one that keeps its place in an in-place save (a "movi" list, the "AVIX" lists after
// the "AVI " list).
bool Followers_Fixed(const Riff_Base& List, size_t Pos) {
    for (size_t After = Pos + 1; After < List.Subs.size(); After++)
        if (Holds_Unmovable(*List.Subs[After]))
            return true;
    return false;
}

// The planner, for a chunk resized and for a new one alike: where the chunk at Pos of List,
// resized from Old to New bytes (padded sizes; Old 0 for a chunk just put there, New 0 for a
// chunk to be removed), finds its place, tried in order: the same place (no change), a filler
// after it, the room before the first "movi" list (the chunk moves there, a filler of its old
// size stays), the end of the list (which grows or shrinks, and goes on to its own list). A
// growth that moves what cannot move is a full rewrite, whatever the levels above do with it.
// Need: the size the chunk will have once its items are saved into it (a new list is created
// empty), which decides between the filler after it and the room before "movi"; New otherwise.
// Placed: the answer of an earlier step (where the change went inside the chunk, or where a new
// chunk was put); it stands when the size needs no new place, or when Keep is set and a filler
// after the chunk takes the change (a new list filled after it was put), and a full rewrite
// always stands.
Riff_Placement Resized_Place(Riff_Base& List, size_t Pos, int64u Old, int64u New, int64u Need,
                             bool Keep, Riff_Placement Placed) {
    auto Answer = [&Placed, Keep](Riff_Placement Here) {
        if (Placed != Riff_Placement::Full_Rewrite &&
            (!Keep || Here != Riff_Placement::Filler_After))
            Placed = Here;
    };
    const size_t F_Pos = List.Filler_Near(Pos + 1);
    Riff_Base* F = F_Pos < List.Subs.size() ? List.Subs[F_Pos].get() : nullptr;
    const bool Absorbed =
        F && Need > Old &&
        (F->Chunk.Content_Size >= Need - Old || F->Total_Size_Get() == Need - Old);
    const size_t Room = Need > Old && !Absorbed
                            ? Room_Before_movi_Find(List, List.Subs[Pos]->Chunk.Name, Need)
                            : Riff_Subs_Pos_End;
    if (Room != Riff_Subs_Pos_End) {
        // Grown beyond its room where growing the list would move the "AVIX" lists: the chunk
        // moves to the room before "movi", a filler of its old size keeps its place (a new
        // chunk leaves nothing behind).
        std::unique_ptr<Riff_Base> Moved = std::move(List.Subs[Pos]);
        if (Old) {
            auto Junk = std::make_unique<Riff_AVI__JUNK>(&List);
            Junk->Chunk.Name = CC4("JUNK");
            Junk->Content_Rebuild(Text(), Old - Riff_Junk_Size_Min);
            List.Subs[Pos] = std::move(Junk);
        } else {
            List.Subs.erase(List.Subs.begin() + static_cast<std::ptrdiff_t>(Pos));
        }
        Room_Before_movi_Take(List, Old || Room < Pos ? Room : Room - 1, std::move(Moved));
        Answer(Riff_Placement::Room_Before_movi);
    } else if (F) {
        if (New > Old) {
            const int64u Grown = New - Old;
            if (F->Chunk.Content_Size >= Grown) {
                F->Content_Rebuild(Text(), F->Chunk.Content_Size - Grown);
                Answer(Riff_Placement::Filler_After);
            } else {
                // The list's size stays true, so that a filler after the list takes the rest.
                const int64u F_Total = F->Total_Size_Get();
                List.Chunk.Content_Size = List.Chunk.Content_Size + Grown - F_Total;
                List.Chunk.Content_Size_IsModified = true;
                List.Subs.erase(List.Subs.begin() + static_cast<std::ptrdiff_t>(F_Pos));
                if (Grown == F_Total)
                    Answer(Riff_Placement::Filler_After);
                else if (Grown > F_Total && Followers_Fixed(List, Pos))
                    Answer(Riff_Placement::Full_Rewrite);
                else
                    Answer(Riff_Placement::End_Of_List);
            }
        } else if (New < Old) {
            F->Content_Rebuild(Text(), F->Chunk.Content_Size + (Old - New));
            Answer(Riff_Placement::Filler_After);
        }
    } else if (New != Old) {
        List.Chunk.Content_Size = List.Chunk.Content_Size + New - Old;
        List.Chunk.Content_Size_IsModified = true;
        Answer(New > Old && Followers_Fixed(List, Pos) ? Riff_Placement::Full_Rewrite
                                                       : Riff_Placement::End_Of_List);
    } else {
        List.Chunk.Content_Size_IsModified = true;
    }
    return Placed;
}

// A new chunk: put where its list wants it (Wanted, from Insert_Internal: where readers look for
// it; past the end for the end of the list, in front of a filler that ends the list, so that the
// filler reserved at the end of the "AVI " list makes room for it), then placed by the planner as
// a chunk grown from nothing.
Riff_Placement New_Place(Riff_Base& List, size_t Wanted, std::unique_ptr<Riff_Base> New) {
    const bool Appended = Wanted >= List.Subs.size();
    size_t Pos = Appended ? List.Subs.size() : Wanted;
    if (Appended && !List.Subs.empty() && IsFiller(*List.Subs.back()))
        Pos--;
    const int64u Size = New->Total_Size_Get();
    // Where the list would grow, the "AVIX" lists after it would move: a list created empty is
    // placed by the size its items give it, so that it does not leave the filler at the end for
    // the room before "movi" once they come.
    const int64u Need = Appended && Room_Rank(New->Chunk.Name) >= 0 && Growth_Moves_Followers(List)
                            ? Size_Once_Filled(List, *New)
                            : Size;
    List.Subs.insert(List.Subs.begin() + static_cast<std::ptrdiff_t>(Pos), std::move(New));
    List.Chunk.Content_IsModified = true;
    return Resized_Place(List, Pos, 0, Size, Need, false, Riff_Placement::Same_Place);
}
} // namespace

Riff_Placement Riff_Base::Modify(int32u Level1, int32u Level2, int32u Level3) {
    if (Level1)
        return Modify_Internal_Subs(Level1, Level2, Level3);
    Modify_Internal();
    return Riff_Placement::Same_Place;
}

Riff_Placement Riff_Base::Modify_Internal_Subs(int32u Name, int32u Level2, int32u Level3) {
    // A chunk whose items are changed is a list; a plain chunk with its id stays as it is.
    auto Find = [this, Level2](int32u Id) { return Level2 ? List_Pos_Get(Id) : Subs_Pos_Get(Id); };
    size_t Pos = Find(Name);
    Riff_Placement Placed = Riff_Placement::Same_Place;
    const bool Inserted = Pos == Riff_Subs_Pos_End;
    if (Inserted) {
        if (!Insert(Name, Placed))
            return Riff_Placement::Same_Place;
        Pos = Find(Name);
        if (Pos == Riff_Subs_Pos_End)
            return Placed;
    }
    Riff_Base& S = *Subs[Pos];
    // Padded sizes: a change of length across odd and even must not leave a gap of one byte.
    const int64u Old = S.Total_Size_Get();

    // Where the change went inside S, unless S's own size changes here; a new chunk is where
    // the planner put it, unless its list must grow after all.
    Riff_Placement Inner = Riff_Placement::Same_Place;
    if (Level2)
        Inner = S.Modify_Internal_Subs(Level2, Level3, 0);
    else
        S.Modify_Internal();
    if (!Inserted)
        Placed = Inner;

    if (S.Chunk.Content_IsModified)
        Chunk.Content_IsModified = true;

    if (S.Chunk.Content_Size_IsModified || S.Chunk.Content_IsRemovable) {
        const int64u New = S.Chunk.Content_IsRemovable ? 0 : S.Total_Size_Get();
        // Moved before "movi" only when grown, so never removed below.
        Placed = Resized_Place(*this, Pos, Old, New, New, Inserted, Placed);
    }

    if (S.Chunk.Content_IsRemovable) {
        Chunk.Content_IsModified = true;
        Chunk.Content_Size_IsModified = true;
        Subs.erase(Subs.begin() + static_cast<std::ptrdiff_t>(Pos));
        if (Subs.empty())
            Chunk.Content_IsRemovable = true;
    }
    return Placed;
}

bool Riff_Base::Insert(int32u Name, Riff_Placement& Placed) {
    Riff_Base* Created = nullptr;
    size_t Wanted = Riff_Subs_Pos_End;
    Insert_Internal(Name, Created, Wanted);
    if (!Created)
        return false;
    std::unique_ptr<Riff_Base> NewChunk(Created);
    NewChunk->Chunk.Name = Name;
    NewChunk->Modify_Internal();
    if (NewChunk->Chunk.Content_IsRemovable)
        return false;
    Placed = New_Place(*this, Wanted, std::move(NewChunk));
    return true;
}

size_t Riff_Base::Filler_Near(size_t From) const {
    for (size_t Pos = From; Pos < Subs.size(); Pos++) {
        if (IsFiller(*Subs[Pos]))
            return Pos;
        // What lies between must be able to move in place to let the filler take the change.
        if (!Subs[Pos]->Chunk.CanMove)
            break;
    }
    return Riff_Subs_Pos_End;
}
