// Shared by the fuzz targets: a private scratch directory for the files a target writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A directory of this process, made once and emptied by each Scratch_File call's caller.
const std::string& Scratch_Dir();
// Writes the bytes to a fresh file in the scratch directory and returns its name.
std::string Scratch_File(const uint8_t* Data, size_t Size, const std::string& Name);
// Removes every entry of the scratch directory.
void Scratch_Clear();

} // namespace fuzz
