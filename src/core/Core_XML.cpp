/*
 * Turns arbitrary bytes into text that fits an XML 1.0 document and turns the escaped form back
 * into bytes. Core_UTF8_Size judges one sequence, Char_Size narrows that to the characters XML
 * permits, and both the plainness test and the escaper advance by the size it returns, with 0
 * meaning that the byte at Pos cannot be written as it is. Core_XML_Text_Get ties these together:
 * it picks the plain or the escaped form, then replaces the markup characters. No state is kept
 * between calls.
 */
#include "core/Core_XML.h"

namespace {
int8u Byte_At(const Text& Value, size_t Pos) {
    return static_cast<int8u>(Value[Pos]);
}

// Size of the well-formed UTF-8 sequence of an XML 1.0 character at Pos, 0 when there is none.
size_t Char_Size(const Text& Value, size_t Pos) {
    const int8u First = Byte_At(Value, Pos);
    if (First < 0x80)
        return First >= 0x20 || First == '\t' || First == '\n' || First == '\r' ? 1 : 0;
    const size_t Size = Core_UTF8_Size(Value, Pos);
    // U+FFFE and U+FFFF are not XML characters.
    if (Size == 3 && First == 0xEF && Byte_At(Value, Pos + 1) == 0xBF &&
        Byte_At(Value, Pos + 2) >= 0xBE)
        return 0;
    return Size;
}

int Hex_Value(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

// A value or a file name must never add markup of its own.
Text Markup_Escape(const Text& Value) {
    Text Result;
    Result.reserve(Value.size());
    // Going byte by byte cannot split a character: the bytes of a multibyte UTF-8 sequence are all
    // 0x80 or above, so none equals a markup character.
    for (char C : Value) {
        switch (C) {
        case '&':
            Result += "&amp;";
            break;
        case '<':
            Result += "&lt;";
            break;
        case '>':
            Result += "&gt;";
            break;
        case '"':
            Result += "&quot;";
            break;
        default:
            Result += C;
        }
    }
    return Result;
}
} // namespace

bool Core_XML_IsPlain(const Text& Value) {
    for (size_t Pos = 0; Pos < Value.size();) {
        const size_t Size = Char_Size(Value, Pos);
        if (!Size)
            return false;
        Pos += Size;
    }
    return true;
}

Text Core_XML_Escape(const Text& Value) {
    Text Result;
    Result.reserve(Value.size());
    for (size_t Pos = 0; Pos < Value.size();) {
        const size_t Size = Char_Size(Value, Pos);
        if (!Size) {
            Result += "\\x";
            Result += Text().From_CC1(Byte_At(Value, Pos));
            // Only one byte is consumed, so the following bytes are judged afresh. The surrogate
            // ED A0 80 thus becomes three escapes, one for each byte.
            Pos++;
        } else if (Value[Pos] == '\\') {
            Result += "\\\\";
            Pos++;
        } else {
            Result.append(Value, Pos, Size);
            Pos += Size;
        }
    }
    return Result;
}

Text Core_XML_Unescape(const Text& Escaped) {
    Text Result;
    Result.reserve(Escaped.size());
    for (size_t Pos = 0; Pos < Escaped.size(); Pos++) {
        const size_t Left = Escaped.size() - Pos;
        if (Escaped[Pos] == '\\' && Left >= 2 && Escaped[Pos + 1] == '\\') {
            Result += '\\';
            Pos++;
        } else if (Escaped[Pos] == '\\' && Left >= 4 && Escaped[Pos + 1] == 'x' &&
                   Hex_Value(Escaped[Pos + 2]) >= 0 && Hex_Value(Escaped[Pos + 3]) >= 0) {
            Result +=
                static_cast<char>(Hex_Value(Escaped[Pos + 2]) * 16 + Hex_Value(Escaped[Pos + 3]));
            // The loop's own increment steps over the fourth character. For "\x41" the value is 4
            // * 16 + 1 = 65, the letter A.
            Pos += 3;
        } else {
            Result += Escaped[Pos];
        }
    }
    return Result;
}

Core_XML_Text Core_XML_Text_Get(const Text& Value) {
    Core_XML_Text Result;
    // A backslash is a plain character, so a\b is written unchanged and without the attribute.
    // Unescaping must therefore be applied only where the attribute is present.
    if (Core_XML_IsPlain(Value)) {
        Result.Content = Markup_Escape(Value);
    } else {
        Result.Content = Markup_Escape(Core_XML_Escape(Value));
        Result.Attribute = " encoding=\"escaped\"";
    }
    return Result;
}

size_t Core_UTF8_Size(const Text& Value, size_t Pos) {
    const int8u First = static_cast<int8u>(Value[Pos]);
    if (First < 0x80)
        return 1;
    // Allowed range of the second byte: the first byte alone does not rule out overlong forms,
    // surrogates (ED A0..ED BF) and code points above U+10FFFF.
    size_t Size = 0;
    int8u Low = 0x80, High = 0xBF;
    // 80 to BF are continuation bytes, C0 and C1 could only start overlong forms, and F5 upwards
    // would pass U+10FFFF, so these all reach the final return of 0.
    if (First >= 0xC2 && First <= 0xDF) {
        Size = 2;
    } else if (First >= 0xE0 && First <= 0xEF) {
        Size = 3;
        // E0 9F BF would decode to U+07FF, which fits in two bytes, hence the raised lower bound.
        if (First == 0xE0)
            Low = 0xA0;
        else if (First == 0xED)
            High = 0x9F;
    } else if (First >= 0xF0 && First <= 0xF4) {
        Size = 4;
        if (First == 0xF0)
            Low = 0x90;
        else if (First == 0xF4)
            High = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below. Pos is less than the size, so the subtraction cannot wrap; E2
    // 82 at the end leaves 2 bytes of the 3 needed and gives 0.
    if (Value.size() - Pos < Size)
        return 0;
    const int8u Second = static_cast<int8u>(Value[Pos + 1]);
    if (Second < Low || Second > High)
        return 0;
    for (size_t Next = 2; Next < Size; Next++)
        if ((static_cast<int8u>(Value[Pos + Next]) & 0xC0) != 0x80)
            return 0;
    return Size;
}
