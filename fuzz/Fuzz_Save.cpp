// An edit and a save of the file, then a re-read of what was saved, which must succeed.
#include <cstdio>
#include <cstdlib>

#include "Fuzz_Support.h"
#include "handler/Riff_Handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Path = fuzz::Scratch_File(Data, Size, "input.avi");
    bool Saved = false;
    {
        Riff_Handler Handler;
        if (Handler.Open(Path) && Handler.Set("ICMT", "x", Riff_Handler::rules()) &&
            Handler.Set("IARL", "Archive of the fuzzer", Riff_Handler::rules()))
            Saved = Handler.Save();
    }
    if (Saved) {
        Riff_Handler Again;
        if (!Again.Open(Path) || Again.Get("ICMT") != "x") {
            std::fprintf(stderr, "the saved file does not read back: %s\n",
                         Again.Errors_Get().c_str());
            std::abort();
        }
    }
    fuzz::Scratch_Clear();
    return 0;
}
