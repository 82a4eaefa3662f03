/*
 * Implements the conversions of the byte string: numbers and chunk codes to and from text,
 * replacing, ASCII case changes, escaping for a terminal, local dates and whole files. Integers
 * are written by Digits, with Signed putting the minus sign in front, so the radix rules stand in
 * one place. To_int8u and To_float32 read through a stream in the classic locale and give 0 when
 * no number can be read.
 */
#include "foundation/Text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <locale>
#include <new>
#include <sstream>

#include "foundation/File.h"

namespace {

// A value is stored in one chunk, whose 32-bit size leaves room for the padding byte.
constexpr int64u Text_FromFile_Size_Max = 0xFFFFFFFE;

// Digits of an unsigned value; radix 16 gives uppercase digits without prefix.
Text Digits(unsigned __int128 value, int8u radix) {
    // Radix 0 would divide by zero and radix 1 would never end; above 36 there are no letters left
    // for digits.
    if (radix < 2 || radix > 36)
        radix = 10;
    // The loops below stop at zero, so zero itself would come out as an empty text.
    if (value == 0)
        return Text("0");
    // The longest result is 128 digits, in radix 2. The lowest digit is found first, so the buffer
    // is filled from its end.
    char buffer[130];
    size_t pos = sizeof(buffer);
    const auto put = [&buffer, &pos](unsigned digit) {
        buffer[--pos] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    };
    // 128-bit division is a library call: only for the digits above 64 bits.
    while (value > UINT64_MAX) {
        put(static_cast<unsigned>(value % radix));
        value /= radix;
    }
    for (int64u rest = static_cast<int64u>(value); rest; rest /= radix)
        put(static_cast<unsigned>(rest % radix));
    return Text(buffer + pos, sizeof(buffer) - pos);
}

Text Signed(int64s value, int8u radix) {
    if (value >= 0)
        return Digits(static_cast<unsigned __int128>(value), radix);
    // Negate in unsigned arithmetic so that the minimum value does not overflow.
    const int64u magnitude = 0 - static_cast<int64u>(value);
    Text result = Digits(magnitude, radix);
    result.insert(result.begin(), '-');
    return result;
}

// Streams in the classic locale: the process locale must never change how numbers read.
std::istringstream ClassicStream(const std::string& s) {
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    return in;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The byte must have passed IsHex: anything that is not a digit or an uppercase letter is taken
// for a lowercase one.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c - 'a' + 10;
}

Text TwoDigits(int value) {
    Text t;
    if (value < 10)
        t += '0';
    t += Signed(value, 10);
    return t;
}

} // namespace

// A null pointer leaves the text as it is; it does not empty it.
Text& Text::From_UTF8(const char* s) {
    if (s)
        assign(s);
    return *this;
}

// The text may hold zero bytes; the result ends before the first one.
std::string Text::To_UTF8() const {
    const size_t nul = find('\0');
    return nul == npos ? std::string(*this) : substr(0, nul);
}

Text& Text::From_Number(int8u value, int8u radix) {
    return *this = Digits(value, radix);
}
Text& Text::From_Number(int16u value, int8u radix) {
    return *this = Digits(value, radix);
}
Text& Text::From_Number(int32s value, int8u radix) {
    return *this = Signed(value, radix);
}
Text& Text::From_Number(int32u value, int8u radix) {
    return *this = Digits(value, radix);
}
Text& Text::From_Number(int64s value, int8u radix) {
    return *this = Signed(value, radix);
}
Text& Text::From_Number(int64u value, int8u radix) {
    return *this = Digits(value, radix);
}
Text& Text::From_Number(int128u value, int8u radix) {
    const unsigned __int128 v = (static_cast<unsigned __int128>(value.hi) << 64) | value.lo;
    return *this = Digits(v, radix);
}

Text& Text::From_Number(float64 value, int8u precision, TextFlags) {
    // to_chars rounds exactly like the C library's fixed-point output but ignores the locale.
    char buffer[400];
    // The largest float64 has 309 digits before the point, which leaves room for 89 decimals after
    // a sign and the point. A value that does not fit gives an empty text.
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, precision);
    if (result.ec != std::errc())
        clear();
    else
        assign(buffer, result.ptr);
    return *this;
}

// Takes the bytes from the highest down. 0x61626300 gives "abc"; 0x61006200 has a byte after the
// first zero and gives "0x61006200"; 0 gives "0x00000000".
Text& Text::From_CC4(int32u value) {
    const unsigned char b[4] = {
        static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    size_t length = 0;
    while (length < 4 && b[length])
        length++;
    // Four non-zero bytes are kept without a look at their range, so the text may hold control
    // bytes; only shorter codes are checked below.
    bool ok = length == 4;
    if (!ok && length > 0) {
        // A short code is kept only when what follows the first zero byte is zero too.
        ok = true;
        for (size_t i = length; i < 4; i++)
            if (b[i])
                ok = false;
        for (size_t i = 0; i < length; i++)
            if (b[i] < 0x20 || b[i] > 0x7F)
                ok = false;
    }
    if (ok) {
        assign(reinterpret_cast<const char*>(b), length);
        return *this;
    }
    Text hex = Digits(value, 16);
    assign("0x");
    // Digits writes no leading zeros, so they are added up to eight digits.
    append(8 - hex.size(), '0');
    append(hex);
    return *this;
}

// Four uppercase digits without a prefix: 0x55 gives "0055".
Text& Text::From_CC2(int16u value) {
    Text hex = Digits(value, 16);
    assign(4 - hex.size(), '0');
    append(hex);
    return *this;
}

Text& Text::From_CC1(int8u value) {
    Text hex = Digits(value, 16);
    assign(2 - hex.size(), '0');
    append(hex);
    return *this;
}

// The text needs at least four bytes, or at() throws std::out_of_range; bytes after the fourth are
// ignored. The cast to unsigned char keeps a byte above 0x7F from spreading its sign over the
// higher bytes.
int32u Text::To_CC4() const {
    return (static_cast<int32u>(static_cast<unsigned char>(at(0))) << 24) |
           (static_cast<int32u>(static_cast<unsigned char>(at(1))) << 16) |
           (static_cast<int32u>(static_cast<unsigned char>(at(2))) << 8) |
           static_cast<int32u>(static_cast<unsigned char>(at(3)));
}

// Radix 16 reads hexadecimal, any other radix decimal. Only the low 8 bits are returned, so "300"
// gives 44.
int8u Text::To_int8u(int8u radix, TextFlags flags) const {
    if (empty())
        return 0;
    std::istringstream in = ClassicStream(*this);
    if (radix == 16)
        in >> std::hex;
    // Read as 32 bits because a stream would take a single character, not a number, into an int8u.
    int32u value = 0;
    if (!(in >> value))
        value = 0;
    if (flags.Has(TextFlags::RoundNearest) && find('.') != npos) {
        // The stream stopped at the point, so the value is cut: "2.6" was read as 2, the
        // difference of 0.6 reaches 0.5, and the result is 3.
        if (To_float32() - static_cast<float32>(value) >= 0.5f)
            value++;
    }
    return static_cast<int8u>(value & 0xFF);
}

float32 Text::To_float32(TextFlags) const {
    if (empty())
        return 0;
    std::istringstream in = ClassicStream(*this);
    float32 value = 0;
    if (!(in >> value))
        return 0;
    return value;
}

// Takes exactly 32 hexadecimal digits, whatever radix is passed. Anything else gives 0, which a
// caller can not tell from a text of 32 zeros.
int128u Text::To_int128u(int8u, TextFlags) const {
    if (size() != 32)
        return int128u();
    int128u result;
    for (size_t i = 0; i < 32; i++) {
        const char c = (*this)[i];
        if (!IsHex(c))
            return int128u();
        // The first 16 digits fill the high half and the last 16 the low half, each digit moving
        // the earlier ones up by four bits.
        int64u& half = i < 16 ? result.hi : result.lo;
        half = (half << 4) | static_cast<int64u>(HexValue(c));
    }
    return result;
}

size_t Text::FindAndReplace(const Text& findText, const Text& replacement, size_t start,
                            TextFlags flags) {
    // An empty text is found at every position without moving on, so the loop below would not end.
    if (findText.empty())
        return 0;
    size_t pos = find(findText, start); // nothing is found from beyond the end
    if (pos == npos)
        return 0;
    if (!flags.Has(TextFlags::ReplaceAll)) {
        replace(pos, findText.size(), replacement);
        return 1;
    }
    // One pass into a new text: replacing in place would move the tail once per occurrence.
    // The search goes on in the original bytes, so it never looks inside a replacement.
    std::string result;
    result.reserve(size());
    size_t copied = 0;
    size_t count = 0;
    while (pos != npos) {
        result.append(*this, copied, pos - copied);
        result.append(replacement);
        // Marks the end of the last match in the original. Replacing ";" by "--" in "a;b;c"
        // appends "a--", then "b--", then the tail "c", and returns 2.
        copied = pos + findText.size();
        count++;
        pos = find(findText, copied);
    }
    result.append(*this, copied, npos);
    // Only now does this text change: the searches and copies above all read from it.
    assign(std::move(result));
    return count;
}

Text& Text::MakeLowerCase() {
    for (char& c : *this)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return *this;
}

Text& Text::MakeUpperCase() {
    for (char& c : *this)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return *this;
}

Text Text::Printable_Get(bool KeepLineFeeds) const {
    static const char Hex[] = "0123456789ABCDEF";
    Text result;
    result.reserve(size());
    for (char c : *this) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control byte;
        // as unsigned it is kept. 0x1B becomes "\x1B".
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && !(KeepLineFeeds && c == '\n')) || byte == 0x7F) {
            result += "\\x";
            result += Hex[byte >> 4];
            result += Hex[byte & 0xF];
        } else {
            result += c;
        }
    }
    return result;
}

Text& Text::Date_From_Seconds_1970_Local(int32u seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    // A time that can not be converted gives an empty text.
    if (!localtime_r(&t, &local)) {
        clear();
        return *this;
    }
    *this = Signed(local.tm_year + 1900, 10);
    append("-").append(TwoDigits(local.tm_mon + 1));
    append("-").append(TwoDigits(local.tm_mday));
    append(" ").append(TwoDigits(local.tm_hour));
    append(":").append(TwoDigits(local.tm_min));
    append(":").append(TwoDigits(local.tm_sec));
    return *this;
}

bool Text::Assign_FromFile(const Text& name, fromfile_t* reason) {
    fromfile_t ignored;
    fromfile_t& why = reason ? *reason : ignored;
    File file;
    const File::regular_t opened = file.Open_Regular(name);
    if (opened != File::Regular_Opened) {
        why = opened == File::Regular_NotRegular ? FromFile_NotRegular : FromFile_Unreadable;
        return false;
    }
    const int64u size = file.Size_Get();
    if (size == static_cast<int64u>(-1)) {
        why = FromFile_Unreadable;
        return false;
    }
    if (size > Text_FromFile_Size_Max) {
        why = FromFile_TooLarge;
        return false;
    }
    std::string content;
    try {
        content.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        why = FromFile_TooLarge;
        return false;
    }
    int64u done = 0;
    // A read may return fewer bytes than asked, so it is repeated. Zero ends the loop, and the
    // check after it decides whether that was too early.
    while (done < size) {
        const size_t got = file.Read(content.data() + done, static_cast<size_t>(size - done));
        if (got == 0)
            break;
        done += got;
    }
    // A file that became shorter since its size was taken is refused, not taken in part.
    if (done < size || file.Error_Get()) {
        why = FromFile_Unreadable;
        return false;
    }
    // The content ends at the first zero byte; what follows it is dropped.
    const size_t nul = content.find('\0');
    if (nul != std::string::npos)
        content.resize(nul);
    assign(std::move(content));
    why = FromFile_Done;
    return true;
}
