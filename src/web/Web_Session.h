// What the page and scripts do with the served files, without HTTP: each call takes and gives
// JSON and goes through the same Core and handler functions as a command-line run. One lock
// guards the Core and every handler, so requests of any number of threads are handled one at a
// time; the long jobs (save, MD5) take it file by file, so the page stays answered meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "core/Core.h"

class Web_Session {
public:
    // The answer to a request: an HTTP status and a JSON body.
    struct answer {
        answer() = default;
        answer(int Status_, nlohmann::ordered_json Body_)
            : Status(Status_), Body(std::move(Body_)) {}
        int Status = 200;
        nlohmann::ordered_json Body;
        // When not empty, the body already written out (a long list is written row by row, so
        // that only one row's tree is held at a time).
        std::string Written;
    };

    // The files are opened already (the open sequence of the command line).
    explicit Web_Session(Core& C);
    ~Web_Session();
    Web_Session(const Web_Session&) = delete;
    Web_Session& operator=(const Web_Session&) = delete;

    // GET /api/files: one object per file, the keys and values of --out-core-json plus "id",
    // "state" and "technical".
    // From and Count choose a part of the list (the page shows its first rows before the rest
    // has come).
    answer Files(size_t From = 0, size_t Count = size_t(-1));
    answer File(size_t Id);
    // GET /api/changes: the ids of the files changed on disk since they were opened.
    answer Changes();
    // POST /api/set {"edits": [{"id": 0, "field": "INAM", "value": "x"}, ...]}
    answer Set(const nlohmann::ordered_json& Request);
    // POST /api/files/ID/undo and /redo
    answer Undo(size_t Id, bool Redo);
    // POST /api/files/ID/reload
    answer Reload(size_t Id);
    // GET /api/files/ID/detail?grow=N: technical values, XML documents, chunk layout, trace, and
    // per saved field whether a save of its value grown by Grow bytes would go in place.
    // With Grow, also where each field's next save would write if its value grew by Grow bytes.
    answer Detail(size_t Id, std::optional<int64u> Grow = std::nullopt);
    // POST /api/save {"ids": [...]} or {} for all; POST /api/md5 {"action": "verify", "ids": ...}
    answer Save(const nlohmann::ordered_json& Request);
    answer MD5(const nlohmann::ordered_json& Request);
    // GET /api/jobs/ID: the progress and the per-file result lines of a save or MD5 job.
    answer Job(size_t Id);
    // POST /api/import: a Core document (CSV, XML or JSON) as the body.
    answer Import(const std::string& Document);
    // GET /api/export?format=csv|json: the Core document of every file, as the --out-core
    // outputs give it.
    answer Export(const std::string& Format, std::string& Body, std::string& Type);

    // Waits for the running job to end (a stop request makes it stop after its current file).
    void Jobs_Join();
    // Whether a job was saving a file when asked to stop.
    bool Saving_Get() const { return Saving; }

    // The value of a cell as JSON: a string, or {"escaped": ...} for bytes that are not UTF-8.
    static nlohmann::ordered_json Cell(const Text& Value);
    // The bytes of a value given as a string or as {"escaped": ...}; false when neither.
    static bool Cell_Get(const nlohmann::ordered_json& Value, Text& Bytes);

private:
    struct edit {
        Text Field;
        Text Before;
        Text After;
    };
    struct row {
        Core::handlers::iterator Record;
        std::vector<edit> Undo;
        std::vector<edit> Redo;
        Text Result; // the lines of its last save or MD5 job
        bool Failed = false;
    };
    struct job {
        Text Kind;
        std::vector<size_t> Ids;
        size_t Done = 0;
        bool Finished = false;
        nlohmann::ordered_json Results = nlohmann::ordered_json::array();
    };

    nlohmann::ordered_json Row_Get(row& Row, size_t Id);
    bool Id_Get(const nlohmann::ordered_json& Value, size_t& Id) const;
    // One value set through the handler; the answer of its cell.
    nlohmann::ordered_json Set_One(size_t Id, const Text& Field, const Text& Value,
                                   bool Record_Edit);
    // The lines the handler logged since its logs were last taken, without the file's name.
    Text Lines_Take(Core::handler& Record);
    answer Job_Start(const Text& Kind, const nlohmann::ordered_json& Request);
    void Job_Run(size_t Job_Id);
    // Its lines, and whether it went well: the file read, its digest verified when asked, no
    // error given on the way.
    struct job_outcome {
        Text Lines;
        bool Ok = false;
    };
    job_outcome MD5_Run(row& Row, const Text& Action);

    Core& C;
    std::vector<row> Rows;
    std::map<Text, size_t> Ids_ByName;
    std::mutex Lock; // the Core, its handlers and Rows
    std::mutex Jobs_Lock;
    std::vector<job> Jobs;
    std::thread Worker;
    std::atomic<bool> Saving{false};
    bool Busy = false; // a job runs (under Jobs_Lock)
};
