/*
 * Gives a fuzz target a private directory to write its input files in. The directory is made on
 * the first request, and later calls share its name. Targets empty it after each input, while an
 * exit handler empties it a last time and removes it.
 */
#include "Fuzz_Support.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fuzz {

void Scratch_Clear(const std::string& Dir);

const std::string& Scratch_Dir() {
    static const std::string Dir = [] {
        const char* Base = std::getenv("TMPDIR");
        // mkdtemp replaces the six X in place, so Pattern holds the real name afterwards.
        std::string Pattern = std::string(Base && *Base ? Base : "/tmp") + "/reelmark_fuzz_XXXXXX";
        if (!mkdtemp(Pattern.data()))
            throw std::runtime_error("cannot make a scratch directory");
        // The directory goes when the process ends; its name outlives every static object.
        static const std::string* Kept = new std::string(Pattern);
        std::atexit([] {
            Scratch_Clear(*Kept);
            rmdir(Kept->c_str());
        });
        return Pattern;
    }();
    return Dir;
}

std::string Scratch_File(const uint8_t* Data, size_t Size, const std::string& Name) {
    const std::string Path = Scratch_Dir() + "/" + Name;
    FILE* Out = std::fopen(Path.c_str(), "wb");
    if (!Out)
        throw std::runtime_error("cannot write " + Path);
    // Empty input still leaves an empty file for the target to open.
    if (Size)
        std::fwrite(Data, 1, Size, Out);
    std::fclose(Out);
    return Path;
}

void Scratch_Clear() {
    Scratch_Clear(Scratch_Dir());
}

// Does not descend: unlink removes files, not directories.
void Scratch_Clear(const std::string& Dir) {
    if (DIR* Listing = opendir(Dir.c_str())) {
        while (const dirent* Entry = readdir(Listing)) {
            const std::string Name = Entry->d_name;
            if (Name != "." && Name != "..")
                unlink((Dir + "/" + Name).c_str());
        }
        closedir(Listing);
    }
}

} // namespace fuzz
