#include "core/Core.h"

#include <ctime>

Core::Core() = default;
Core::~Core() = default;

void Core::Menu_File_Open_Files_Begin() {}

size_t Core::Menu_File_Open_Files_Continue(const Text& name) {
    TextList names;
    if (File::Exists(name))
        names.push_back(name);
    else {
        names = Dir::GetAllFileNames(name, Dir::Recursive);
        // Keep a name that expands to nothing, so that opening it reports the problem.
        if (names.empty()) names.push_back(name);
    }
    for (const Text& item : names)
        Handlers.try_emplace(item);
    return names.size();
}

size_t Core::Menu_File_Open_Files_Open_Get() {
    return Handlers.size();
}

size_t Core::Menu_File_Open_Files_Finish() {
    // Opening, changing and saving the files arrives with the file handler.
    return Handlers.size();
}

bool Core::In_Core_Add(const Text& field, const Text& value) {
    if (value != "NOCHANGE") Defaults.In_Core[field] = value;
    return true;
}

Text Core::TimeStamp() const {
    Text stamp;
    stamp.Date_From_Seconds_1970_Local(static_cast<int32u>(std::time(nullptr)));
    return stamp;
}

void Core::StdOut(const Text& text) {
    if (text.empty()) return;
    const Text line = TimeStamp() + " " + text + "\n";
    Text_stdout += line;
    Text_stdall += line;
}

void Core::StdErr(const Text& text) {
    if (text.empty()) return;
    const Text line = TimeStamp() + " " + text + "\n";
    Text_stderr += line;
    Text_stdall += line;
    Text_stderr_Updated = true;
}
