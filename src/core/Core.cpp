#include "core/Core.h"

#include <ctime>

#include "core/Core_XML.h"
#include "foundation/Interrupt.h"

const Core::xml_kind Core::XML_Kinds[XML_Kinds_Count] = {
    {"XMP", "_PMX"},
    {"aXML", "aXML"},
    {"iXML", "iXML"},
};

Text Core::XML_Field(size_t Kind) {
    Text Field = XML_Kinds[Kind].Name;
    return Field.MakeLowerCase();
}

Text Core::XML_Suffix(size_t Kind) {
    return Text(".") + XML_Kinds[Kind].Name + ".xml";
}

Core::Core() {
    Rules.Rule1 = true;
    Rules.INFO_Requirements = true;
    Progress_Current = Handlers.end();
}

Core::~Core() = default;

//---------------------------------------------------------------------------
// Open sequence

void Core::Menu_File_Open_Files_Begin() {}

namespace {
// Suffixes of the side files this tool writes next to an AVI file.
const char* const Side_File_Suffixes[] = {".Core.xml", ".XMP.xml", ".aXML.xml", ".iXML.xml"};

bool IsSideFile(const Text& Name) {
    for (const Text Suffix : Side_File_Suffixes)
        if (Name.size() >= Suffix.size() &&
            Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
            return true;
    return false;
}
} // namespace

TextList Core::Names_Get(const Text& Name) {
    TextList Names;
    if (File::Exists(Name))
        Names.push_back(Name);
    else {
        // The side files of an earlier run over the same folder are not AVI files: opening them
        // would stop the run. A side file named on its own is opened like any other file.
        for (Text& Found : Dir::GetAllFileNames(Name, Dir::Recursive))
            if (!IsSideFile(Found))
                Names.push_back(std::move(Found));
        if (Names.empty())
            Names.push_back(Name);
    }
    return Names;
}

size_t Core::Menu_File_Open_Files_Continue(const Text& Name) {
    const TextList Names = Names_Get(Name);
    for (const Text& Item : Names)
        Handlers.try_emplace(Item);
    return Names.size();
}

size_t Core::Menu_File_Open_Files_Open_Get() {
    return Handlers.size();
}

size_t Core::Menu_File_Open_Files_Finish() {
    if (Batch)
        Batch_Begin();
    {
        CriticalSectionLocker Locker(CS);
        Progress_Count = 0;
        Progress_Total = Handlers.size();
        Progress_Current = Handlers.begin();
    }
    if (Handlers.empty())
        return 0;
    try {
        while (Menu_File_Open_Files_Finish_Middle() != 1.0f) {
        }
    } catch (const sequence_stop&) {
        return 0;
    }
    return Menu_File_Open_Files_Finish_End();
}

float32 Core::Menu_File_Open_Files_Finish_Middle() {
    // Asked to stop from outside: no further file is begun.
    if (Interrupt_Requested())
        throw sequence_stop();
    handlers::iterator Current;
    {
        CriticalSectionLocker Locker(CS);
        Current = Progress_Current;
    }
    if (Current == Handlers.end())
        return 1.0f;
    const Text& FileName = Current->first;
    handler& Record = Current->second;

    const bool AlreadyOpen = Record.Riff_Handler_ != nullptr;
    if (!AlreadyOpen) {
        {
            // Under CS: Progress_State_Get may look at the record's handler from another thread.
            auto Created = std::make_unique<Riff_Handler>();
            CriticalSectionLocker Locker(CS);
            Record.Riff_Handler_ = std::move(Created);
        }
        StdClear(Record);
        Options_Update(Record);
        Record.In_Core_Remove = In_Core_Remove;
        Record.XML = XML;
        // A value a Core document gave for this file wins over the command-line one.
        for (const auto& Default : Defaults.In_Core) {
            Text Key = Default.first;
            Record.In_Core.try_emplace(Key.MakeLowerCase(), Default.second);
        }
        if (!Record.Riff_Handler_->Open(FileName)) {
            StdAll(Record);
            if (!Errors_Continue && Text_stderr_Updated)
                throw sequence_stop();
        }
        if (Record.Riff_Handler_->Canceled_Get()) {
            CriticalSectionLocker Locker(CS);
            Record.Riff_Handler_.reset();
            Canceled = true;
            throw sequence_stop();
        }
        StdAll(Record);
        StdOut(FileName + ": Is open");
    }

    if (!Record.In_Core.empty()) {
        for (const auto& Field : Record.In_Core) {
            Record.Riff_Handler_->Set(Field.first, Field.second, Rules);
            StdAll(Record);
        }
    } else if (Record.In_Core_Remove) {
        Record.Riff_Handler_->Remove("core");
        StdAll(Record);
    }

    // The XML documents: a named file, else the side file, else removal.
    for (size_t Kind = 0; Kind < XML_Kinds_Count; Kind++) {
        Riff_Handler& H = *Record.Riff_Handler_;
        const xml_switches& Asked = Record.XML[Kind];
        if (!Asked.In_File.empty())
            H.Set(XML_Field(Kind), "file://" + Asked.In_File, Rules);
        else if (Asked.In_XML)
            H.Set(XML_Field(Kind), "file://" + FileName + XML_Suffix(Kind), Rules);
        else if (Asked.In_Remove)
            H.Remove(XML_Field(Kind));
        else
            continue;
        StdAll(Record);
    }

    // An error logged for any file so far stops the run before this file is saved.
    if (!Errors_Continue && Text_stderr_Updated)
        throw sequence_stop();
    if (Batch)
        Batch_Launch(Record, FileName);
    if (AlreadyOpen)
        StdAll(Record);
    // The file is done with for now: only its values stay, so that the memory of a batch, or of
    // an import that opens every file it names, does not grow with the trees of its files. A
    // save of a file opened by an import reads its tree again.
    Record.Riff_Handler_->Tree_Release();

    CriticalSectionLocker Locker(CS);
    ++Progress_Current;
    Progress_Count++;
    if (Progress_Total == 0 || Canceled)
        return 1.0f;
    return static_cast<float32>(Progress_Count) / static_cast<float32>(Progress_Total);
}

size_t Core::Menu_File_Open_Files_Finish_End() {
    if (Handlers.empty())
        return 0;
    CriticalSectionLocker Locker(CS);
    if (Batch)
        Batch_Finish();
    Canceled = false;
    return Handlers.size();
}

float32 Core::Menu_File_Open_State() {
    CriticalSectionLocker Locker(CS);
    if (Progress_Total == 0)
        return 1.0f;
    float32 Done = static_cast<float32>(Progress_Count);
    if (Progress_Current != Handlers.end() && Progress_Current->second.Riff_Handler_)
        Done += Progress_Current->second.Riff_Handler_->Progress_Get();
    return Done / static_cast<float32>(Progress_Total);
}

Core::progress_state Core::Progress_State_Get() {
    progress_state State;
    CriticalSectionLocker Locker(CS);
    State.Count = Progress_Count;
    State.Total = Progress_Total;
    if (Progress_Current != Handlers.end()) {
        State.FileName = Progress_Current->first;
        if (Progress_Current->second.Riff_Handler_)
            State.File = Progress_Current->second.Riff_Handler_->Progress_Get();
    }
    return State;
}

void Core::Options_Update(handler& Record) {
    Riff_Handler* H = Record.Riff_Handler_.get();
    if (!H)
        return;
    H->Options = Options;
    H->Options.Trace = Out_Trace_cout;
    H->Options_Update();
    StdAll(Record);
}

bool Core::In_Core_Add(const Text& Field, const Text& Value) {
    if (Value != "NOCHANGE")
        Defaults.In_Core[Field] = Value;
    return true;
}

//---------------------------------------------------------------------------
// Logs

Text Core::TimeStamp() const {
    Text Stamp;
    Stamp.Date_From_Seconds_1970_Local(static_cast<int32u>(std::time(nullptr)));
    return Stamp;
}

namespace {
// The messages of one kind a file's handler gave, as they may reach a terminal: one line each,
// "name: message"; an LF that a value or a name brought in is shown escaped with the other
// control bytes, so that it cannot start a line of its own.
Text Log_Printable(const Riff_Handler& H, Riff_Handler::kind_t Kind) {
    Text Lines;
    for (const Riff_Handler::message& Entry : H.Log)
        if (Entry.Kind == Kind)
            Lines += Text(Entry.Name + ": " + Entry.Line).Printable_Get() + "\n";
    return Lines;
}
} // namespace

// Log lines are escaped as they are logged: every log goes to the standard streams or to a file
// that is read on a terminal.
void Core::StdOut(const Text& Line) {
    if (Line.empty())
        return;
    const Text Logged = TimeStamp() + " " + Line.Printable_Get() + "\n";
    Text_stdout += Logged;
    Text_stdall += Logged;
}

void Core::StdErr(const Text& Line) {
    if (Line.empty())
        return;
    const Text Logged = TimeStamp() + " " + Line.Printable_Get() + "\n";
    Text_stderr += Logged;
    Text_stdall += Logged;
    Text_stderr_Updated = true;
}

void Core::StdAll(handler& Record) {
    Riff_Handler* H = Record.Riff_Handler_.get();
    if (!H || H->Log.empty())
        return;
    const Text Stamp = TimeStamp();
    const Text Notices = Log_Printable(*H, Riff_Handler::Kind_Notice);
    if (!Notices.empty())
        Text_notices += Stamp + " " + Notices;
    const Text Information = Log_Printable(*H, Riff_Handler::Kind_Information);
    if (!Information.empty()) {
        Text_stdout += Stamp + " " + Information;
        Text_stdall += Stamp + " " + Information;
    }
    const Text Errors = Log_Printable(*H, Riff_Handler::Kind_Error);
    if (!Errors.empty()) {
        Text_stderr += Stamp + " " + Errors;
        Text_stdall += Stamp + " " + Errors;
        Text_stderr_Updated = true;
    }
    H->Log.clear();
}

void Core::StdClear(handler& Record) {
    if (Riff_Handler* H = Record.Riff_Handler_.get())
        H->Log.clear();
}

//---------------------------------------------------------------------------
// Batch step

namespace {
// A write of an output failed (or its close, where a full disk often shows first): the option,
// the file and the system's reason.
Text Written_Problem(const Text& Option, const File& Output) {
    return Option + ": error during file writing, " + Output.name + Output.Error_Reason_Get();
}

// Creates a report file and writes its header; on failure the file is given up for the run
// (its name emptied) and the returned message is logged.
Text Report_Create(File& Output, Text& Name, const Text& Header, const Text& Option) {
    Text Problem;
    if (!Output.Create(Name, true))
        Problem = Option + ": error during file creation";
    else if (!Output.Write(Header + "\n"))
        Problem = Written_Problem(Option, Output);
    if (!Problem.empty()) {
        Output.Close();
        Name.clear();
    }
    return Problem;
}
} // namespace

void Core::Batch_Begin() {
    if (!Out_Tech_File.empty())
        StdErr(Report_Create(Technical_File, Out_Tech_File, Riff_Handler::Technical_Header(),
                             "--out-Technical-file"));
    if (!Out_Core_File.empty() || Out_Core_XML) {
        Core_Columns.clear();
        Core_Columns.Separator_Set(0, ",");
        Core_Columns.Write(Riff_Handler::Core_Header());
    }
    if (!Out_Core_File.empty())
        StdErr(Report_Create(Core_File, Out_Core_File, Riff_Handler::Core_Header(),
                             "--out-Core-CSV=file"));
    Batch_Begin_JSON();
}

void Core::Batch_Launch(handler& Record, const Text& FileName) {
    if (!Out_Tech_File.empty())
        Batch_Launch_Technical(Record);
    if (!Out_Core_File.empty() || Out_Core_XML)
        Batch_Launch_Core(Record);
    Batch_Launch_JSON(Record);
    for (size_t Kind = 0; Kind < XML_Kinds_Count; Kind++)
        if (XML[Kind].Out_XML)
            Batch_Launch_XML(Record, Kind);
    if (!Simulate) {
        StdClear(Record);
        Record.Riff_Handler_->Save();
        StdAll(Record);
    } else if (Record.Riff_Handler_ && Record.Riff_Handler_->IsModified_Get()) {
        StdOut(FileName + ": would be modified (if no simulation)");
    }
}

void Core::Batch_Launch_XML(handler& Record, size_t Kind) {
    Riff_Handler& H = *Record.Riff_Handler_;
    const Text Value = H.Get(XML_Field(Kind));
    if (Value.empty())
        return;
    const Text Option = Text("--out-") + XML_Kinds[Kind].Name + "-XML";
    File Output;
    // The side file holds the document's bytes exactly: nothing added, nothing converted.
    if (!Output.Create(H.FileName_Get() + XML_Suffix(Kind), true))
        StdErr(Option + ": error during file creation");
    else if (!Output.Write(Value.data(), Value.size()) || !Output.Close())
        StdErr(Written_Problem(Option, Output));
}

void Core::Batch_Finish() {
    if (!Out_Tech_File.empty() && !Technical_File.Close())
        StdErr(Written_Problem("--out-Technical-file", Technical_File));
    if (!Out_Core_File.empty() && !Core_File.Close())
        StdErr(Written_Problem("--out-Core-CSV=file", Core_File));
    Batch_Finish_JSON();
}

void Core::Batch_Launch_Technical(handler& Record) {
    if (!Technical_File.Write(Record.Riff_Handler_->Technical_Get() + "\n")) {
        StdErr(Written_Problem("--out-technical-file", Technical_File));
        Technical_File.Close();
        Out_Tech_File.clear();
    }
}

Text Core::XML_File_Element(const Text& Row) {
    TextList Cells;
    Cells.Separator_Set(0, ",");
    Cells.Write(Row);
    const Core_XML_Text FileName = Core_XML_Text_Get(Cells.empty() ? Text() : Cells[0]);
    Text Element = " <File name=\"" + FileName.Content + "\"" + FileName.Attribute + ">\n";
    Element += "  <Core>\n";
    for (size_t Pos = 1; Pos < Core_Columns.size(); Pos++) {
        Text& Name = Core_Columns[Pos];
        Name.FindAndReplace(" ", "_", 0, TextFlags::ReplaceAll);
        Name.FindAndReplace("(", "", 0, TextFlags::ReplaceAll);
        Name.FindAndReplace(")", "", 0, TextFlags::ReplaceAll);
        if (Pos >= Cells.size() || Cells[Pos].empty())
            continue;
        Core_XML_Text Value = Core_XML_Text_Get(Cells[Pos]);
        Value.Content.FindAndReplace("\n", "<br />", 0, TextFlags::ReplaceAll);
        Element += "   <" + Name + Value.Attribute + ">" + Value.Content + "</" + Name + ">\n";
    }
    Element += "  </Core>\n"
               " </File>\n";
    return Element;
}

Text Core::Core_XML_Get() {
    Core_Columns.clear();
    Core_Columns.Separator_Set(0, ",");
    Core_Columns.Write(Riff_Handler::Core_Header());
    Text_Output = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<conformance_point_document>\n";
    for (auto& Item : Handlers)
        if (Item.second.Riff_Handler_)
            Text_Output += XML_File_Element(Item.second.Riff_Handler_->Core_Get());
    Text_Output += "</conformance_point_document>\n";
    return Text_Output;
}

void Core::Batch_Launch_Core(handler& Record) {
    Riff_Handler& H = *Record.Riff_Handler_;
    const Text Row = H.Core_Get();
    if (!Out_Core_File.empty() && !Core_File.Write(Row + "\n")) {
        StdErr(Written_Problem("--out-Core-CSV=file", Core_File));
        Core_File.Close();
        Out_Core_File.clear();
    }
    if (!Out_Core_XML || Row.find(',') == Text::npos)
        return;

    const Text Document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<conformance_point_document>\n" +
                          XML_File_Element(Row) + "</conformance_point_document>\n";

    File Output;
    if (!Output.Create(H.FileName_Get() + ".Core.xml", true))
        StdErr("--out-Core-XML: error during file creation");
    else if (!Output.Write(Document) || !Output.Close())
        StdErr(Written_Problem("--out-Core-XML", Output));
}

//---------------------------------------------------------------------------
// Reports

Text Core::Technical_Get() {
    Text_Output.clear();
    if (Handlers.empty())
        return Text_Output;
    Text_Output += Riff_Handler::Technical_Header() + "\n";
    for (auto& Item : Handlers)
        if (Item.second.Riff_Handler_)
            Text_Output += Item.second.Riff_Handler_->Technical_Get() + "\n";
    return Text_Output;
}

Text Core::Core_Get() {
    Text_Output.clear();
    if (Handlers.empty())
        return Text_Output;
    TextTable Table;
    Table.Separator_Set(0, "\n");
    Table.Separator_Set(1, ",");
    Table.push_back(Riff_Handler::Core_Header());
    for (auto& Item : Handlers)
        if (Item.second.Riff_Handler_)
            Table.push_back(Item.second.Riff_Handler_->Core_Get());
    Text_Output = Table.Read();
    return Text_Output;
}

Text Core::Output_Trace_Get() {
    Text_Output.clear();
    for (auto& Item : Handlers)
        if (Item.second.Riff_Handler_)
            Text_Output += Item.first + "\n" + Item.second.Riff_Handler_->Trace_Get() + "\n\n";
    return Text_Output;
}
