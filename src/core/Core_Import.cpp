// Core document import: a CSV or XML table of field values per file becomes entries of the
// files' records, and the files it names are opened with their new values at once.
#include <tinyxml2.h>

#include <new>
#include <utility>

#include "core/Core.h"
#include "core/Core_XML.h"
#include "riff/Riff_Fields.h"

namespace {
// A document is read whole, and its table is built beside it: beyond this size that would risk
// exhausting the memory instead of reporting the document.
const int64u Document_Size_Max = int64u(1) << 30;

// The document's bytes up to the first zero byte, or the message of why they cannot be had.
Text Document_Read(const Text& FileName, Text& Document) {
    File Input;
    switch (Input.Open_Regular(FileName)) {
    case File::Regular_Opened:
        break;
    case File::Regular_CannotOpen:
        return "file does not exist";
    case File::Regular_NotRegular:
        return "not a valid file"; // a directory or a FIFO holds no document
    }
    const int64u Size = Input.Size_Get();
    if (Size == static_cast<int64u>(-1) || Size > Document_Size_Max)
        return "file is too big, it can not be loaded";
    Text Buffer;
    try {
        Buffer.resize(static_cast<size_t>(Size));
    } catch (const std::bad_alloc&) {
        return "file is too big, it can not be loaded";
    }
    size_t Got = 0;
    while (Got < Buffer.size()) {
        const size_t Read = Input.Read(Buffer.data() + Got, Buffer.size() - Got);
        if (!Read)
            break;
        Got += Read;
    }
    if (Got < Buffer.size())
        return "error during reading";
    const size_t Zero = Buffer.find('\0');
    if (Zero != Text::npos)
        Buffer.resize(Zero); // the text ends at the first zero byte
    Document = std::move(Buffer);
    return Text();
}

// tinyxml2 drops character data made only of white space between two tags, in both of its
// whitespace modes: a value of blanks, or a line of blanks between two "<br />", would be lost.
// Inside elements such runs become character references, which stand for the same characters
// (a CR, alone or before an LF, is one line feed to an XML parser); the rest is left as it is.
Text Whitespace_Keep(const Text& Document) {
    Text Result;
    Result.reserve(Document.size());
    size_t Depth = 0; // elements open at Pos
    size_t Pos = 0;
    const auto Copy_Through = [&](const char* End) {
        const size_t Found = Document.find(End, Pos);
        const size_t Stop = Found == Text::npos ? Document.size() : Found + Text(End).size();
        Result.append(Document, Pos, Stop - Pos);
        Pos = Stop;
    };
    while (Pos < Document.size()) {
        if (Document[Pos] != '<') {
            const size_t Found = Document.find('<', Pos);
            const size_t End = Found == Text::npos ? Document.size() : Found;
            const size_t Other = Document.find_first_not_of(" \t\r\n", Pos);
            if (!Depth || (Other != Text::npos && Other < End)) {
                Result.append(Document, Pos, End - Pos);
            } else {
                for (size_t Blank = Pos; Blank < End; Blank++) {
                    if (Document[Blank] == ' ')
                        Result += "&#32;";
                    else if (Document[Blank] == '\t')
                        Result += "&#9;";
                    else {
                        if (Document[Blank] == '\r' && Blank + 1 < End &&
                            Document[Blank + 1] == '\n')
                            Blank++;
                        Result += "&#10;";
                    }
                }
            }
            Pos = End;
        } else if (Document.compare(Pos, 4, "<!--") == 0) {
            Copy_Through("-->");
        } else if (Document.compare(Pos, 9, "<![CDATA[") == 0) {
            Copy_Through("]]>");
        } else if (Document.compare(Pos, 2, "<?") == 0) {
            Copy_Through("?>");
        } else if (Document.compare(Pos, 2, "<!") == 0) {
            Copy_Through(">");
        } else {
            // A tag, up to its ">" outside quoted attribute values.
            const bool Closing = Document.compare(Pos, 2, "</") == 0;
            size_t End = Pos + 1;
            char Quote = 0;
            for (; End < Document.size() && (Quote || Document[End] != '>'); End++) {
                if (Quote && Document[End] == Quote)
                    Quote = 0;
                else if (!Quote && (Document[End] == '"' || Document[End] == '\''))
                    Quote = Document[End];
            }
            const bool SelfClosing = End < Document.size() && Document[End - 1] == '/';
            End = End < Document.size() ? End + 1 : End;
            Result.append(Document, Pos, End - Pos);
            Pos = End;
            if (Closing) {
                if (Depth)
                    Depth--;
            } else if (!SelfClosing) {
                Depth++;
            }
        }
    }
    return Result;
}

bool IsEscaped(const tinyxml2::XMLElement& Element) {
    const char* Encoding = Element.Attribute("encoding");
    return Encoding && Text(Encoding) == "escaped";
}

// The value of a field element: its texts, with a line break for each "<br />". The export
// writes a CR before each of them, which the parser reads as a line feed: that line end belongs
// to the break, so it is not kept twice.
Text Value_Get(const tinyxml2::XMLElement& Field) {
    const bool Escaped = IsEscaped(Field);
    Text Value, Line;
    const auto Line_End = [&]() {
        Value += Escaped ? Core_XML_Unescape(Line) : Line;
        Line.clear();
    };
    for (const tinyxml2::XMLNode* Node = Field.FirstChild(); Node; Node = Node->NextSibling()) {
        if (const tinyxml2::XMLText* Part = Node->ToText()) {
            Line += Part->Value();
        } else if (const tinyxml2::XMLElement* Break = Node->ToElement();
                   Break && Text(Break->Name()) == "br") {
            if (!Line.empty() && Line.back() == '\n')
                Line.pop_back();
            Line_End();
            Value += "\r\n";
        }
    }
    Line_End();
    return Value;
}
} // namespace

int Core::Menu_File_Import_Core(const Text& FileName) {
    Text Document;
    Text Problem = Document_Read(FileName, Document);
    int Count = 0;
    if (Problem.empty() && Core_JSON_IsDocument(Document)) {
        Count = Import_Core_JSON(Document, Problem);
    } else if (Problem.empty()) {
        const size_t LineEnd_Pos = Document.find_first_of("\r\n");
        if (LineEnd_Pos == Text::npos || Document.size() <= 7) {
            Problem = "not a valid file";
        } else {
            Text LineEnd = "\n";
            if (Document[LineEnd_Pos] == '\r')
                LineEnd = LineEnd_Pos + 1 < Document.size() && Document[LineEnd_Pos + 1] == '\n'
                              ? "\r\n"
                              : "\r";
            if (Document.rfind("<?xml", 0) == 0) {
                if (!Import_Core_XML(Document))
                    Problem = "not a valid file";
            } else if (Document.rfind("FileName", 0) == 0 || Document[0] == '"') {
                // A spreadsheet may quote the header: its first cell is then looked at as read.
                Count = Import_Core_CSV(Document, LineEnd, Problem);
            } else {
                Problem = "not a valid file";
            }
        }
    }
    if (!Problem.empty()) {
        StdErr("--in-core=: " + Problem);
        In_Core_Problems++;
        return Errors_Continue ? 0 : -1;
    }
    // Batch is still off: the files are opened and their values applied, nothing is saved.
    // What goes wrong is logged and stops the final sequence.
    Menu_File_Open_Files_Finish();
    return Count;
}

size_t Core::In_Core_Columns_Max() {
    size_t Columns = 1; // the file name
    for (Riff_Field::group_t Group :
         {Riff_Field::Document, Riff_Field::Tdat, Riff_Field::INFO, Riff_Field::Other})
        Columns += Riff_Field::Group_Get(Group).size();
    return Columns;
}

int Core::Import_Core_CSV(const Text& Document, const Text& LineEnd, Text& Problem) {
    // One row at a time, each kept only while it is handled: the memory of a document is its
    // text and one row, and a row may not have more columns than there are fields and a file name
    // (the header) or than its header (the others).
    TextTable Reader;
    Reader.Separator_Set(1, ",");
    size_t Pos = 0;
    TextList Fields;
    if (!Reader.Row_Read(Document, Pos, LineEnd, Fields, In_Core_Columns_Max())) {
        Problem = "row 1 has more columns than there are fields";
        return -1;
    }
    if (Fields.empty() || (Document[0] == '"' && Fields[0] != "FileName")) {
        Problem = "not a valid file";
        return -1;
    }
    for (Text& Field : Fields)
        Field.MakeLowerCase();
    int Count = 0;
    TextList Cells;
    for (size_t Row = 2; Pos < Document.size(); Row++) {
        if (!Reader.Row_Read(Document, Pos, LineEnd, Cells, Fields.size())) {
            StdErr("--in-core=: row " + Text().From_Number(static_cast<int64u>(Row)) +
                   " has more columns than its header");
            In_Core_Problems++;
            continue;
        }
        if (Cells.empty())
            continue; // an empty line
        // Only the first backslash: the rest may belong to the name itself.
        Text Name = Cells[0];
        const size_t Backslash = Name.find('\\');
        if (Backslash != Text::npos)
            Name[Backslash] = '/';
        // A directory is walked once for the whole row.
        const TextList Names = Names_Get(Name);
        for (size_t Column = 0; Column < Fields.size(); Column++)
            In_Core_Names_Add(Names, Fields[Column],
                              Column < Cells.size() ? Cells[Column] : Text());
        Count++;
    }
    return Count;
}

bool Core::Import_Core_XML(const Text& Document) {
    const Text Kept = Whitespace_Keep(Document);
    tinyxml2::XMLDocument Parsed(true, tinyxml2::PRESERVE_WHITESPACE);
    if (Parsed.Parse(Kept.data(), Kept.size()) != tinyxml2::XML_SUCCESS)
        return false;
    // A document of another kind is refused like a malformed one, not imported as nothing.
    const tinyxml2::XMLElement* Root = Parsed.RootElement();
    if (!Root || Text(Root->Name()) != "conformance_point_document")
        return false;
    for (const tinyxml2::XMLElement* Item = Root->FirstChildElement("File"); Item;
         Item = Item->NextSiblingElement("File")) {
        const char* Attribute = Item->Attribute("name");
        Text Name = Attribute ? Attribute : "";
        if (IsEscaped(*Item))
            Name = Core_XML_Unescape(Name);
        const tinyxml2::XMLElement* Fields = Item->FirstChildElement("Core");
        if (!Fields)
            continue;
        const TextList Names = Names_Get(Name);
        for (const tinyxml2::XMLElement* Field = Fields->FirstChildElement(); Field;
             Field = Field->NextSiblingElement()) {
            // Element names keep their case; the export made this one a valid name.
            Text Field_Name = Field->Name();
            if (Field_Name.empty())
                continue;
            if (Field_Name == "TimeReference_translated")
                Field_Name = "TimeReference (translated)";
            In_Core_Names_Add(Names, Field_Name, Value_Get(*Field));
        }
    }
    return true;
}

bool Core::In_Core_Add(const Text& FileName, const Text& Field, const Text& Value) {
    if (Value != "NOCHANGE")
        In_Core_Names_Add(Names_Get(FileName), Field, Value);
    return true;
}

void Core::In_Core_Names_Add(const TextList& Names, const Text& Field, const Text& Value) {
    if (Value == "NOCHANGE")
        return;
    // A document may come from elsewhere: it must not copy a local file (a key, a password
    // file) into the AVI file, where the next export would publish it.
    const bool FromDisk = Value.rfind("file://", 0) == 0;
    for (const Text& Name : Names) {
        if (In_Core_Accept && !In_Core_Accept(Name)) {
            if (In_Core_Refused.insert(Name).second)
                StdErr(Name + ": not one of the files of this session, its values were refused");
            continue;
        }
        Text& Entry = Handlers[Name].In_Core[Field];
        if (FromDisk) {
            StdErr(Name + ": Malformed input (" + Riff_Handler::Field_Get(Field) + "=" + Value +
                   ", file:// is not accepted in a Core document)");
            // The field stays as the file has it: neither an earlier document's value nor the
            // command line's takes the place of the refused one.
            Entry = "NOCHANGE";
        } else {
            Entry = Value;
        }
    }
}
