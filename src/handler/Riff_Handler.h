// One AVI file of the batch: opens it into a chunk tree, reads and changes its metadata fields,
// and gives its rows of the technical report and of the Core document.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/File_Identity.h"
#include "foundation/Lists.h"
#include "foundation/Result.h"
#include "handler/Riff_Handler_Codecs.h"
#include "riff/Riff_Base.h"

class Riff_Handler : public Riff_Handler_Codecs {
public:
    typedef Riff_Records::chunk_strings chunk_strings;
    typedef std::unique_ptr<chunk_strings> chunk_strings_slot;

    // Validation switches, in their fixed order; the first four are not consulted.
    struct rules {
        bool Rule1 = false;
        bool Rule2 = false;
        bool Rule3 = false;
        bool Rule4 = false;
        bool INFO_Requirements = false;
        bool INFO_Recommendations = false;
        bool Archive_Recommendations = false;
    };

    Riff_Handler();
    ~Riff_Handler();
    Riff_Handler(const Riff_Handler&) = delete;
    Riff_Handler& operator=(const Riff_Handler&) = delete;

    // Opening
    bool Open(const Text& FileName);
    void Options_Update();
    float32 Progress_Get();
    void Cancel();
    bool Canceled_Get();

    // Field registry
    static Text Field_Get(const Text& Name);
    static int32u Chunk_Name2_Get(const Text& Name);
    static int32u Chunk_Name3_Get(const Text& Name);
    chunk_strings_slot* chunk_strings_Get(const Text& Name);
    Text Get(const Text& Name);
    Text Get(const Text& Field, chunk_strings_slot* Slot);
    Text FileName_Get();

    // Changes in memory
    bool Set(const Text& Name, const Text& Value, rules Rules);
    bool Set(const Text& Field, const Text& Value, chunk_strings_slot* Slot);
    bool Remove(const Text& Name);
    bool IsModified(const Text& Name);
    bool IsModified(const Text& Field, chunk_strings_slot* Slot);
    bool IsModified_Get();
    bool IsOriginal(const Text& Name, const Text& Value);
    bool IsOriginal(const Text& Field, const Text& Value, chunk_strings_slot* Slot);
    bool IsValid(const Text& Name, const Text& Value, rules Rules);
    // Whether Read, a field's value read back from a saved file, is the form the reader gives
    // back for Saved, the value that was written: digests in any letter case (a stream without
    // data as zeros), any form of line break, a date without the line end a writer may add.
    static bool Saved_IsSame(const Text& Field, const Text& Saved, const Text& Read);

    // Writing back
    bool Save();
    // While the file waits for its save, or once it is saved: the reports read only the values
    // of Global, so the chunk objects, their buffers and what points into them go.
    void Tree_Release();
    // The tree read again after Tree_Release, for a save, with the values as they stand; false
    // (and a message) when the file cannot be read as it was.
    bool Tree_Reload();

    // Where a save would write the file if Field's value grew by Grow bytes (every other change
    // made so far saved with it): the save's own steps up to its plan, on a tree read for this
    // alone and then dropped. Values, histories, logs and the file stay as they were.
    enum placement_t {
        Placement_InPlace,       // the changed chunks fit where they are
        Placement_Rewrite,       // the whole file would be written again
        Placement_Refused,       // the save would be refused (Why)
        Placement_NotApplicable, // no such value can be set in this field, or no plan (Why)
    };
    struct placement {
        placement_t Kind = Placement_NotApplicable;
        Text Why;
    };
    placement Placement_Get(const Text& Field, int64u Grow, rules Rules);
    placement Placement_Get(const Text& Field, int64u Grow) {
        return Placement_Get(Field, Grow, rules{});
    }

    // Whether the file on disk is no longer the one that was opened (another program wrote,
    // replaced or removed it): its save would be refused.
    bool Changed_OnDisk();

    // Reports
    static Text Technical_Header();
    Text Technical_Get();
    Text Trace_Get();
    static Text Core_Header();
    Text Core_Get();

    // The run's switches, given by the batch core; Options_Update hands them to the chunk tree.
    Riff_Options Options;

    // Messages about this file, kept as they were given; their texts are rendered where they are
    // shown, so that none is edited or taken apart afterwards.
    enum kind_t {
        Kind_Error,
        Kind_Information,
        Kind_Notice, // a line every run shows, verbose or not (also given as information)
    };
    // What a message is about, where it matters after it was given.
    enum topic_t { Topic_Other, Topic_MD5_Verification };
    struct message {
        kind_t Kind = Kind_Error;
        Result::code_t Code = Result::Ok;
        topic_t Topic = Topic_Other;
        Text Name; // the file's, when the message was given
        Text Line; // the message, without the name
    };
    // The run's log of this file, not yet taken by the batch core.
    std::vector<message> Log;
    // The Errors and Information cells of the file's report row.
    std::vector<message> PerFile;
    // The log of one kind as lines "name: message" each ending with LF, and its removal.
    Text Log_Get(kind_t Kind) const;
    void Log_Clear(kind_t Kind);
    Text Errors_Get() const { return Log_Get(Kind_Error); }
    Text Information_Get() const { return Log_Get(Kind_Information); }
    Text Notices_Get() const { return Log_Get(Kind_Notice); }
    // A report cell as lines "message" each ending with LF.
    Text PerFile_Get(kind_t Kind) const;
    Text PerFile_Error_Get() const { return PerFile_Get(Kind_Error); }
    Text PerFile_Information_Get() const { return PerFile_Get(Kind_Information); }
    // The problem the last IsValid found, without the file's name (empty: none).
    Text IsValid_Errors;

    std::unique_ptr<Riff> Chunks;
    // Held while Chunks is replaced, and by Progress_Get and Cancel: those two may be called from
    // another thread while the file is opened or saved.
    CriticalSection Chunks_CS;
    bool File_IsValid = false;
    bool File_IsCanceled = false;
    bool Tree_IsReleased = false;

    // Technical values computed by Open
    Text Format;
    Text Duration;
    Text Video_Format;
    Text Video_CodecID;
    Text Video_FrameRate;
    Text Video_Width;
    Text Video_Height;
    Text Video_BitDepth;
    Text Video_BitRate;
    Text Audio_Format;
    Text Audio_CodecID;
    Text Audio_Channels;
    Text Audio_SampleRate;
    Text Audio_BitDepth;
    Text Audio_BitRate;

private:
    // The records of the values, those a tree read again takes over.
    static constexpr std::unique_ptr<chunk_strings> Riff_Records::*Value_Records[] = {
        &Riff_Records::Tdat,        &Riff_Records::INFO, &Riff_Records::XMP,
        &Riff_Records::aXML,        &Riff_Records::iXML, &Riff_Records::MD5Stored,
        &Riff_Records::MD5Generated};
    // The file read again into a new tree without values; null when it cannot be read.
    std::unique_ptr<Riff> Tree_Read();
    // The chunks of the changed fields rebuilt in the tree (Modify), as a save does first; the
    // changed fields and the values they must have on disk afterwards.
    std::vector<std::pair<Text, Text>> Changes_Modify();
    void Identity_Remember();
    // What the file was when it was opened, to notice a change between opening and saving.
    std::optional<File_Identity> Opened_Identity;
    // The fields a save writes, in the order it visits them.
    TextList Saved_Fields_Get();
    void MD5_Verify_Run(bool LowerCase);
    void MD5_Embed_Run();
    Text MD5_Generated_Text();
    static bool MD5_Same(const Text& Generated, const Text& Stored);
    void Technical_Compute();
    // A message about this file to the run's log, and (PerFile_Too) to the report's cell.
    void Message(kind_t Kind, const Text& Line, bool PerFile_Too = true,
                 Result::code_t Code = Result::Ok, topic_t Topic = Topic_Other);
    // A result that is not Ok, worded, as an error of both.
    void Problem(const Result& Why) { Message(Kind_Error, Result_Text(Why), true, Why.Code); }
};
