// Verification: a written file (in place, or the temporary file of a rewrite) read back as any
// file is opened, its values compared with what was set, and every index entry followed to its
// chunk. A save is committed only once this found nothing wrong.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "foundation/ByteOrder.h"
#include "riff/Riff_AVI.h"
#include "riff/Riff_Write.h"

namespace {
// Bytes at Position of the file; false when the file holds fewer.
bool Read_At(const File& In, int64u Position, char* Bytes, size_t Count) {
    int Error;
    return In.Read_At(Position, Bytes, Count, Error) == Count;
}

Text Entry_Problem(const char* Index, int64u Entry) {
    return Text("entry ") + std::to_string(Entry) + " of \"" + Index +
           "\" does not lead to its chunk";
}

// Reads of the chunk headers the entries of one index lead to, in blocks: entries mostly follow
// the file order, so the headers of the entries after the one asked for that lie close together
// are read in the same call. A check of a million entries then costs a few hundred reads instead
// of a million, which matters most where every read is a round trip (network storage).
// Position_Of(Entry) gives the position of the header of an entry, Riff_Unknown for none.
template <typename position_of> class Header_Blocks {
public:
    Header_Blocks(const File& In_, int64u Count_, position_of Position_Of_)
        : In(In_), Count(Count_), Position_Of(Position_Of_) {}

    // Size bytes at the header of Entry (at Position) into Bytes; false when the file holds fewer.
    bool Read(int64u Entry, int64u Position, char* Bytes, size_t Size) {
        if (Position < Begin || Position - Begin > Got || Got - (Position - Begin) < Size) {
            Fill(Entry, Position, Size);
            if (Got < Size)
                return false;
        }
        std::memcpy(Bytes, Block.data() + (Position - Begin), Size);
        return true;
    }

private:
    // Bytes of the file read between the headers of one block: more than this, and a read of its
    // own is cheaper than carrying them.
    static constexpr int64u Gap_Max = 0x8000;
    static constexpr int64u Block_Max = 0x100000;
    // Entries looked at ahead for one block, so that entries leading nowhere cost no more than
    // the others.
    static constexpr int64u Ahead_Max = 0x10000;

    void Fill(int64u Entry, int64u Position, size_t Size) {
        int64u End = Position + Size;
        for (int64u Next = Entry + 1; Next < Count && Next - Entry <= Ahead_Max; Next++) {
            const int64u At = Position_Of(Next);
            if (At == Riff_Unknown)
                continue;
            // Out of file order, far away or too much: the block ends here.
            if (At < Position || At > End + Gap_Max || At + Header_Size_Max - Position > Block_Max)
                break;
            End = std::max(End, At + Header_Size_Max);
        }
        Block.resize(static_cast<size_t>(End - Position));
        int Error;
        Begin = Position;
        Got = In.Read_At(Position, Block.data(), Block.size(), Error);
    }

    static constexpr int64u Header_Size_Max = 12; // a list header with its type
    const File& In;
    const int64u Count;
    position_of Position_Of;
    std::vector<char> Block;
    int64u Begin = 0;
    int64u Got = 0;
};

// FirstRecord_Position: of the first "rec " list, Riff_Unknown for none.
Text Idx1_Check(const Riff_Index_Registry& Indexes, int64u FirstRecord_Position, const File& In) {
    const Riff_Base* Index = Indexes.idx1;
    if (!Index || !Index->Chunk.Content_Buffer || Indexes.movi_Lists.empty())
        return Text();
    const char* Bytes = reinterpret_cast<const char*>(Index->Chunk.Content_Buffer.get());
    // Relative offsets count from the "movi" list type.
    const int64u Base =
        Indexes.idx1_IsAbsolute ? 0 : Indexes.movi_Lists.front()->Chunk.File_In_Position + 8;
    const int64u Count = Index->Chunk.Content_Size / 16;
    auto Position_Of = [&](int64u Entry) {
        const char* E = Bytes + Entry * 16;
        const int32u ChunkId = BigEndian2int32u(E);
        const int64u Position = Base + LittleEndian2int32u(E + 8);
        // Entries outside every "movi" list: damage found when the file was read, kept as it was.
        if ((!Riff_IsDataChunk(ChunkId) &&
             (ChunkId != CC4("rec ") || FirstRecord_Position == Riff_Unknown)) ||
            !Indexes.movi_Span_Get(Position).List)
            return Riff_Unknown;
        return Position;
    };
    Header_Blocks<decltype(Position_Of)> Headers(In, Count, Position_Of);
    for (int64u Entry = 0; Entry < Count; Entry++) {
        const int64u Position = Position_Of(Entry);
        if (Position == Riff_Unknown)
            continue;
        const char* E = Bytes + Entry * 16;
        const int32u ChunkId = BigEndian2int32u(E);
        const int32u Length = LittleEndian2int32u(E + 12);
        // A "rec " list: its header, then its type.
        char Header[12];
        const bool Record = !Riff_IsDataChunk(ChunkId);
        if (!Headers.Read(Entry, Position, Header, Record ? 12 : 8) ||
            BigEndian2int32u(Header) != (Record ? CC4("LIST") : ChunkId) ||
            LittleEndian2int32u(Header + 4) != Length ||
            (Record && BigEndian2int32u(Header + 8) != CC4("rec ")))
            return Entry_Problem("idx1", Entry);
    }
    return Text();
}

// Other_Stream: the index was found holding the id of another stream when the file was read; its
// entries are followed to data chunks of any stream.
Text Standard_Index_Check(const Riff_Base& Index, const File& In,
                          const Riff_Index_Registry& Indexes, bool Other_Stream) {
    const Riff_Base::chunk& C = Index.Chunk;
    if (!C.Content_Buffer || C.Content_Size < 24)
        return Text();
    const char* Bytes = reinterpret_cast<const char*>(C.Content_Buffer.get());
    const int64u Entry_Size = 4 * int64u(LittleEndian2int16u(Bytes));
    const int64u Count = LittleEndian2int32u(Bytes + 4);
    const int32u ChunkId = BigEndian2int32u(Bytes + 8);
    const int64u Base = LittleEndian2int64u(Bytes + 12);
    const Text Name = Text().From_CC4(C.Name);
    if (Entry_Size < 8)
        return Text();
    const int64u Present = (C.Content_Size - 24) / Entry_Size;
    // The header before the data of an entry; Riff_Unknown for an entry that leads nowhere.
    auto Data_Of = [&](int64u Entry) {
        return Base + LittleEndian2int32u(Bytes + 24 + Entry * Entry_Size);
    };
    auto Position_Of = [&](int64u Entry) {
        const int64u Data = Data_Of(Entry);
        return Data >= Base && Data >= 8 && Indexes.movi_Span_Get(Data - 8).List ? Data - 8
                                                                                 : Riff_Unknown;
    };
    Header_Blocks<decltype(Position_Of)> Headers(In, std::min(Count, Present), Position_Of);
    for (int64u Entry = 0; Entry < Count; Entry++) {
        if (Entry >= Present)
            return Entry_Problem(Name.c_str(), Entry);
        const int64u Data = Data_Of(Entry);
        // The top bit of the size marks a frame that is not a key frame.
        const int32u Length = LittleEndian2int32u(Bytes + 24 + Entry * Entry_Size + 4) & 0x7FFFFFFF;
        if (Data >= Base && Data >= 8 && !Indexes.movi_Span_Get(Data - 8).List)
            continue; // damage found when the file was read, kept as it was
        char Header[8];
        if (Data < Base || Data < 8 || !Headers.Read(Entry, Data - 8, Header, 8) ||
            (Other_Stream ? !Riff_IsDataChunk(BigEndian2int32u(Header))
                          : BigEndian2int32u(Header) != ChunkId) ||
            LittleEndian2int32u(Header + 4) != Length)
            return Entry_Problem(Name.c_str(), Entry);
    }
    return Text();
}

Text Super_Index_Check(const Riff_Index_Registry& Indexes, const File& In,
                       const std::vector<Riff_Index_Target>& Targets, int32u Known_Damage) {
    // Entries that led to the index of another stream when the file was read still do.
    const bool Other_Stream = Known_Damage & Riff_Index_Damage_indx_Other_Stream;
    std::map<int64u, const Riff_Base*> Supers;
    for (const Riff_Base* Index : Indexes.Super)
        Supers.emplace(Index->Chunk.File_In_Position, Index);
    for (const Riff_Index_Target& T : Targets) {
        const auto Found = Supers.find(T.Super);
        if (Found == Supers.end())
            return "a super index is not where it was planned";
        const Riff_Base::chunk& C = Found->second->Chunk;
        if (!C.Content_Buffer || C.Content_Size < 24 || T.Entry >= (C.Content_Size - 24) / 16)
            return Entry_Problem("indx", T.Entry);
        const char* Bytes = reinterpret_cast<const char*>(C.Content_Buffer.get());
        const int32u ChunkId = BigEndian2int32u(Bytes + 8);
        const int64u Position = LittleEndian2int64u(Bytes + 24 + T.Entry * 16);
        // A standard index of the same stream: its id, then dwChunkId 8 bytes into its content.
        char Header[20];
        if (Position != T.Position || !Read_At(In, Position, Header, sizeof Header) ||
            !Riff_IsStandardIndex(BigEndian2int32u(Header)) ||
            (!Other_Stream && BigEndian2int32u(Header + 16) != ChunkId))
            return Entry_Problem("indx", T.Entry);
    }
    return Text();
}
} // namespace

Text Riff_Written_Check(const Text& Path, const Riff_Options& Options, int32u Known_Damage,
                        const Riff_Values_Check& Values,
                        const std::vector<Riff_Index_Target>& Targets,
                        const std::set<int64u>* Indexes) {
    Riff Written;
    Riff_Base::global& G = *Written.Global;
    G.File.Name = Path;
    if (!G.File.In.Open(Path, File::OpenRead))
        return Text("it can not be opened (") + std::strerror(errno) + ")";
    G.File.Size = G.File.In.Size_Get();
    G.Options = Options;
    G.Options.MD5_Generate = false;
    G.Options.MD5_Verify = false;
    G.Options.MD5_Embed = false;
    G.Options.MD5_Embed_Overwrite = false;
    G.Options.Trace = false;
    try {
        Written.Read_File();
        if (G.Records.Stream_Headers.size() != G.Records.Stream_Formats.size())
            throw Riff_Error::Unsupported("Coherency problem during strl parsing");
    } catch (const Riff_Error& E) {
        if (E.Code() == Result::Canceled)
            throw; // the run is stopping: not a fault of the new file
        return Text("it can not be read back: ") + E.what();
    } catch (const std::exception& E) {
        return Text("it can not be read back: ") + E.what();
    }

    if (Values) {
        const Text Problem = Values(Written);
        if (!Problem.empty())
            return Problem;
    }

    // Damage the file did not have is a fault of the save.
    if (G.Indexes.Damage & ~Known_Damage)
        return "its indexes point outside the frame data";

    const File& In = G.File.In;
    auto Followed = [Indexes](const Riff_Base* Index) {
        return Index && (!Indexes || Indexes->count(Index->Chunk.File_In_Position));
    };
    Text Problem = Followed(G.Indexes.idx1)
                       ? Idx1_Check(G.Indexes, G.Records.FirstRecord_Position, In)
                       : Text();
    if (Problem.empty())
        Problem = Super_Index_Check(G.Indexes, In, Targets, Known_Damage);
    for (const Riff_Base* Index : G.Indexes.Standard)
        if (Problem.empty() && Followed(Index))
            Problem = Standard_Index_Check(*Index, In, G.Indexes,
                                           Known_Damage & Riff_Index_Damage_indx_Other_Stream);
    return Problem;
}

namespace Riff_Write {
// Before the check of a written file: the frame indexes of the tree, which may take 64 MiB, are
// released so that those of the written file can be read within the same bound of memory.
void Indexes_Release(Riff_Index_Registry& Indexes) {
    if (Indexes.idx1)
        Indexes.idx1->Chunk.Content_Buffer.reset();
    for (Riff_Base* Index : Indexes.Standard)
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
} // namespace Riff_Write
