// Reading a file into the chunk tree, with the technical row and the trace.
#include "Fuzz_Support.h"
#include "handler/Riff_Handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Path = fuzz::Scratch_File(Data, Size, "input.avi");
    {
        Riff_Handler Handler;
        Handler.Options.MD5_Generate = true;
        Handler.Options.MD5_Verify = true;
        Handler.Options_Update();
        Handler.Open(Path);
        Handler.Technical_Get();
        Handler.Trace_Get();
        Handler.Core_Get();
    }
    fuzz::Scratch_Clear();
    return 0;
}
