// Changing fields in memory: Set, Remove, the history of earlier values, and the comparisons
// with the values the file had when it was opened.
#include "handler/Riff_Handler.h"
#include "riff/Riff_Fields.h"

namespace {
bool IsXML(const Text& Field) {
    const Riff_Field* Row = Riff_Field::Find(Field);
    return Row && Row->IsXML;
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
        Errors += "(No file name): Internal error\n";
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
            Errors +=
                FileName_Get() + ": Malformed input (" + Field + "=" + Value + ", " + Why + ")\n";
            return false;
        }
        Value = Content;
    }

    chunk_strings_slot* Slot = chunk_strings_Get(Field);
    const Riff_Field* Row = Riff_Field::Find(Field);
    if (File_IsValid && (!Slot || !Row || !Row->Saved)) {
        // Such a field has nowhere to be stored in an AVI file, or would never be saved there.
        Errors += FileName_Get() + ": " + Field + ", this field is not handled in AVI files\n";
        return false;
    }
    // A file's own value is accepted as it stands, without messages: importing a document
    // exported from the same files must not report their legacy values as errors.
    if (IsOriginal(Field, Value, Slot))
        return Set(Field, Value, Slot);
    if (!IsValid(Field, Value, Rules))
        return false;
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
        Errors += FileName_Get() + ": overwriting is not authorized (" + Field + ")\n";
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
    Information += FileName_Get() + ": " + Field + ", " + Old + " --> " + New + "\n";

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
        Errors += "(No file name): Internal error\n";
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

bool Riff_Handler::IsModified_Get() {
    for (Riff_Field::group_t Group : {Riff_Field::Document, Riff_Field::Tdat, Riff_Field::INFO})
        for (const Riff_Field& Field : Riff_Field::Group_Get(Group))
            if (IsModified(Field.Name))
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
