// The JSON forms of the technical report and of the Core document: one array holding one object
// per file, whose keys are the CSV column names and whose values are the CSV cells.
//
// A cell that is well-formed UTF-8 is a JSON string holding exactly its characters. JSON cannot
// carry other bytes, so such a cell is an object with one member, {"escaped": E}, where E is the
// cell in the escaped form of the Core XML document (Core_XML_Escape: "\\" for a backslash, "\x"
// and two hexadecimal digits for a byte outside a well-formed character, every other character
// as it is); Core_XML_Unescape(E) gives the bytes back. The type of the value is the marker, so a
// reader cannot take an escaped cell for text by mistake.
//
// Control characters, DEL and the C1 controls are written as \u escapes: the output stays safe on
// a terminal and is plain for every JSON reader.
#pragma once

#include <vector>

#include "foundation/File.h"
#include "foundation/Lists.h"

// True when the bytes are well-formed UTF-8 (no overlong form, no surrogate, nothing beyond
// U+10FFFF): what a JSON string can hold.
bool Core_JSON_IsUTF8(const Text& Value);

// The JSON value of one cell: a string, or the escaped object.
Text Core_JSON_Value(const Text& Cell);

// One file's object from a CSV header and one row of it (both as the CSV report holds them),
// indented to stand in the array. A row shorter than the header gives empty strings.
Text Core_JSON_Object(const Text& Header, const Text& Row);

// The array of the objects, ending with a line end.
Text Core_JSON_Array(const std::vector<Text>& Objects);

// A JSON report written object by object while the files are handled. Whenever the file is
// closed, by Close or by the destructor when a run stops on an error, the array is complete, so
// the file is valid JSON with the objects written so far.
class Core_JSON_File {
public:
    ~Core_JSON_File() { Close(); }
    bool Create(const Text& Name);
    bool Add(const Text& Object);
    // Ends the array and closes; false when the end could not be written. Nothing when closed.
    bool Close();
    bool Opened_Get() const { return Output.Opened_Get(); }

private:
    File Output;
    size_t Count = 0;
};

// One file's entry of a JSON Core document: its file name and its fields in document order,
// with names as written and values decoded.
struct Core_JSON_Row {
    Text FileName;
    std::vector<std::pair<Text, Text>> Fields;
};

// Reads a JSON Core document: an array of objects whose values are strings or escaped objects,
// each naming its file under "FileName" (in any case). False, with Rows left empty, when the
// document is anything else. The reader keeps no tree and stops at the first token out of place,
// so neither the nesting nor the size of a hostile document costs more than the rows it holds.
// An object with more than Keys_Max keys ends the parse too, with its number (from 1) in
// Too_Wide when given, so that no row costs more than the fields it can set.
bool Core_JSON_Read(const Text& Document, std::vector<Core_JSON_Row>& Rows,
                    size_t Keys_Max = static_cast<size_t>(-1), size_t* Too_Wide = nullptr);

// Whether a document is to be read as JSON: its first byte after JSON white space opens an array.
bool Core_JSON_IsDocument(const Text& Document);
