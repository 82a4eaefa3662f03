/*
 * Reads one AVI file at a time into a tree of chunks and answers from it: field values, a
 * technical row, a row of core fields, messages and progress. Open drives the work: it has an
 * interrupted save undone, reads the tree, then generates, verifies and embeds the MD5 as the
 * options ask, and computes the technical values. Messages go to Log, which names the file on each
 * line, and to PerFile, which fills the report cells. Chunks_CS guards the replacing of the tree
 * against Progress_Get and Cancel, which another thread may call meanwhile.
 */
#include "handler/Riff_Handler.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/Journal.h"
#include "riff/Riff_AVI.h"
#include "riff/Riff_Fields.h"
#include "riff/Riff_Id.h"
#include "riff/Riff_MD5.h"

namespace {

Text Decimal(int64u Value) {
    return Text().From_Number(Value);
}

// 2^63: the first duration in milliseconds that a signed 64-bit number cannot hold.
constexpr float64 Milliseconds_Shown_Max = 9223372036854775808.0;
} // namespace

Riff_Handler::Riff_Handler() = default;
// Deleting the tree needs the complete Riff type, which is at hand in this file.
Riff_Handler::~Riff_Handler() = default;

// Every message goes to Log; PerFile gets it only on request. Without a tree the name is empty.
void Riff_Handler::Message(kind_t Kind, const Text& Line, bool PerFile_Too, Result::code_t Code,
                           topic_t Topic) {
    message Entry;
    Entry.Kind = Kind;
    Entry.Code = Code;
    Entry.Topic = Topic;
    Entry.Name = Chunks ? Chunks->Global->File.Name : Text();
    Entry.Line = Line;
    // Copied here and moved below: the other way round, Log would get an emptied entry.
    Log.push_back(Entry);
    if (PerFile_Too)
        PerFile.push_back(std::move(Entry));
}

Text Riff_Handler::Log_Get(kind_t Kind) const {
    Text Lines;
    for (const message& Entry : Log)
        if (Entry.Kind == Kind)
            Lines += Entry.Name + ": " + Entry.Line + "\n";
    return Lines;
}

// PerFile is not touched, so the report cells keep their lines.
void Riff_Handler::Log_Clear(kind_t Kind) {
    std::erase_if(Log, [Kind](const message& Entry) { return Entry.Kind == Kind; });
}

Text Riff_Handler::PerFile_Get(kind_t Kind) const {
    Text Lines;
    for (const message& Entry : PerFile)
        if (Entry.Kind == Kind)
            Lines += Entry.Line + "\n";
    return Lines;
}

//---------------------------------------------------------------------------
// Opening

bool Riff_Handler::Open(const Text& FileName) {
    // Only the errors of the earlier reading go; its information lines stay in the report.
    std::erase_if(PerFile, [](const message& Entry) { return Entry.Kind == Kind_Error; });
    File_IsValid = false;
    File_IsCanceled = false;

    {
        // Held until the new tree stands, so that Progress_Get and Cancel, which take the same
        // lock, meet either a whole tree or none.
        CriticalSectionLocker Locker(Chunks_CS);
        Tree_IsReleased = false;
        Chunks.reset(); // the old tree goes before the file is read again
        Chunks = std::make_unique<Riff>();
    }
    Riff_Base::global& Global = *Chunks->Global;
    Global.File.Name = FileName;

    // A save of this file that was stopped part-way is undone before anything is read.
    const Journal::recovery Recovery = Journal::Recover(FileName);
    switch (Recovery.State) {
    case Journal::Recover_None:
        break;
    case Journal::Recover_Undone:
        Message(Kind_Information, "an interrupted save was undone");
        // Goes to the log only, as the line before has already put this text into the file's
        // report.
        Message(Kind_Notice, "an interrupted save was undone", false);
        break;
    // A journal left alone is reported but does not stop the reading; a busy or failed recovery
    // below does.
    case Journal::Recover_Left:
        Problem(Recovery.Problem);
        break;
    case Journal::Recover_Busy:
    case Journal::Recover_Failed:
        Problem(Recovery.Problem);
        return false;
    }

    if (!File::Exists(FileName) || !Global.File.In.Open(FileName, File::OpenRead)) {
        Problem(Result(Result::Refused, "File does not exist"));
        return false;
    }
    Global.File.Size = Global.File.In.Size_Get();
    if (Global.File.Size == Riff_Unknown) {
        Problem(Result(Result::Read_Failed, "File size can not be read"));
        Global.File.In.Close();
        return false;
    }
    Identity_Remember();

    // The tree is new, so the switches have to be handed to it again before the reading starts.
    Options_Update();
    bool Opened = false;
    Result Failure;
    try {
        Chunks->Read_File();
        // The technical report pairs headers and formats by position, so their counts must match.
        // This is thrown as Unsupported: Open then returns true, but File_IsValid stays false.
        if (Global.Records.Stream_Headers.size() != Global.Records.Stream_Formats.size())
            throw Riff_Error::Unsupported("Coherency problem during strl parsing");
        File_IsValid = true;
        Opened = true;
    } catch (const Riff_Error& E) {
        // A canceled reading is no failure: Failure stays Ok, so no problem is reported, and Open
        // returns false. The request is taken back under the token's lock, as Cancel sets it under
        // the same one.
        if (E.Code() == Result::Canceled) {
            CriticalSectionLocker Locker(Global.Progress.CS);
            File_IsCanceled = true;
            Global.Progress.Canceled = false;
        } else {
            Failure = E.Get();
            // A part this tool does not read: the file is reported on as far as it was read.
            Opened = E.Code() == Result::Unsupported;
        }
    } catch (const std::exception& E) {
        Failure = Result(Result::Read_Failed, E.what());
    }
    // A read that failed is not the end of the file: whatever the tree made of it, the file is
    // not known, and the reason is the system's.
    if (Global.File.In.Error_Get() && !File_IsCanceled) {
        // Replaces any failure found above, so one reading reports at most one problem here.
        Failure = Result(Result::Read_Failed, "Can not read the file")
                      .System_Set(Global.File.In.Error_Get());
        File_IsValid = false;
        Opened = false;
    }
    if (!Failure.IsOk())
        Problem(Failure);
    Global.File.In.Close();

    if (File_IsValid) {
        if (Global.Records.NoPadding_IsCorrected)
            Message(Kind_Information, "no-padding correction");
        for (const Text& Damage : Riff_Index_Damage_Texts(Global.Indexes))
            Message(Kind_Information, Damage);
        // Comes before the next two steps because both MD5_Verify_Run and MD5_Embed_Run take the
        // digest from this record.
        if (Global.Options.MD5_Generate) {
            Global.Records.MD5Generated = std::make_unique<chunk_strings>();
            Global.Records.MD5Generated->Strings["md5generated"] = MD5_Generated_Text();
        }
        if (Global.Options.MD5_Verify)
            MD5_Verify_Run(false);
        if (Options.MD5_Embed)
            MD5_Embed_Run();
        Technical_Compute();
    }

    CriticalSectionLocker Locker(Global.Progress.CS);
    // Set for a failed or canceled reading as well; the early returns above do not reach it.
    Global.Progress.Value = 1;
    return Opened;
}

// Frees the chunks and the index but keeps the Riff object with its records, so that Get and the
// reports still have their values. Does nothing without a tree.
void Riff_Handler::Tree_Release() {
    CriticalSectionLocker Tree(Chunks_CS);
    if (!Chunks)
        return;
    Riff_Base::global& Global = *Chunks->Global;
    // Swapping with an empty vector gives the memory back, which clear() does not promise.
    std::vector<std::unique_ptr<Riff_Base>>().swap(Chunks->Subs);
    Chunks->Chunk.Content_Buffer.reset();
    // The index holds plain pointers to chunks, so it is emptied together with them; otherwise
    // they would point to freed memory.
    std::vector<Riff_Base*>().swap(Global.Indexes.movi_Lists);
    std::vector<int64u>().swap(Global.Indexes.Standard_Positions);
    Global.Indexes.Standard_Positions_Sorted = 0;
    Global.Indexes.Super.clear();
    Global.Indexes.Super_Entries.clear();
    Global.Indexes.Standard.clear();
    Global.Indexes.IsField.clear();
    Global.Indexes.idx1 = nullptr;
    Tree_IsReleased = true;
}

void Riff_Handler::Options_Update() {
    if (!Chunks)
        return;
    // Only the switches are handed over here: verification and embedding run once, after
    // reading, so that no early "no existing MD5 chunk" line is logged for a file that has one.
    Riff_Base::global& Global = *Chunks->Global;
    Global.Options = Options;
}

// One item per stream, so that each digest keeps the position of its stream; a stream without
// data has an empty item, and a file without any hashed stream an empty text.
Text Riff_Handler::MD5_Generated_Text() {
    Text Result;
    bool Hashed = false;
    std::vector<Riff_Records::stream_format>& Formats = Chunks->Global->Records.Stream_Formats;
    for (size_t Pos = 0; Pos < Formats.size(); Pos++) {
        // The separator is written for a stream without data too: with digests A and C around such
        // a stream the text is "A /  / C".
        if (Pos)
            Result += " / ";
        if (Formats[Pos].MD5) {
            Text Digest;
            Digest.From_Number(Formats[Pos].MD5->Final(), 16);
            // From_Number drops leading zeros, while a digest is compared as 32 digits. 128 bits
            // never give more than 32, so the subtraction can not wrap.
            Digest.insert(0, 32 - Digest.size(), '0');
            Result += Digest;
            Hashed = true;
        }
    }
    // When no stream was hashed, the separators gathered so far are dropped as well.
    return Hashed ? Result.MakeLowerCase() : Text();
}

// Compares stream by stream. The MD5 chunk has a 16-byte slot for every stream, so a stream
// without data comes back from the file as zeros while its generated item is empty.
bool Riff_Handler::MD5_Same(const Text& Generated, const Text& Stored) {
    // A missing trailing item counts as empty, like one written out.
    TextList G, S;
    // Must be the separator that MD5_Generated_Text writes, or the streams would not be split
    // apart.
    G.Separator_Set(0, " / ");
    S.Separator_Set(0, " / ");
    G.Write(Generated);
    S.Write(Stored);
    const size_t Count = std::max(G.size(), S.size());
    G.resize(Count);
    S.resize(Count);
    // An empty generated item equals a stored item of zeros or an empty one. The reverse does not
    // hold: a generated digest against an empty stored item is a difference.
    for (size_t Pos = 0; Pos < Count; Pos++)
        if (G[Pos] != S[Pos] && !(G[Pos].empty() && S[Pos].find_first_not_of('0') == Text::npos))
            return false;
    return true;
}

// With LowerCase both texts are brought to lower case first; without it the comparison depends on
// case.
void Riff_Handler::MD5_Verify_Run(bool LowerCase) {
    // A verdict replaces the one of an earlier reading.
    std::erase_if(PerFile,
                  [](const message& Entry) { return Entry.Topic == Topic_MD5_Verification; });

    Riff_Base::global& Global = *Chunks->Global;
    Text Stored =
        Global.Records.MD5Stored ? Global.Records.MD5Stored->Strings["md5stored"] : Text();
    // Nothing to compare with is reported as information with the code Ok, not as an error. The
    // earlier verdict is already gone by then.
    if (Stored.empty()) {
        Message(Kind_Information, "MD5, no existing MD5 chunk", true, Result::Ok,
                Topic_MD5_Verification);
        return;
    }
    bool Differs = false;
    if (Global.Records.MD5Generated) {
        Text Generated = Global.Records.MD5Generated->Strings["md5generated"];
        if (LowerCase) {
            Stored.MakeLowerCase();
            Generated.MakeLowerCase();
        }
        Differs = !MD5_Same(Generated, Stored);
    }
    // The verdict is the cell's only line: what was said of the file before is about other data.
    const kind_t Kind = Differs ? Kind_Error : Kind_Information;
    std::erase_if(PerFile, [Kind](const message& Entry) { return Entry.Kind == Kind; });
    Message(Kind, Differs ? "MD5, failed verification" : "MD5, verified", true,
            Differs ? Result::Digest_Differs : Result::Ok, Topic_MD5_Verification);
}

// Hands the generated digests to Set as the field MD5Stored. Does nothing when no digest was
// generated, or when the file already has a stored one and MD5_Embed_Overwrite is off.
void Riff_Handler::MD5_Embed_Run() {
    Riff_Base::global& Global = *Chunks->Global;
    if (!Global.Records.MD5Generated)
        return;
    const Text Generated = Global.Records.MD5Generated->Strings["md5generated"];
    if (Generated.empty())
        return;
    if (Global.Records.MD5Stored && !Global.Records.MD5Stored->Strings["md5stored"].empty() &&
        !Options.MD5_Embed_Overwrite)
        return;
    rules Rules;
    Rules.Rule1 = true;
    Rules.INFO_Requirements = true;
    Set("MD5Stored", Generated, Rules);
}

// Takes the lock of the tree first and then the one inside the token, in the same order as Cancel.
float32 Riff_Handler::Progress_Get() {
    CriticalSectionLocker Tree(Chunks_CS);
    if (!Chunks)
        return 0;
    const float32 Progress = Chunks->Global->Progress.Get();
    // A finished reading shows as 0.99, so a caller can not take this value for the sign that the
    // work has ended.
    return Progress >= 1 ? 0.99f : Progress;
}

// Only leaves a request in the token; Open reports the cancellation once the reading has stopped
// with the code Canceled. Without a tree the request is dropped.
void Riff_Handler::Cancel() {
    CriticalSectionLocker Tree(Chunks_CS);
    if (!Chunks)
        return;
    Chunks->Global->Progress.Cancel();
}

// Tells whether the last opening was in fact canceled, not whether a request is waiting.
bool Riff_Handler::Canceled_Get() {
    if (!Chunks)
        return false;
    CriticalSectionLocker Locker(Chunks->Global->Progress.CS);
    return File_IsCanceled;
}

//---------------------------------------------------------------------------
// Field registry

Text Riff_Handler::Field_Get(const Text& Name) {
    const Riff_Field* Field = Riff_Field::Find(Name);
    if (Field)
        return Field->Canonical_Get(Name);
    // A name the registry does not know becomes its own key, in lower case.
    Text Lower = Name;
    return Lower.MakeLowerCase();
}

// Here and in Chunk_Name3_Get, 0 stands for a name the registry does not know.
int32u Riff_Handler::Chunk_Name2_Get(const Text& Name) {
    const Riff_Field* Field = Riff_Field::Find(Name);
    return Field ? Field->Chunk : 0;
}

int32u Riff_Handler::Chunk_Name3_Get(const Text& Name) {
    const Riff_Field* Field = Riff_Field::Find(Name);
    return Field ? Field->Sub_Get(Name) : 0;
}

// Gives the place where a record is kept, not the record: the slot can be there and still be
// empty. Null means that there is no tree, or that the name is unknown or has no record.
Riff_Handler::chunk_strings_slot* Riff_Handler::chunk_strings_Get(const Text& Name) {
    if (!Chunks)
        return nullptr;
    const Riff_Field* Field = Riff_Field::Find(Name);
    if (!Field || !Field->Record)
        return nullptr;
    // Record is a pointer to a member, so the registry names the slot once and it is applied here
    // to the records of the current file.
    return &(Chunks->Global->Records.*(Field->Record));
}

Text Riff_Handler::Get(const Text& Name) {
    // Answered from the text worked out by Technical_Compute, since the frame rate is calculated
    // and not kept as a string in a record.
    if (Name == "FrameRate")
        return Video_FrameRate;
    chunk_strings_slot* Slot = chunk_strings_Get(Name);
    if (!Slot || !*Slot)
        return Text();
    return Get(Field_Get(Name), Slot);
}

Text Riff_Handler::Get(const Text& Field, chunk_strings_slot* Slot) {
    // A file that was not read to a valid end gives no values, even where some records were
    // filled.
    if (!File_IsValid || !Slot)
        return Text();
    chunk_strings* Record = Slot->get();
    if (Record && (Field == "tdat" || Field == "INFO")) {
        // A group: all its values joined, so the text is non-empty whenever the record exists.
        TextList Group;
        Group.Separator_Set(0, ",");
        // Looked up without inserting: reading a group must not add empty items to the record.
        auto Value = [Record](const Text& Key) {
            const auto Found = Record->Strings.find(Key);
            return Found == Record->Strings.end() ? Text() : Found->second;
        };
        // A value that is absent is still added, as an empty item, so that the others keep their
        // place in the registry's order.
        for (const Riff_Field& Item :
             Riff_Field::Group_Get(Field == "tdat" ? Riff_Field::Tdat : Riff_Field::INFO))
            Group.push_back(Value(Item.Canonical));
        return Group.Read();
    }
    if (!Record)
        return Text();
    const auto Found = Record->Strings.find(Field);
    return Found == Record->Strings.end() ? Text() : Found->second;
}

Text Riff_Handler::FileName_Get() {
    return Chunks ? Chunks->Global->File.Name : Text();
}

//---------------------------------------------------------------------------
// Technical report

Text Riff_Handler::Technical_Header() {
    // These 27 names must stay in the order in which Technical_Get adds its cells.
    return "FileName,FileSize,Format,Duration,Vid Format,Vid CodecID,Vid FrameRate,Vid Width,"
           "Vid Height,Vid BitDepth,Vid BitRate,Aud Format,Aud CodecID,Aud Channels,"
           "Aud SampleRate,Aud BitDepth,Aud BitRate,UnprocessedChunks,Tdat,INFO,XMP,aXML,iXML,"
           "MD5Stored,MD5Generated,Errors,Information";
}

// Needs a tree. The values are kept as texts, so the report does not need the chunks afterwards.
void Riff_Handler::Technical_Compute() {
    const Riff_Base::global& Global = *Chunks->Global;
    Format = Global.Records.dmlh_Present ? "AVI (OpenDML)" : "AVI";
    Duration.clear();
    if (Global.Records.avih_Info) {
        // Microseconds per frame times frames, in milliseconds: 40000 * 250 / 1000 is 10000.
        // Floating point keeps the product of two large header values from wrapping. When it is 0,
        // the longest stream counts instead, its Length * Scale / Rate being seconds.
        float64 Milliseconds = static_cast<float64>(Global.Records.avih_Info->MicroSecPerFrame) *
                               static_cast<float64>(Global.Records.avih_Info->TotalFrames) / 1000;
        // Without video the main header counts no frame: the streams still know their length.
        if (Milliseconds == 0)
            for (const auto& Header : Global.Records.Stream_Headers)
                if (Header.Rate)
                    Milliseconds =
                        std::max(Milliseconds, static_cast<float64>(Header.Length) *
                                                   static_cast<float64>(Header.Scale) * 1000 /
                                                   static_cast<float64>(Header.Rate));
        // Hostile headers give durations beyond a signed 64-bit count of milliseconds: none is
        // shown rather than one that wrapped.
        if (Milliseconds + 0.5 < Milliseconds_Shown_Max)
            Duration = Duration_Duration3(static_cast<int64s>(Milliseconds + 0.5));
    }

    // These two lists drive both the clearing and the separators. A column left out of them would
    // keep the text of the file before and fall out of step with the other columns.
    Text* const VideoValues[] = {&Video_Format, &Video_CodecID,  &Video_FrameRate, &Video_Width,
                                 &Video_Height, &Video_BitDepth, &Video_BitRate};
    Text* const AudioValues[] = {&Audio_Format,     &Audio_CodecID,  &Audio_Channels,
                                 &Audio_SampleRate, &Audio_BitDepth, &Audio_BitRate};
    for (Text* Value : VideoValues)
        Value->clear();
    for (Text* Value : AudioValues)
        Value->clear();

    // The smaller count keeps both lookups by position inside their lists.
    const size_t Count =
        std::min(Global.Records.Stream_Headers.size(), Global.Records.Stream_Formats.size());
    for (size_t Pos = 0; Pos < Count; Pos++) {
        const Riff_Records::stream_header& Header = Global.Records.Stream_Headers[Pos];
        const Riff_Records::stream_format& Format_ = Global.Records.Stream_Formats[Pos];
        if (Header.fccType == Text("vids").To_CC4()) {
            // A format text already there means an earlier video stream. Every column then gets a
            // separator, even where this stream has no value, so that the items of one stream stay
            // at the same position in all columns.
            if (!Video_Format.empty())
                for (Text* Value : VideoValues)
                    *Value += " / ";
            Video_Format += Format_FromCodecID_Video(Format_.Compression);
            Video_CodecID += Riff_Id_Printable(Format_.Compression);
            // A zero on either side leaves the value empty and avoids a division by zero. 30000 /
            // 1001 gives "29.970".
            if (Header.Rate && Header.Scale)
                Video_FrameRate += Text().From_Number(
                    static_cast<float64>(Header.Rate) / static_cast<float64>(Header.Scale), 3);
            if (Format_.Width)
                Video_Width += Decimal(Format_.Width);
            // The field is unsigned, so -480 is held as 4294966816. The cast to 32 bits brings the
            // sign back, and widening to 64 bits before abs lets even the lowest value be negated.
            if (Format_.Height) // negative for a top-down bitmap
                Video_Height += Decimal(static_cast<int64u>(
                    std::abs(static_cast<int64s>(static_cast<int32s>(Format_.Height)))));
            if (Format_.BitCount) {
                // Brings bits per pixel down to bits per component: 16 becomes 8, 24 becomes 8 and
                // 48 becomes 16. Other values, such as 8 or 30, stay as they are.
                int32u Depth = Format_.BitCount;
                if (Depth == 16)
                    Depth = 8;
                else if (Depth > 16 && Depth % 8 == 0)
                    Depth /= 3;
                Video_BitDepth += Decimal(Depth);
            }
            // Bits per second as if each frame took SizeImage bytes: 100000 bytes at 25 frames a
            // second give 20000000.
            if (Header.Rate && Header.Scale && Format_.SizeImage)
                Video_BitRate += Text().From_Number(
                    static_cast<float64>(Format_.SizeImage) *
                        (static_cast<float64>(Header.Rate) / static_cast<float64>(Header.Scale)) *
                        8,
                    0);
        } else if (Header.fccType == Text("auds").To_CC4()) {
            // The audio columns are counted apart from the video ones, so the first audio stream
            // adds no separator even after several video streams.
            if (!Audio_Format.empty())
                for (Text* Value : AudioValues)
                    *Value += " / ";
            Audio_Format += Format_FromCodecID_Audio(Format_.FormatTag);
            // Written as four hexadecimal digits: the tag 1 gives "0001".
            Audio_CodecID += Text().From_CC2(Format_.FormatTag);
            if (Format_.Channels)
                Audio_Channels += Decimal(Format_.Channels);
            if (Format_.SamplesPerSec)
                Audio_SampleRate += Decimal(Format_.SamplesPerSec);
            if (Format_.BitsPerSample)
                Audio_BitDepth += Decimal(Format_.BitsPerSample);
            // Widened before the multiplication, because 536870912 bytes a second or more would
            // wrap in 32 bits.
            if (Format_.AvgBytesPerSec)
                Audio_BitRate += Decimal(static_cast<int64u>(Format_.AvgBytesPerSec) * 8);
        }
    }
}

Text Riff_Handler::Technical_Get() {
    TextList Row;
    Row.Separator_Set(0, ",");
    // Without a tree the row is still complete, with an empty name and the size 0.
    const Riff_Base::global* Global = Chunks ? Chunks->Global : nullptr;
    Row.push_back(Global ? Global->File.Name : Text());
    Row.push_back(Decimal(Global ? Global->File.Size : 0));
    // Open sets this flag only after it has made the tree, so Global is used below without a
    // check.
    if (File_IsValid) {
        for (const Text* Value :
             {&Format, &Duration, &Video_Format, &Video_CodecID, &Video_FrameRate, &Video_Width,
              &Video_Height, &Video_BitDepth, &Video_BitRate, &Audio_Format, &Audio_CodecID,
              &Audio_Channels, &Audio_SampleRate, &Audio_BitDepth, &Audio_BitRate})
            Row.push_back(*Value);
        Text Unprocessed;
        for (int32u Code : Global->Records.Unprocessed_Chunks) {
            if (!Unprocessed.empty())
                Unprocessed += " ";
            Unprocessed += Riff_Id_Printable(Code);
        }
        Row.push_back(Unprocessed);
        // A group is there with its record (its text, all its values joined, is never empty
        // then): no need to join them. A document is there with a value.
        for (const chunk_strings_slot* Group : {&Global->Records.Tdat, &Global->Records.INFO})
            Row.push_back(*Group ? "Yes" : "No");
        for (const char* Document : {"XMP", "aXML", "iXML"})
            Row.push_back(Get(Document).empty() ? "No" : "Yes");
        Row.push_back(Get("MD5Stored"));
        Row.push_back(Get("MD5Generated"));
    } else {
        // Name and size are already in. Filling up to 25 cells puts the two message cells of an
        // invalid file under the last two names of the header.
        Row.resize(25);
    }
    // A cell holds the messages of its kind one a line, without a line feed after the last.
    for (const kind_t Kind : {Kind_Error, Kind_Information}) {
        Text Cell;
        bool First = true;
        for (const message& Entry : PerFile)
            if (Entry.Kind == Kind) {
                // First decides on the line feed, not an empty Cell, so an empty first message
                // still takes up its line.
                Cell += (First ? "" : "\n") + Entry.Line;
                First = false;
            }
        Row.push_back(Cell);
    }
    return Row.Read();
}

Text Riff_Handler::Trace_Get() {
    return Chunks ? Text(Chunks->Global->Trace.str()) : Text();
}

//---------------------------------------------------------------------------
// Core document

Text Riff_Handler::Core_Header() {
    // Goes through the same groups in the same order as Core_Get, which is what keeps names and
    // values in the same columns. A change to one loop has to be made in the other.
    TextList Header;
    Header.Separator_Set(0, ",");
    Header.push_back("FileName");
    for (Riff_Field::group_t Group : {Riff_Field::Tdat, Riff_Field::INFO})
        for (const Riff_Field& Field : Riff_Field::Group_Get(Group))
            Header.push_back(Field.Name);
    return Header.Read();
}

Text Riff_Handler::Core_Get() {
    TextList Row;
    Row.Separator_Set(0, ",");
    // Every field of the two groups must have a Record, as it is used below without a check.
    // Without a tree the slot is null and Get returns an empty text, so the row keeps all its
    // columns.
    Row.push_back(FileName_Get());
    // The rows are at hand: Get(Field.Name) would look each one up again, twice.
    for (Riff_Field::group_t Group : {Riff_Field::Tdat, Riff_Field::INFO})
        for (const Riff_Field& Field : Riff_Field::Group_Get(Group))
            Row.push_back(Get(Field.Canonical,
                              Chunks ? &(Chunks->Global->Records.*(Field.Record)) : nullptr));
    return Row.Read();
}
