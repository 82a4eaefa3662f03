// Reading a journal beside a file: its checks of trust and form, the comparison of the file with
// what it records, and the undo. The first byte chooses whether the journal gets the identity of
// the scratch file (and its checksum made right again), so that inputs reach past those checks.
#include <sys/stat.h>

#include <cstring>

#include "Fuzz_Support.h"
#include "foundation/File_Identity.h"
#include "foundation/Journal.h"

namespace {
void Put8(uint8_t* Bytes, uint64_t Value) {
    for (int Byte = 0; Byte < 8; Byte++)
        Bytes[Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1)
        return 0;
    // A file of 64 bytes starting as an AVI file does.
    uint8_t Media[64] = {'R', 'I', 'F', 'F', 56, 0, 0, 0, 'A', 'V', 'I', ' '};
    for (size_t Pos = 12; Pos < sizeof(Media); Pos++)
        Media[Pos] = static_cast<uint8_t>(Pos);
    const std::string Path = fuzz::Scratch_File(Media, sizeof(Media), "clip.avi");
    std::string Journal(reinterpret_cast<const char*>(Data + 1), Size - 1);
    File_Identity Identity;
    if ((Data[0] & 1) && Journal.size() >= 88 && File_Identity::Of(Path, Identity)) {
        uint8_t* Bytes = reinterpret_cast<uint8_t*>(Journal.data());
        Put8(Bytes + 24, Identity.Device);
        Put8(Bytes + 32, Identity.Inode);
        Put8(Bytes + 40, static_cast<uint64_t>(Identity.Born_Seconds));
        Put8(Bytes + 48, static_cast<uint64_t>(Identity.Born_Nanoseconds));
        uint64_t Hash = 0xCBF29CE484222325ULL;
        for (size_t Pos = 0; Pos + 8 < Journal.size(); Pos++) {
            Hash ^= Bytes[Pos];
            Hash *= 0x100000001B3ULL;
        }
        Put8(Bytes + Journal.size() - 8, Hash);
    }
    Journal::Parse_Check(reinterpret_cast<const int8u*>(Journal.data()), Journal.size());
    const std::string Journal_Name = Journal::Name_Get(Path);
    fuzz::Scratch_File(reinterpret_cast<const uint8_t*>(Journal.data()), Journal.size(),
                       Journal_Name.substr(Journal_Name.rfind('/') + 1));
    chmod(Journal_Name.c_str(), 0600); // whatever the umask: a journal writable by others is not
                                       // read
    Journal::Recover(Path);
    fuzz::Scratch_Clear();
    return 0;
}
