// Runs of the whole tool inside a fresh directory, with its time stamps normalised.
#pragma once

#include <string>
#include <vector>

#include "TestSupport.h"
#include "foundation/File.h"
#include "riff/RiffFixture.h"

struct Workspace {
    TempDir Dir;
    void Add(const std::string& name, const std::string& bytes) { WriteFile(Dir / name, bytes); }
    std::string Read(const std::string& name) { return ReadFile(Dir / name); }
    bool Exists(const std::string& name) { return File::Exists(Dir / name); }
    RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        RunResult r = RunReelmark(args, env, Dir.path());
        r.out = NormaliseTimeStamps(r.out);
        r.err = NormaliseTimeStamps(r.err);
        return r;
    }
    // The Core document row of a file, as a later run reads it from disk; it may span lines.
    std::string CoreRow(const std::string& name) {
        const std::string out = Run({"--out-core", name}).out;
        const size_t begin = out.find('\n') + 1;
        return begin && out.size() > begin ? out.substr(begin, out.size() - begin - 1) : out;
    }
};

// A file whose INFO list is followed by room to grow, so that saves go in place.
inline std::string Roomy(std::vector<fixture::Node> info = {}) {
    return fixture::small_avi(
        {fixture::list("INFO", info), fixture::chunk("JUNK", std::string(200, '\0'))});
}
