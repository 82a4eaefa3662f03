// "movi" lists, their data chunks, and the "idx1", "indx" and ix## indexes.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "foundation/ByteOrder.h"
#include "riff/Riff_AVI.h"
#include "riff/Riff_MD5.h"
#include "riff/Riff_MD5_Reader.h"
#include "riff/Riff_Plan.h"

namespace {
// Index header: wLongsPerEntry, bIndexSubType, bIndexType, nEntriesInUse, dwChunkId and 12 more
// bytes (reserved, or qwBaseOffset and reserved).
constexpr int64u Index_Header_Size = 24;
constexpr int64u Super_Index_Entry_Size = 16;
constexpr int16u Super_Index_LongsPerEntry = 4;
constexpr int8u Super_Index_Type = 0;    // AVI_INDEX_OF_INDEXES
constexpr int8u Standard_Index_Type = 1; // AVI_INDEX_OF_CHUNKS
constexpr int8u Index_SubType_Max = 1;   // 1: AVI_INDEX_2FIELD
constexpr int64u Legacy_Index_Entry_Size = 16;
// "00" as the value 10 × '0' + '0'.
constexpr int64s Stream_Number_Zero = 528;

// Ids that do not start with two decimal digits give numbers far beyond any stream count.
int64s Stream_Number(int32u Name) {
    return 10 * static_cast<int64s>(Name >> 24) + static_cast<int64s>((Name >> 16) & 0xFF) -
           Stream_Number_Zero;
}

// True when nothing in Chunk or below it must be rewritten by a save.
bool Unmodified(const Riff_Base& Chunk) {
    if (Chunk.Chunk.Content_IsModified || Chunk.Chunk.Content_Size_IsModified)
        return false;
    for (const auto& Sub : Chunk.Subs)
        if (!Unmodified(*Sub))
            return false;
    return true;
}

// True when Content_Size holds a header and Count entries of Entry_Size bytes.
bool Index_Fits(int64u Content_Size, int64u Count, int64u Entry_Size) {
    return Content_Size >= Index_Header_Size &&
           Count <= (Content_Size - Index_Header_Size) / Entry_Size;
}
} // namespace

//---------------------------------------------------------------------------
void Riff_AVI__movi::Read_Internal() {
    if (!Chunk.IsList)
        return Riff_Base::Read_Internal();
    Global->Records.movi_Present = true;
    Global->Indexes.movi_List_Add(this, Chunk.File_In_Position + Chunk.Header_Size(), Chunk.End());
    // Data is never loaded, so a "movi" list stays where it is in the file.
    Chunk.Subs_Continue = false;
    Chunk.CanMove = false;
    Seek_Internal();
}

void Riff_AVI__movi::Seek_Internal() {
    if (Global->Options.MD5_Generate && !Subs.empty())
        Fold_Digested(Subs.back());
    if (Global->Records.FirstFrame_Size == Riff_Unknown || Global->Options.MD5_Generate) {
        Chunk.Subs_Continue = true;
        return;
    }
    Chunk.Subs_Continue = false;

    std::vector<int64u>& Positions = Global->Indexes.Standard_Positions;
    if (Global->Indexes.Standard_Positions_Sorted != Positions.size()) {
        std::sort(Positions.begin(), Positions.end());
        Global->Indexes.Standard_Positions_Sorted = Positions.size();
    }

    const int64u Current = Global->File.In.Position_Get();
    const int64u End = Chunk.End();
    const auto Next = std::lower_bound(Positions.begin(), Positions.end(), Current);
    if (Next != Positions.end() && *Next < End) {
        if (*Next != Current) {
            InsertVirtual(Subs.size(), *Next - Current);
            In_GoTo(*Next);
        }
        Chunk.Subs_Continue = true;
        return;
    }

    // A list without any sub-chunk stays one opaque block.
    if (!Subs.empty() && Current < End) {
        InsertVirtual(Subs.size(), End - Current);
        In_GoTo(End);
    }
}

void Riff_AVI__movi::Fold_Digested(std::unique_ptr<Riff_Base>& Last) {
    // The first frame stays, as it does when the data is skipped, so that both readings keep the
    // same objects up to it. A chunk marked by the padding correction stays too: a save must add
    // the padding byte that a placeholder, which copies bytes as they are, would not.
    const chunk& Data = Last->Chunk;
    // A "rec " list after the first frame is frame data too, unless something in it must be
    // rewritten; those up to the first frame stay, as the data chunks do.
    const bool IsData =
        dynamic_cast<Riff_AVI__movi_xxxx*>(Last.get()) != nullptr ||
        (dynamic_cast<Riff_AVI__movi_rec_*>(Last.get()) != nullptr && Data.IsList &&
         Global->Records.FirstFrame_Size != Riff_Unknown &&
         Data.File_In_Position > Global->Records.FirstFrame_Position && Unmodified(*Last));
    // A filler between frames carries nothing either: files that pad every frame with one must
    // not cost an object per frame. Fillers before the first frame stay, as without the digest.
    const bool IsFillerBetweenFrames = !Data.IsList && !Data.IsVirtual && Data.IsFiller() &&
                                       Global->Records.FirstFrame_Size != Riff_Unknown;
    if (!(IsData || IsFillerBetweenFrames) ||
        Data.File_In_Position == Global->Records.FirstFrame_Position || Data.Content_IsModified ||
        Data.Content_Size_IsModified)
        return;

    // Header, content and padding byte: the bytes the chunk object stood for.
    const int64u Position = Data.File_In_Position;
    const int64u Size = Data.Header_Size() + Data.Content_Size + Data.Content_Size % 2;
    // Placeholders made here always have an even size, so End() is where their bytes end.
    Riff_Base* Previous = Subs.size() >= 2 ? Subs[Subs.size() - 2].get() : nullptr;
    if (Previous && Previous->Chunk.IsVirtual && !Previous->Chunk.Name &&
        !Previous->Chunk.Content_Buffer && Previous->Chunk.End() == Position) {
        Previous->Chunk.Content_Size += Size;
        Subs.pop_back();
        Global->Chunks_Count--;
    } else {
        Last = Virtual_New(Position, Size);
    }
}

void Riff_AVI__movi::Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) {
    Subs_Pos = Riff_Subs_Pos_End;
    if (Name == CC4("rec "))
        NewChunk = new Riff_AVI__movi_rec_(this);
    else if (Riff_IsStandardIndex(Name))
        NewChunk = new Riff_AVI__movi___ix(this);
    else if (Riff_IsDataChunk(Name))
        NewChunk = new Riff_AVI__movi_xxxx(this);
    else
        NewChunk = nullptr;
}

//---------------------------------------------------------------------------
void Riff_AVI__movi_rec_::Read_Internal() {
    if (!Chunk.IsList)
        return Riff_Base::Read_Internal();
    if (Global->Records.FirstRecord_Position == Riff_Unknown) {
        Global->Records.FirstRecord_Position = Chunk.File_In_Position;
        Global->Records.FirstRecord_Size = Chunk.Content_Size;
    }
}

void Riff_AVI__movi_rec_::Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) {
    Subs_Pos = Riff_Subs_Pos_End;
    NewChunk = Riff_IsDataChunk(Name) ? new Riff_AVI__movi_xxxx(this) : nullptr;
}

//---------------------------------------------------------------------------
void Riff_AVI__movi_xxxx::Read_Internal() {
    if (Global->Records.FirstFrame_Size == Riff_Unknown) {
        // Offsets count from the "movi" list, also for a frame inside a "rec " list.
        const Riff_Base* movi = Parent->Chunk.Name == CC4("movi") ? Parent : Parent->Parent;
        Global->Records.FirstFrame_Offset =
            Chunk.File_In_Position - (movi->Chunk.File_In_Position + 12);
        Global->Records.FirstFrame_Position = Chunk.File_In_Position;
        Global->Records.FirstFrame_Size = Chunk.Content_Size;
    }

    const int64s Stream = Stream_Number(Chunk.Name);
    if (Stream < 0 || static_cast<int64u>(Stream) >= Global->Records.Stream_Formats.size())
        throw Riff_Error::Invalid("incohernecy between header and content ChunkId");

    if (!Global->Options.MD5_Generate)
        return;

    Riff_MD5_Feed(*this, static_cast<size_t>(Stream));
}

namespace {
// The header both kinds of OpenDML index start with.
struct index_header {
    int16u LongsPerEntry = 0;
    int8u SubType = 0;
    int8u Type = 0;
    int32u EntriesInUse = 0;
    int32u ChunkId = 0;
};

index_header Index_Header_Get(Riff_Base& Index) {
    index_header Header;
    Header.LongsPerEntry = Index.Get_L2();
    Header.SubType = Index.Get_L1();
    Header.Type = Index.Get_L1();
    Header.EntriesInUse = Index.Get_L4();
    Header.ChunkId = Index.Get_C4();
    return Header;
}
} // namespace

//---------------------------------------------------------------------------
void Riff_AVI__hdrl_strl_indx::Read_Internal() {
    Global->Indexes.Super.insert(this);
    Read_Internal_ReadAllInBuffer();
    const index_header Header = Index_Header_Get(*this);
    if (Header.LongsPerEntry != Super_Index_LongsPerEntry || Header.SubType > Index_SubType_Max ||
        Header.Type != Super_Index_Type ||
        !Index_Fits(Chunk.Content_Size, Header.EntriesInUse, Super_Index_Entry_Size))
        throw Riff_Error::Invalid("hdrl_strl_indx form is not supported");

    Skip_XX(12); // dwReserved[3]
    // The count was checked against the loaded content, so it bounds this allocation.
    Global->Indexes.Standard_Positions.reserve(Global->Indexes.Standard_Positions.size() +
                                               Header.EntriesInUse);
    std::vector<int64u>& Entries = Global->Indexes.Super_Entries[this];
    Entries.reserve(Header.EntriesInUse);
    for (int32u Entry = 0; Entry < Header.EntriesInUse; Entry++) {
        Entries.push_back(Get_L8()); // qwOffset
        Global->Indexes.Standard_Positions.push_back(Entries.back());
        Skip_XX(8); // dwSize, dwDuration
        Global->Indexes.IsField[Header.ChunkId] = Header.SubType & 1;
    }
}

//---------------------------------------------------------------------------
void Riff_AVI__movi___ix::Read_Internal() {
    Global->Indexes.Standard.insert(this);
    Read_Internal_ReadAllInBuffer();
    const index_header Header = Index_Header_Get(*this);
    const auto Field = Global->Indexes.IsField.find(Header.ChunkId);
    const bool IsField = Field != Global->Indexes.IsField.end() && Field->second;
    // A field index has dwOffsetField2 after dwOffset and dwSize.
    const int16u Expected_LongsPerEntry = IsField ? 3 : 2;
    if (Header.LongsPerEntry != Expected_LongsPerEntry || Header.SubType > Index_SubType_Max ||
        Header.Type != Standard_Index_Type ||
        !Index_Fits(Chunk.Content_Size, Header.EntriesInUse, 4 * int64u(Expected_LongsPerEntry)))
        throw Riff_Error::Invalid("movi___ix form is not supported");
    Get_L8();   // qwBaseOffset, rewritten only when a save moves the data
    Skip_XX(4); // dwReserved
}

//---------------------------------------------------------------------------
void Riff_AVI__idx1::Read_Internal() {
    if (Global->Indexes.idx1)
        throw Riff_Error::Unsupported("2 idx1 chunks, not supported");
    Global->Indexes.idx1 = this;
    Read_Internal_ReadAllInBuffer();
    if (Chunk.Content_Size < Legacy_Index_Entry_Size)
        return;
    if (Global->Records.FirstFrame_Size == Riff_Unknown)
        throw Riff_Error::Unsupported(
            "idx1 is before movi chunk, or movi chunk has no frame, not supported");
    // Only whole entries are read; the rest is kept as it is.
    if (Chunk.Content_Size % Legacy_Index_Entry_Size)
        Global->Indexes.Damage |= Riff_Index_Damage_idx1_Partial;

    // The first frame entry tells which offset form the index uses; every entry should then lie
    // in the "movi" list (where a chunk starts and what it holds are not read: that would cost a
    // read per frame). Entries of files grouping frames in "rec " lists point at the lists or at
    // the chunks inside them.
    const int64u movi_Position =
        Global->Records.FirstFrame_Position - Global->Records.FirstFrame_Offset - 12;
    const int64u movi_End = Global->Indexes.movi_Lists.front()->Chunk.End();
    bool Form_Known = false;
    bool Outside = false;
    for (int64u Entry = 0; Entry < Chunk.Content_Size / Legacy_Index_Entry_Size && !Outside;
         Entry++) {
        Chunk.Content_Buffer_Offset = Entry * Legacy_Index_Entry_Size;
        const int32u ChunkId = Get_C4();
        Skip_XX(4); // dwFlags
        const int64u Offset = Get_L4();
        const int64u Length = Get_L4();
        const bool IsRecord =
            ChunkId == CC4("rec ") && Global->Records.FirstRecord_Position != Riff_Unknown;
        if (!Riff_IsDataChunk(ChunkId) && !IsRecord)
            continue;
        if (!Form_Known) {
            // A list's length is its size field: its type and content.
            const int64u Expected_Size =
                IsRecord ? Global->Records.FirstRecord_Size + 4 : Global->Records.FirstFrame_Size;
            const int64u Expected_Position = IsRecord ? Global->Records.FirstRecord_Position
                                                      : Global->Records.FirstFrame_Position;
            if (Length != Expected_Size)
                throw Riff_Error::Unsupported("index data (size) not coherent");
            // Relative offsets count from the "movi" list type, 4 bytes before the list content.
            if (Offset == Expected_Position - movi_Position - 8)
                Global->Indexes.idx1_IsAbsolute = false;
            else if (Offset == Expected_Position)
                Global->Indexes.idx1_IsAbsolute = true;
            else
                throw Riff_Error::Unsupported("index data (position) is not coherent");
            Form_Known = true;
        }
        const int64u Position =
            Global->Indexes.idx1_IsAbsolute ? Offset : movi_Position + 8 + Offset;
        Outside = Position < movi_Position + 12 || Position > movi_End || movi_End - Position < 8 ||
                  Length > movi_End - Position - 8;
    }
    Chunk.Content_Buffer_Offset = 0;
    if (!Form_Known)
        throw Riff_Error::Unsupported("index data has no frame reference?");
    if (Outside)
        Global->Indexes.Damage |= Riff_Index_Damage_idx1_Outside;
}

//---------------------------------------------------------------------------
void Riff_Indexes_Check(Riff_Index_Registry& Indexes, int64u File_Size) {
    std::map<int64u, const Riff_Base*> Standard;
    for (const Riff_Base* Index : Indexes.Standard)
        Standard.emplace(Index->Chunk.File_In_Position, Index);
    // A super index entry lies in the file, and one that leads to a standard index leads to one
    // of its stream. Others are kept as they are: a save refuses to move what they point at.
    // Damage is recorded, not thrown: players read such files, and so must this tool.
    for (const auto& [Super, Entries] : Indexes.Super_Entries) {
        Super->Chunk.Content_Buffer_Offset = 8;
        const int32u ChunkId = Super->Get_C4();
        Super->Chunk.Content_Buffer_Offset = 0;
        for (const int64u Offset : Entries) {
            if (Offset >= File_Size) {
                Indexes.Damage |= Riff_Index_Damage_indx_Past_End;
                Indexes.Damage_Past_End = std::min(Indexes.Damage_Past_End, Offset);
                continue;
            }
            const auto Found = Standard.find(Offset);
            if (Found == Standard.end())
                continue;
            Riff_Base& Index = const_cast<Riff_Base&>(*Found->second);
            Index.Chunk.Content_Buffer_Offset = 8;
            const int32u Index_ChunkId = Index.Get_C4();
            Index.Chunk.Content_Buffer_Offset = 0;
            if (Index_ChunkId != ChunkId)
                Indexes.Damage |= Riff_Index_Damage_indx_Other_Stream;
        }
    }

    // Each standard index entry: the data and the header before it inside one "movi" list.
    for (const auto& [Position, Const_Index] : Standard) {
        Riff_Base& Index = const_cast<Riff_Base&>(*Const_Index);
        Index.Chunk.Content_Buffer_Offset = 0;
        const index_header Header = Index_Header_Get(Index);
        const int64u Base = Index.Get_L8();
        const int64u Entry_Size = 4 * int64u(Header.LongsPerEntry);
        bool Outside = false;
        for (int64u Entry = 0; Entry < Header.EntriesInUse && !Outside; Entry++) {
            Index.Chunk.Content_Buffer_Offset = Index_Header_Size + Entry * Entry_Size;
            const int64u Data = Base + Index.Get_L4();
            // The top bit of the size marks a frame that is not a key frame.
            const int64u Size = Index.Get_L4() & 0x7FFFFFFF;
            const Riff_movi_Span Holder =
                Data < 8 ? Riff_movi_Span() : Indexes.movi_Span_Get(Data - 8);
            Outside = Data < 8 || Data < Base || !Holder.List || Holder.End < Data ||
                      Size > Holder.End - Data;
        }
        Index.Chunk.Content_Buffer_Offset = 0;
        if (Outside)
            Indexes.Damage |= Riff_Index_Damage_ix_Outside;
    }
}

namespace {
// The information line of each kind of damage among Kinds, in a fixed order.
std::vector<Text> Index_Damage_Texts(int32u Kinds) {
    static const std::pair<int32u, const char*> Texts[] = {
        {Riff_Index_Damage_idx1_Outside, "idx1, entries outside the movi chunk"},
        {Riff_Index_Damage_idx1_Partial, "idx1, part of an entry at the end"},
        {Riff_Index_Damage_ix_Outside, "ix, entries outside the movi chunks"},
        {Riff_Index_Damage_indx_Past_End, "indx, entries past the end of the file"},
        {Riff_Index_Damage_indx_Other_Stream, "indx, entries at the index of another stream"},
    };
    std::vector<Text> Result;
    for (const auto& [Kind, Line] : Texts)
        if (Kinds & Kind)
            Result.emplace_back(Line);
    return Result;
}
} // namespace

std::vector<Text> Riff_Index_Damage_Texts(const Riff_Index_Registry& Indexes) {
    return Index_Damage_Texts(Indexes.Damage);
}

void Riff_Index_Damage_Refuse(const Riff_Index_Registry& Indexes, const Riff_Position_Map& Map,
                              int64u New_Size) {
    // The bytes after the last whole "idx1" entry are no entry: they point at nothing.
    const int32u Damage = Indexes.Damage & ~Riff_Index_Damage_idx1_Partial;
    if (!Damage)
        return;
    Text Kinds;
    for (const Text& Line : Index_Damage_Texts(Damage))
        Kinds += (Kinds.empty() ? "" : "; ") + Line;
    for (const Riff_Base* List : Indexes.movi_Lists)
        if (Map.New_Get(List->Chunk.File_In_Position) != List->Chunk.File_In_Position)
            throw Riff_Error::Refused("Damaged index (" + Kinds +
                                          "), a save that moves the frame data is not supported",
                                      Result::Then_Kept);
    // Past its old end, a grown file would give such an entry something to point at.
    if (Indexes.Damage_Past_End != Riff_Unknown && New_Size > Indexes.Damage_Past_End)
        throw Riff_Error::Refused("Damaged index (indx, entries past the end of the file), a "
                                  "save that grows the file over them is not supported",
                                  Result::Then_Kept);
}

//---------------------------------------------------------------------------
// Index patches of a save, from the position map of its plan. Every entry follows the chunk it
// points at, so that an index whose entries point into several moved regions (an "ix00" of the
// first "movi" whose last entries lie in the "movi" of an "AVIX" list) gives each entry the shift
// of its own region, also within a "movi" list whose content the plan changes (a padding byte
// added to a frame shifts the frames after it). Patched, when given, receives a copy of the
// content with the new entries, made at the first entry that changes (left empty when none
// does); without it a patch only tells whether the content changes. The tree keeps the entries
// as read.

namespace {
// The copy of the content of C that receives the new entries, made once.
char* Patched_Get(const Riff_Base::chunk& C, std::vector<int8u>& Patched) {
    if (Patched.empty())
        Patched.assign(C.Content_Buffer.get(), C.Content_Buffer.get() + C.Content_Size);
    return reinterpret_cast<char*>(Patched.data());
}
} // namespace

bool Riff_AVI__hdrl_strl_indx::Patch(const Riff_Save_Plan& Plan,
                                     std::vector<int8u>* Patched) const {
    const Riff_Position_Map& Map = Plan.Map;
    if (!Chunk.Content_Buffer || Chunk.Content_Size < Index_Header_Size)
        return false;
    std::set<int64u> Standard;
    for (const Riff_Base* Index : Global->Indexes.Standard)
        Standard.insert(Index->Chunk.File_In_Position);
    const char* Bytes = reinterpret_cast<const char*>(Chunk.Content_Buffer.get());
    const int64u Count =
        std::min<int64u>(LittleEndian2int32u(Bytes + 4),
                         (Chunk.Content_Size - Index_Header_Size) / Super_Index_Entry_Size);
    bool Changed = false;
    for (int64u Entry = 0; Entry < Count; Entry++) {
        const int64u At = Index_Header_Size + Super_Index_Entry_Size * Entry;
        const int64u Old = LittleEndian2int64u(Bytes + At);
        const int64u New = Map.New_Get(Old);
        if (New == Riff_Unknown || New == Old)
            continue;
        // Not an index we read: its offset can stay only if what it points at stays.
        if (!Standard.count(Old))
            throw Riff_Error::Refused("indx: an entry points at a moved chunk that is not a "
                                      "standard index, not supported");
        Changed = true;
        if (Patched)
            int64u2LittleEndian(Patched_Get(Chunk, *Patched) + At, New);
    }
    return Changed;
}

bool Riff_AVI__movi___ix::Patch(const Riff_Save_Plan& Plan, std::vector<int8u>* Patched) const {
    const Riff_Position_Map& Map = Plan.Map;
    if (!Chunk.Content_Buffer || Chunk.Content_Size < Index_Header_Size)
        return false;
    const char* Bytes = reinterpret_cast<const char*>(Chunk.Content_Buffer.get());
    const int64u Count_Declared = LittleEndian2int32u(Bytes + 4);
    const int64u Entry_Size = 4 * int64u(LittleEndian2int16u(Bytes));
    const int64u Base = LittleEndian2int64u(Bytes + 12);
    // Without an entry, the base offset points at nothing.
    if (!Count_Declared || Entry_Size < 8)
        return false;
    const int64u Count =
        std::min(Count_Declared, (Chunk.Content_Size - Index_Header_Size) / Entry_Size);
    // The base moves with the "movi" list holding the first data of the index, so that the
    // entries keep their offsets wherever the data moves as one block.
    int64u Smallest = Count < Count_Declared ? 0 : 0xFFFFFFFF;
    for (int64u Entry = 0; Entry < Count; Entry++)
        Smallest = std::min<int64u>(
            Smallest, LittleEndian2int32u(Bytes + Index_Header_Size + Entry * Entry_Size));
    const int64u Data = Base + Smallest;
    const Riff_Base* Holder = Global->Indexes.movi_Span_Get(Data).List;
    if (!Holder)
        throw Riff_Error::Refused("Coherency problem during AVI__movi_ix parsing");
    const int64u New_Base =
        Base + Map.New_Get(Holder->Chunk.File_In_Position) - Holder->Chunk.File_In_Position;

    bool Changed = New_Base != Base;
    if (Changed && Patched)
        int64u2LittleEndian(Patched_Get(Chunk, *Patched) + 12, New_Base);
    for (int64u Entry = 0; Entry < Count; Entry++) {
        const int64u At = Index_Header_Size + Entry * Entry_Size;
        const int64u Old = LittleEndian2int32u(Bytes + At);
        // The header of the chunk is looked up: the data of an empty chunk ends where the next
        // chunk starts.
        const int64u Header = Base + Old - 8;
        const int64u New = Base + Old < 8 ? Riff_Unknown : Map.New_Get(Header);
        if (New == Riff_Unknown) {
            // An entry found outside every "movi" list when the file was read stays as it was:
            // a save that moves the frame data is refused for it once the patches are done.
            if (Global->Indexes.Damage & Riff_Index_Damage_ix_Outside)
                continue;
            throw Riff_Error::Refused("Coherency problem during AVI__movi_ix parsing");
        }
        // Positions keep their order, so no entry comes before the one the base follows.
        if (New + 8 < New_Base || New + 8 - New_Base > 0xFFFFFFFF)
            throw Riff_Error::Refused("ix: an entry would be too far from its base offset, not "
                                      "supported");
        const int64u New_Offset = New + 8 - New_Base;
        if (New_Offset == Old)
            continue;
        Changed = true;
        if (Patched)
            int32u2LittleEndian(Patched_Get(Chunk, *Patched) + At, static_cast<int32u>(New_Offset));
    }
    return Changed;
}

bool Riff_AVI__idx1::Patch(const Riff_Save_Plan& Plan, std::vector<int8u>* Patched) const {
    const Riff_Position_Map& Map = Plan.Map;
    if (Global->Indexes.movi_Lists.empty())
        throw Riff_Error::Invalid("indx: movi chunk is not found");
    const Riff_Base& List = *Global->Indexes.movi_Lists.front();
    // Relative offsets count from the "movi" list type: they change only when the content of the
    // list does (a padding byte added to a frame).
    const bool movi_Changed = Plan.movi_Changed.count(&List) != 0;
    if ((!Global->Indexes.idx1_IsAbsolute && !movi_Changed) || !Chunk.Content_Buffer)
        return false;
    const int64u List_Old = List.Chunk.File_In_Position;
    const int64u List_New = Map.New_Get(List_Old);
    const int64u Base_Old = Global->Indexes.idx1_IsAbsolute ? 0 : List_Old + 8;
    const int64u Base_New = Global->Indexes.idx1_IsAbsolute ? 0 : List_New + 8;
    // An entry that leads to no chunk of the file moves with the "movi" list.
    const int64u Shift = Global->Indexes.idx1_IsAbsolute ? List_New - List_Old : 0;
    const char* Bytes = reinterpret_cast<const char*>(Chunk.Content_Buffer.get());
    bool Changed = false;
    for (int64u Entry = 0; Entry < Chunk.Content_Size / Legacy_Index_Entry_Size; Entry++) {
        const int64u At = Entry * Legacy_Index_Entry_Size + 8;
        const int32u Old = LittleEndian2int32u(Bytes + At);
        int64u New = Map.New_Get(Base_Old + Old);
        if (New == Riff_Unknown)
            New = static_cast<int32u>(Old + Shift);
        else if (New < Base_New)
            throw Riff_Error::Refused("Coherency problem during AVI__idx1 parsing");
        else if (New - Base_New > 0xFFFFFFFF)
            throw Riff_Error::Refused("idx1: an entry would lie beyond 4 GiB, not supported");
        else
            New -= Base_New;
        if (New == Old)
            continue;
        Changed = true;
        if (Patched)
            int32u2LittleEndian(Patched_Get(Chunk, *Patched) + At, static_cast<int32u>(New));
    }
    return Changed;
}
