// Fixed-width number types and the 128-bit value used across the whole tool.
#pragma once

#include <cstdint>

// Gives numbers of fixed width and a 128-bit value made of two 64-bit halves, which can be built
// and compared but not calculated with.
typedef std::uint8_t int8u;
typedef std::uint16_t int16u;
typedef std::uint32_t int32u;
typedef std::uint64_t int64u;
typedef std::int32_t int32s;
typedef std::int64_t int64s;
typedef float float32;
typedef double float64;

struct uint128 {
    int64u lo = 0;
    int64u hi = 0;

    constexpr uint128() = default;
    // The low half comes first: uint128(1, 2) is 2 * 2^64 + 1.
    constexpr uint128(int64u lo_, int64u hi_ = 0) : lo(lo_), hi(hi_) {}
    friend constexpr bool operator==(const uint128& a, const uint128& b) {
        return a.lo == b.lo && a.hi == b.hi;
    }
    friend constexpr bool operator!=(const uint128& a, const uint128& b) { return !(a == b); }
};
typedef uint128 int128u;
