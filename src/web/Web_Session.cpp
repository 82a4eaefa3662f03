#include "web/Web_Session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "core/Core_JSON.h"
#include "core/Core_XML.h"
#include "foundation/Interrupt.h"
#include "riff/Riff_Fields.h"

using json = nlohmann::ordered_json;

namespace {
// The Core document's columns after FileName: the fields a cell of the table edits.
const TextList& Core_Fields() {
    static const TextList Fields = [] {
        TextList List;
        for (Riff_Field::group_t Group : {Riff_Field::Tdat, Riff_Field::INFO})
            for (const Riff_Field& Field : Riff_Field::Group_Get(Group))
                List.push_back(Field.Name);
        return List;
    }();
    return Fields;
}

// The field as the Core document names it ("tc_A", "INAM"), or empty when it is none of them.
Text Core_Field_Find(const Text& Name) {
    Text Lower = Name;
    Lower.MakeLowerCase();
    for (const Text& Field : Core_Fields()) {
        Text Candidate = Field;
        if (Candidate.MakeLowerCase() == Lower)
            return Field;
    }
    return Text();
}

// One report row as the JSON report gives it: parsed back from the text the report writes, so
// that the keys and values are those of the command line's JSON outputs by construction.
json Report_Object(const Text& Header, const Text& Row) {
    return json::parse(Core_JSON_Object(Header, Row));
}

const char* Placement_Name(Riff_Handler::placement_t Kind) {
    switch (Kind) {
    case Riff_Handler::Placement_InPlace:
        return "in place";
    case Riff_Handler::Placement_Rewrite:
        return "full rewrite";
    case Riff_Handler::Placement_Refused:
        return "refused";
    case Riff_Handler::Placement_NotApplicable:
        break;
    }
    return "n/a";
}

json Error(const Text& Message) {
    return json{{"error", Message}};
}

// The messages of these kinds in a handler's log, without the file's name, one a line, as a cell
// or a result shows them.
Text Log_Lines(const Riff_Handler& H, std::initializer_list<Riff_Handler::kind_t> Kinds) {
    Text Lines;
    for (const Riff_Handler::kind_t Kind : Kinds)
        for (const Riff_Handler::message& Entry : H.Log)
            if (Entry.Kind == Kind && !Entry.Line.empty())
                Lines += (Lines.empty() ? "" : "\n") + Entry.Line;
    return Lines;
}
} // namespace

Web_Session::Web_Session(Core& C_) : C(C_) {
    // The session goes on whatever one file does, and values given by the command line or a
    // document were applied when the files were opened: a later import must not apply them
    // again over the page's edits.
    C.Errors_Continue = true;
    C.Batch = false;
    C.In_Core_Accept = [this](const Text& Name) { return Ids_ByName.count(Name) != 0; };
    for (auto Item = C.Handlers.begin(); Item != C.Handlers.end(); ++Item) {
        Item->second.In_Core.clear();
        Item->second.In_Core_Remove = false;
        Item->second.XML = Core::xml_switches_all();
        Ids_ByName[Item->first] = Rows.size();
        row Row;
        Row.Record = Item;
        Rows.push_back(std::move(Row));
    }
    C.Defaults.In_Core.clear();
    C.In_Core_Remove = false;
    C.XML = Core::xml_switches_all();
}

Web_Session::~Web_Session() {
    Jobs_Join();
}

json Web_Session::Cell(const Text& Value) {
    if (Core_JSON_IsUTF8(Value))
        return Value;
    return json{{"escaped", Core_XML_Escape(Value)}};
}

bool Web_Session::Cell_Get(const json& Value, Text& Bytes) {
    if (Value.is_string()) {
        Bytes = Value.get<std::string>();
        return true;
    }
    if (Value.is_object() && Value.size() == 1 && Value.contains("escaped") &&
        Value["escaped"].is_string()) {
        Bytes = Core_XML_Unescape(Value["escaped"].get<std::string>());
        return true;
    }
    return false;
}

bool Web_Session::Id_Get(const json& Value, size_t& Id) const {
    if (!Value.is_number_unsigned())
        return false;
    Id = Value.get<size_t>();
    return Id < Rows.size();
}

Text Web_Session::Lines_Take(Core::handler& Record) {
    Riff_Handler* H = Record.Riff_Handler_.get();
    if (!H)
        return Text();
    const Text Lines = Log_Lines(*H, {Riff_Handler::Kind_Error, Riff_Handler::Kind_Information});
    // Logged as a command-line run logs them.
    C.StdAll(Record);
    return Lines;
}

json Web_Session::Row_Get(row& Row, size_t Id) {
    const Text& Name = Row.Record->first;
    Riff_Handler* H = Row.Record->second.Riff_Handler_.get();
    json Object;
    if (H)
        Object = Report_Object(Riff_Handler::Core_Header(), H->Core_Get());
    else
        Object = json{{"FileName", Cell(Name)}};
    Object["id"] = Id;
    json State;
    State["valid"] = H && H->File_IsValid;
    State["modified"] = H && H->IsModified_Get();
    State["error"] = Cell(H ? H->PerFile_Error_Get() : Text("File does not exist"));
    State["changedOnDisk"] = H && H->Changed_OnDisk();
    State["failed"] = Row.Failed;
    State["result"] = Cell(Row.Result);
    State["canUndo"] = !Row.Undo.empty();
    State["canRedo"] = !Row.Redo.empty();
    json Modified = json::array();
    json Invalid = json::object();
    if (H && H->File_IsValid) {
        for (const Text& Field : Core_Fields()) {
            if (H->IsModified(Field))
                Modified.push_back(Field);
            // A value the file already has may break the rules too: the page marks it. The
            // check logs nothing.
            const Text Value = H->Get(Field);
            if (!Value.empty() && !H->IsValid(Field, Value, C.Rules))
                Invalid[Field] = Cell(Log_Lines(*H, {Riff_Handler::Kind_Error}));
            H->Log_Clear(Riff_Handler::Kind_Error);
        }
    }
    State["modifiedFields"] = Modified;
    State["invalidFields"] = Invalid;
    Object["state"] = State;
    if (H)
        Object["technical"] = Report_Object(Riff_Handler::Technical_Header(), H->Technical_Get());
    return Object;
}

Web_Session::answer Web_Session::Files(size_t From, size_t Count) {
    std::lock_guard<std::mutex> Locker(Lock);
    answer Result;
    const size_t End = From + std::min(Count, Rows.size() - std::min(From, Rows.size()));
    // One character at a time: GCC 12 sees a false overlap in assigning a literal here.
    Result.Written.push_back('[');
    for (size_t Id = From; Id < End; Id++) {
        if (Id != From)
            Result.Written += ',';
        Result.Written +=
            Row_Get(Rows[Id], Id).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    Result.Written.push_back(']');
    return Result;
}

Web_Session::answer Web_Session::File(size_t Id) {
    std::lock_guard<std::mutex> Locker(Lock);
    if (Id >= Rows.size())
        return {404, Error("unknown file id")};
    return {200, Row_Get(Rows[Id], Id)};
}

Web_Session::answer Web_Session::Changes() {
    std::lock_guard<std::mutex> Locker(Lock);
    answer Result;
    Result.Body = json::array();
    for (size_t Id = 0; Id < Rows.size(); Id++) {
        Riff_Handler* H = Rows[Id].Record->second.Riff_Handler_.get();
        if (H && H->Changed_OnDisk())
            Result.Body.push_back(Id);
    }
    return Result;
}

json Web_Session::Set_One(size_t Id, const Text& Field, const Text& Value, bool Record_Edit) {
    row& Row = Rows[Id];
    Core::handler& Record = Row.Record->second;
    json Cell_Answer{{"id", Id}, {"field", Field}};
    Riff_Handler* H = Record.Riff_Handler_.get();
    if (!H || !H->File_IsValid) {
        Cell_Answer["ok"] = false;
        Cell_Answer["message"] = Cell(H ? H->PerFile_Error_Get() : Text("File does not exist"));
        return Cell_Answer;
    }
    C.StdAll(Record);
    const Text Before = H->Get(Field);
    const bool Done = H->Set(Field, Value, C.Rules);
    const Text After = H->Get(Field);
    Cell_Answer["ok"] = Done;
    Cell_Answer["message"] = Cell(Lines_Take(Record));
    Cell_Answer["value"] = Cell(After);
    Cell_Answer["modified"] = H->IsModified(Field);
    if (Done && Record_Edit && Before != After) {
        Row.Undo.push_back({Field, Before, After});
        Row.Redo.clear();
    }
    Row.Failed = false;
    return Cell_Answer;
}

Web_Session::answer Web_Session::Set(const json& Request) {
    if (!Request.is_object() || !Request.contains("edits") || !Request["edits"].is_array())
        return {400, Error("the request must be an object with an array \"edits\"")};
    struct asked {
        size_t Id;
        Text Field;
        Text Value;
    };
    std::vector<asked> Edits;
    std::lock_guard<std::mutex> Locker(Lock);
    // Every edit is checked before any is applied: a refused request changes nothing.
    for (const json& Edit : Request["edits"]) {
        if (!Edit.is_object() || !Edit.contains("id") || !Edit.contains("field") ||
            !Edit.contains("value") || !Edit["field"].is_string())
            return {400, Error("each edit must have \"id\", \"field\" and \"value\"")};
        asked One;
        if (!Id_Get(Edit["id"], One.Id))
            return {404, Error("unknown file id")};
        One.Field = Core_Field_Find(Edit["field"].get<std::string>());
        if (One.Field.empty())
            return {400, Error("unknown field")};
        if (!Cell_Get(Edit["value"], One.Value))
            return {400, Error("a value must be a string or {\"escaped\": string}")};
        Edits.push_back(std::move(One));
    }
    answer Result;
    Result.Body = json{{"cells", json::array()}, {"files", json::array()}};
    std::set<size_t> Touched;
    for (const asked& One : Edits) {
        Result.Body["cells"].push_back(Set_One(One.Id, One.Field, One.Value, true));
        Touched.insert(One.Id);
    }
    // The files as they now stand, so that the page needs no second request.
    for (size_t Id : Touched)
        Result.Body["files"].push_back(Row_Get(Rows[Id], Id));
    return Result;
}

Web_Session::answer Web_Session::Undo(size_t Id, bool Redo) {
    std::lock_guard<std::mutex> Locker(Lock);
    if (Id >= Rows.size())
        return {404, Error("unknown file id")};
    row& Row = Rows[Id];
    std::vector<edit>& From = Redo ? Row.Redo : Row.Undo;
    std::vector<edit>& To = Redo ? Row.Undo : Row.Redo;
    if (From.empty())
        return {409, Error(Redo ? "nothing to redo" : "nothing to undo")};
    const edit Last = From.back();
    // The earlier value goes back through Set like any other: the handler's history then
    // knows the field as unmodified again when it is the file's own value.
    json Cell_Answer = Set_One(Id, Last.Field, Redo ? Last.After : Last.Before, false);
    if (Cell_Answer["ok"].get<bool>()) {
        From.pop_back();
        To.push_back(Last);
    }
    return {200, json{{"cells", json::array({Cell_Answer})},
                      {"files", json::array({Row_Get(Row, Id)})}}};
}

Web_Session::answer Web_Session::Reload(size_t Id) {
    std::lock_guard<std::mutex> Locker(Lock);
    if (Id >= Rows.size())
        return {404, Error("unknown file id")};
    row& Row = Rows[Id];
    Core::handler& Record = Row.Record->second;
    // Opened again as the open sequence opens a file: a new handler with the run's options.
    Record.Riff_Handler_ = std::make_unique<Riff_Handler>();
    C.Options_Update(Record);
    Record.Riff_Handler_->Open(Row.Record->first);
    Record.Riff_Handler_->Tree_Release();
    Row.Result = Lines_Take(Record);
    Row.Undo.clear();
    Row.Redo.clear();
    Row.Failed = false;
    return {200, Row_Get(Row, Id)};
}

Web_Session::answer Web_Session::Detail(size_t Id, std::optional<int64u> Grow) {
    std::lock_guard<std::mutex> Locker(Lock);
    if (Id >= Rows.size())
        return {404, Error("unknown file id")};
    row& Row = Rows[Id];
    Riff_Handler* H = Row.Record->second.Riff_Handler_.get();
    json Body{{"id", Id}};
    if (!H)
        return {200, Body};
    Body["technical"] = Report_Object(Riff_Handler::Technical_Header(), H->Technical_Get());
    for (size_t Kind = 0; Kind < Core::XML_Kinds_Count; Kind++)
        Body["xml"][Core::XML_Kinds[Kind].Name] = Cell(H->Get(Core::XML_Field(Kind)));
    Body["trace"] = Cell(H->Trace_Get());
    // The layout: the tree is read again for this (a released tree keeps only values) and let
    // go at once, so that a detail costs the memory of one tree at a time.
    json Layout = json::array();
    if (H->File_IsValid && !H->Changed_OnDisk() && H->Tree_Reload() && H->Chunks) {
        const std::function<void(const Riff_Base&, int)> Walk = [&](const Riff_Base& Node,
                                                                    int Depth) {
            const Riff_Base::chunk& Chunk = Node.Chunk;
            if (Chunk.Name && Chunk.File_In_Position != Riff_Unknown) {
                Text Name;
                Name.From_CC4(Chunk.Name);
                Layout.push_back({{"name", Cell(Name)},
                                  {"list", Chunk.IsList},
                                  {"filler", Chunk.IsFiller()},
                                  {"depth", Depth},
                                  {"offset", Chunk.File_In_Position},
                                  {"size", Chunk.Header_Size() + Chunk.Content_Size}});
            }
            if (Depth < 2)
                for (const auto& Sub : Node.Subs)
                    Walk(*Sub, Depth + 1);
        };
        Walk(*H->Chunks, 0);
        Body["fileSize"] = H->Chunks->Global->File.Size;
        H->Tree_Release();
    }
    Body["layout"] = Layout;
    // Per field, where its next save would write the file if its value grew by Grow bytes:
    // planned by the save's own steps on a tree of its own, the values left as they are.
    C.StdClear(Row.Record->second);
    if (!Grow)
        return {200, Body};
    json Placements = json::array();
    if (H->File_IsValid && !H->Changed_OnDisk())
        for (Riff_Field::group_t Group : {Riff_Field::Document, Riff_Field::Tdat, Riff_Field::INFO})
            for (const Riff_Field& Field : Riff_Field::Group_Get(Group)) {
                if (!Field.Saved || !Field.Chunk)
                    continue;
                const Riff_Handler::placement Placement =
                    H->Placement_Get(Field.Name, *Grow, C.Rules);
                json Item{{"field", Field.Name}, {"placement", Placement_Name(Placement.Kind)}};
                if (!Placement.Why.empty())
                    Item["why"] = Cell(Placement.Why);
                Placements.push_back(std::move(Item));
            }
    C.StdClear(Row.Record->second);
    Body["grow"] = *Grow;
    Body["placements"] = Placements;
    return {200, Body};
}

//---------------------------------------------------------------------------
// Jobs

Web_Session::answer Web_Session::Save(const json& Request) {
    return Job_Start("save", Request);
}

Web_Session::answer Web_Session::MD5(const json& Request) {
    if (!Request.is_object() || !Request.contains("action") || !Request["action"].is_string())
        return {400, Error("the request must name an \"action\": generate, verify or embed")};
    const std::string Action = Request["action"].get<std::string>();
    if (Action != "generate" && Action != "verify" && Action != "embed")
        return {400, Error("the action must be generate, verify or embed")};
    return Job_Start("md5-" + Action, Request);
}

Web_Session::answer Web_Session::Job_Start(const Text& Kind, const json& Request) {
    if (!Request.is_object())
        return {400, Error("the request must be an object")};
    std::vector<size_t> Ids;
    if (Request.contains("ids")) {
        if (!Request["ids"].is_array())
            return {400, Error("\"ids\" must be an array of file ids")};
        for (const json& Item : Request["ids"]) {
            size_t Id;
            if (!Id_Get(Item, Id))
                return {404, Error("unknown file id")};
            Ids.push_back(Id);
        }
    } else {
        for (size_t Id = 0; Id < Rows.size(); Id++)
            Ids.push_back(Id);
    }
    std::lock_guard<std::mutex> Locker(Jobs_Lock);
    if (Busy)
        return {409, Error("another save or MD5 job is running")};
    if (Interrupt_Requested())
        return {503, Error("the server is stopping")};
    if (Worker.joinable())
        Worker.join();
    Busy = true;
    job New;
    New.Kind = Kind;
    New.Ids = std::move(Ids);
    Jobs.push_back(std::move(New));
    const size_t Job_Id = Jobs.size() - 1;
    Worker = std::thread([this, Job_Id] { Job_Run(Job_Id); });
    return {202, json{{"job", Job_Id}}};
}

Web_Session::job_outcome Web_Session::MD5_Run(row& Row, const Text& Action) {
    Core::handler& Record = Row.Record->second;
    Riff_Handler* H = Record.Riff_Handler_.get();
    if (!H || !H->File_IsValid)
        return {H ? H->PerFile_Error_Get() : Text("File does not exist"), false};
    // The digest is made while the file is read, as the command line's MD5 options do; the
    // values set on the page would be lost by that reading.
    if (H->IsModified_Get())
        return {"the file has unsaved changes, save or undo them before an MD5 job", false};
    if (H->Changed_OnDisk())
        return {"File changed since it was opened", false};
    auto Fresh = std::make_unique<Riff_Handler>();
    Fresh->Options = C.Options;
    Fresh->Options.MD5_Generate = true;
    Fresh->Options.MD5_Verify = Action == "md5-verify";
    Fresh->Options.MD5_Embed = Action == "md5-embed";
    Fresh->Options_Update();
    Fresh->Open(Row.Record->first);
    Record.Riff_Handler_ = std::move(Fresh);
    H = Record.Riff_Handler_.get();
    bool Errors = !H->Errors_Get().empty();
    Text Lines = Lines_Take(Record);
    if (Action == "md5-embed" && H->File_IsValid) {
        Saving = true;
        H->Save();
        Saving = false;
        Errors = Errors || !H->Errors_Get().empty();
        const Text Saved = Lines_Take(Record);
        Lines += (Lines.empty() || Saved.empty() ? "" : "\n") + Saved;
    }
    H->Tree_Release();
    return {Lines, H->File_IsValid && H->PerFile_Error_Get().empty() && !Errors};
}

void Web_Session::Job_Run(size_t Job_Id) {
    Text Kind;
    std::vector<size_t> Ids;
    {
        std::lock_guard<std::mutex> Locker(Jobs_Lock);
        Kind = Jobs[Job_Id].Kind;
        Ids = Jobs[Job_Id].Ids;
    }
    for (size_t Id : Ids) {
        // Asked to stop: the file being saved is finished (or undone by its journal); no other
        // is begun.
        if (Interrupt_Requested())
            break;
        json Result{{"id", Id}};
        {
            std::lock_guard<std::mutex> Locker(Lock);
            row& Row = Rows[Id];
            Core::handler& Record = Row.Record->second;
            Riff_Handler* H = Record.Riff_Handler_.get();
            Text Lines;
            bool Ok = false;
            if (Kind == "save") {
                if (!H) {
                    Lines = "File does not exist";
                } else {
                    C.StdAll(Record);
                    Saving = true;
                    Ok = H->Save();
                    Saving = false;
                    const bool Nothing =
                        !Ok && H->PerFile_Error_Get().empty() && H->Errors_Get().empty();
                    Lines = Lines_Take(Record);
                    H->Tree_Release();
                    Ok = Ok || Nothing; // "Nothing to do" is no failure
                    if (Ok && !H->IsModified_Get()) {
                        Row.Undo.clear();
                        Row.Redo.clear();
                    }
                }
            } else {
                const job_outcome Outcome = MD5_Run(Row, Kind);
                Lines = Outcome.Lines;
                Ok = Outcome.Ok;
            }
            Row.Result = Lines;
            Row.Failed = !Ok;
            Result["ok"] = Ok;
            Result["lines"] = Cell(Lines);
            Result["file"] = Row_Get(Row, Id);
        }
        std::lock_guard<std::mutex> Locker(Jobs_Lock);
        Jobs[Job_Id].Results.push_back(std::move(Result));
        Jobs[Job_Id].Done++;
    }
    std::lock_guard<std::mutex> Locker(Jobs_Lock);
    Jobs[Job_Id].Finished = true;
    Busy = false;
}

Web_Session::answer Web_Session::Job(size_t Id) {
    std::lock_guard<std::mutex> Locker(Jobs_Lock);
    if (Id >= Jobs.size())
        return {404, Error("unknown job id")};
    const job& Found = Jobs[Id];
    return {200, json{{"job", Id},
                      {"kind", Found.Kind},
                      {"total", Found.Ids.size()},
                      {"done", Found.Done},
                      {"finished", Found.Finished},
                      {"results", Found.Results}}};
}

void Web_Session::Jobs_Join() {
    std::thread Joined;
    {
        std::lock_guard<std::mutex> Locker(Jobs_Lock);
        Joined = std::move(Worker);
    }
    if (Joined.joinable())
        Joined.join();
}

//---------------------------------------------------------------------------
// Core documents

Web_Session::answer Web_Session::Import(const std::string& Document) {
    // The import reads a file, as --in-core= does: the upload goes to a private temporary file
    // (mode 0600, a name nobody chose) that is gone before the answer.
    char Name[] = "/tmp/reelmark-import-XXXXXX";
    const int Descriptor = mkstemp(Name);
    if (Descriptor < 0)
        return {500, Error("the document could not be stored for its import")};
    size_t Written = 0;
    while (Written < Document.size()) {
        const ssize_t Done =
            write(Descriptor, Document.data() + Written, Document.size() - Written);
        if (Done <= 0)
            break;
        Written += static_cast<size_t>(Done);
    }
    close(Descriptor);
    if (Written < Document.size()) {
        unlink(Name);
        return {500, Error("the document could not be stored for its import")};
    }
    std::lock_guard<std::mutex> Locker(Lock);
    for (row& Row : Rows)
        Row.Record->second.In_Core.clear();
    C.In_Core_Refused.clear();
    const size_t Logged = C.Text_stdall.size();
    const size_t Problems = C.In_Core_Problems;
    const int Count = C.Menu_File_Import_Core(Name);
    unlink(Name);
    // What the import logged, with the command line's texts.
    Text Lines = C.Text_stdall.substr(Logged);
    for (row& Row : Rows)
        Row.Record->second.In_Core.clear();
    json Body{{"rows", Count}, {"log", Cell(Lines)}, {"refused", json::array()}};
    for (const Text& Refused : C.In_Core_Refused)
        Body["refused"].push_back(Cell(Refused));
    // Every value went through Set: the page asks for the files again.
    const bool Refused_Document = Count < 0 || C.In_Core_Problems != Problems;
    return {Refused_Document ? 400 : 200, Body};
}

Web_Session::answer Web_Session::Export(const std::string& Format, std::string& Body,
                                        std::string& Type) {
    std::lock_guard<std::mutex> Locker(Lock);
    if (Format == "csv") {
        Body = C.Core_Get() + "\n";
        Type = "text/csv; charset=utf-8";
    } else if (Format == "json") {
        Body = C.Core_JSON_Get();
        Type = "application/json";
    } else if (Format == "xml") {
        Body = C.Core_XML_Get();
        Type = "application/xml";
    } else {
        return {400, Error("the format must be csv, xml or json")};
    }
    return {200, json()};
}
