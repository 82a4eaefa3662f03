// The write engine: rebuilds the chunks of changed fields, plans where every chunk goes, and
// writes the file in place or through a temporary file.
//
// How a save keeps the data of the file:
//  1. Modify rebuilds a changed chunk in memory; the first filler chunk after it (with only
//     chunks between that can move) absorbs the change of its padded size, so that what cannot
//     move keeps its place.
//  2. CanOverwrite plans the output positions. In place is possible when every chunk that cannot
//     move (the "movi" lists, lists of 16 MiB or more, placeholders of skipped data) keeps its
//     input position; free space in front of one is filled with a new filler.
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
#include "foundation/Interrupt.h"
#include "foundation/Journal.h"
#include "riff/Riff_AVI.h"
#include "riff/Riff_Plan.h"

//---------------------------------------------------------------------------
// Where WriteOut goes

class Riff_Output {
public:
    // A write or a seek of Out failed; the caller says what that means for the files.
    struct write_failed {};

    // Plan: only records the ranges that would be written. File: writes into Out. Memory: lays
    // the bytes into the runs of an in-place save.
    enum mode_t { Plan, File_Out, Memory };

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

    void Write(const void* Bytes, size_t Count) {
        if (!Count)
            return;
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
                throw write_failed();
            std::memcpy(Run->New.data() + (Current - Run->Begin), Bytes, Count);
        } else {
            if ((Out->Position_Get() != Current &&
                 !Out->GoTo(static_cast<int64s>(Current), File::FromBeginning)) ||
                Out->Write(Bytes, Count) != Count)
                throw write_failed();
        }
        Current += Count;
    }

    // File mode: copies Count bytes of In from From on; false when In ended first. Other failures
    // are failures of the write.
    bool Copy(File& In, int64u From, int64u Count) {
        if (Out->Position_Get() != Current &&
            !Out->GoTo(static_cast<int64s>(Current), File::FromBeginning))
            throw write_failed();
        const int64u Copied = Out->Copy_From(In, From, Count);
        if (Copied == Count) {
            Out->Writeback_Start(Current, Copied);
            Current += Copied;
            return true;
        }
        Current += Copied;
        if (errno)
            throw write_failed();
        return false;
    }

    mode_t Mode;
    File* Out;
    int64u Current = 0;
    // Plan mode: written ranges [begin, end), in file order.
    std::vector<std::pair<int64u, int64u>> Ranges;
    // Memory mode: the runs, in file order.
    std::vector<run>* Runs = nullptr;
    // Plan mode: some data would have to be copied from the input, which an in-place save
    // cannot do.
    bool Needs_Copy = false;
};

namespace {
const int8u Zero_Byte = 0;

// Thrown inside the in-place plan when a chunk without content in memory would move.
struct needs_copy {};

bool IsFiller(const Riff_Base& Chunk) {
    return Chunk.Chunk.IsFiller() && !Chunk.Chunk.IsList;
}

void Write_Code(Riff_Output& Out, int32u Code) {
    char Bytes[4];
    int32u2BigEndian(Bytes, Code);
    Out.Write(Bytes, 4);
}

void Write_Size(Riff_Output& Out, int64u Size) {
    char Bytes[4];
    int32u2LittleEndian(Bytes, static_cast<int32u>(Size));
    Out.Write(Bytes, 4);
}
} // namespace

//---------------------------------------------------------------------------
// Modification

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
        if (F) {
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
    if (Subs_Pos >= Subs.size() && !Subs.empty() && IsFiller(*Subs.back()))
        Subs_Pos = Subs.size() - 1;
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

void Riff_Base::InsertJunk(size_t Pos, int64u Size) {
    auto Junk = std::make_unique<Riff_AVI__JUNK>(this);
    Junk->Chunk.Name = CC4("JUNK");
    Junk->Content_Rebuild(Text(), Size);
    Chunk.Content_Size += Junk->Total_Size_Get();
    Chunk.Content_Size_IsModified = true;
    if (Pos > Subs.size())
        Pos = Subs.size();
    Subs.insert(Subs.begin() + static_cast<std::ptrdiff_t>(Pos), std::move(Junk));
}

void Riff_Base::ClearJunk() {
    // In one pass: a list may hold a million fillers, and erasing them one by one is quadratic.
    Subs.erase(std::remove_if(Subs.begin(), Subs.end(),
                              [](const std::unique_ptr<Riff_Base>& S) { return IsFiller(*S); }),
               Subs.end());
    for (const auto& S : Subs)
        if (!(S->Chunk.IsList && S->Chunk.Name == CC4("movi")))
            S->ClearJunk();
}

//---------------------------------------------------------------------------
// Planning

bool Riff_Base::CanOverwrite(int64u& Position, int64u& Bytes_ToWrite, int64u& Gap,
                             bool Rewrite_All) {
    Chunk.File_Out_Position = Position;

    if (!Rewrite_All && !Chunk.CanMove && Chunk.File_In_Position != Position) {
        if (Chunk.File_In_Position < Position)
            return false; // it would have to move towards the end of the file
        const int64u D = Chunk.File_In_Position - Position;
        // A filler fills an even space of at least its header; an odd one, possible only after
        // a padding correction, cannot be filled exactly.
        if (D < Riff_Junk_Size_Min || D % 2)
            return false;
        Bytes_ToWrite += D;
        Position += D;
        Gap = D;
    }

    if (Subs.empty()) {
        if (Chunk.CanMove && Chunk.File_In_Position != Position)
            Bytes_ToWrite += Size_Get();
        Position += Total_Size_Get();
        return true;
    }

    Position += Chunk.Header_Size();
    Bytes_ToWrite += Chunk.Header_Size();
    int64u Sum = 0;
    for (size_t Pos = 0; Pos < Subs.size(); Pos++) {
        int64u G = 0;
        if (!Subs[Pos]->CanOverwrite(Position, Bytes_ToWrite, G, Rewrite_All))
            return false;
        if (G) {
            const int64u Planned = Subs[Pos]->Chunk.File_Out_Position;
            InsertJunk(Pos, G - Riff_Junk_Size_Min);
            Subs[Pos]->Chunk.File_Out_Position = Planned;
            Pos++;
            Subs[Pos]->Chunk.File_Out_Position = Planned + G;
            Sum += G;
        }
        Sum += Subs[Pos]->Total_Size_Get();
    }

    if (Sum != Chunk.Content_Size) {
        const bool Ends_File =
            Chunk.File_In_Position != Riff_Unknown &&
            Chunk.File_In_Position + Chunk.Header_Size() + Chunk.Content_Size == Global->File_Size;
        if (!Rewrite_All && Chunk.IsList && Parent && Chunk.Content_Size >= Sum + 8 && !Ends_File) {
            // The list keeps its size: a filler takes the place that was freed at its end.
            auto Junk = std::make_unique<Riff_AVI__JUNK>(this);
            Junk->Chunk.Name = CC4("JUNK");
            Junk->Content_Rebuild(Text(), Chunk.Content_Size - Sum - Riff_Junk_Size_Min);
            Junk->Chunk.File_Out_Position = Position;
            Position += Junk->Total_Size_Get();
            Bytes_ToWrite += Junk->Size_Get();
            Subs.push_back(std::move(Junk));
        } else {
            Chunk.Content_Size = Sum + (Sum % 2);
            Chunk.Content_Size_IsModified = true;
        }
    }
    return true;
}

//---------------------------------------------------------------------------
// Writing

void Riff_Base::WriteOut(bool Temporary) {
    Riff_Output& Out = *Global->Output;
    const int64u Header = Chunk.Header_Size();

    if (Parent && Header) {
        if (!Temporary && Chunk.File_In_Position == Out.Position()) {
            if (Chunk.Content_Size_IsModified) {
                Out.Skip(4);
                Write_Size(Out, Chunk.Content_Size + (Chunk.IsList ? 4 : 0));
                if (Chunk.IsList)
                    Out.Skip(4);
            } else {
                Out.Skip(Header);
            }
        } else {
            if (Chunk.IsList) {
                const bool Top = Chunk.Name == CC4("AVI ") || Chunk.Name == CC4("AVIX");
                Write_Code(Out, Top ? CC4("RIFF") : CC4("LIST"));
                Write_Size(Out, Chunk.Content_Size + 4);
                Write_Code(Out, Chunk.Name);
            } else {
                Write_Code(Out, Chunk.Name);
                Write_Size(Out, Chunk.Content_Size);
            }
        }
    }

    if (!Subs.empty()) {
        for (const auto& Sub : Subs)
            Sub->WriteOut(Temporary);
        return;
    }

    if (!Temporary && !Chunk.Content_IsModified &&
        Chunk.File_In_Position + Header == Out.Position()) {
        Out.Skip(Chunk.Content_Size + Chunk.Content_Size % 2);
        return;
    }
    if (Chunk.Content_Buffer) {
        Out.Write(Chunk.Content_Buffer.get(), static_cast<size_t>(Chunk.Content_Size));
    } else if (Chunk.Content_Size) {
        if (Out.Mode == Riff_Output::Plan)
            throw needs_copy();
        // Only a full rewrite copies data: In is still open then. Several calls, so that the
        // progress moves and a cancellation is seen while a large list is copied.
        const int64u From = Chunk.File_In_Position + Header;
        for (int64u Done = 0; Done < Chunk.Content_Size;) {
            const int64u Want = std::min(Chunk.Content_Size - Done, Riff_Copy_Call_Size);
            if (!Out.Copy(Global->In, From + Done, Want))
                throw exception_write("Can not read input file, output file may be CORRUPTED");
            Done += Want;
            bool Canceled;
            {
                CriticalSectionLocker Locker(Global->CS);
                const int64u Total = Global->File_Size;
                Global->Progress = Total && Out.Position() < Total
                                       ? static_cast<float32>(static_cast<float64>(Out.Position()) /
                                                              static_cast<float64>(Total))
                                       : 0.99f;
                Canceled = Global->Canceled || Interrupt_Requested();
            }
            if (Canceled)
                throw exception_canceled();
        }
    }
    if (Chunk.Content_Size % 2)
        Out.Write(&Zero_Byte, 1);
}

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

void Riff::UpdateIndexes(bool Apply, std::vector<Riff_Index_Target>* Targets) {
    // Standard indexes hold absolute positions; without a super index leading to them they are
    // never read, and the "movi" lists of an "AVIX" file, which hold them, cannot move.
    if (Global->Super_Indexes.empty() && Global->movi_Chunks.size() > 1)
        for (const Riff_Base* List : Global->movi_Chunks)
            if (List->Chunk.File_Out_Position != List->Chunk.File_In_Position)
                throw exception_write("OpenDML file without super index: moving its movi chunk is "
                                      "not supported");
    Riff_Position_Map Map;
    Map.Build(*this);
    if (Targets) {
        // Before the patches: the entries as read tell which lead to a standard index.
        std::set<int64u> Standard;
        for (const Riff_Base* Index : Global->Standard_Indexes)
            Standard.insert(Index->Chunk.File_In_Position);
        Targets->clear();
        for (const Riff_Base* Index : Global->Super_Indexes) {
            const chunk& C = Index->Chunk;
            if (!C.Content_Buffer || C.Content_Size < 24)
                continue;
            const char* Bytes = reinterpret_cast<const char*>(C.Content_Buffer.get());
            const int64u Count =
                std::min<int64u>(LittleEndian2int32u(Bytes + 4), (C.Content_Size - 24) / 16);
            for (int64u Entry = 0; Entry < Count; Entry++) {
                const int64u Position = LittleEndian2int64u(Bytes + 24 + 16 * Entry);
                if (Standard.count(Position))
                    Targets->push_back({C.File_Out_Position, Entry, Map.New_Get(Position)});
            }
        }
    }
    if (Global->idx1)
        static_cast<Riff_AVI__idx1*>(Global->idx1)->Patch(Map, Apply);
    for (Riff_Base* Index : Global->Super_Indexes)
        static_cast<Riff_AVI__hdrl_strl_indx*>(Index)->Patch(Map, Apply);
    for (Riff_Base* Index : Global->Standard_Indexes)
        static_cast<Riff_AVI__movi___ix*>(Index)->Patch(Map, Apply);
    Riff_Index_Damage_Refuse(*this);
}

namespace {
// Plans the output positions from the start of the file.
bool Plan(Riff& Root, bool Rewrite_All, int64u& Bytes_ToWrite) {
    int64u Position = 0, Gap = 0;
    Bytes_ToWrite = 0;
    return Root.CanOverwrite(Position, Bytes_ToWrite, Gap, Rewrite_All);
}

// The "AVI " list among the top-level chunks; the others are kept as they are.
size_t AVI_Pos_Get(const Riff& Root) {
    return Root.List_Pos_Get(CC4("AVI "));
}

// A full rewrite: no filler but the ones reserved for the next change.
void Prepare_Rewrite(Riff& Root) {
    const size_t A_Pos = AVI_Pos_Get(Root);
    Riff_Base& A = *Root.Subs[A_Pos];
    int64u Bytes_ToWrite;
    Root.ClearJunk();
    constexpr int64u Reserve_Limit = 0xFFFFFFDF;
    if (A.Chunk.Content_Size < Reserve_Limit) {
        Plan(Root, true, Bytes_ToWrite); // brings every list size up to date
        const int64u R = 0xFFFFFFDE - A.Chunk.Content_Size;
        int64u Before, After = 0;
        if (R >= Riff_Junk_Reserve + 1) {
            Before = Riff_Junk_Reserve;
            // Room at the end of the list when anything follows it ("AVIX" lists).
            if (R >= Riff_Junk_Reserve + 9 && A_Pos + 1 < Root.Subs.size())
                After = std::min(0xFFFEFFD6 - A.Chunk.Content_Size, Riff_Junk_Reserve);
        } else {
            Before = R;
        }
        const size_t movi_Pos = A.List_Pos_Get(CC4("movi"));
        if (movi_Pos != Riff_Subs_Pos_End)
            A.InsertJunk(movi_Pos, Before);
        if (After)
            A.InsertJunk(A.Subs.size(), After);
    }
    Plan(Root, true, Bytes_ToWrite);
}

// The bytes a reading of the saved file loads: the contents held in memory now, frame indexes
// apart from the others.
struct content_loaded {
    int64u Content = 0;
    int64u Index = 0;
};
void Content_Loaded_Add(const Riff_Base& Chunk, content_loaded& Loaded) {
    if (Chunk.Chunk.Content_Buffer)
        (Riff_IsFrameIndex(Chunk.Chunk.Name) ? Loaded.Index : Loaded.Content) +=
            Chunk.Chunk.Content_Size;
    for (const auto& Sub : Chunk.Subs)
        Content_Loaded_Add(*Sub, Loaded);
}

void Check_AVI_Size(Riff& Root) {
    if (Root.Subs[AVI_Pos_Get(Root)]->Chunk.Content_Size > Riff_AVI_Content_Max)
        throw exception_write(Root.List_Pos_Get(CC4("AVIX")) == Riff_Subs_Pos_End
                                  ? "Creation of OpenDML from non-OpenDML file is not supported"
                                  : "Moving a frame from AVI chunk to AVIX chunk is not supported");
}

// What the system said about the last failed call, for a message: which of a permission, a
// missing directory or a full disk stopped the save is not for the user to guess.
Text Reason_Get() {
    return errno ? Text(" (") + std::strerror(errno) + ")" : Text();
}

// Whether A and B are the same file, and with Unchanged, not written or changed since either.
bool Same_File(const struct stat& A, const struct stat& B, bool Unchanged = false) {
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino &&
           (!Unchanged ||
            (A.st_size == B.st_size && A.st_mtim.tv_sec == B.st_mtim.tv_sec &&
             A.st_mtim.tv_nsec == B.st_mtim.tv_nsec && A.st_ctim.tv_sec == B.st_ctim.tv_sec &&
             A.st_ctim.tv_nsec == B.st_ctim.tv_nsec));
}

} // namespace

void Riff::Write(const Riff_Values_Check& Check) {
    if (AVI_Pos_Get(*this) == Riff_Subs_Pos_End)
        throw exception_write("Can not write a file without AVI list");
    int64u Bytes_ToWrite = 0;
    bool Fits = Plan(*this, false, Bytes_ToWrite);
    if (!Fits)
        Prepare_Rewrite(*this);
    Check_AVI_Size(*this);
    UpdateIndexes(false);
    if (Fits && Bytes_ToWrite >= Riff_InPlace_Bytes_Max) {
        ClearJunk();
        Plan(*this, true, Bytes_ToWrite);
        UpdateIndexes(false);
        Fits = false;
    }

    // The ranges an in-place save overwrites; a chunk without its content in memory that would
    // move makes it a full rewrite.
    Riff_Output Planned(Riff_Output::Plan, nullptr);
    if (Fits) {
        Global->Output = &Planned;
        try {
            WriteOut(false);
        } catch (const needs_copy&) {
            Fits = false;
        }
        Global->Output = nullptr;
        if (!Fits) {
            Prepare_Rewrite(*this);
            Check_AVI_Size(*this);
            UpdateIndexes(false);
        }
    }

    // Grown metadata or the fillers a rewrite reserves must not make a file that cannot be read.
    content_loaded Loaded;
    Content_Loaded_Add(*this, Loaded);
    if (Loaded.Content > Riff_Content_Loaded_Max || Loaded.Index > Riff_Index_Loaded_Max)
        throw exception_write("The saved file would hold more metadata than can be read, the file "
                              "was left as it was");

    // The indexes follow the final plan, once.
    std::vector<Riff_Index_Target> Targets;
    UpdateIndexes(true, &Targets);
    if (Riff_Plan_Fault)
        Riff_Plan_Fault(*this);

    if (Fits)
        Write_InPlace(Planned, Check, Targets);
    else
        Write_Temporary(Check, Targets);
}

void Riff::Write_InPlace(const Riff_Output& Planned, const Riff_Values_Check& Values_Check,
                         const std::vector<Riff_Index_Target>& Targets) {
    const int64u Old_Size = Global->File_Size;
    const int64u New_Size = Chunk.Content_Size;
    struct stat Read, Opened;
    const bool Read_Known = fstat(Global->In.Descriptor_Get(), &Read) == 0;
    Global->In.Close();
    File Out;
    if (!Out.Open(Global->File_Name, File::OpenReadWrite))
        throw exception_write("Can not open input file in read/write mode" + Reason_Get());
    // Opened by its name again: a file put in its place or written since must not be written
    // from the plan of the one that was read.
    if (!Read_Known || fstat(Out.Descriptor_Get(), &Opened) != 0 ||
        !Same_File(Read, Opened, true)) {
        Out.Close();
        throw exception_write("File changed since it was opened");
    }
    const Text Kept = ", the file was left as it was";

    // The runs: planned ranges closer than Riff_InPlace_Gap_Max make one, the bytes between them
    // written again as they are.
    std::vector<Riff_Output::run> Runs;
    for (const auto& Range : Planned.Ranges) {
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
    Global->Output = &Image;
    bool Laid = true;
    try {
        WriteOut(false);
        Laid = Image.Position() == New_Size;
    } catch (const Riff_Output::write_failed&) {
        Laid = false;
    }
    Global->Output = nullptr;
    if (!Laid) {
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
            Regions.push_back({Run.Begin, Run.Old});
    if (!Cut.empty())
        Regions.push_back({New_Size, Cut});
    Text Problem;
    if (!Journal::Begin(Out, Old_Size, Regions, Problem)) {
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

    // The file is read back as any file is opened and found as planned before the journal, which
    // still undoes the change, is removed. The frame indexes of this tree are written: the check
    // reads those of the file instead, within the same bound of memory.
    if (Global->idx1)
        Global->idx1->Chunk.Content_Buffer.reset();
    for (Riff_Base* Index : Global->Standard_Indexes)
        Index->Chunk.Content_Buffer.reset();
    auto Undo = [&]() {
        Out.Close();
        Text Undo_Problem;
        return Journal::Recover(Global->File_Name, Undo_Problem, true) == Journal::Recover_Undone;
    };
    Text Check_Problem;
    try {
        Check_Problem = Riff_Written_Check(Global->File_Name, Global->Options, Global->Index_Damage,
                                           Values_Check, Targets);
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

void Riff::Write_Temporary(const Riff_Values_Check& Values_Check,
                           const std::vector<Riff_Index_Target>& Targets) {
    const Text Temporary = Temporary_Name_Get(Global->File_Name);
    const Text Target(Temporary.substr(0, Temporary.size() - 4));
    const Text Kept = ", the file was left as it was";
    struct stat Original, Copied;
    if (stat(Target.c_str(), &Original) != 0)
        throw exception_write("File does not exist anymore");
    if (fstat(Global->In.Descriptor_Get(), &Copied) != 0 || !Same_File(Original, Copied))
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
    Riff_Output Real(Riff_Output::File_Out, &Out);
    Global->Output = &Real;
    auto Give_Up = [&](const Text& Message) {
        Global->Output = nullptr;
        Out.Close();
        File::Delete(Temporary);
        throw exception_write(Message);
    };
    try {
        WriteOut(true);
    } catch (const Riff_Output::write_failed&) {
        Give_Up("Can not write temporary file" + Out.Error_Reason_Get() + Kept);
    } catch (...) {
        Global->Output = nullptr;
        Out.Close();
        File::Delete(Temporary);
        throw;
    }
    Global->Output = nullptr;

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
    if (!Out.Flush())
        Give_Up("Can not write temporary file" + Out.Error_Reason_Get() + Kept);

    // The new file takes the place of the original only once it was read back as any file is
    // opened and found as planned: its values, and every index entry leading to its chunk.
    // The frame indexes of this tree are written: the check reads those of the new file instead,
    // within the same bound of memory.
    if (Global->idx1)
        Global->idx1->Chunk.Content_Buffer.reset();
    for (Riff_Base* Index : Global->Standard_Indexes)
        Index->Chunk.Content_Buffer.reset();
    Text Problem;
    try {
        Problem = Riff_Written_Check(Temporary, Global->Options, Global->Index_Damage, Values_Check,
                                     Targets);
    } catch (...) {
        Global->Output = nullptr;
        Out.Close();
        File::Delete(Temporary);
        throw;
    }
    if (!Problem.empty())
        Give_Up("The new file failed its check (" + Problem + ")" + Kept);
    // The name must still lead to the file that was copied, unchanged: a file put in its place
    // or written since would be lost under the copy.
    struct stat Now;
    if (stat(Target.c_str(), &Now) != 0 || !Same_File(Now, Original, true))
        Give_Up("File changed since it was opened");

    // The new file is locked before it takes the name: a run that opens it afterwards finds it
    // in use until this one has read its values back, instead of saving over them meanwhile.
    const int Lock = fcntl(Descriptor, F_DUPFD_CLOEXEC, 0);
    if (Lock < 0)
        Give_Up("Can not write temporary file" + Reason_Get() + Kept);
    if (flock(Lock, LOCK_EX | LOCK_NB) != 0) {
        // Not locked (no locks on this file system): still the descriptor that was written, which
        // the handler compares with what it reads back.
    }
    Global->Rewritten_Lock = Lock;
    if (!Out.Close())
        Give_Up("Can not write temporary file" + Out.Error_Reason_Get() + Kept);
    Global->In.Close();
    if (!File::Move(Temporary, Target, true)) {
        const Text Why = Reason_Get();
        File::Delete(Temporary);
        throw exception_write("Temporary file can't be renamed" + Why + Kept);
    }
    if (!File::Sync_Directory(Target))
        throw exception_write("The new file took the place of the old one, but the directory "
                              "could not be synced" +
                              Reason_Get() + ": a power failure may bring the old file back");
}
