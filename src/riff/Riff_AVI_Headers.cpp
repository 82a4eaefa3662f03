// File, "AVI " and "AVIX" lists and the stream headers of "hdrl".
#include "riff/Riff_AVI.h"

//---------------------------------------------------------------------------
void Riff::Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) {
    // Subs_Pos is set for unknown ids too, so the caller gets a defined position even when
    // NewChunk is null.
    Subs_Pos = Riff_Subs_Pos_End;
    switch (Name) {
    case CC4("AVI "):
        NewChunk = new Riff_AVI_(this);
        break;
    case CC4("AVIX"):
        NewChunk = new Riff_AVIX(this);
        break;
    default:
        NewChunk = nullptr;
    }
}

//---------------------------------------------------------------------------
void Riff_AVI_::Read_Internal() {
    // Leaving before the checks means a plain chunk with this id neither sets AVI__Present nor
    // counts as a second list.
    if (!Chunk.IsList)
        return Riff_Base::Read_Internal();
    if (Global->Records.AVI__Present)
        throw Riff_Error::Invalid("2 AVI_ chunks");
    Global->Records.AVI__Present = true;
}

// Picks the class for a sub-chunk and the place where it goes. Cases that return keep the end
// position set first; only INFO and MD5, which break out of the switch, reach the placement after
// it.
void Riff_AVI_::Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) {
    Subs_Pos = Riff_Subs_Pos_End;
    switch (Name) {
    case CC4("hdrl"):
        NewChunk = new Riff_AVI__hdrl(this);
        return;
    case CC4("movi"):
        NewChunk = new Riff_AVI__movi(this);
        return;
    case CC4("idx1"):
        NewChunk = new Riff_AVI__idx1(this);
        return;
    case CC4("INFO"):
        // Created by a save as lists; reading replaces the record with the one read.
        NewChunk = new Riff_AVI__INFO(this);
        NewChunk->Chunk.IsList = true;
        break;
    case CC4("Tdat"):
        NewChunk = new Riff_AVI__Tdat(this);
        NewChunk->Chunk.IsList = true;
        return;
    case CC4("_PMX"):
        NewChunk = new Riff_AVI___PMX(this);
        return;
    case CC4("aXML"):
        NewChunk = new Riff_AVI__aXML(this);
        return;
    case CC4("iXML"):
        NewChunk = new Riff_AVI__iXML(this);
        return;
    case CC4("MD5 "):
        NewChunk = new Riff_AVI__MD5_(this);
        break;
    default:
        // A standard index may lie directly in the "AVI " list as well as in "movi", and gets the
        // same class in both places.
        NewChunk = Riff_IsStandardIndex(Name) ? new Riff_AVI__movi___ix(this) : nullptr;
        return;
    }
    // New INFO and MD5 chunks go right after the headers, where readers look first.
    const size_t hdrl_Pos = Subs_Pos_Get(CC4("hdrl"));
    // Riff_Subs_Pos_End doubles as the "not found" answer of Subs_Pos_Get: with "hdrl" at 0 the
    // new chunk goes to 1, and without "hdrl" it goes to 0.
    Subs_Pos = hdrl_Pos == Riff_Subs_Pos_End ? 0 : hdrl_Pos + 1;
}

//---------------------------------------------------------------------------
void Riff_AVIX::Read_Internal() {
    if (!Chunk.IsList)
        return Riff_Base::Read_Internal();
    // The flag is set by Riff_AVI__movi::Read_Internal, so what must come first is a "movi" list;
    // an "AVI " list that holds none does not satisfy this test.
    if (!Global->Records.movi_Present)
        throw Riff_Error::Invalid("AVI chunk must be before AVIX chunk");
}

void Riff_AVIX::Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) {
    Subs_Pos = Riff_Subs_Pos_End;
    NewChunk = Name == CC4("movi") ? new Riff_AVI__movi(this) : nullptr;
}

//---------------------------------------------------------------------------
void Riff_AVI__hdrl::Read_Internal() {
    if (!Chunk.IsList)
        return Riff_Base::Read_Internal();
    // The flag lives in Global, so the limit of one "hdrl" list holds for the whole file, not per
    // parent.
    if (Global->Records.hdrl_Present)
        throw Riff_Error::Invalid("2 hdrl chunks");
    Global->Records.hdrl_Present = true;
}

void Riff_AVI__hdrl::Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) {
    Subs_Pos = Riff_Subs_Pos_End;
    switch (Name) {
    case CC4("avih"):
        NewChunk = new Riff_AVI__hdrl_avih(this);
        break;
    case CC4("strl"):
        NewChunk = new Riff_AVI__hdrl_strl(this);
        break;
    case CC4("odml"):
        NewChunk = new Riff_AVI__hdrl_odml(this);
        break;
    default:
        NewChunk = nullptr;
    }
}

//---------------------------------------------------------------------------
void Riff_AVI__hdrl_avih::Read_Internal() {
    // The record doubles as the presence flag: null means no "avih" was read yet, which the "dmlh"
    // reader also relies on.
    if (Global->Records.avih_Info)
        throw Riff_Error::Invalid("2 avih chunks");
    Read_Internal_ReadAllInBuffer();
    Global->Records.avih_Info = std::make_unique<Riff_Records::avih_info>();
    Global->Records.avih_Info->MicroSecPerFrame = Get_L4();
    // Three 4-byte fields: with the 4 bytes just read, TotalFrames is taken at offset 16.
    Skip_XX(12); // dwMaxBytesPerSec, dwPaddingGranularity, dwFlags
    Global->Records.avih_Info->TotalFrames = Get_L4();
}

//---------------------------------------------------------------------------
void Riff_AVI__hdrl_odml::Read_Internal() {
    // The list itself records nothing; a repeated "odml" is noticed only through a second "dmlh".
    if (!Chunk.IsList)
        return Riff_Base::Read_Internal();
}

void Riff_AVI__hdrl_odml::Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) {
    Subs_Pos = Riff_Subs_Pos_End;
    NewChunk = Name == CC4("dmlh") ? new Riff_AVI__hdrl_odml_dmlh(this) : nullptr;
}

void Riff_AVI__hdrl_odml_dmlh::Read_Internal() {
    if (Global->Records.dmlh_Present)
        throw Riff_Error::Invalid("2 dmlh chunks");
    // The count below overwrites the one in avih_Info, so "avih" has to be read first.
    if (!Global->Records.avih_Info)
        throw Riff_Error::Invalid("avih chunk is missing");
    Global->Records.dmlh_Present = true;
    Read_Internal_ReadAllInBuffer();
    // The OpenDML count covers the frames of the "AVIX" lists too.
    Global->Records.avih_Info->TotalFrames = Get_L4();
}

//---------------------------------------------------------------------------
void Riff_AVI__hdrl_strl::Read_Internal() {
    // There is one such list per stream, so repeats are normal; the "strh" and "strf" readers
    // check the pairing instead.
    if (!Chunk.IsList)
        return Riff_Base::Read_Internal();
}

void Riff_AVI__hdrl_strl::Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) {
    Subs_Pos = Riff_Subs_Pos_End;
    switch (Name) {
    case CC4("strh"):
        NewChunk = new Riff_AVI__hdrl_strl_strh(this);
        break;
    case CC4("strf"):
        NewChunk = new Riff_AVI__hdrl_strl_strf(this);
        break;
    case CC4("indx"):
        NewChunk = new Riff_AVI__hdrl_strl_indx(this);
        break;
    default:
        NewChunk = nullptr;
    }
}

// Appends one stream header. Both vectors must have equal sizes on entry, so the sizes go 0/0, 1/0
// after "strh", 1/1 after "strf". A stream that lacks its "strf" makes the next "strh" throw.
void Riff_AVI__hdrl_strl_strh::Read_Internal() {
    // Headers and formats pair up by their order in the file.
    if (Global->Records.Stream_Headers.size() != Global->Records.Stream_Formats.size())
        throw Riff_Error::Unsupported("Coherency problem during strl parsing");
    Read_Internal_ReadAllInBuffer();
    Riff_Records::stream_header Header;
    Header.fccType = Get_C4();
    // 4 + 4 + 2 + 2 + 4 bytes, which puts Scale at offset 20.
    Skip_XX(16); // fccHandler, dwFlags, wPriority, wLanguage, dwInitialFrames
    Header.Scale = Get_L4();
    Header.Rate = Get_L4();
    Skip_XX(4); // dwStart
    Header.Length = Get_L4();
    Global->Records.Stream_Headers.push_back(Header);
}

// Completes the stream opened by the last "strh". The index of the format in Stream_Formats is the
// stream number that "movi" data chunks are checked against: "01wb" needs at least two formats.
void Riff_AVI__hdrl_strl_strf::Read_Internal() {
    if (Global->Records.Stream_Headers.size() != Global->Records.Stream_Formats.size() + 1)
        throw Riff_Error::Unsupported("Coherency problem during strl parsing");
    Read_Internal_ReadAllInBuffer();
    Riff_Records::stream_format Format;
    // back() is valid because the size check above guarantees at least one header.
    switch (Global->Records.Stream_Headers.back().fccType) {
    case CC4("vids"): // BITMAPINFOHEADER
        Skip_XX(4);   // biSize
        Format.Width = Get_L4();
        Format.Height = Get_L4();
        Skip_XX(2); // biPlanes
        Format.BitCount = Get_L2();
        Format.Compression = Get_C4();
        Format.SizeImage = Get_L4();
        break;
    case CC4("auds"): // WAVEFORMATEX
        Format.FormatTag = Get_L2();
        Format.Channels = Get_L2();
        Format.SamplesPerSec = Get_L4();
        Format.AvgBytesPerSec = Get_L4();
        Skip_XX(2); // nBlockAlign
        Format.BitsPerSample = Get_L2();
        break;
    // Other stream types keep a default format, which is still stored so that later streams keep
    // their numbers.
    default:
        break;
    }
    // Added only after the fields are read. The MD5 chunk reader takes one digest per element of
    // this vector, so it depends on the formats read before it.
    Global->Records.Stream_Formats.push_back(std::move(Format));
}
