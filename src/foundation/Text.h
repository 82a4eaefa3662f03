// The one string type of the tool: a byte string with number, code, date and file conversions.
// No conversion between character sets happens anywhere.
#pragma once

#include <string>

#include "foundation/Types.h"

class TextFlags {
public:
    enum flag : unsigned { RoundNearest = 1u, ReplaceAll = 2u };

    constexpr TextFlags() = default;
    constexpr TextFlags(flag f) : bits(f) {}
    constexpr bool Has(flag f) const { return (bits & f) != 0; }

    unsigned bits = 0;
};

class Text : public std::string {
public:
    using std::string::string;
    Text() = default;
    Text(const std::string& s) : std::string(s) {}
    Text(std::string&& s) : std::string(std::move(s)) {}

    Text& From_UTF8(const char* s);
    Text& From_Local(const char* s) { return From_UTF8(s); }
    std::string To_UTF8() const;
    std::string To_Local() const { return To_UTF8(); }

    Text& From_Number(int8u value, int8u radix = 10);
    Text& From_Number(int16u value, int8u radix = 10);
    Text& From_Number(int32s value, int8u radix = 10);
    Text& From_Number(int32u value, int8u radix = 10);
    Text& From_Number(int64s value, int8u radix = 10);
    Text& From_Number(int64u value, int8u radix = 10);
    Text& From_Number(int128u value, int8u radix = 10);
    Text& From_Number(float64 value, int8u precision, TextFlags flags = TextFlags());

    Text& From_CC4(int32u value);
    Text& From_CC2(int16u value);
    Text& From_CC1(int8u value);
    int32u To_CC4() const;

    int8u To_int8u(int8u radix = 10, TextFlags flags = TextFlags()) const;
    float32 To_float32(TextFlags flags = TextFlags()) const;
    int128u To_int128u(int8u radix = 16, TextFlags flags = TextFlags()) const;

    size_t FindAndReplace(const Text& find, const Text& replacement, size_t start = 0,
                          TextFlags flags = TextFlags());
    Text& MakeLowerCase();
    Text& MakeUpperCase();

    // The text as it may reach a terminal: each byte below 0x20 other than tab, and 0x7F, as
    // "\x" and two uppercase hexadecimal digits; with KeepLineFeeds, LF stays too. A value read
    // from a file must not be able to send terminal sequences or start a line of its own.
    Text Printable_Get(bool KeepLineFeeds = false) const;

    Text& Date_From_Seconds_1970_Local(int32u seconds);
    // Why a whole file could not be taken.
    enum fromfile_t { FromFile_Done, FromFile_Unreadable, FromFile_NotRegular, FromFile_TooLarge };
    // The text is left unchanged unless the result is true.
    bool Assign_FromFile(const Text& name, fromfile_t* reason = nullptr);
};
