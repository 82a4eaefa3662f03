/*
 * Reads a RIFF file into a tree of chunks and gives typed access to the chunk contents held in
 * memory. Read_File starts with a root list spanning the file. Read then recurses: the parent
 * parses a sub-chunk's header with Read_Header, picks the node with Insert_Internal, and the node
 * reads itself. The nodes share one Global record with the file, options, totals and progress, and
 * problems leave as Riff_Error exceptions. Once a chunk's bytes are loaded, the Get_, Put_ and
 * Skip_XX methods move one cursor, Content_Buffer_Offset, which must stay within Content_Size.
 */
#include "riff/Riff_Base.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "foundation/ByteOrder.h"
#include "foundation/Interrupt.h"
#include "riff/Riff_AVI.h"
#include "riff/Riff_Id.h"
#include "riff/Riff_MD5.h"
#include "riff/Riff_MD5_Reader.h"

namespace {
// Sizes of the parts of a chunk header.
constexpr int64u Header_Id_Size = 4;
constexpr int64u Header_Size_Field = 4;
constexpr int64u Header_Plain_Size = Header_Id_Size + Header_Size_Field;
constexpr int64u List_Type_Size = 4;
// Width of one depth level of the trace, and the depth down to which names are padded.
constexpr size_t Trace_Indent = 5;
constexpr size_t Trace_Name_Depth = 4;
} // namespace

//---------------------------------------------------------------------------
// Chunk record

bool Riff_Base::chunk::IsFiller() const {
    // The match is on the exact id, so "JUNK" and "junk" count but "Junk" does not. Read_Internal
    // relies on it to keep filler out of the unprocessed chunks.
    switch (Name) {
    case CC4("JUNK"):
    case CC4("JUNQ"):
    case CC4("PAD "):
    case CC4("FILR"):
    case CC4("FLLR"):
    case CC4("junk"):
    case CC4("junq"):
    case CC4("pad "):
    case CC4("filr"):
    case CC4("fllr"):
        return true;
    default:
        return false;
    }
}

// Content_Buffer is left out: loaded bytes stay with the chunk that owns them, and the receiver
// has to load its own.
void Riff_Base::chunk::Copy_Header(const chunk& From) {
    Name = From.Name;
    IsList = From.IsList;
    IsRiff = From.IsRiff;
    IsVirtual = From.IsVirtual;
    Content_Buffer_Offset = From.Content_Buffer_Offset;
    Content_Size = From.Content_Size;
    Content_IsModified = From.Content_IsModified;
    Content_IsRemovable = From.Content_IsRemovable;
    Content_Size_IsModified = From.Content_Size_IsModified;
    File_In_Position = From.File_In_Position;
    Subs_Continue = From.Subs_Continue;
    CanMove = From.CanMove;
}

//---------------------------------------------------------------------------
// Per-file record

Riff_Records::stream_format::stream_format() = default;
Riff_Records::stream_format::~stream_format() = default;
Riff_Records::stream_format::stream_format(stream_format&&) noexcept = default;
Riff_Records::stream_format&
Riff_Records::stream_format::operator=(stream_format&&) noexcept = default;

//---------------------------------------------------------------------------
// Construction

Riff_Base::Riff_Base(Riff_Base* Parent_)
    : Parent(Parent_), Global(Parent_ ? Parent_->Global : nullptr) {}

// Sub-chunks go first (Subs is declared after Chunk), then the content buffer.
Riff_Base::~Riff_Base() = default;

// The base constructor finds no parent here and leaves Global null. It has to be set before a
// sub-chunk is created, because each node copies the pointer from its parent once, at
// construction.
Riff::Riff() : Riff_Base(nullptr) {
    Global = new global;
}

Riff::~Riff() {
    // The base destructor runs after this body, so without this the sub-chunks would be destroyed
    // when their Global pointer already refers to freed memory.
    Subs.clear();
    delete Global;
    Global = nullptr;
}

void Riff::Read_File() {
    // The reader of the digest and its thread end with the reading, however it ends.
    struct reader_end {
        global& G;
        ~reader_end() { G.MD5_Reader.reset(); }
    } Reader_End{*Global};
    // The whole file is treated as the content of one list, so top-level chunks go through the
    // same loop and bounds checks as nested ones.
    chunk Root;
    Root.IsList = true;
    Root.Content_Size = Global->File.Size;
    Root.File_In_Position = 0;
    In_GoTo(0);
    Read(Root);
    // Reached only if the whole tree was read without an exception.
    Riff_Indexes_Check(Global->Indexes, Global->File.Size);
}

//---------------------------------------------------------------------------
// Reading

void Riff_Base::Read(const chunk& NewChunk) {
    Chunk.Copy_Header(NewChunk);

    // Frames are far too many to be listed, and so are the "rec " lists grouping them: only those
    // before the first frame have a line.
    const bool In_movi = Parent && Parent->Chunk.Name == CC4("movi");
    // Frames may sit directly in "movi" or one level deeper, in a "rec " list inside it, hence the
    // look at the grandparent.
    const bool In_Record = Parent && Parent->Chunk.Name == CC4("rec ") && Parent->Parent &&
                           Parent->Parent->Chunk.Name == CC4("movi");
    const bool IsFrame = (In_movi || In_Record) && Riff_IsDataChunk(Chunk.Name);
    const bool IsLaterRecord = In_movi && Chunk.IsList && Chunk.Name == CC4("rec ") &&
                               Global->Records.FirstFrame_Size != Riff_Unknown;
    // The root has no line of its own. Trace_Line also depends on this, as it computes Depth - 1,
    // which would wrap for a node without a parent.
    if (Parent && !IsFrame && !IsLaterRecord)
        Trace_Line();

    // Runs before the sub-chunks are looked at. The base version loads the whole content, which
    // leaves the file at the end of the chunk, so a list handled by it is kept as raw bytes and
    // the loop below finds nothing to do.
    Read_Internal();

    if (Chunk.IsList) {
        // If Subs_Continue is false, the rest of the list is not parsed and In_GoTo further down
        // jumps over it.
        while (Global->File.In.Position_Get() < Chunk.End() && Chunk.Subs_Continue) {
            chunk Sub;
            Read_Header(Sub);
            Riff_Base* NewSub = nullptr;
            size_t Subs_Pos = Riff_Subs_Pos_End;
            Insert_Internal(Sub.Name, NewSub, Subs_Pos);
            if (!NewSub)
                NewSub = new Riff_Base(this);
            // Owned by the tree before it is read, so that a failure leaves nothing dangling.
            Subs.emplace_back(NewSub);
            // Counted before the recursion, so the limit stops a file with endless small or nested
            // chunks while it is being read.
            Chunks_Count_Add();
            NewSub->Read(Sub);
            if (Chunk.Content_Size >= Riff_List_Unmovable_Size)
                Chunk.CanMove = false;
            Seek_Internal();
        }
    }

    bool Padding_Present = false;
    // Chunks are aligned to two bytes: content of odd size is followed by one byte that its size
    // does not count.
    if (Chunk.Content_Size % 2) {
        In_GoTo(Chunk.End());
        int8u Padding = 0;
        // Stays true when the chunk ends at the end of the file, where there is no byte left to
        // examine.
        bool Missing = true;
        if (Chunk.End() < Global->File.Size) {
            if (Global->File.In.Read(&Padding, 1) != 1)
                throw Riff_Error(Result(Result::Read_Failed));
            Progress_Update();
            // A byte that may start the next chunk id is not a padding byte but the next chunk:
            // ids of frames start with their stream number ("00dc", "01wb").
            Missing = Padding == ' ' || (Padding >= '0' && Padding <= '9') ||
                      (Padding >= 'A' && Padding <= 'z');
        }
        if (Missing) {
            // Without the option the whole reading fails here. With it, the correction is recorded
            // for the file and the chunk is marked as modified, although its content bytes are the
            // same.
            if (!Global->Options.NoPadding_Accept)
                throw Riff_Error::Invalid("padding");
            Global->Records.NoPadding_IsCorrected = true;
            Chunk.Content_IsModified = true;
            Chunk.Content_Size_IsModified = true;
        } else {
            Padding_Present = true;
        }
    }
    // This also steps back over a byte that was read as padding but belongs to the next chunk.
    // With an End() of 105, the next chunk starts at 106 after a padding byte and at 105 without
    // one.
    In_GoTo(Chunk.End() + (Padding_Present ? 1 : 0));

    // Each chunk makes this check, so the innermost one reaching the end of the file throws first.
    // An empty file fails here too, through the root.
    if (Global->File.In.Position_Get() >= Global->File.Size && !Global->Records.AVI__Present)
        throw Riff_Error::Invalid("no AVI header");
}

// Called on the list, not on the new chunk: this Chunk supplies the limit that the sub-chunk must
// fit in. On return the file stands at the first content byte.
bool Riff_Base::Read_Header(chunk& NewChunk) {
    File& In = Global->File.In;
    const int64u List_End = Chunk.End();
    NewChunk.File_In_Position = In.Position_Get();
    int64u Position = NewChunk.File_In_Position;
    // Position is compared first so that the subtraction cannot wrap. With a list ending at 100
    // and a position of 95, the 5 bytes left cannot hold the 8-byte header.
    if (Position > List_End || Header_Plain_Size > List_End - Position)
        throw Riff_Error::Invalid("small");

    char Bytes[Header_Id_Size];
    if (In.Read(Bytes, Header_Id_Size) != Header_Id_Size)
        throw Riff_Error(Result(Result::Read_Failed));
    // Ids are read big-endian to compare directly with CC4 values, while sizes are little-endian:
    // the bytes 10 00 00 00 mean 16.
    NewChunk.Name = BigEndian2int32u(Bytes);
    Position += Header_Id_Size;
    if (Header_Size_Field > List_End - Position)
        throw Riff_Error::Invalid("small");
    if (In.Read(Bytes, Header_Size_Field) != Header_Size_Field)
        throw Riff_Error(Result(Result::Read_Failed));
    NewChunk.Content_Size = LittleEndian2int32u(Bytes);
    Position += Header_Size_Field;
    // With a list ending at 1000 and content starting at 108, a size of 892 is accepted and 893 is
    // not.
    if (NewChunk.Content_Size > List_End - Position)
        throw Riff_Error::Invalid("truncated");

    if (NewChunk.Name == CC4("RIFF") || NewChunk.Name == CC4("LIST")) {
        // A list too short for its own type cannot hold anything (the size would wrap).
        if (List_Type_Size > List_End - Position || NewChunk.Content_Size < List_Type_Size)
            throw Riff_Error::Invalid("small");
        if (In.Read(Bytes, List_Type_Size) != List_Type_Size)
            throw Riff_Error(Result(Result::Read_Failed));
        NewChunk.IsList = true;
        // Must come before the next line, which replaces "RIFF" or "LIST" with the list type. From
        // then on a "LIST" of type "movi" is known as "movi", the name Read looks for in a parent.
        NewChunk.IsRiff = NewChunk.Name == CC4("RIFF");
        NewChunk.Name = BigEndian2int32u(Bytes);
        // The size field counts the type, so a list with a size of 4 is empty. Taking off 4 keeps
        // the size odd or even, as the padding check in Read needs.
        NewChunk.Content_Size -= List_Type_Size;
    }

    if (!NewChunk.Name) {
        // A zero id: the rest of the list, its padding byte included, becomes one header-less
        // chunk.
        const int64u Rest_End = List_End + (Chunk.Content_Size % 2);
        // The header bytes already read count as content, which is why the file goes back to them
        // below. In a list of even size ending at 1000, a zero id at 900 gives a chunk of 100
        // bytes.
        NewChunk.Content_Size = Rest_End - NewChunk.File_In_Position;
        NewChunk.IsVirtual = true;
        // A list whose type is zero also gets here, and Read must not search it for sub-chunks.
        NewChunk.IsList = false;
        In_GoTo(NewChunk.File_In_Position);
    }
    return true;
}

void Riff_Base::Read_Internal() {
    // Filler is loaded like the rest; it is only not reported as unprocessed.
    if (!Chunk.IsFiller())
        Global->Records.Unprocessed_Chunks.insert(Chunk.Name);
    Read_Internal_ReadAllInBuffer();
}

// The null answer makes Read create a plain Riff_Base, which keeps the content as raw bytes.
void Riff_Base::Insert_Internal(int32u, Riff_Base*& NewChunk, size_t& Subs_Pos) {
    NewChunk = nullptr;
    Subs_Pos = Riff_Subs_Pos_End;
}

void Riff_Base::Read_Internal_ReadAllInBuffer() {
    const bool IsIndex = Riff_IsFrameIndex(Chunk.Name);
    // Frame indexes and other content have separate totals for the whole file, so one kind cannot
    // use up the allowance of the other.
    int64u& Loaded = IsIndex ? Global->Index_Loaded : Global->Content_Loaded;
    const int64u Loaded_Max = IsIndex ? Riff_Index_Loaded_Max : Riff_Content_Loaded_Max;
    // Loaded grows only after this check, so it stays within Loaded_Max and the subtraction cannot
    // wrap. If the limit were 100 with 70 loaded, 30 more bytes would pass and 31 would not.
    if (Chunk.Content_Size > Riff_Content_Size_Max || Chunk.Content_Size > Loaded_Max - Loaded)
        throw Riff_Error::Unsupported("non-video data exceeds available memory");
    Loaded += Chunk.Content_Size;
    const size_t Size = static_cast<size_t>(Chunk.Content_Size);
    // The nothrow form lets a failed allocation be reported as a Riff_Error. An empty chunk still
    // gets a non-null buffer, so it passes the test below.
    Chunk.Content_Buffer.reset(new (std::nothrow) int8u[Size]);
    if (!Chunk.Content_Buffer)
        throw Riff_Error::Unsupported("non-video data exceeds available memory");
    Chunk.Content_Buffer_Offset = 0;
    // The cursor serves as the count of bytes received, since one read may return fewer than
    // asked. It goes back to 0 at the end so that the typed readers start at the first byte.
    while (Chunk.Content_Buffer_Offset < Chunk.Content_Size) {
        const size_t Got =
            Global->File.In.Read(Chunk.Content_Buffer.get() + Chunk.Content_Buffer_Offset,
                                 Size - static_cast<size_t>(Chunk.Content_Buffer_Offset));
        if (!Got)
            break;
        Chunk.Content_Buffer_Offset += Got;
        Progress_Update();
    }
    if (Chunk.Content_Buffer_Offset < Chunk.Content_Size)
        throw Riff_Error(Result(Result::Read_Failed));
    Chunk.Content_Buffer_Offset = 0;
}

// Returns the first match, list or not; later chunks of the same name are not found.
size_t Riff_Base::Subs_Pos_Get(int32u Name) const {
    for (size_t Pos = 0; Pos < Subs.size(); Pos++)
        if (Subs[Pos]->Chunk.Name == Name)
            return Pos;
    return Riff_Subs_Pos_End;
}

// A list goes by its type, so a plain chunk can carry the same name. The IsList test keeps the two
// apart.
size_t Riff_Base::List_Pos_Get(int32u Name) const {
    for (size_t Pos = 0; Pos < Subs.size(); Pos++)
        if (Subs[Pos]->Chunk.IsList && Subs[Pos]->Chunk.Name == Name)
            return Pos;
    return Riff_Subs_Pos_End;
}

void Riff_Base::InsertVirtual(size_t Pos, int64u Size) {
    // A position past the end means append.
    if (Pos > Subs.size())
        Pos = Subs.size();
    Subs.insert(Subs.begin() + static_cast<std::ptrdiff_t>(Pos),
                Virtual_New(Global->File.In.Position_Get(), Size));
    Chunks_Count_Add();
}

void Riff_Base::Chunks_Count_Add() {
    // The total covers the whole tree, virtual chunks included. Exactly Riff_Chunks_Count_Max
    // chunks are accepted, and the next one throws.
    if (++Global->Chunks_Count > Riff_Chunks_Count_Max)
        throw Riff_Error::Invalid("too many chunks");
}

// The new node has this chunk as parent but is neither in Subs nor counted yet; InsertVirtual does
// both.
std::unique_ptr<Riff_Base> Riff_Base::Virtual_New(int64u Position, int64u Size) {
    auto NewChunk = std::make_unique<Riff_Base>(this);
    NewChunk->Chunk.IsVirtual = true;
    NewChunk->Chunk.Content_Size = Size;
    NewChunk->Chunk.CanMove = false;
    NewChunk->Chunk.File_In_Position = Position;
    return NewChunk;
}

// Called after reads, which makes it the point where a running read can be cancelled. The lock
// covers both the progress value and the cancel flag.
void Riff_Base::Progress_Update() {
    const int64u Position = Global->File.In.Position_Get();
    bool Canceled;
    {
        CriticalSectionLocker Locker(Global->Progress.CS);
        // Avoids a division by zero for an empty file. Position 250 of 1000 gives 0.25.
        if (Global->File.Size)
            Global->Progress.Value = static_cast<float32>(static_cast<float64>(Position) /
                                                          static_cast<float64>(Global->File.Size));
        Canceled = Global->Progress.Canceled || Interrupt_Requested();
    }
    if (Canceled)
        throw Riff_Error(Result(Result::Canceled));
}

// Takes an absolute position and does not seek if the file is already there. GoTo takes a signed
// offset, so a position above INT64_MAX is refused before the cast could make it negative.
void Riff_Base::In_GoTo(int64u Position) {
    if (Global->File.In.Position_Get() == Position)
        return;
    // Reading on from anywhere else would build a wrong tree without a word.
    if (Position > static_cast<int64u>(INT64_MAX) ||
        !Global->File.In.GoTo(static_cast<int64s>(Position), File::FromBeginning))
        throw Riff_Error::Invalid("truncated");
}

void Riff_Base::Trace_Line() {
    if (!Global->Options.Trace)
        return;
    const int64u P = Chunk.File_In_Position;
    size_t Depth = 0;
    for (const Riff_Base* Ancestor = Parent; Ancestor; Ancestor = Ancestor->Parent)
        Depth++;

    Text Line;
    // Adds one leading zero for each threshold the position does not exceed: 0x1234 is within four
    // of them and prints as 00001234.
    for (int64u Threshold :
         {0xFFFFFFFull, 0xFFFFFFull, 0xFFFFFull, 0xFFFFull, 0xFFFull, 0xFFull, 0xFull})
        if (P <= Threshold)
            Line += '0';
    Line += Text().From_Number(P, 16);
    Line += ' ';
    Line.append((Depth - 1) * Trace_Indent, ' ');
    Line += Riff_Id_Printable(Chunk.Name);
    // Makes up for the smaller indent so that the sizes line up. With a four-character name, depth
    // 1 gives 0 + 4 + 15 columns and depth 3 gives 10 + 4 + 5, both 19.
    if (Depth < Trace_Name_Depth)
        Line.append((Trace_Name_Depth - Depth) * Trace_Indent, ' ');
    Line += " (";
    Line += Text().From_Number(Chunk.Header_Size() + Chunk.Content_Size);
    Line += " bytes)\n";
    Global->Trace << Line;
}

//---------------------------------------------------------------------------
// Typed readers and writers

const int8u* Riff_Base::Content_Take(int64u Width) {
    // The offset is tested before the subtraction, which would otherwise wrap.
    if (!Chunk.Content_Buffer || Chunk.Content_Buffer_Offset > Chunk.Content_Size ||
        Width > Chunk.Content_Size - Chunk.Content_Buffer_Offset) {
        // A failed access uses up the rest of the content, so later reads fail too instead of
        // picking up misaligned bytes. With 10 bytes and the cursor at 8, Get_L4 returns 0 and
        // leaves the cursor at 10. Callers cannot tell that 0 from a stored one.
        Chunk.Content_Buffer_Offset = Chunk.Content_Size;
        return nullptr;
    }
    const int8u* Bytes = Chunk.Content_Buffer.get() + Chunk.Content_Buffer_Offset;
    Chunk.Content_Buffer_Offset += Width;
    return Bytes;
}

// Writers share the cursor and bounds of the readers: they overwrite loaded bytes in place and
// cannot enlarge the content. Without room, the Put_ methods write nothing.
int8u* Riff_Base::Content_Room(int64u Width) {
    return const_cast<int8u*>(Content_Take(Width));
}

namespace {
const char* AsChars(const int8u* Bytes) {
    return reinterpret_cast<const char*>(Bytes);
}
char* AsChars(int8u* Bytes) {
    return reinterpret_cast<char*>(Bytes);
}
} // namespace

int8u Riff_Base::Get_L1() {
    const int8u* Bytes = Content_Take(1);
    return Bytes ? Bytes[0] : 0;
}

int16u Riff_Base::Get_L2() {
    const int8u* Bytes = Content_Take(2);
    return Bytes ? LittleEndian2int16u(AsChars(Bytes)) : 0;
}

int32u Riff_Base::Get_L3() {
    const int8u* Bytes = Content_Take(3);
    return Bytes ? LittleEndian2int24u(AsChars(Bytes)) : 0;
}

int32u Riff_Base::Get_L4() {
    const int8u* Bytes = Content_Take(4);
    return Bytes ? LittleEndian2int32u(AsChars(Bytes)) : 0;
}

int64u Riff_Base::Get_L8() {
    const int8u* Bytes = Content_Take(8);
    return Bytes ? LittleEndian2int64u(AsChars(Bytes)) : 0;
}

int128u Riff_Base::Get_L16() {
    const int8u* Bytes = Content_Take(16);
    if (!Bytes)
        return int128u();
    return int128u(LittleEndian2int64u(AsChars(Bytes)), LittleEndian2int64u(AsChars(Bytes + 8)));
}

// Big-endian, like the ids in Read_Header, so the result can be compared with CC4 values.
int32u Riff_Base::Get_C4() {
    const int8u* Bytes = Content_Take(4);
    return Bytes ? BigEndian2int32u(AsChars(Bytes)) : 0;
}

int128u Riff_Base::Get_UUID() {
    const int8u* Bytes = Content_Take(16);
    return Bytes ? BigEndian2int128u(AsChars(Bytes)) : int128u();
}

// The cursor moves by the full Length even when the text ends earlier at a zero byte: a field of 8
// holding "abc" and five zeros gives "abc" and advances by 8.
void Riff_Base::Get_String(int64u Length, Text& Value) {
    const int8u* Bytes = Content_Take(Length);
    if (!Bytes) {
        Value.clear();
        return;
    }
    const size_t Size = static_cast<size_t>(Length);
    const void* Zero = std::memchr(Bytes, 0, Size);
    Value.assign(AsChars(Bytes),
                 Zero ? static_cast<size_t>(static_cast<const int8u*>(Zero) - Bytes) : Size);
}

void Riff_Base::Put_L1(int8u Value) {
    if (int8u* Bytes = Content_Room(1))
        int8u2LittleEndian(AsChars(Bytes), Value);
}

void Riff_Base::Put_L2(int16u Value) {
    if (int8u* Bytes = Content_Room(2))
        int16u2LittleEndian(AsChars(Bytes), Value);
}

void Riff_Base::Put_L3(int32u Value) {
    if (int8u* Bytes = Content_Room(3))
        int24u2LittleEndian(AsChars(Bytes), Value);
}

void Riff_Base::Put_L4(int32u Value) {
    if (int8u* Bytes = Content_Room(4))
        int32u2LittleEndian(AsChars(Bytes), Value);
}

void Riff_Base::Put_L8(int64u Value) {
    if (int8u* Bytes = Content_Room(8))
        int64u2LittleEndian(AsChars(Bytes), Value);
}

// The low half goes first and each half is little-endian, so the 16 bytes form one little-endian
// number. Put_UUID does the reverse in both respects.
void Riff_Base::Put_L16(int128u Value) {
    if (int8u* Bytes = Content_Room(16)) {
        int64u2LittleEndian(AsChars(Bytes), Value.lo);
        int64u2LittleEndian(AsChars(Bytes + 8), Value.hi);
    }
}

void Riff_Base::Put_UUID(int128u Value) {
    if (int8u* Bytes = Content_Room(16)) {
        int64u2BigEndian(AsChars(Bytes), Value.hi);
        int64u2BigEndian(AsChars(Bytes + 8), Value.lo);
    }
}

// Fills a field of fixed width. With a Length of 4, "ab" is followed by two zeros, while "abcdef"
// is cut to "abcd" with no closing zero, which Get_String accepts.
void Riff_Base::Put_String(int64u Length, Text Value) {
    int8u* Bytes = Content_Room(Length);
    if (!Bytes)
        return;
    const size_t Size = static_cast<size_t>(Length);
    std::memset(Bytes, 0, Size);
    std::memcpy(Bytes, Value.data(), Value.size() < Size ? Value.size() : Size);
}

// Skipping too far stops at the end of the content, so later reads return zero. Unlike
// Content_Take, it does not need a loaded buffer.
void Riff_Base::Skip_XX(int64u Count) {
    if (Chunk.Content_Buffer_Offset > Chunk.Content_Size ||
        Count > Chunk.Content_Size - Chunk.Content_Buffer_Offset)
        Chunk.Content_Buffer_Offset = Chunk.Content_Size;
    else
        Chunk.Content_Buffer_Offset += Count;
}
