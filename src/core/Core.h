// The batch engine: run options, the set of files, the run logs, the open sequence and the
// report outputs.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <set>
#include <memory>

#include "core/Core_JSON.h"
#include "foundation/File.h"
#include "foundation/Lists.h"
#include "foundation/Thread.h"
#include "handler/Riff_Handler.h"

class Core : public Thread {
public:
    // The XML documents that side files hold, one row per kind: its name ("XMP") and its chunk
    // id ("_PMX"). The rest is made from the name: the handler's field ("xmp"), the side file
    // (name + ".XMP.xml") and the options ("--in-XMP=", ...).
    enum xml_kind_t { XML_XMP, XML_aXML, XML_iXML, XML_Kinds_Count };
    struct xml_kind {
        const char* Name;
        const char* Chunk;
    };
    static const xml_kind XML_Kinds[XML_Kinds_Count];
    static Text XML_Field(size_t Kind);
    static Text XML_Suffix(size_t Kind);
    // What the options ask of one kind: insert a named file, insert the side file, remove, save
    // the side file. Copied whole into each file's record when the file is opened.
    struct xml_switches {
        Text In_File;
        bool In_XML = false;
        bool In_Remove = false;
        bool Out_XML = false;
    };
    typedef std::array<xml_switches, XML_Kinds_Count> xml_switches_all;

    // One record per file of the set.
    struct handler {
        std::unique_ptr<Riff_Handler> Riff_Handler_; // null until the file is first opened
        std::map<Text, Text> In_Core;                // field name -> value to write into this file
        bool In_Core_Remove = false;
        xml_switches_all XML;
    };
    typedef std::map<Text, handler> handlers;

    Core();
    ~Core() override;

    // Open sequence
    void Menu_File_Open_Files_Begin();
    size_t Menu_File_Open_Files_Continue(const Text& Name);
    size_t Menu_File_Open_Files_Open_Get();
    size_t Menu_File_Open_Files_Finish();
    float32 Menu_File_Open_Files_Finish_Middle();
    size_t Menu_File_Open_Files_Finish_End();
    float32 Menu_File_Open_State();
    // How far the running sequence is, for another thread to show: files done, files in the
    // sequence, the file being handled (empty when none is) and how far that file is (0 to 1).
    struct progress_state {
        size_t Count = 0;
        size_t Total = 0;
        Text FileName;
        float32 File = 0;
    };
    progress_state Progress_State_Get();
    void Options_Update(handler& Record);

    // Command-line field values, for every file of the run
    bool In_Core_Add(const Text& Field, const Text& Value);

    // Core document import (CSV or XML): the values become entries of the files' records, and
    // the files it names are opened at once. Returns the number of CSV rows handled, 0 for XML;
    // on failure -1, or 0 when the run goes on (Errors_Continue).
    int Menu_File_Import_Core(const Text& FileName);
    // One value of a document for a file, or for every file below a directory.
    bool In_Core_Add(const Text& FileName, const Text& Field, const Text& Value);
    // When set, a document's values are taken only for the files it accepts; a value for any
    // other file is refused with a logged line (a served session edits only the files it
    // serves).
    std::function<bool(const Text& FileName)> In_Core_Accept;
    std::set<Text> In_Core_Refused; // the files refused so far, each logged once
    // Problems of Core documents logged so far (a document refused, a row of one): a caller
    // tells an import that went wrong by this count, not by the words of the log.
    size_t In_Core_Problems = 0;

    // Logs
    void StdOut(const Text& Line);
    void StdErr(const Text& Line);
    void StdAll(handler& Record);
    void StdClear(handler& Record);

    // Batch step
    void Batch_Begin();
    void Batch_Launch(handler& Record, const Text& FileName);
    void Batch_Finish();
    void Batch_Launch_Technical(handler& Record);
    void Batch_Launch_Core(handler& Record);
    void Batch_Launch_XML(handler& Record, size_t Kind);

    // Reports, built after the final sequence
    Text Technical_Get();
    Text Core_Get();
    Text Output_Trace_Get();
    // The JSON forms of the technical report and of the Core document
    Text Technical_JSON_Get();
    Text Core_JSON_Get();
    // One Core XML document holding an element per file, as --out-core-xml writes each file's.
    Text Core_XML_Get();

    // Options, set by the command line before any file is touched
    Riff_Options Options; // handed whole to each file's handler
    bool Errors_Continue = false;
    bool Simulate = false;
    bool Out_Tech_cout = false;
    Text Out_Tech_File;
    bool In_Core_Remove = false;
    bool Out_Core_cout = false;
    Text Out_Core_File;
    bool Out_Core_XML = false;
    bool Out_Trace_cout = false;
    bool Out_Tech_JSON_cout = false;
    Text Out_Tech_JSON_File;
    bool Out_Core_JSON_cout = false;
    Text Out_Core_JSON_File;
    xml_switches_all XML;
    bool Batch = false;
    bool Verbose = false;
    // --serve: serve the files to a page instead of a run; the port ("" for any free one) and
    // the address to listen on.
    bool Serve = false;
    Text Serve_Port;
    Text Serve_Address;
    Riff_Handler::rules Rules;

    // File set, in byte order of the names
    handlers Handlers;
    handler Defaults;

    // Logs: everything, information lines only, error lines only
    Text Text_stdall;
    Text Text_stdout;
    Text Text_stderr;
    bool Text_stderr_Updated = false;
    // Lines every run shows on standard error, not only a verbose one, without failing the run
    // (an undone save): also in Text_stdall, as information.
    Text Text_notices;

    // Sequence state, guarded by CS
    size_t Progress_Count = 0;
    size_t Progress_Total = 0;
    handlers::iterator Progress_Current;
    bool Canceled = false;
    CriticalSection CS;

    // Outputs
    TextList Core_Columns;
    File Technical_File;
    File Core_File;
    Core_JSON_File Technical_JSON;
    Core_JSON_File Core_JSON;
    Text Text_Output;

private:
    // The names a file or directory name stands for: itself when it is a file, else every file
    // below it; itself when that gives nothing, so that opening it reports the problem.
    static TextList Names_Get(const Text& Name);
    // The rows handled; on a refused document, -1 and why in Problem.
    int Import_Core_CSV(const Text& Document, const Text& LineEnd, Text& Problem);
    // One value for each of the names a file or directory name of a document stands for.
    void In_Core_Names_Add(const TextList& Names, const Text& Field, const Text& Value);
    bool Import_Core_XML(const Text& Document);
    // The number of files; on a refused document, -1 and why in Problem.
    int Import_Core_JSON(const Text& Document, Text& Problem);
    // The columns a row of a document may have: the fields and the file name.
    static size_t In_Core_Columns_Max();
    void Batch_Begin_JSON();
    void Batch_Launch_JSON(handler& Record);
    void Batch_Finish_JSON();

    // Thrown out of Finish_Middle to stop the sequence; caught by Finish only.
    struct sequence_stop {};
    Text TimeStamp() const;
    // A file's element of the Core XML document, from its Core CSV row (the columns are those
    // of Core_Columns).
    Text XML_File_Element(const Text& Row);
};
