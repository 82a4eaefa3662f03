#include "core/Core_JSON.h"

#include <nlohmann/json.hpp>

#include "core/Core.h"
#include "core/Core_XML.h"

namespace {
int8u Byte_At(const Text& Value, size_t Pos) {
    return static_cast<int8u>(Value[Pos]);
}

void Unicode_Escape(Text& Out, int8u Code) {
    static const char Digits[] = "0123456789abcdef";
    Out += "\\u00";
    Out += Digits[Code >> 4];
    Out += Digits[Code & 0xF];
}

// A JSON string of well-formed UTF-8 bytes.
void String_Append(Text& Out, const Text& Value) {
    Out.reserve(Out.size() + Value.size() + 2);
    Out += '"';
    size_t Plain = 0; // start of the bytes not appended yet, none of which needs an escape
    for (size_t Pos = 0; Pos < Value.size(); Pos++) {
        const int8u C = Byte_At(Value, Pos);
        const bool C1 = C == 0xC2 && Pos + 1 < Value.size() && Byte_At(Value, Pos + 1) <= 0x9F;
        if (C >= 0x20 && C != '"' && C != '\\' && C != 0x7F && !C1)
            continue;
        Out.append(Value, Plain, Pos - Plain);
        if (C == '"')
            Out += "\\\"";
        else if (C == '\\')
            Out += "\\\\";
        else if (C == '\n')
            Out += "\\n";
        else if (C == '\r')
            Out += "\\r";
        else if (C == '\t')
            Out += "\\t";
        else if (C1)
            Unicode_Escape(Out, Byte_At(Value, ++Pos)); // a C1 control, U+0080 to U+009F
        else
            Unicode_Escape(Out, C);
        Plain = Pos + 1;
    }
    Out.append(Value, Plain, Value.size() - Plain);
    Out += '"';
}

// The JSON value of one cell: a string, or the escaped object.
void Value_Append(Text& Out, const Text& Cell) {
    if (Core_JSON_IsUTF8(Cell)) {
        String_Append(Out, Cell);
    } else {
        Out += "{\"escaped\": ";
        String_Append(Out, Core_XML_Escape(Cell));
        Out += "}";
    }
}

TextList Cells_Get(const Text& Line) {
    TextList Cells;
    Cells.Separator_Set(0, ",");
    Cells.Write(Line);
    return Cells;
}

// Takes the expected shape token by token: [ { "key": "value" or {"escaped": "value"}, ... } ].
// Any other token ends the parse at once.
class Document_Reader : public nlohmann::json_sax<nlohmann::json> {
public:
    Document_Reader(std::vector<Core_JSON_Row>& Rows_, size_t Keys_Max_)
        : Rows(Rows_), Keys_Max(Keys_Max_) {}
    bool Complete = false;
    bool Too_Wide = false; // the last object has more keys than Keys_Max

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool start_array(std::size_t) override {
        if (Level != Top || Complete)
            return false;
        Level = Files;
        return true;
    }
    bool end_array() override {
        if (Level != Files)
            return false;
        Level = Top;
        Complete = true;
        return true;
    }
    bool start_object(std::size_t) override {
        if (Level == Files) {
            Rows.emplace_back();
            HasName = false;
            Level = Fields;
            return true;
        }
        if (Level == Fields && Key_Pending) {
            Level = Escaped;
            Escaped_Key = false;
            Escaped_Got = false;
            return true;
        }
        return false;
    }
    bool key(string_t& Name) override {
        if (Level == Fields && !Key_Pending) {
            if (Rows.back().Fields.size() >= Keys_Max) {
                Too_Wide = true;
                return false;
            }
            Key = Name;
            Key_Pending = true;
            return true;
        }
        // The escaped object holds its one member and nothing else.
        if (Level != Escaped || Escaped_Key || Name != "escaped")
            return false;
        Escaped_Key = true;
        return true;
    }
    bool string(string_t& Value) override {
        if (Level == Fields && Key_Pending)
            return Field_Add(Value);
        if (Level == Escaped && Escaped_Key && !Escaped_Got) {
            Escaped_Got = true;
            Escaped_Value = Core_XML_Unescape(Value);
            return true;
        }
        return false;
    }
    bool end_object() override {
        if (Level == Escaped) {
            if (!Escaped_Got)
                return false;
            Level = Fields;
            return Field_Add(Escaped_Value);
        }
        if (Level == Fields && !Key_Pending && HasName) {
            Level = Files;
            return true;
        }
        return false; // a file object must name its file
    }

private:
    enum level { Top, Files, Fields, Escaped };
    std::vector<Core_JSON_Row>& Rows;
    const size_t Keys_Max;
    level Level = Top;
    Text Key;
    bool Key_Pending = false;
    bool HasName = false;
    bool Escaped_Got = false;
    bool Escaped_Key = false;
    Text Escaped_Value;

    bool Field_Add(const Text& Value) {
        Core_JSON_Row& Row = Rows.back();
        Text Lower = Key;
        if (Lower.MakeLowerCase() == "filename") {
            Row.FileName = Value;
            HasName = true;
        }
        Row.Fields.emplace_back(std::move(Key), Value);
        Key.clear();
        Key_Pending = false;
        return true;
    }
};
} // namespace

bool Core_JSON_IsUTF8(const Text& Value) {
    for (size_t Pos = 0; Pos < Value.size();) {
        const size_t Size = Core_UTF8_Size(Value, Pos);
        if (!Size)
            return false;
        Pos += Size;
    }
    return true;
}

Text Core_JSON_Value(const Text& Cell) {
    Text Out;
    Value_Append(Out, Cell);
    return Out;
}

Text Core_JSON_Object(const Text& Header, const Text& Row) {
    const TextList Names = Cells_Get(Header);
    // The parse keeps no empty cell after the last separator: such cells are empty strings.
    const TextList Cells = Cells_Get(Row);
    Text Out = "  {";
    for (size_t Pos = 0; Pos < Names.size(); Pos++) {
        Out += Pos ? ",\n    " : "\n    ";
        String_Append(Out, Names[Pos]);
        Out += ": ";
        Value_Append(Out, Pos < Cells.size() ? Cells[Pos] : Text());
    }
    Out += "\n  }";
    return Out;
}

Text Core_JSON_Array(const std::vector<Text>& Objects) {
    if (Objects.empty())
        return "[]\n";
    Text Out = "[\n";
    for (size_t Pos = 0; Pos < Objects.size(); Pos++) {
        if (Pos)
            Out += ",\n";
        Out += Objects[Pos];
    }
    Out += "\n]\n";
    return Out;
}

bool Core_JSON_File::Create(const Text& Name) {
    Count = 0;
    if (!Output.Create(Name, true))
        return false;
    if (!Output.Write(Text("["))) {
        Output.Close();
        return false;
    }
    return true;
}

bool Core_JSON_File::Add(const Text& Object) {
    const Text Separator = Count ? ",\n" : "\n";
    if (Output.Write(Separator) != Separator.size() || Output.Write(Object) != Object.size())
        return false;
    Count++;
    return true;
}

bool Core_JSON_File::Close() {
    if (!Output.Opened_Get())
        return true;
    const Text End = Count ? "\n]\n" : "]\n";
    const bool Written = Output.Write(End) == End.size();
    // The close reports a write the system refused late (a full disk).
    return Output.Close() && Written;
}

bool Core_JSON_IsDocument(const Text& Document) {
    const size_t First = Document.find_first_not_of(" \t\r\n");
    return First != Text::npos && Document[First] == '[';
}

bool Core_JSON_Read(const Text& Document, std::vector<Core_JSON_Row>& Rows, size_t Keys_Max,
                    size_t* Too_Wide) {
    Rows.clear();
    Document_Reader Reader(Rows, Keys_Max);
    // Strict: nothing but white space may follow the array.
    const bool Parsed = nlohmann::json::sax_parse(Document.begin(), Document.end(), &Reader,
                                                  nlohmann::json::input_format_t::json, true);
    if (Too_Wide)
        *Too_Wide = Reader.Too_Wide ? Rows.size() : 0;
    if (!Parsed || !Reader.Complete) {
        Rows.clear();
        return false;
    }
    return true;
}

//---------------------------------------------------------------------------
// The Core's JSON outputs and import

namespace {
const char* const Tech_Option = "--out-tech-json=";
const char* const Core_Option = "--out-core-json=";
} // namespace

void Core::Batch_Begin_JSON() {
    if (!Out_Tech_JSON_File.empty() && !Technical_JSON.Create(Out_Tech_JSON_File)) {
        StdErr(Text(Tech_Option) + ": error during file creation");
        Out_Tech_JSON_File.clear();
    }
    if (!Out_Core_JSON_File.empty() && !Core_JSON.Create(Out_Core_JSON_File)) {
        StdErr(Text(Core_Option) + ": error during file creation");
        Out_Core_JSON_File.clear();
    }
}

void Core::Batch_Launch_JSON(handler& Record) {
    Riff_Handler& H = *Record.Riff_Handler_;
    // Taken before the file is saved, as the rows of the CSV files.
    if (!Out_Tech_JSON_File.empty() && !Technical_JSON.Add(Core_JSON_Object(
                                           Riff_Handler::Technical_Header(), H.Technical_Get()))) {
        StdErr(Text(Tech_Option) + ": error during file writing");
        Technical_JSON.Close();
        Out_Tech_JSON_File.clear();
    }
    if (!Out_Core_JSON_File.empty() &&
        !Core_JSON.Add(Core_JSON_Object(Riff_Handler::Core_Header(), H.Core_Get()))) {
        StdErr(Text(Core_Option) + ": error during file writing");
        Core_JSON.Close();
        Out_Core_JSON_File.clear();
    }
}

void Core::Batch_Finish_JSON() {
    if (!Out_Tech_JSON_File.empty() && !Technical_JSON.Close())
        StdErr(Text(Tech_Option) + ": error during file writing");
    if (!Out_Core_JSON_File.empty() && !Core_JSON.Close())
        StdErr(Text(Core_Option) + ": error during file writing");
}

Text Core::Technical_JSON_Get() {
    std::vector<Text> Objects;
    for (auto& Item : Handlers)
        if (Item.second.Riff_Handler_)
            Objects.push_back(Core_JSON_Object(Riff_Handler::Technical_Header(),
                                               Item.second.Riff_Handler_->Technical_Get()));
    return Core_JSON_Array(Objects);
}

Text Core::Core_JSON_Get() {
    std::vector<Text> Objects;
    for (auto& Item : Handlers)
        if (Item.second.Riff_Handler_)
            Objects.push_back(Core_JSON_Object(Riff_Handler::Core_Header(),
                                               Item.second.Riff_Handler_->Core_Get()));
    return Core_JSON_Array(Objects);
}

int Core::Import_Core_JSON(const Text& Document, Text& Problem) {
    std::vector<Core_JSON_Row> Rows;
    size_t Too_Wide = 0;
    if (!Core_JSON_Read(Document, Rows, In_Core_Columns_Max(), &Too_Wide)) {
        // As the CSV header: an object may not have more keys than there are fields and a file
        // name.
        Problem = Too_Wide ? "row " + Text().From_Number(static_cast<int64u>(Too_Wide)) +
                                 " has more keys than there are fields"
                           : Text("not a valid file");
        return -1;
    }
    // As the CSV header: field names lower-cased, so that the document's value wins over the
    // command line's; the file name reaches the record as the field "filename". The name is
    // taken as written: JSON carries any byte, so no separator needs mending.
    for (const Core_JSON_Row& Row : Rows) {
        // A directory is walked once for the whole row.
        const TextList Names = Names_Get(Row.FileName);
        for (const auto& Field : Row.Fields) {
            Text Name = Field.first;
            In_Core_Names_Add(Names, Name.MakeLowerCase(), Field.second);
        }
    }
    return static_cast<int>(Rows.size());
}
