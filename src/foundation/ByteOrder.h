// Fixed-width integers read from and written to any byte address, whatever the host order.
// The caller guarantees that the bytes exist.
#pragma once

#include "foundation/Types.h"

inline int8u LittleEndian2int8u(const char* p) {
    return static_cast<int8u>(p[0]);
}
inline int16u LittleEndian2int16u(const char* p) {
    // Read through unsigned char, because a plain char may be signed and a byte such as 0xFF would
    // then spread its sign bits over the rest of the result.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    // The bytes 34 12 give 0x34 | 0x1200 = 0x1234.
    return static_cast<int16u>(b[0] | (b[1] << 8));
}
inline int32u LittleEndian2int24u(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<int32u>(b[0]) | (static_cast<int32u>(b[1]) << 8) |
           (static_cast<int32u>(b[2]) << 16);
}
inline int32u LittleEndian2int32u(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    // Each byte is widened before its shift: as an int, a top byte of 0x80 or more shifted by 24
    // would not fit.
    return static_cast<int32u>(b[0]) | (static_cast<int32u>(b[1]) << 8) |
           (static_cast<int32u>(b[2]) << 16) | (static_cast<int32u>(b[3]) << 24);
}
inline int64u LittleEndian2int64u(const char* p) {
    return static_cast<int64u>(LittleEndian2int32u(p)) |
           (static_cast<int64u>(LittleEndian2int32u(p + 4)) << 32);
}

inline void int8u2LittleEndian(char* p, int8u v) {
    p[0] = static_cast<char>(v);
}
inline void int16u2LittleEndian(char* p, int16u v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}
// Bits 24 to 31 of v are dropped without notice: 0x12345678 is stored as 78 56 34.
// int32u2LittleEndian relies on this and adds the fourth byte itself.
inline void int24u2LittleEndian(char* p, int32u v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
    p[2] = static_cast<char>((v >> 16) & 0xFF);
}
inline void int32u2LittleEndian(char* p, int32u v) {
    int24u2LittleEndian(p, v);
    p[3] = static_cast<char>(v >> 24);
}
inline void int64u2LittleEndian(char* p, int64u v) {
    // The cast keeps the low 32 bits, which go first; the high half follows at p + 4.
    int32u2LittleEndian(p, static_cast<int32u>(v));
    int32u2LittleEndian(p + 4, static_cast<int32u>(v >> 32));
}

inline int8u BigEndian2int8u(const char* p) {
    return static_cast<int8u>(p[0]);
}
inline int32u BigEndian2int32u(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (static_cast<int32u>(b[0]) << 24) | (static_cast<int32u>(b[1]) << 16) |
           (static_cast<int32u>(b[2]) << 8) | static_cast<int32u>(b[3]);
}
inline int64u BigEndian2int64u(const char* p) {
    // The first half must be 64 bits wide before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    return (static_cast<int64u>(BigEndian2int32u(p)) << 32) | BigEndian2int32u(p + 4);
}
inline int128u BigEndian2int128u(const char* p) {
    // The constructor is given the less significant half first, the one stored last at p + 8.
    return int128u(BigEndian2int64u(p + 8), BigEndian2int64u(p));
}
inline void int32u2BigEndian(char* p, int32u v) {
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>((v >> 16) & 0xFF);
    p[2] = static_cast<char>((v >> 8) & 0xFF);
    p[3] = static_cast<char>(v & 0xFF);
}
inline void int64u2BigEndian(char* p, int64u v) {
    int32u2BigEndian(p, static_cast<int32u>(v >> 32));
    int32u2BigEndian(p + 4, static_cast<int32u>(v));
}

// Truncates toward zero; with `nearest`, a fraction of 0.5 or more adds one.
inline int64s float64_int64s(float64 value, bool nearest = false) {
    // The whole part of value must fit in int64s; converting a NaN or a larger magnitude is
    // undefined.
    const int64s whole = static_cast<int64s>(value);
    // With nearest set, 2.5 leaves 0.5 over 2 and gives 3, while 2.4 stays 2.
    if (nearest && value - static_cast<float64>(whole) >= 0.5)
        return whole + 1;
    return whole;
}
