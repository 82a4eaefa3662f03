// The Core document import, CSV or XML by the first bytes (FUZZ_CORE_XML picks which seeds).
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "Fuzz_Support.h"
#include "core/Core.h"

namespace {
// Names in a document are opened: keep them inside the scratch directory, so that a mutated
// name never walks the file system ("/", "..", or an escaped slash).
bool Names_Stay_Inside(std::string_view Document) {
    for (const std::string_view Outside : {"..", "\\x", "&#", "\"/", "'/", "\"\\", "'\\", "\n/",
                                           "\r/", "\n\\", "\r\\", ",/", ",\\", "\n\"/", "\r\"/"})
        if (Document.find(Outside) != std::string_view::npos)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view Document(reinterpret_cast<const char*>(Data), Size);
    if (!Names_Stay_Inside(Document))
        return 0;
    static const bool Moved = chdir(fuzz::Scratch_Dir().c_str()) == 0;
    if (!Moved)
        return 0;
    const std::string Path = fuzz::Scratch_File(Data, Size, "document.core");
    {
        Core Run;
        Run.Errors_Continue = true;
        Run.Menu_File_Import_Core(Path);
        Run.Core_Get();
        Run.Technical_Get();
    }
    fuzz::Scratch_Clear();
    return 0;
}
