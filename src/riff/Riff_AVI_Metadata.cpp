// INFO, Tdat, XMP, aXML, iXML and MD5 chunks: their bytes become texts of Riff_Base::global.
#include <algorithm>

#include "riff/Riff_AVI.h"
#include "riff/Riff_Fields.h"
#include "riff/Riff_Id.h"

namespace {
typedef Riff_Records::chunk_strings chunk_strings;

// "IDIT" written by some tools: a 24-character date and a line feed.
constexpr size_t IDIT_Size_With_LineFeed = 25;
// Digits of one MD5 in hexadecimal.
constexpr size_t MD5_Text_Size = 32;

bool IsTimeCodeByte(int8u Byte) {
    return Byte == 0 || (Byte >= '0' && Byte <= '9') || Byte == ':' || Byte == ';';
}
bool IsReelNameByte(int8u Byte) {
    return Byte == 0 || (Byte >= '0' && Byte <= '9');
}

// Reads a Tdat item: its text when every byte is allowed, otherwise the hexadecimal of all bytes.
void Tdat_Item_Read(Riff_Base& Item, const char* Key, const char* Id, bool (*Allowed)(int8u)) {
    Riff_Base::global& Global = *Item.Global;
    if (Global.Records.Tdat->Strings.count(Key))
        throw Riff_Error::Invalid(Text("2 ") + Id + " chunks");
    Item.Read_Internal_ReadAllInBuffer();
    const int8u* Bytes = Item.Chunk.Content_Buffer.get();
    const size_t Size = static_cast<size_t>(Item.Chunk.Content_Size);
    bool IsText = true;
    for (size_t Pos = 0; Pos < Size && IsText; Pos++)
        IsText = Allowed(Bytes[Pos]);
    Text Value;
    if (IsText) {
        Item.Get_String(Item.Chunk.Content_Size, Value);
    } else {
        Value.reserve(Size * 2);
        for (size_t Pos = 0; Pos < Size; Pos++)
            Value += Text().From_CC1(Bytes[Pos]);
    }
    Global.Records.Tdat->Strings[Key] = Value;
}

// Reads one of the XML chunks into its record.
void Document_Read(Riff_Base& Chunk, std::unique_ptr<chunk_strings>& Record, const char* Key,
                   const char* Kind) {
    if (Record)
        throw Riff_Error::Invalid(Text("2 ") + Kind + " chunks");
    Chunk.Read_Internal_ReadAllInBuffer();
    Record = std::make_unique<chunk_strings>();
    Chunk.Get_String(Chunk.Chunk.Content_Size, Record->Strings[Key]);
}
} // namespace

//---------------------------------------------------------------------------
void Riff_AVI__INFO::Read_Internal() {
    if (!Chunk.IsList)
        return Riff_Base::Read_Internal();
    if (Global->Records.INFO)
        throw Riff_Error::Invalid("2 INFO chunks");
    Global->Records.INFO = std::make_unique<chunk_strings>();
}

void Riff_AVI__INFO::Insert_Internal(int32u, Riff_Base*& NewChunk, size_t& Subs_Pos) {
    Subs_Pos = Riff_Subs_Pos_End;
    NewChunk = new Riff_AVI__INFO_xxxx(this);
}

void Riff_AVI__INFO_xxxx::Read_Internal() {
    // Loaded anyway, so that a save can move it.
    if (Chunk.IsFiller()) {
        Read_Internal_ReadAllInBuffer();
        return;
    }
    const Text Key = Text().From_CC4(Chunk.Name);
    if (Global->Records.INFO->Strings.count(Key))
        throw Riff_Error::Invalid("2 " + Riff_Id_Printable(Chunk.Name) + " chunks");
    Read_Internal_ReadAllInBuffer();
    Text Value;
    Get_String(Chunk.Content_Size, Value);
    if (Chunk.Name == CC4("IDIT") && Value.size() == IDIT_Size_With_LineFeed &&
        Value.back() == '\n')
        Value.pop_back();
    Global->Records.INFO->Strings[Key] = Value;
    // Items of other ids are kept but reported as unprocessed.
    if (!Riff_Field::INFO_IsKnown(Chunk.Name))
        Global->Records.Unprocessed_Chunks.insert(Chunk.Name);
}

//---------------------------------------------------------------------------
void Riff_AVI__Tdat::Read_Internal() {
    if (!Chunk.IsList)
        return Riff_Base::Read_Internal();
    if (Global->Records.Tdat)
        throw Riff_Error::Invalid("2 Tdat chunks");
    Global->Records.Tdat = std::make_unique<chunk_strings>();
}

void Riff_AVI__Tdat::Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) {
    Subs_Pos = Riff_Subs_Pos_End;
    switch (Name) {
    case CC4("tc_A"):
        NewChunk = new Riff_AVI__Tdat_tc_A(this);
        break;
    case CC4("tc_O"):
        NewChunk = new Riff_AVI__Tdat_tc_O(this);
        break;
    case CC4("rn_A"):
        NewChunk = new Riff_AVI__Tdat_rn_A(this);
        break;
    case CC4("rn_O"):
        NewChunk = new Riff_AVI__Tdat_rn_O(this);
        break;
    default:
        NewChunk = nullptr;
    }
}

void Riff_AVI__Tdat_tc_A::Read_Internal() {
    Tdat_Item_Read(*this, "tc_a", "tc_A", IsTimeCodeByte);
}

void Riff_AVI__Tdat_tc_O::Read_Internal() {
    Tdat_Item_Read(*this, "tc_o", "tc_O", IsTimeCodeByte);
}

void Riff_AVI__Tdat_rn_A::Read_Internal() {
    Tdat_Item_Read(*this, "rn_a", "rn_A", IsReelNameByte);
}

void Riff_AVI__Tdat_rn_O::Read_Internal() {
    Tdat_Item_Read(*this, "rn_o", "rn_O", IsReelNameByte);
}

//---------------------------------------------------------------------------
void Riff_AVI___PMX::Read_Internal() {
    Document_Read(*this, Global->Records.XMP, "xmp", "XMP");
}

void Riff_AVI__aXML::Read_Internal() {
    Document_Read(*this, Global->Records.aXML, "axml", "aXML");
}

void Riff_AVI__iXML::Read_Internal() {
    Document_Read(*this, Global->Records.iXML, "ixml", "iXML");
}

//---------------------------------------------------------------------------
void Riff_AVI__MD5_::Read_Internal() {
    // An empty MD5 chunk (no stream known yet when it was read) may be followed by a real one.
    if (Global->Records.MD5Stored) {
        const auto Stored = Global->Records.MD5Stored->Strings.find("md5stored");
        if (Stored != Global->Records.MD5Stored->Strings.end() && !Stored->second.empty())
            throw Riff_Error::Invalid("2 MD5 chunks");
    }
    Read_Internal_ReadAllInBuffer();
    Text Value;
    for (size_t Stream = 0; Stream < Global->Records.Stream_Formats.size(); Stream++) {
        Text Digest = Text().From_Number(Get_L16(), 16);
        Digest.insert(0, MD5_Text_Size - Digest.size(), '0');
        Digest.MakeLowerCase();
        if (!Value.empty())
            Value += " / ";
        Value += Digest;
    }
    Global->Records.MD5Stored = std::make_unique<chunk_strings>();
    Global->Records.MD5Stored->Strings["md5stored"] = Value;
}

//---------------------------------------------------------------------------
// Rebuilding the chunks of changed fields from the texts of Global.

namespace {
// The value under Key, empty when the record or the key is absent.
Text Value_Get(const std::unique_ptr<chunk_strings>& Record, const Text& Key) {
    if (!Record)
        return Text();
    const auto Found = Record->Strings.find(Key);
    return Found == Record->Strings.end() ? Text() : Found->second;
}

// Empty: the chunk goes; too long for a size field: it stays as it is; otherwise rebuilt with
// at least Minimum_Size bytes, zero bytes after the value.
void Rebuild(Riff_Base& Chunk, const Text& Value, int64u Minimum_Size = 0) {
    if (Value.empty()) {
        Chunk.Chunk.Content_IsRemovable = true;
        return;
    }
    if (Value.size() > Riff_Value_Size_Max)
        return;
    Chunk.Content_Rebuild(Value, std::max<int64u>(Value.size(), Minimum_Size));
}

// Minimum sizes of the Tdat items as other software writes them.
constexpr int64u TimeCode_Size_Min = 18;
constexpr int64u ReelName_Size_Min = 40;
constexpr size_t IDIT_Size = 24;
} // namespace

void Riff_AVI__INFO_xxxx::Modify_Internal() {
    // The item's own id: "iarl" and "IARL" items are different items.
    Text Value = Value_Get(Global->Records.INFO, Text().From_CC4(Chunk.Name));
    // A 24-character date is followed by a line feed and a zero byte, as readers expect.
    if (Chunk.Name == CC4("IDIT") && Value.size() == IDIT_Size)
        return Rebuild(*this, Value + "\n", IDIT_Size + 2);
    Rebuild(*this, Value);
}

void Riff_AVI__Tdat_tc_A::Modify_Internal() {
    Rebuild(*this, Value_Get(Global->Records.Tdat, "tc_a"), TimeCode_Size_Min);
}

void Riff_AVI__Tdat_tc_O::Modify_Internal() {
    Rebuild(*this, Value_Get(Global->Records.Tdat, "tc_o"), TimeCode_Size_Min);
}

void Riff_AVI__Tdat_rn_A::Modify_Internal() {
    Rebuild(*this, Value_Get(Global->Records.Tdat, "rn_a"), ReelName_Size_Min);
}

void Riff_AVI__Tdat_rn_O::Modify_Internal() {
    Rebuild(*this, Value_Get(Global->Records.Tdat, "rn_o"), ReelName_Size_Min);
}

void Riff_AVI___PMX::Modify_Internal() {
    Rebuild(*this, Value_Get(Global->Records.XMP, "xmp"));
}

void Riff_AVI__aXML::Modify_Internal() {
    Rebuild(*this, Value_Get(Global->Records.aXML, "axml"));
}

void Riff_AVI__iXML::Modify_Internal() {
    Rebuild(*this, Value_Get(Global->Records.iXML, "ixml"));
}

void Riff_AVI__MD5_::Modify_Internal() {
    const Text Value = Value_Get(Global->Records.MD5Stored, "md5stored");
    if (Value.empty()) {
        // Clearing the digest removes the chunk only when overwriting digests is allowed.
        if (Global->Options.MD5_Embed_Overwrite)
            Chunk.Content_IsRemovable = true;
        return;
    }
    TextList Items;
    Items.Separator_Set(0, " / ");
    Items.Write(Value);
    const int64u Size = 16 * static_cast<int64u>(Items.size());
    Content_Rebuild(Text(), Size);
    for (const Text& Item : Items)
        Put_L16(Item.To_int128u(16));
    Chunk.Content_Buffer_Offset = 0;
}
