// Runs a fuzz target once on each file named on the command line (or each file of a named
// directory), without libFuzzer: the committed corpora become a plain test of the normal build.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {
void Collect(const std::string& Path, std::vector<std::string>& Files) {
    struct stat Info {};
    if (stat(Path.c_str(), &Info) != 0)
        return;
    if (!S_ISDIR(Info.st_mode)) {
        Files.push_back(Path);
        return;
    }
    if (DIR* Listing = opendir(Path.c_str())) {
        while (const dirent* Entry = readdir(Listing)) {
            const std::string Name = Entry->d_name;
            if (Name != "." && Name != "..")
                Collect(Path + "/" + Name, Files);
        }
        closedir(Listing);
    }
}
} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> Files;
    for (int Arg = 1; Arg < argc; Arg++)
        Collect(argv[Arg], Files);
    std::sort(Files.begin(), Files.end());
    if (Files.empty()) {
        std::fprintf(stderr, "no input\n");
        return 1;
    }
    for (const std::string& Name : Files) {
        std::ifstream Input(Name, std::ios::binary);
        const std::string Bytes((std::istreambuf_iterator<char>(Input)),
                                std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", Name.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
    }
    std::printf("%zu inputs replayed\n", Files.size());
    return 0;
}
