// Changing fields in memory: Set, Remove, the history of earlier values, and the comparisons
// with the values the file had when it was opened.
#include "handler/Riff_Handler.h"
#include "riff/Riff_Fields.h"

namespace {
bool IsXML(const Text& Field) {
    const Riff_Field* Row = Riff_Field::Find(Field);
    return Row && Row->IsXML;
}

// An INFO item id a reader takes for a plain item: no list or filler id, printable ASCII only.
bool IsPlainItemId(int32u Id) {
    switch (Id) {
    case CC4("RIFF"):
    case CC4("LIST"):
        return false;
    default:
        break;
    }
    Riff_Base::chunk Probe;
    Probe.Name = Id;
    if (Probe.IsFiller())
        return false;
    for (int Shift = 0; Shift < 32; Shift += 8) {
        const int32u Byte = (Id >> Shift) & 0xFF;
        if (Byte < 0x20 || Byte > 0x7E)
            return false;
    }
    return true;
}

// Why a value would not be read back as it was set, or empty. A value is only ever written
// when the reader takes it back unchanged.
Text Storable_Problem(const Riff_Field& Row, const Text& Value, const Riff_Base& Root) {
    if (Value.size() > Riff_Content_Size_Max)
        return "the value is too large to be stored (16 MiB at most)";
    // The reader ends a text at its first zero byte.
    if (Value.find('\0') != Text::npos)
        return "a value holding a zero byte can not be stored";
    if (Row.Chunk == CC4("Tdat")) {
        const bool IsTimeCode = Row.Sub == CC4("tc_A") || Row.Sub == CC4("tc_O");
        for (char C : Value)
            if (!((C >= '0' && C <= '9') || (IsTimeCode && (C == ':' || C == ';'))))
                return IsTimeCode ? "only 0-9, ':' and ';' can be stored in a time code"
                                  : "only 0-9 can be stored in a reel name";
    }
    if (Row.Check == Riff_Field::MD5 && !Value.empty()) {
        // The MD5 chunk is read as one digest per stream known when it is met.
        TextList Items;
        Items.Separator_Set(0, " / ");
        Items.Write(Value);
        if (Items.size() > Root.Global->Records.Stream_Formats.size())
            return "more digests than the file has streams can not be stored";
        if (!Root.Subs.empty())
            for (const auto& Sub : Root.Subs.front()->Subs) {
                if (Sub->Chunk.Name == CC4("hdrl") && Sub->Chunk.IsList)
                    break;
                if (Sub->Chunk.Name == CC4("MD5 ") && !Sub->Chunk.IsList)
                    return "the MD5 chunk of this file comes before its stream headers, a digest "
                           "can not be stored in it";
            }
    }
    return Text();
}
} // namespace

// Every line break becomes CR LF, whatever form it had.
Text Riff_Handler_LineBreaks_Normalize(Text Value) {
    Value.FindAndReplace("\r\n", "\n", 0, TextFlags::ReplaceAll);
    Value.FindAndReplace("\n\r", "\n", 0, TextFlags::ReplaceAll);
    Value.FindAndReplace("\r", "\n", 0, TextFlags::ReplaceAll);
    Value.FindAndReplace("\n", "\r\n", 0, TextFlags::ReplaceAll);
    return Value;
}

bool Riff_Handler::Set(const Text& Name, const Text& Value_, rules Rules) {
    if (!Chunks) {
        Log.push_back(
            {Kind_Error, Result::Refused, Topic_Other, "(No file name)", "Internal error"});
        return false;
    }
    const Text Field = Field_Get(Name);
    if (Field == "filename" || Field == "version" || Field == "errors" || Field == "information")
        return true;
    if (Value_ == "NOCHANGE")
        return true;

    Text Value = Riff_Handler_LineBreaks_Normalize(Value_);
    if (Value.rfind("file://", 0) == 0) {
        Text Content;
        Text::fromfile_t Reason;
        if (!Content.Assign_FromFile(Value.substr(7), &Reason)) {
            const char* Why = Reason == Text::FromFile_TooLarge     ? "File is too large"
                              : Reason == Text::FromFile_NotRegular ? "File is not a regular file"
                                                                    : "File does not exist";
            Message(Kind_Error, "Malformed input (" + Field + "=" + Value + ", " + Why + ")", false,
                    Result::Refused);
            return false;
        }
        Value = Content;
    }

    chunk_strings_slot* Slot = chunk_strings_Get(Field);
    const Riff_Field* Row = Riff_Field::Find(Field);
    if (File_IsValid && (!Slot || !Row || !Row->Saved ||
                         (Row->Chunk == CC4("INFO") && !IsPlainItemId(Row->Sub_Get(Field))))) {
        // Such a field has nowhere to be stored in an AVI file, or would never be saved there.
        Message(Kind_Error, Field + ", this field is not handled in AVI files", false,
                Result::Refused);
        return false;
    }
    // A file's own value is accepted as it stands, without messages: importing a document
    // exported from the same files must not report their legacy values as errors.
    if (IsOriginal(Field, Value, Slot))
        return Set(Field, Value, Slot);
    // The rules first: where they refuse a value, theirs is the message.
    if (!IsValid(Field, Value, Rules))
        return false;
    if (File_IsValid) {
        const Text Problem = Storable_Problem(*Row, Value, *Chunks);
        if (!Problem.empty()) {
            Message(Kind_Error, Field + ", " + Problem, false, Result::Refused);
            return false;
        }
    }
    return Set(Field, Value, Slot);
}

bool Riff_Handler::Set(const Text& Field, const Text& Value, chunk_strings_slot* Slot) {
    if (!File_IsValid || !Slot)
        return false;
    chunk_strings* Record = Slot->get();
    const Text Current = Record ? Get(Field, Slot) : Text();
    if (Record && Current == Value)
        return true;
    if (Record && Options.Overwrite_Reject && !Current.empty()) {
        Message(Kind_Error, "overwriting is not authorized (" + Field + ")", false,
                Result::Refused);
        return false;
    }
    if (!Record && Value.empty())
        return true;

    Text Old = Current.empty() ? Text("(empty)") : IsXML(Field) ? Text("(XML data)") : Current;
    Text New = Value;
    if (New.empty())
        New = "(removed)";
    else if (IsXML(Field))
        New = "(XML data)";
    else {
        New.FindAndReplace("\r", " ", 0, TextFlags::ReplaceAll);
        New.FindAndReplace("\n", " ", 0, TextFlags::ReplaceAll);
    }
    Message(Kind_Information, Field + ", " + Old + " --> " + New, false);

    if (!Record) {
        *Slot = std::make_unique<chunk_strings>();
        Record = Slot->get();
    }
    TextList& History = Record->Histories[Field];
    bool Known = false;
    for (const Text& Earlier : History)
        if (Earlier == Current)
            Known = true;
    if (!Known)
        History.push_back(Current);
    Record->Strings[Field] = Value;
    return true;
}

bool Riff_Handler::Remove(const Text& Name) {
    if (!Chunks) {
        Log.push_back(
            {Kind_Error, Result::Refused, Topic_Other, "(No file name)", "Internal error"});
        return false;
    }
    Text Lower = Name;
    if (Lower.MakeLowerCase() == "core") {
        bool Result = true;
        for (Riff_Field::group_t Group : {Riff_Field::Tdat, Riff_Field::INFO})
            for (const Riff_Field& Field : Riff_Field::Group_Get(Group))
                Result = Set(Field.Canonical, "", chunk_strings_Get(Field.Name)) && Result;
        return Result;
    }
    return Set(Name, "", chunk_strings_Get(Name));
}

bool Riff_Handler::IsModified(const Text& Name) {
    chunk_strings_slot* Slot = chunk_strings_Get(Name);
    if (!Slot || !*Slot)
        return false;
    return IsModified(Field_Get(Name), Slot);
}

bool Riff_Handler::IsModified(const Text& Field, chunk_strings_slot* Slot) {
    if (!File_IsValid || !Slot || !*Slot)
        return false;
    const auto History = (*Slot)->Histories.find(Field);
    if (History == (*Slot)->Histories.end() || History->second.empty())
        return false;
    return Get(Field, Slot) != History->second[0];
}

TextList Riff_Handler::Saved_Fields_Get() {
    TextList Names;
    for (Riff_Field::group_t Group : {Riff_Field::Document, Riff_Field::Tdat, Riff_Field::INFO})
        for (const Riff_Field& Field : Riff_Field::Group_Get(Group))
            Names.push_back(Field.Name);
    // Then the other INFO items that were set, in the order of their ids.
    if (Chunks && Chunks->Global->Records.INFO)
        for (const auto& Item : Chunks->Global->Records.INFO->Histories) {
            const Riff_Field* Row = Riff_Field::Find(Item.first);
            if (Row && Row->Group != Riff_Field::INFO && Row->Saved)
                Names.push_back(Item.first);
        }
    return Names;
}

bool Riff_Handler::IsModified_Get() {
    // Only a field with a history can differ from what was read: a file nothing was set in, the
    // common case of a batch, needs no look at each field.
    bool Has_History = false;
    if (Chunks)
        for (Riff_Field::group_t Group : {Riff_Field::Document, Riff_Field::Tdat, Riff_Field::INFO})
            for (const Riff_Field& Field : Riff_Field::Group_Get(Group)) {
                const chunk_strings_slot& Slot = Chunks->Global->Records.*(Field.Record);
                Has_History = Has_History || (Slot && !Slot->Histories.empty());
            }
    if (!Has_History)
        return false;
    for (const Text& Name : Saved_Fields_Get())
        if (IsModified(Name))
            return true;
    return false;
}

bool Riff_Handler::IsOriginal(const Text& Name, const Text& Value) {
    chunk_strings_slot* Slot = chunk_strings_Get(Name);
    if (!Slot)
        return true;
    return IsOriginal(Field_Get(Name), Value, Slot);
}

bool Riff_Handler::IsOriginal(const Text& Field, const Text& Value, chunk_strings_slot* Slot) {
    if (!File_IsValid || !Slot || !*Slot)
        return Value.empty();
    const auto History = (*Slot)->Histories.find(Field);
    if (History != (*Slot)->Histories.end() && !History->second.empty())
        return Value == History->second[0];
    return Value == Get(Field, Slot);
}
