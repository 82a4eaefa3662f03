#include "riff/Riff_Plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "foundation/ByteOrder.h"
#include "riff/Riff_AVI.h"

void (*Riff_Plan_Fault)(int32u Name, char* Content, int64u Size) = nullptr;

//---------------------------------------------------------------------------
namespace {
void Ranges_Add(const Riff_Plan_Node& Node, std::vector<std::pair<int64u, int64u>>& Ranges,
                std::vector<int64u>& News) {
    for (const Riff_Plan_Node& Sub : Node.Subs) {
        if (Sub.Source && Sub.In != Riff_Unknown && Sub.Out != Riff_Unknown) {
            // A list with sub-chunks: its header only, the sub-chunks have their own ranges.
            const int64u Size = Sub.Subs.empty() ? Sub.Total_Size_Get() : Sub.Header;
            if (Size) {
                Ranges.emplace_back(Sub.In, Sub.In + Size);
                News.push_back(Sub.Out);
            }
        }
        Ranges_Add(Sub, Ranges, News);
    }
}
} // namespace

void Riff_Position_Map::Build(const Riff_Plan_Node& Root) {
    std::vector<std::pair<int64u, int64u>> Old;
    std::vector<int64u> New;
    Ranges_Add(Root, Old, New);
    Ranges.clear();
    Ranges.reserve(Old.size());
    for (size_t Pos = 0; Pos < Old.size(); Pos++)
        Ranges.push_back({Old[Pos].first, Old[Pos].second, New[Pos]});
    // The plan keeps the order of the file; sorted anyway, so that a lookup never depends on it.
    if (!std::is_sorted(Ranges.begin(), Ranges.end(),
                        [](const range& A, const range& B) { return A.Begin < B.Begin; }))
        std::stable_sort(Ranges.begin(), Ranges.end(),
                         [](const range& A, const range& B) { return A.Begin < B.Begin; });
}

int64u Riff_Position_Map::New_Get(int64u Old) const {
    // The last range starting at or before Old holds it, if any does: ranges do not nest.
    auto After = std::upper_bound(Ranges.begin(), Ranges.end(), Old,
                                  [](int64u P, const range& R) { return P < R.Begin; });
    if (After == Ranges.begin())
        return Riff_Unknown;
    --After;
    if (Old >= After->End)
        return Riff_Unknown;
    return After->New + (Old - After->Begin);
}

//---------------------------------------------------------------------------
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

// Header of the chunk at Position: its id (first character most significant) and size field.
bool Header_At(const File& In, int64u Position, int32u& Id, int32u& Size) {
    char Bytes[8];
    if (!Read_At(In, Position, Bytes, sizeof Bytes))
        return false;
    Id = BigEndian2int32u(Bytes);
    Size = LittleEndian2int32u(Bytes + 4);
    return true;
}

// Whether a chunk header at Position lies in the content of a "movi" list.
bool Inside_movi(const Riff_Base::global& G, int64u Position) {
    for (const Riff_Base* List : G.movi_Chunks)
        if (Position >= List->Chunk.File_In_Position + List->Chunk.Header_Size() &&
            Position < List->Chunk.End())
            return true;
    return false;
}

Text Idx1_Check(const Riff_Base::global& G, const File& In) {
    const Riff_Base* Index = G.idx1;
    if (!Index || !Index->Chunk.Content_Buffer || G.movi_Chunks.empty())
        return Text();
    const char* Bytes = reinterpret_cast<const char*>(Index->Chunk.Content_Buffer.get());
    // Relative offsets count from the "movi" list type.
    const int64u Base = G.idx1_IsAbsolute ? 0 : G.movi_Chunks.front()->Chunk.File_In_Position + 8;
    for (int64u Entry = 0; Entry < Index->Chunk.Content_Size / 16; Entry++) {
        const char* E = Bytes + Entry * 16;
        const int32u ChunkId = BigEndian2int32u(E);
        const int64u Position = Base + LittleEndian2int32u(E + 8);
        const int32u Length = LittleEndian2int32u(E + 12);
        int32u Id, Size;
        if (!Inside_movi(G, Position))
            continue; // damage found when the file was read, kept as it was
        if (Riff_IsDataChunk(ChunkId)) {
            if (!Header_At(In, Position, Id, Size) || Id != ChunkId || Size != Length)
                return Entry_Problem("idx1", Entry);
        } else if (ChunkId == CC4("rec ") && G.FirstRecord_Position != Riff_Unknown) {
            char Type[4];
            if (!Header_At(In, Position, Id, Size) || Id != CC4("LIST") || Size != Length ||
                !Read_At(In, Position + 8, Type, 4) || BigEndian2int32u(Type) != CC4("rec "))
                return Entry_Problem("idx1", Entry);
        }
    }
    return Text();
}

// Other_Stream: the index was found holding the id of another stream when the file was read; its
// entries are followed to data chunks of any stream.
Text Standard_Index_Check(const Riff_Base::global& G, const Riff_Base& Index, const File& In,
                          bool Other_Stream) {
    const Riff_Base::chunk& C = Index.Chunk;
    if (!C.Content_Buffer || C.Content_Size < 24)
        return Text();
    const char* Bytes = reinterpret_cast<const char*>(C.Content_Buffer.get());
    const int64u Entry_Size = 4 * int64u(LittleEndian2int16u(Bytes));
    const int64u Count = LittleEndian2int32u(Bytes + 4);
    const int32u ChunkId = BigEndian2int32u(Bytes + 8);
    const int64u Base = LittleEndian2int64u(Bytes + 12);
    const Text Name = Text().From_CC4(C.Name);
    for (int64u Entry = 0; Entry < Count && Entry_Size >= 8; Entry++) {
        if (Entry >= (C.Content_Size - 24) / Entry_Size)
            return Entry_Problem(Name.c_str(), Entry);
        const char* E = Bytes + 24 + Entry * Entry_Size;
        const int64u Data = Base + LittleEndian2int32u(E);
        // The top bit of the size marks a frame that is not a key frame.
        const int32u Length = LittleEndian2int32u(E + 4) & 0x7FFFFFFF;
        int32u Id, Size;
        if (Data >= Base && Data >= 8 && !Inside_movi(G, Data - 8))
            continue; // damage found when the file was read, kept as it was
        if (Data < Base || Data < 8 || !Header_At(In, Data - 8, Id, Size) ||
            (Other_Stream ? !Riff_IsDataChunk(Id) : Id != ChunkId) || Size != Length)
            return Entry_Problem(Name.c_str(), Entry);
    }
    return Text();
}

Text Super_Index_Check(const Riff_Base::global& G, const File& In,
                       const std::vector<Riff_Index_Target>& Targets, int32u Known_Damage) {
    // Entries that led to the index of another stream when the file was read still do.
    const bool Other_Stream = Known_Damage & Riff_Index_Damage_indx_Other_Stream;
    std::map<int64u, const Riff_Base*> Supers;
    for (const Riff_Base* Index : G.Super_Indexes)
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
    G.File_Name = Path;
    if (!G.In.Open(Path, File::OpenRead))
        return Text("it can not be opened (") + std::strerror(errno) + ")";
    G.File_Size = G.In.Size_Get();
    G.Options = Options;
    G.Options.MD5_Generate = false;
    G.Options.MD5_Verify = false;
    G.Options.MD5_Embed = false;
    G.Options.MD5_Embed_Overwrite = false;
    G.Options.Trace = false;
    try {
        Written.Read_File();
        if (G.Stream_Headers.size() != G.Stream_Formats.size())
            throw exception_read_chunk("Coherency problem during strl parsing");
    } catch (const exception_canceled&) {
        throw; // the run is stopping: not a fault of the new file
    } catch (const std::exception& E) {
        return Text("it can not be read back: ") + E.what();
    }

    if (Values) {
        const Text Problem = Values(Written);
        if (!Problem.empty())
            return Problem;
    }

    // Damage the file did not have is a fault of the save.
    if (G.Index_Damage & ~Known_Damage)
        return "its indexes point outside the frame data";

    const File& In = G.In;
    auto Followed = [Indexes](const Riff_Base* Index) {
        return Index && (!Indexes || Indexes->count(Index->Chunk.File_In_Position));
    };
    Text Problem = Followed(G.idx1) ? Idx1_Check(G, In) : Text();
    if (Problem.empty())
        Problem = Super_Index_Check(G, In, Targets, Known_Damage);
    for (const Riff_Base* Index : G.Standard_Indexes)
        if (Problem.empty() && Followed(Index))
            Problem = Standard_Index_Check(G, *Index, In,
                                           Known_Damage & Riff_Index_Damage_indx_Other_Stream);
    return Problem;
}
