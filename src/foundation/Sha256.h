// SHA-256 of a block of bytes, from the system's libcrypto, loaded on first use as the digest of
// the data is (a run that saves nothing in place does not load it).
#pragma once

#include <array>
#include <cstddef>

#include "foundation/Text.h"

namespace Sha256 {
typedef std::array<int8u, 32> digest;

// False with Problem (why the library is not available) when no digest can be computed.
bool Compute(const void* Bytes, size_t Count, digest& Result, Text& Problem);
} // namespace Sha256
