// The chunk tree read again after Tree_Release, for a save: the values held in memory stay.
#include "handler/Riff_Handler.h"

std::unique_ptr<Riff> Riff_Handler::Tree_Read() {
    Riff_Base::global& Held = *Chunks->Global;
    auto Fresh = std::make_unique<Riff>();
    Riff_Base::global& Global = *Fresh->Global;
    Global.File.Name = Held.File.Name;
    // The digests were made at the first reading: the data is not read again.
    Global.Options = Held.Options;
    Global.Options.MD5_Generate = false;
    Global.Options.MD5_Verify = false;
    Global.Options.MD5_Embed = false;
    bool Read = false;
    if (Global.File.In.Open(Global.File.Name, File::OpenRead)) {
        Global.File.Size = Global.File.In.Size_Get();
        try {
            if (Global.File.Size != Riff_Unknown) {
                Fresh->Read_File();
                Read = Global.Records.Stream_Headers.size() == Global.Records.Stream_Formats.size();
            }
        } catch (const std::exception&) {
        }
        Global.File.In.Close();
    }
    if (!Read)
        return nullptr;
    Global.Options = Held.Options;
    return Fresh;
}

bool Riff_Handler::Tree_Reload() {
    if (!Chunks)
        return false;
    if (!Tree_IsReleased)
        return true;
    Riff_Base::global& Held = *Chunks->Global;
    auto Fresh = Tree_Read();
    if (!Fresh) {
        // It was read before: what fails now is a file that changed since.
        Problem(Result(Result::Refused, "File changed since it was opened"));
        return false;
    }
    Riff_Base::global& Global = *Fresh->Global;
    // The values as they stand, changes and their histories included.
    for (auto Record : Value_Records)
        Global.Records.*Record = std::move(Held.Records.*Record);
    CriticalSectionLocker Locker(Chunks_CS);
    Chunks = std::move(Fresh);
    Tree_IsReleased = false;
    return true;
}
