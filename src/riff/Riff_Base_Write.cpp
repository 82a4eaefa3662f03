// The write engine: rebuilds the chunks of changed fields, plans where every chunk goes, and
// writes the file in place or through a temporary file.
//
// How a save keeps the data of the file:
//  1. Modify rebuilds a changed chunk in memory; the first filler chunk after it (with only
//     chunks between that can move) absorbs the change of its padded size, so that what cannot
//     move keeps its place.
//  2. Riff_Save_Plan::Make plans the output positions once, on a mirror of the tree (the tree is
//     not changed). In place is possible when every chunk that cannot move (the "movi" lists,
//     lists of 16 MiB or more, placeholders of skipped data) keeps its input position; free space
//     in front of one is filled with a new filler. The plan says what becomes of every chunk, and
//     holds the map of old to new positions that every index entry follows as it is written.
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
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "foundation/ByteOrder.h"
#include "foundation/File_Identity.h"
#include "foundation/Interrupt.h"
#include "foundation/Journal.h"
#include "riff/Riff_AVI.h"
#include "riff/Riff_Fields.h"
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

    // File mode: copies Count bytes of In from From on.
    result_t Copy(File& In, int64u From, int64u Count) {
        if (Mode == Plan)
            return Needs_Copy;
        if (Mode != File_Out)
            return Failed;
        if (Out->Position_Get() != Current &&
            !Out->GoTo(static_cast<int64s>(Current), File::FromBeginning))
            return Failed;
        const int64u Copied = Out->Copy_From(In, From, Count);
        if (Copied == Count) {
            Out->Writeback_Start(Current, Copied);
            Current += Copied;
            return Done;
        }
        Current += Copied;
        if (In.Error_Get())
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

namespace {
const int8u Zero_Byte = 0;

bool IsFiller(const Riff_Base& Chunk) {
    return Chunk.Chunk.IsFiller() && !Chunk.Chunk.IsList;
}

bool Write_Code(Riff_Output& Out, int32u Code) {
    char Bytes[4];
    int32u2BigEndian(Bytes, Code);
    return Out.Write(Bytes, 4);
}

bool Write_Size(Riff_Output& Out, int64u Size) {
    char Bytes[4];
    int32u2LittleEndian(Bytes, static_cast<int32u>(Size));
    return Out.Write(Bytes, 4);
}
} // namespace

//---------------------------------------------------------------------------
// Modification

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

void Riff_Base::Modify(int32u Level1, int32u Level2, int32u Level3) {
    if (Level1)
        Modify_Internal_Subs(Level1, Level2, Level3);
    else
        Modify_Internal();
}

void Riff_Base::Modify_Internal_Subs(int32u Name, int32u Level2, int32u Level3) {
    // A chunk whose items are changed is a list; a plain chunk with its id stays as it is.
    auto Find = [this, Level2](int32u Id) { return Level2 ? List_Pos_Get(Id) : Subs_Pos_Get(Id); };
    size_t Pos = Find(Name);
    if (Pos == Riff_Subs_Pos_End) {
        if (!Insert(Name))
            return;
        Pos = Find(Name);
        if (Pos == Riff_Subs_Pos_End)
            return;
    }
    Riff_Base& S = *Subs[Pos];
    // Padded sizes: a change of length across odd and even must not leave a gap of one byte.
    const int64u Old = S.Total_Size_Get();

    if (Level2)
        S.Modify_Internal_Subs(Level2, Level3, 0);
    else
        S.Modify_Internal();

    if (S.Chunk.Content_IsModified)
        Chunk.Content_IsModified = true;

    if (S.Chunk.Content_Size_IsModified || S.Chunk.Content_IsRemovable) {
        const int64u New = S.Chunk.Content_IsRemovable ? 0 : S.Total_Size_Get();
        const size_t F_Pos = Filler_Near(Pos + 1);
        Riff_Base* F = F_Pos < Subs.size() ? Subs[F_Pos].get() : nullptr;
        const bool Absorbed =
            F && New > Old &&
            (F->Chunk.Content_Size >= New - Old || F->Total_Size_Get() == New - Old);
        const size_t Room = New > Old && !Absorbed ? Room_Before_movi_Find(*this, S.Chunk.Name, New)
                                                   : Riff_Subs_Pos_End;
        if (Room != Riff_Subs_Pos_End) {
            // Grown beyond its room where growing the list would move the "AVIX" lists: the chunk
            // moves to the room before "movi", a filler of its old size keeps its place.
            auto Junk = std::make_unique<Riff_AVI__JUNK>(this);
            Junk->Chunk.Name = CC4("JUNK");
            Junk->Content_Rebuild(Text(), Old - Riff_Junk_Size_Min);
            std::unique_ptr<Riff_Base> Moved = std::move(Subs[Pos]);
            Subs[Pos] = std::move(Junk);
            Room_Before_movi_Take(*this, Room, std::move(Moved));
            return;
        } else if (F) {
            if (New > Old) {
                const int64u Grown = New - Old;
                if (F->Chunk.Content_Size >= Grown) {
                    F->Content_Rebuild(Text(), F->Chunk.Content_Size - Grown);
                } else {
                    // The list's size stays true, so that a filler after the list takes the rest.
                    Chunk.Content_Size = Chunk.Content_Size + Grown - F->Total_Size_Get();
                    Chunk.Content_Size_IsModified = true;
                    Subs.erase(Subs.begin() + static_cast<std::ptrdiff_t>(F_Pos));
                }
            } else if (New < Old) {
                F->Content_Rebuild(Text(), F->Chunk.Content_Size + (Old - New));
            }
        } else {
            Chunk.Content_Size = Chunk.Content_Size + New - Old;
            Chunk.Content_Size_IsModified = true;
        }
    }

    if (S.Chunk.Content_IsRemovable) {
        Chunk.Content_IsModified = true;
        Chunk.Content_Size_IsModified = true;
        Subs.erase(Subs.begin() + static_cast<std::ptrdiff_t>(Pos));
        if (Subs.empty())
            Chunk.Content_IsRemovable = true;
    }
}

bool Riff_Base::Insert(int32u Name) {
    Riff_Base* Created = nullptr;
    size_t Subs_Pos = Riff_Subs_Pos_End;
    Insert_Internal(Name, Created, Subs_Pos);
    if (!Created)
        return false;
    std::unique_ptr<Riff_Base> NewChunk(Created);
    NewChunk->Chunk.Name = Name;
    NewChunk->Modify_Internal();
    if (NewChunk->Chunk.Content_IsRemovable)
        return false;
    const int64u T = NewChunk->Total_Size_Get();

    // A chunk appended to a list that ends with a filler goes in front of it, so that the filler
    // reserved at the end of the "AVI " list makes room for it.
    const bool Appended = Subs_Pos >= Subs.size();
    if (Appended && !Subs.empty() && IsFiller(*Subs.back()))
        Subs_Pos = Subs.size() - 1;
    if (Appended && Room_Rank(Name) >= 0 && Growth_Moves_Followers(*this)) {
        // Where the list would grow, the "AVIX" lists after it would move: a full rewrite of the
        // whole file. Free room before "movi" avoids it.
        const int64u Filled = Size_Once_Filled(*this, *NewChunk);
        const bool End_Fits =
            Subs_Pos < Subs.size() && (Subs[Subs_Pos]->Chunk.Content_Size >= Filled ||
                                       Subs[Subs_Pos]->Total_Size_Get() == Filled);
        const size_t Room =
            End_Fits ? Riff_Subs_Pos_End : Room_Before_movi_Find(*this, Name, Filled);
        if (Room != Riff_Subs_Pos_End) {
            Room_Before_movi_Take(*this, Room, std::move(NewChunk));
            return true;
        }
    }
    if (Subs_Pos < Subs.size() && IsFiller(*Subs[Subs_Pos])) {
        Riff_Base& F = *Subs[Subs_Pos];
        if (F.Chunk.Content_Size >= T) {
            F.Content_Rebuild(Text(), F.Chunk.Content_Size - T);
        } else {
            const int64u F_Total = F.Total_Size_Get();
            Subs.erase(Subs.begin() + static_cast<std::ptrdiff_t>(Subs_Pos));
            if (T != F_Total) {
                Chunk.Content_Size = Chunk.Content_Size + T - F_Total;
                Chunk.Content_Size_IsModified = true;
            }
        }
    } else {
        if (Subs_Pos > Subs.size())
            Subs_Pos = Subs.size();
        const size_t F_Pos = Filler_Near(Subs_Pos);
        if (F_Pos < Subs.size() && Subs[F_Pos]->Chunk.Content_Size >= T) {
            // A filler further on makes room; the chunks in between move up in memory.
            Subs[F_Pos]->Content_Rebuild(Text(), Subs[F_Pos]->Chunk.Content_Size - T);
        } else {
            Chunk.Content_Size += T;
            Chunk.Content_Size_IsModified = true;
        }
    }
    Subs.insert(Subs.begin() + static_cast<std::ptrdiff_t>(Subs_Pos), std::move(NewChunk));
    Chunk.Content_IsModified = true;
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

//---------------------------------------------------------------------------
// Planning, on a mirror of the tree: fillers are added and removed and list sizes brought up to
// date there, so that the tree stays as it was read (and changed by Modify) whatever the plan.

namespace {
typedef Riff_Plan_Node node;

node Mirror(const Riff_Base& Chunk) {
    node N;
    N.Source = &Chunk;
    N.Name = Chunk.Chunk.Name;
    N.IsList = Chunk.Chunk.IsList;
    N.IsRiff = Chunk.Chunk.IsList && (Chunk.Chunk.IsRiff || Chunk.Chunk.Name == CC4("AVI ") ||
                                      Chunk.Chunk.Name == CC4("AVIX"));
    N.Header = Chunk.Chunk.Header_Size();
    N.CanMove = Chunk.Chunk.CanMove;
    N.IsFiller = IsFiller(Chunk);
    N.Has_Content = Chunk.Chunk.Content_Buffer != nullptr;
    N.In = Chunk.Chunk.File_In_Position;
    N.Content_Size = Chunk.Chunk.Content_Size;
    N.Content_Modified = Chunk.Chunk.Content_IsModified;
    N.Size_Modified = Chunk.Chunk.Content_Size_IsModified;
    N.Subs.reserve(Chunk.Subs.size());
    for (const auto& Sub : Chunk.Subs)
        N.Subs.push_back(Mirror(*Sub));
    return N;
}

node Filler_New(int64u Size) {
    node F;
    F.Name = CC4("JUNK");
    F.Header = 8;
    F.IsFiller = true;
    F.Has_Content = true;
    F.Content_Size = Size;
    F.Content_Modified = true;
    F.Size_Modified = true;
    return F;
}

void Filler_Insert(node& List, size_t Pos, int64u Size) {
    node F = Filler_New(Size);
    List.Content_Size += F.Total_Size_Get();
    List.Size_Modified = true;
    if (Pos > List.Subs.size())
        Pos = List.Subs.size();
    List.Subs.insert(List.Subs.begin() + static_cast<std::ptrdiff_t>(Pos), std::move(F));
}

void Fillers_Clear(node& N) {
    // In one pass: a list may hold a million fillers, and erasing them one by one is quadratic.
    N.Subs.erase(
        std::remove_if(N.Subs.begin(), N.Subs.end(), [](const node& S) { return S.IsFiller; }),
        N.Subs.end());
    for (node& S : N.Subs)
        if (!(S.IsList && S.Name == CC4("movi")))
            Fillers_Clear(S);
}

size_t List_Pos(const node& N, int32u Name) {
    for (size_t Pos = 0; Pos < N.Subs.size(); Pos++)
        if (N.Subs[Pos].IsList && N.Subs[Pos].Name == Name)
            return Pos;
    return Riff_Subs_Pos_End;
}

// Lays out N from Position on. In place (not Rewrite_All), a chunk that cannot move must keep its
// position: free space in front of it becomes a filler (Gap tells the caller), and a list that
// shrank keeps its size with a filler at its end. Bytes counts what an in-place save writes.
bool Layout(node& N, bool Is_Root, int64u File_Size, int64u& Position, int64u& Bytes, int64u& Gap,
            bool Rewrite_All) {
    N.Out = Position;

    if (!Rewrite_All && !N.CanMove && N.In != Position) {
        if (N.In < Position)
            return false; // it would have to move towards the end of the file
        const int64u D = N.In - Position;
        // A filler fills an even space of at least its header; an odd one, possible only after
        // a padding correction, cannot be filled exactly.
        if (D < Riff_Junk_Size_Min || D % 2)
            return false;
        Bytes += D;
        Position += D;
        Gap = D;
    }

    if (N.Subs.empty()) {
        if (N.CanMove && N.In != Position)
            Bytes += N.Size_Get();
        Position += N.Total_Size_Get();
        return true;
    }

    Position += N.Header;
    Bytes += N.Header;
    int64u Sum = 0;
    for (size_t Pos = 0; Pos < N.Subs.size(); Pos++) {
        int64u G = 0;
        if (!Layout(N.Subs[Pos], false, File_Size, Position, Bytes, G, Rewrite_All))
            return false;
        if (G) {
            const int64u Planned = N.Subs[Pos].Out;
            Filler_Insert(N, Pos, G - Riff_Junk_Size_Min);
            N.Subs[Pos].Out = Planned;
            Pos++;
            N.Subs[Pos].Out = Planned + G;
            Sum += G;
        }
        Sum += N.Subs[Pos].Total_Size_Get();
    }

    if (Sum != N.Content_Size) {
        const bool Ends_File =
            N.In != Riff_Unknown && N.In + N.Header + N.Content_Size == File_Size;
        if (!Rewrite_All && N.IsList && !Is_Root && N.Content_Size >= Sum + 8 && !Ends_File) {
            // The list keeps its size: a filler takes the place that was freed at its end.
            node F = Filler_New(N.Content_Size - Sum - Riff_Junk_Size_Min);
            F.Out = Position;
            Position += F.Total_Size_Get();
            Bytes += F.Size_Get();
            N.Subs.push_back(std::move(F));
        } else {
            N.Content_Size = Sum + (Sum % 2);
            N.Size_Modified = true;
        }
    }
    return true;
}

// Plans the output positions from the start of the file.
bool Layout(node& Root, int64u File_Size, bool Rewrite_All, int64u& Bytes) {
    int64u Position = 0, Gap = 0;
    Bytes = 0;
    return Layout(Root, true, File_Size, Position, Bytes, Gap, Rewrite_All);
}

// A full rewrite: no filler but the ones reserved for the next change.
void Layout_Rewrite(node& Root, int64u File_Size) {
    Fillers_Clear(Root);
    const size_t A_Pos = List_Pos(Root, CC4("AVI "));
    node& A = Root.Subs[A_Pos];
    const bool Followed = A_Pos + 1 < Root.Subs.size();
    int64u Bytes;
    constexpr int64u Reserve_Limit = 0xFFFFFFDF;
    if (A.Content_Size < Reserve_Limit) {
        Layout(Root, File_Size, true, Bytes); // brings every list size up to date
        const int64u R = 0xFFFFFFDE - A.Content_Size;
        int64u Before, After = 0;
        if (R >= Riff_Junk_Reserve + 1) {
            Before = Riff_Junk_Reserve;
            // Room at the end of the list when anything follows it ("AVIX" lists).
            if (R >= Riff_Junk_Reserve + 9 && Followed)
                After = std::min(0xFFFEFFD6 - A.Content_Size, Riff_Junk_Reserve);
        } else {
            Before = R;
        }
        const size_t movi_Pos = List_Pos(A, CC4("movi"));
        if (movi_Pos != Riff_Subs_Pos_End)
            Filler_Insert(A, movi_Pos, Before);
        if (After)
            Filler_Insert(A, A.Subs.size(), After);
    }
    Layout(Root, File_Size, true, Bytes);
}

void Check_AVI_Size(const node& Root) {
    if (Root.Subs[List_Pos(Root, CC4("AVI "))].Content_Size > Riff_AVI_Content_Max)
        throw exception_write(List_Pos(Root, CC4("AVIX")) == Riff_Subs_Pos_End
                                  ? "Creation of OpenDML from non-OpenDML file is not supported"
                                  : "Moving a frame from AVI chunk to AVIX chunk is not supported");
}

// The nodes of the chunks of the tree, by chunk.
void Nodes_Get(node& N, std::map<const Riff_Base*, node*>& Nodes) {
    if (N.Source)
        Nodes[N.Source] = &N;
    for (node& Sub : N.Subs)
        Nodes_Get(Sub, Nodes);
}

// The indexes against the layout of the plan: the map of old to new positions, each index whose
// entries change marked to be written patched, and the refusals of moves that indexes cannot
// follow.
void Indexes_Plan(const Riff& Tree, Riff_Save_Plan& Plan) {
    const Riff_Base::global& G = *Tree.Global;
    Plan.Map.Build(Plan.Root);
    // Standard indexes hold absolute positions; without a super index leading to them they are
    // never read, and the "movi" lists of an "AVIX" file, which hold them, cannot move.
    if (G.Super_Indexes.empty() && G.movi_Chunks.size() > 1)
        for (const Riff_Base* List : G.movi_Chunks)
            if (Plan.Map.New_Get(List->Chunk.File_In_Position) != List->Chunk.File_In_Position)
                throw exception_write("OpenDML file without super index: moving its movi chunk is "
                                      "not supported");
    std::map<const Riff_Base*, node*> Nodes;
    Nodes_Get(Plan.Root, Nodes);
    Plan.movi_Changed.clear();
    for (const Riff_Base* List : G.movi_Chunks) {
        const auto Found = Nodes.find(List);
        if (Found != Nodes.end() &&
            (Found->second->Content_Modified || Found->second->Size_Modified))
            Plan.movi_Changed.insert(List);
    }
    auto Mark = [&](const Riff_Base* Index, bool Changed, Riff_Plan_Node::index_t Kind) {
        const auto Found = Nodes.find(Index);
        if (Changed && Found != Nodes.end()) {
            Found->second->Content_Modified = true;
            Found->second->Index = Kind;
        }
    };
    if (G.idx1)
        Mark(G.idx1, static_cast<const Riff_AVI__idx1*>(G.idx1)->Patch(Plan, nullptr),
             Riff_Plan_Node::Legacy_Index);
    for (const Riff_Base* Index : G.Super_Indexes)
        Mark(Index, static_cast<const Riff_AVI__hdrl_strl_indx*>(Index)->Patch(Plan, nullptr),
             Riff_Plan_Node::Super_Index);
    for (const Riff_Base* Index : G.Standard_Indexes)
        Mark(Index, static_cast<const Riff_AVI__movi___ix*>(Index)->Patch(Plan, nullptr),
             Riff_Plan_Node::Standard_Index);
    Riff_Index_Damage_Refuse(Tree, Plan.Map, Plan.Root.Content_Size);

    // The super index entries that lead to a standard index, where the plan puts both.
    std::set<int64u> Standard;
    for (const Riff_Base* Index : G.Standard_Indexes)
        Standard.insert(Index->Chunk.File_In_Position);
    Plan.Targets.clear();
    for (const Riff_Base* Index : G.Super_Indexes) {
        const Riff_Base::chunk& C = Index->Chunk;
        const auto Found = Nodes.find(Index);
        if (!C.Content_Buffer || C.Content_Size < 24 || Found == Nodes.end())
            continue;
        const char* Bytes = reinterpret_cast<const char*>(C.Content_Buffer.get());
        const int64u Count =
            std::min<int64u>(LittleEndian2int32u(Bytes + 4), (C.Content_Size - 24) / 16);
        for (int64u Entry = 0; Entry < Count; Entry++) {
            const int64u Position = LittleEndian2int64u(Bytes + 24 + 16 * Entry);
            if (Standard.count(Position))
                Plan.Targets.push_back({Found->second->Out, Entry, Plan.Map.New_Get(Position)});
        }
    }
}

// The bytes a reading of the saved file loads: the contents held in memory, frame indexes apart
// from the others.
struct content_loaded {
    int64u Content = 0;
    int64u Index = 0;
};
void Content_Loaded_Add(const node& N, content_loaded& Loaded) {
    if (N.Has_Content)
        (Riff_IsFrameIndex(N.Name) ? Loaded.Index : Loaded.Content) += N.Content_Size;
    for (const node& Sub : N.Subs)
        Content_Loaded_Add(Sub, Loaded);
}

void Actions_Set(node& N) {
    if (!N.Source || (N.IsFiller && (N.Content_Modified || N.Size_Modified)))
        N.Action = Riff_Plan_Node::Filler;
    else if (N.In == Riff_Unknown)
        N.Action = Riff_Plan_Node::New;
    else if (N.In != N.Out)
        N.Action = Riff_Plan_Node::Moved;
    // A list whose sub-chunks changed is rewritten only when its header is.
    else if (N.Size_Modified || (N.Content_Modified && N.Subs.empty()))
        N.Action = Riff_Plan_Node::Rewritten;
    else
        N.Action = Riff_Plan_Node::Kept;
    for (node& Sub : N.Subs)
        Actions_Set(Sub);
}

// What the system said about the last failed call, for a message: which of a permission, a
// missing directory or a full disk stopped the save is not for the user to guess.
Text Reason_Get() {
    return errno ? Text(" (") + std::strerror(errno) + ")" : Text();
}
} // namespace

//---------------------------------------------------------------------------
// Writing a plan

namespace {
struct write_context {
    const Riff_Save_Plan* Plan = nullptr;
    File* In = nullptr;
    Riff_Base::global* Global = nullptr;
    bool Temporary = false; // every byte is written, none is taken as already in place
};

Riff_Output::result_t Content_Write(const node& N, const write_context& W, Riff_Output& Out) {
    const Riff_Base::chunk& C = N.Source->Chunk;
    const char* Bytes = reinterpret_cast<const char*>(C.Content_Buffer.get());
    const size_t Size = static_cast<size_t>(N.Content_Size);
    if (Out.Mode == Riff_Output::Plan || (N.Index == node::No_Index && !Riff_Plan_Fault))
        return Out.Write(Bytes, Size) ? Riff_Output::Done : Riff_Output::Failed;
    // Patched indexes (and the fault seam of the tests) are written from a copy: the tree keeps
    // the entries as read.
    std::vector<char> Copy(Bytes, Bytes + Size);
    switch (N.Index) {
    case node::Legacy_Index:
        static_cast<const Riff_AVI__idx1*>(N.Source)->Patch(*W.Plan, Copy.data());
        break;
    case node::Super_Index:
        static_cast<const Riff_AVI__hdrl_strl_indx*>(N.Source)->Patch(*W.Plan, Copy.data());
        break;
    case node::Standard_Index:
        static_cast<const Riff_AVI__movi___ix*>(N.Source)->Patch(*W.Plan, Copy.data());
        break;
    case node::No_Index:
        break;
    }
    if (Riff_Plan_Fault)
        Riff_Plan_Fault(N.Name, Copy.data(), Size);
    return Out.Write(Copy.data(), Size) ? Riff_Output::Done : Riff_Output::Failed;
}

// Data that is not in memory, copied from the input file: several calls, so that the progress
// moves and a cancellation is seen while a large list is copied.
Riff_Output::result_t Data_Copy(const node& N, const write_context& W, Riff_Output& Out) {
    const int64u From = N.In + N.Header;
    for (int64u Done = 0; Done < N.Content_Size;) {
        const int64u Want = std::min(N.Content_Size - Done, Riff_Copy_Call_Size);
        const Riff_Output::result_t Result = Out.Copy(*W.In, From + Done, Want);
        if (Result != Riff_Output::Done)
            return Result;
        Done += Want;
        bool Canceled;
        {
            CriticalSectionLocker Locker(W.Global->CS);
            const int64u Total = W.Global->File_Size;
            W.Global->Progress = Total && Out.Position() < Total
                                     ? static_cast<float32>(static_cast<float64>(Out.Position()) /
                                                            static_cast<float64>(Total))
                                     : 0.99f;
            Canceled = W.Global->Canceled || Interrupt_Requested();
        }
        if (Canceled)
            return Riff_Output::Canceled;
    }
    return Riff_Output::Done;
}

// Writes N and its sub-chunks as planned. In place, what is already in the file as planned is
// skipped: a header whose size did not change, a content that did not change or move.
Riff_Output::result_t Emit(const node& N, bool Is_Root, const write_context& W, Riff_Output& Out) {
    if (!Is_Root && N.Header) {
        bool Written = true;
        if (!W.Temporary && N.In == Out.Position()) {
            if (N.Size_Modified) {
                Out.Skip(4);
                Written = Write_Size(Out, N.Content_Size + (N.IsList ? 4 : 0));
                if (N.IsList)
                    Out.Skip(4);
            } else {
                Out.Skip(N.Header);
            }
        } else if (N.IsList) {
            Written = Write_Code(Out, N.IsRiff ? CC4("RIFF") : CC4("LIST")) &&
                      Write_Size(Out, N.Content_Size + 4) && Write_Code(Out, N.Name);
        } else {
            Written = Write_Code(Out, N.Name) && Write_Size(Out, N.Content_Size);
        }
        if (!Written)
            return Riff_Output::Failed;
    }

    if (!N.Subs.empty()) {
        for (const node& Sub : N.Subs) {
            const Riff_Output::result_t Result = Emit(Sub, false, W, Out);
            if (Result != Riff_Output::Done)
                return Result;
        }
        return Riff_Output::Done;
    }

    if (!W.Temporary && !N.Content_Modified && N.In + N.Header == Out.Position()) {
        Out.Skip(N.Content_Size + N.Content_Size % 2);
        return Riff_Output::Done;
    }
    Riff_Output::result_t Result = Riff_Output::Done;
    if (!N.Source)
        Result = Out.Zeros(N.Content_Size) ? Riff_Output::Done : Riff_Output::Failed;
    else if (N.Source->Chunk.Content_Buffer)
        Result = Content_Write(N, W, Out);
    else if (N.Content_Size)
        Result = Data_Copy(N, W, Out);
    if (Result != Riff_Output::Done)
        return Result;
    if (N.Content_Size % 2 && !Out.Write(&Zero_Byte, 1))
        return Riff_Output::Failed;
    return Riff_Output::Done;
}

// Before the check of a written file: the frame indexes of the tree, which may take 64 MiB, are
// released so that those of the written file can be read within the same bound of memory.
void Indexes_Release(Riff_Base::global& G) {
    if (G.idx1)
        G.idx1->Chunk.Content_Buffer.reset();
    for (Riff_Base* Index : G.Standard_Indexes)
        Index->Chunk.Content_Buffer.reset();
}

// The planned positions of the indexes a save writes (moved, rewritten or patched): in place,
// only their entries can have changed, as the data they point at never moves then.
void Indexes_Written_Get(const node& N, std::set<int64u>& Positions) {
    if ((Riff_IsFrameIndex(N.Name) || N.Name == CC4("indx")) && !N.IsList && N.Action != node::Kept)
        Positions.insert(N.Out);
    for (const node& Sub : N.Subs)
        Indexes_Written_Get(Sub, Positions);
}

// The bytes the journal of an in-place save of these ranges holds, and its count of regions:
// the runs Write_InPlace makes of them below the old size, and what a shorter file loses.
std::pair<int64u, size_t> Journal_Extent(const std::vector<std::pair<int64u, int64u>>& Ranges,
                                         int64u Old_Size, int64u New_Size) {
    int64u Bytes = New_Size < Old_Size ? Old_Size - New_Size : 0;
    size_t Regions = Bytes ? 1 : 0;
    int64u Begin = 0, End = 0;
    bool Open = false;
    auto Close = [&]() {
        if (Open && Begin < Old_Size) {
            Bytes += std::min(End, Old_Size) - Begin;
            Regions++;
        }
    };
    for (const auto& Range : Ranges) {
        if (!Open || Range.first > End + Riff_InPlace_Gap_Max) {
            Close();
            Begin = Range.first;
            Open = true;
        }
        End = Range.second;
    }
    Close();
    return {Bytes, Regions};
}

} // namespace

//---------------------------------------------------------------------------
// The whole file

Text Riff::Temporary_Name_Get(const Text& File_Name) {
    // The file a symbolic link names is the one replaced; the link stays a link.
    Text Target = File_Name;
    if (char* Resolved = realpath(File_Name.c_str(), nullptr)) {
        Target = Resolved;
        std::free(Resolved);
    }
    return Target + ".tmp";
}

Riff_Save_Plan Riff_Save_Plan::Make(const Riff& Tree) {
    Riff_Base::global& G = *Tree.Global;
    if (Tree.List_Pos_Get(CC4("AVI ")) == Riff_Subs_Pos_End)
        throw exception_write("Can not write a file without AVI list");
    Riff_Save_Plan Plan;
    Plan.Root = Mirror(Tree);

    // In place when everything that cannot move keeps its place, otherwise a full rewrite.
    int64u Bytes_ToWrite = 0;
    bool Fits = Layout(Plan.Root, G.File_Size, false, Bytes_ToWrite);
    if (!Fits)
        Layout_Rewrite(Plan.Root, G.File_Size);
    Check_AVI_Size(Plan.Root);
    Indexes_Plan(Tree, Plan);
    if (Fits && Bytes_ToWrite >= Riff_InPlace_Bytes_Max) {
        // Too much to write in place: rewritten with the fillers every rewrite reserves, so that
        // the next change fits in place again.
        Fits = false;
        Layout_Rewrite(Plan.Root, G.File_Size);
        Check_AVI_Size(Plan.Root);
        Indexes_Plan(Tree, Plan);
    }

    // The ranges an in-place save overwrites; a chunk without its content in memory that would
    // move makes it a full rewrite.
    if (Fits) {
        Riff_Output Planned(Riff_Output::Plan, nullptr);
        write_context W;
        W.Plan = &Plan;
        W.Global = &G;
        const bool Planned_Done = Emit(Plan.Root, true, W, Planned) == Riff_Output::Done;
        // A change its journal cannot hold is a full rewrite too.
        const auto Extent = Journal_Extent(Planned.Ranges, G.File_Size, Plan.Root.Content_Size);
        if (Planned_Done && Journal::Fits(Extent.first, Extent.second)) {
            Plan.Ranges = std::move(Planned.Ranges);
        } else {
            Fits = false;
            Layout_Rewrite(Plan.Root, G.File_Size);
            Check_AVI_Size(Plan.Root);
            Indexes_Plan(Tree, Plan);
        }
    }

    // Grown metadata or the fillers a rewrite reserves must not make a file that cannot be read.
    content_loaded Loaded;
    Content_Loaded_Add(Plan.Root, Loaded);
    if (Loaded.Content > Riff_Content_Loaded_Max || Loaded.Index > Riff_Index_Loaded_Max)
        throw exception_write("The saved file would hold more metadata than can be read, the file "
                              "was left as it was");

    Plan.InPlace = Fits;
    Actions_Set(Plan.Root);
    return Plan;
}

int Riff::Write(const Riff_Values_Check& Check) {
    const Riff_Save_Plan Plan = Riff_Save_Plan::Make(*this);
    if (Plan.InPlace) {
        Write_InPlace(Plan, Check);
        return -1;
    }
    return Write_Temporary(Plan, Check);
}

void Riff::Write_InPlace(const Riff_Save_Plan& Plan, const Riff_Values_Check& Values_Check) {
    const int64u Old_Size = Global->File_Size;
    const int64u New_Size = Plan.Root.Content_Size;
    File_Identity Read, Opened;
    const bool Read_Known = File_Identity::Of(Global->In.Descriptor_Get(), Read);
    Global->In.Close();
    File Out;
    if (!Out.Open(Global->File_Name, File::OpenReadWrite))
        throw exception_write("Can not open input file in read/write mode" + Reason_Get());
    // Opened by its name again: a file put in its place or written since must not be written
    // from the plan of the one that was read.
    if (!Read_Known || !File_Identity::Of(Out.Descriptor_Get(), Opened) ||
        !Read.Unchanged(Opened)) {
        Out.Close();
        throw exception_write("File changed since it was opened");
    }
    // The journal lies beside one name: a run opening the file by another would not find it.
    if (Opened.Links > 1) {
        Out.Close();
        throw exception_write("File has more than one hard link, it is not changed in place");
    }
    const Text Kept = ", the file was left as it was";

    // The runs: planned ranges closer than Riff_InPlace_Gap_Max make one, the bytes between them
    // written again as they are.
    std::vector<Riff_Output::run> Runs;
    for (const auto& Range : Plan.Ranges) {
        if (Runs.empty() || Range.first > Runs.back().End() + Riff_InPlace_Gap_Max) {
            Runs.emplace_back();
            Runs.back().Begin = Range.first;
        }
        Runs.back().New.resize(static_cast<size_t>(Range.second - Runs.back().Begin));
    }
    auto Read_At = [&](int64u Begin, std::vector<int8u>& Bytes) {
        if (!Bytes.empty() && (!Out.GoTo(static_cast<int64s>(Begin), File::FromBeginning) ||
                               Out.Read(Bytes.data(), Bytes.size()) != Bytes.size())) {
            const Text Why = Out.Error_Reason_Get();
            Out.Close();
            throw exception_write("Can not read input file" + Why + Kept);
        }
    };
    for (Riff_Output::run& Run : Runs) {
        Run.Old.resize(
            static_cast<size_t>(std::min(Run.End(), std::max(Old_Size, Run.Begin)) - Run.Begin));
        Read_At(Run.Begin, Run.Old);
        std::copy(Run.Old.begin(), Run.Old.end(), Run.New.begin());
    }
    // The bytes a shorter file loses.
    std::vector<int8u> Cut(New_Size < Old_Size ? static_cast<size_t>(Old_Size - New_Size) : 0);
    Read_At(New_Size, Cut);

    Riff_Output Image(Riff_Output::Memory, nullptr);
    Image.Runs = &Runs;
    write_context W;
    W.Plan = &Plan;
    W.Global = Global;
    if (Emit(Plan.Root, true, W, Image) != Riff_Output::Done || Image.Position() != New_Size) {
        Out.Close();
        throw exception_write("Can not write the file (the planned bytes do not match the plan)" +
                              Kept);
    }

    // A full disk must fail before the first byte of the file is overwritten.
    if (New_Size > Old_Size && !Out.Reserve(Old_Size, New_Size - Old_Size)) {
        const int Code = Out.Error_Get();
        const Text Why = Out.Error_Reason_Get();
        Out.Close();
        throw exception_write(Code == ENOSPC || Code == EDQUOT
                                  ? "Not enough space for the new size of the file" + Kept
                                  : "Can not reserve the new size of the file" + Why + Kept);
    }

    // What the change overwrites, durable beside the file before its first byte changes: however
    // the save is stopped from here on, the next opening finds the old file or the new one.
    std::vector<Journal::region> Regions;
    for (const Riff_Output::run& Run : Runs)
        if (!Run.Old.empty())
            Regions.push_back({Run.Begin, Run.Old, Run.New.data(), Run.New.size()});
    if (!Cut.empty())
        Regions.push_back({New_Size, Cut, nullptr, 0});
    Text Problem;
    if (!Journal::Begin(Out, Old_Size, New_Size, Regions, Problem)) {
        Out.Close();
        throw exception_write(Problem);
    }

    bool Failed = false;
    for (auto Run = Runs.rbegin(); Run != Runs.rend() && !Failed; ++Run)
        Failed = !Out.Write_At(Run->Begin, Run->New.data(), Run->New.size());
    if (!Failed && New_Size != Old_Size)
        Failed = !Out.Resize(New_Size);
    if (!Failed)
        Failed = !Out.Flush(true);
    if (Failed) {
        // Undone now from the journal, as the next opening would.
        const Text Why = Out.Error_Reason_Get();
        Out.Close();
        Text Undo_Problem;
        const bool Undone =
            Journal::Recover(Global->File_Name, Undo_Problem, true) == Journal::Recover_Undone;
        throw exception_write("Can not write the file" + Why +
                              (Undone ? Kept
                                      : Text(", the save will be undone when the file is opened "
                                             "again")));
    }
    // Their memory goes back before the check reads the file again.
    std::vector<Riff_Output::run>().swap(Runs);
    std::vector<int8u>().swap(Cut);

    // The file is read back as any file is opened and found as planned before the journal, which
    // still undoes the change, is removed. The frame indexes of this tree are released: the
    // check reads those of the file instead, within the same bound of memory, and the tree is
    // read again after the save.
    Indexes_Release(*Global);
    std::set<int64u> Written;
    Indexes_Written_Get(Plan.Root, Written);
    auto Undo = [&]() {
        Out.Close();
        Text Undo_Problem;
        return Journal::Recover(Global->File_Name, Undo_Problem, true) == Journal::Recover_Undone;
    };
    Text Check_Problem;
    try {
        Check_Problem = Riff_Written_Check(Global->File_Name, Global->Options, Global->Index_Damage,
                                           Values_Check, Plan.Targets, &Written);
    } catch (...) {
        Undo(); // stopped before a verdict: the file goes back to what it was
        throw;
    }
    if (!Check_Problem.empty())
        throw exception_write("The saved file failed its check (" + Check_Problem + ")" +
                              (Undo() ? Kept
                                      : Text(", the save will be undone when the file is opened "
                                             "again")));

    if (!Out.Close() || !Journal::End(Global->File_Name, Problem)) {
        if (Problem.empty())
            Problem = "Can not write the file" + Out.Error_Reason_Get() +
                      ", the save will be undone when the file is opened again";
        throw exception_write(Problem);
    }
}

int Riff::Write_Temporary(const Riff_Save_Plan& Plan, const Riff_Values_Check& Values_Check) {
    const Text Temporary = Temporary_Name_Get(Global->File_Name);
    const Text Target(Temporary.substr(0, Temporary.size() - 4));
    const Text Kept = ", the file was left as it was";
    struct stat Original;
    File_Identity Original_Identity, Copied;
    if (stat(Target.c_str(), &Original) != 0 || !File_Identity::Of(Target, Original_Identity))
        throw exception_write("File does not exist anymore");
    if (!File_Identity::Of(Global->In.Descriptor_Get(), Copied) ||
        !Original_Identity.Same_File(Copied))
        throw exception_write("File changed since it was opened");
    // Renaming a copy over one of its names would split the file from its other names.
    if (Original.st_nlink > 1)
        throw exception_write("File has more than one hard link, it is not rewritten");
    {
        // A rewrite replaces the file: it needs the same right as writing into it.
        File Check;
        if (!Check.Open(Target, File::OpenReadWrite))
            throw exception_write("Can not open input file in read/write mode" + Reason_Get());
    }

    File Out;
    if (!Out.Create_New(Temporary))
        throw exception_write("Can not create temporary file" + Reason_Get());
    auto Give_Up = [&](const Text& Message) {
        Out.Close();
        File::Delete(Temporary);
        throw exception_write(Message);
    };
    Riff_Output Real(Riff_Output::File_Out, &Out);
    write_context W;
    W.Plan = &Plan;
    W.In = &Global->In;
    W.Global = Global;
    W.Temporary = true;
    Riff_Output::result_t Result;
    try {
        Result = Emit(Plan.Root, true, W, Real);
    } catch (...) {
        Out.Close();
        File::Delete(Temporary);
        throw;
    }
    switch (Result) {
    case Riff_Output::Done:
        break;
    case Riff_Output::Canceled:
        Out.Close();
        File::Delete(Temporary);
        throw exception_canceled();
    // The temporary file is deleted: nothing corrupted is left behind.
    case Riff_Output::Input_Ended:
        Give_Up("Can not read input file (it is shorter than when it was opened)" + Kept);
        break;
    case Riff_Output::Input_Failed:
        Give_Up("Can not read input file" + Global->In.Error_Reason_Get() + Kept);
        break;
    default:
        Give_Up("Can not write temporary file" + Out.Error_Reason_Get() + Kept);
    }

    // The new file keeps the owner and the mode of the old one, or does not replace it.
    const int Descriptor = Out.Descriptor_Get();
    struct stat Written;
    if (fstat(Descriptor, &Written) != 0)
        Give_Up("Can not write temporary file" + Reason_Get() + Kept);
    if ((Written.st_uid != Original.st_uid || Written.st_gid != Original.st_gid) &&
        fchown(Descriptor, Original.st_uid, Original.st_gid) != 0)
        Give_Up("The owner of the file can not be kept by a rewrite" + Reason_Get() + Kept);
    if (fchmod(Descriptor, Original.st_mode & 07777) != 0)
        Give_Up("The permissions of the file can not be kept by a rewrite" + Reason_Get() + Kept);
    // After the mode: an access ACL sets the group bits of the mode to its mask.
    if (!Out.Attributes_Copy_From(Global->In))
        Give_Up("The extended attributes of the file can not be kept by a rewrite" + Reason_Get() +
                Kept);
    if (!Out.Flush())
        Give_Up("Can not write temporary file" + Out.Error_Reason_Get() + Kept);

    // The new file takes the place of the original only once it was read back as any file is
    // opened and found as planned: its values, and every index entry leading to its chunk.
    // The frame indexes of this tree are released: the check reads those of the new file
    // instead, within the same bound of memory, and the tree is read again after the save.
    Indexes_Release(*Global);
    Text Problem;
    try {
        Problem = Riff_Written_Check(Temporary, Global->Options, Global->Index_Damage, Values_Check,
                                     Plan.Targets, nullptr);
    } catch (...) {
        Out.Close();
        File::Delete(Temporary);
        throw;
    }
    if (!Problem.empty())
        Give_Up("The new file failed its check (" + Problem + ")" + Kept);
    // The name must still lead to the file that was copied, unchanged: a file put in its place
    // or written since would be lost under the copy.
    File_Identity Now;
    if (!File_Identity::Of(Target, Now) || !Now.Unchanged(Original_Identity))
        Give_Up("File changed since it was opened");

    // The new file is locked before it takes the name: a run that opens it afterwards finds it
    // in use until this one has read its values back, instead of saving over them meanwhile.
    const int Lock = fcntl(Descriptor, F_DUPFD_CLOEXEC, 0);
    if (Lock < 0)
        Give_Up("Can not write temporary file" + Reason_Get() + Kept);
    if (flock(Lock, LOCK_EX | LOCK_NB) != 0) {
        // Not locked (no locks on this file system): still the descriptor that was written, which
        // the caller compares with what it reads back.
    }
    auto Give_Up_Locked = [&](const Text& Message) {
        close(Lock);
        Give_Up(Message);
    };
    if (!Out.Close())
        Give_Up_Locked("Can not write temporary file" + Out.Error_Reason_Get() + Kept);
    Global->In.Close();
    if (!File::Move(Temporary, Target, true)) {
        const Text Why = Reason_Get();
        close(Lock);
        File::Delete(Temporary);
        throw exception_write("Temporary file can't be renamed" + Why + Kept);
    }
    if (!File::Sync_Directory(Target)) {
        const Text Why = Reason_Get();
        close(Lock);
        throw exception_write("The new file took the place of the old one, but the directory "
                              "could not be synced" +
                              Why + ": a power failure may bring the old file back");
    }
    return Lock;
}
