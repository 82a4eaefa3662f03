/*
 * Checks conversions between text and numbers, codes, dates and raw bytes by comparing fixed
 * inputs with exact outputs. Larger tests walk a table of cases and print the failing input beside
 * the mismatch, so a new case usually needs just a new row. The date test changes the time zone
 * and the locale test changes the C and C++ locales; both belong to the whole process, so each
 * test resets them at its end and later tests depend on that. The file test works inside a
 * temporary directory of its own.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#include "TestSupport.h"
#include "foundation/ByteOrder.h"
#include "foundation/Text.h"

TEST(Text, IntegersInBothRadixes) {
    EXPECT_EQ(Text().From_Number(int32u(0)), "0");
    EXPECT_EQ(Text().From_Number(int32u(0), 16), "0");
    EXPECT_EQ(Text().From_Number(int64u(255), 16), "FF");
    EXPECT_EQ(Text().From_Number(int32s(-5)), "-5");
    // The magnitude of INT64_MIN does not fit an int64s, so a conversion that simply negated the
    // value would overflow here.
    EXPECT_EQ(Text().From_Number(int64s(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(Text().From_Number(int64u(UINT64_MAX)), "18446744073709551615");
    EXPECT_EQ(Text().From_Number(int8u(200)), "200"); // not a character
    EXPECT_EQ(Text().From_Number(int128u(), 16), "0");
    // The constructor takes the low half first. The high half prints as "1" and the low half must
    // then fill all sixteen digits, "0000000000ABCDEF"; without that padding the result would be
    // "1ABCDEF".
    EXPECT_EQ(Text().From_Number(int128u(0xABCDEF, 0x1), 16), "10000000000ABCDEF");
}

// A value exactly halfway goes to the even digit: 2.5 gives 2, 3.5 gives 4, and 0.125 at two
// places gives 0.12. Zeros are kept up to the precision, so 30000/1001 = 29.97002... becomes
// "29.970".
TEST(Text, FixedPointRoundsLikeTheCLibrary) {
    const struct {
        double value;
        int precision;
        const char* expected;
    } cases[] = {
        {2.5, 0, "2"},        {3.5, 0, "4"},        {25.4, 0, "25"},
        {0.1, 3, "0.100"},    {29.97, 3, "29.970"}, {30000.0 / 1001, 3, "29.970"},
        {0.0005, 3, "0.001"}, // 0.0005 is above the tie in binary
        {0.125, 2, "0.12"},   {-1.5, 0, "-2"},      {1234567.0, 3, "1234567.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text().From_Number(c.value, static_cast<int8u>(c.precision)), c.expected)
            << c.value << " at precision " << c.precision;
}

// Zero bytes are dropped only when they all trail: 0x41560000 is "AV", but 0x41004243 has one in
// the middle and is written in hexadecimal. Bytes ahead of trailing zeros matter too: 0x1F or 0x80
// there forces hexadecimal, while 0x7F is still kept as text. A code of four zero bytes is
// hexadecimal as well, never an empty text.
TEST(Text, FourCharacterCodes) {
    const struct {
        int32u value;
        const char* expected;
    } cases[] = {
        {0x41564920, "AVI "},       {0x41564900, "AVI"},        {0x41560000, "AV"},
        {0x41000000, "A"},          {0x00000000, "0x00000000"}, {0x00415649, "0x00415649"},
        {0x41004243, "0x41004243"}, {0xE9415600, "0xE9415600"}, {0x41001F00, "0x41001F00"},
        {0x411F0000, "0x411F0000"}, {0x7F000000, "\x7F"},       {0x80000000, "0x80000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text().From_CC4(c.value), c.expected) << std::hex << c.value;
    // Four non-zero bytes are kept whatever they are.
    EXPECT_EQ(Text().From_CC4(0x01020304), std::string("\x01\x02\x03\x04", 4));
    // High bytes are kept here, although the same 0xE9 in 0xE9415600 above leads to hexadecimal,
    // because that code has a zero byte.
    EXPECT_EQ(Text().From_CC4(0xFF80E9A0), std::string("\xFF\x80\xE9\xA0", 4));

    // Two-byte and one-byte codes are padded to their full width, four and two digits, and carry
    // no "0x", unlike the hexadecimal form of a four-character code.
    EXPECT_EQ(Text().From_CC2(0x0055), "0055");
    EXPECT_EQ(Text().From_CC2(0xABCD), "ABCD");
    EXPECT_EQ(Text().From_CC1(10), "0A");
    // The first character lands in the highest byte: 'm' is 0x6D. Fewer than four characters
    // throw, so a caller with a short key has to pad it first.
    EXPECT_EQ(Text("movi").To_CC4(), 0x6D6F7669u);
    EXPECT_EQ(Text("\xFF\x01\x02\x03").To_CC4(), 0xFF010203u);
    EXPECT_THROW(Text("abc").To_CC4(), std::out_of_range);
}

TEST(Text, SmallIntegers) {
    // Results wrap to eight bits instead of saturating: 300 - 256 = 44, and 4294967296 is 2^32,
    // which leaves 0. Rounding comes before the wrap, so 255.5 goes to 256 and then to 0. Without
    // the nearest flag reading stops at the first character that is no digit, so "12.5" gives 12.
    const struct {
        const char* text;
        int radix;
        bool nearest;
        int expected;
    } cases[] = {
        {"", 10, false, 0},      {" 7", 10, false, 7},    {"7abc", 10, false, 7},
        {"abc", 10, false, 0},   {"300", 10, false, 44},  {"4294967296", 10, false, 0},
        {"ff", 16, false, 255},  {"1F", 16, false, 31},   {"12.5", 10, true, 13},
        {"12.49", 10, true, 12}, {"12.5", 10, false, 12}, {"12", 10, true, 12},
        {"255.5", 10, true, 0},  {"29.97", 10, true, 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            Text(c.text).To_int8u(static_cast<int8u>(c.radix),
                                  c.nearest ? TextFlags(TextFlags::RoundNearest) : TextFlags()),
            c.expected)
            << '"' << c.text << "\" radix " << c.radix << (c.nearest ? " nearest" : "");
}

TEST(Text, RealsAnd128BitValues) {
    EXPECT_FLOAT_EQ(Text("").To_float32(), 0);
    EXPECT_FLOAT_EQ(Text(" 29.97fps").To_float32(), 29.97f);
    EXPECT_FLOAT_EQ(Text("x").To_float32(), 0);

    const Text digits = "0123456789abcdefFEDCBA9876543210";
    // The first sixteen digits form the high half, which is the second constructor argument;
    // letters of both cases are accepted.
    EXPECT_EQ(digits.To_int128u(), int128u(0xFEDCBA9876543210ull, 0x0123456789ABCDEFull));
    // Exactly 32 hexadecimal digits are required. With 31 or 33 digits, or a 'g' among them, the
    // result is zero, not the value of the part that could be read.
    EXPECT_EQ(Text(digits.substr(1)).To_int128u(), int128u());
    EXPECT_EQ(Text(digits + "0").To_int128u(), int128u());
    Text withG = digits;
    withG[5] = 'g';
    EXPECT_EQ(withG.To_int128u(), int128u());
}

TEST(Text, FindAndReplace) {
    // The count is the number of replacements made. An empty search text matches nothing, which
    // also rules out an endless loop. A match has to begin at or after the start: in "abab" from 1
    // the first is at 2, giving "abx", while "bc" in "abc" from 2 began too early and is left
    // alone.
    const struct {
        const char* text;
        const char* find;
        const char* replacement;
        size_t start;
        bool all;
        const char* expected;
        size_t count;
    } cases[] = {
        {"aaa", "a", "aa", 0, true, "aaaaaa", 3}, // replacements are never searched again
        {"aaa", "a", "aa", 0, false, "aaaa", 1},
        {"a\r\nb\r\n", "\r\n", " ", 0, true, "a b ", 2},
        {"abc", "", "x", 0, true, "abc", 0},
        {"abc", "c", "x", 10, true, "abc", 0},
        {"abab", "ab", "", 0, true, "", 2},
        {"abab", "ab", "x", 1, true, "abx", 1},
        // Longer, shorter and empty replacements.
        {"x,y,z", ",", ";;", 0, true, "x;;y;;z", 2},
        {"a<br />b<br />", "<br />", "\n", 0, true, "a\nb\n", 2},
        {"\"\"", "\"", "\"\"", 0, true, "\"\"\"\"", 2},
        {"aXbXcX", "X", "", 0, true, "abc", 3},
        {"abc", "x", "y", 0, true, "abc", 0},
        // Occurrences do not overlap, and a replacement never joins what follows into a match.
        {"aaa", "aa", "b", 0, true, "ba", 1},
        {"abb", "ab", "a", 0, true, "ab", 1},
        // Start offsets: what lies before the start is kept, even when it matches.
        {"aXbXcX", "X", "", 2, true, "aXbc", 2},
        {"abcabc", "abc", "Z", 1, false, "abcZ", 1},
        {"abcabc", "abc", "Z", 0, false, "Zabc", 1},
        {"abc", "c", "x", 2, true, "abx", 1},
        {"abc", "c", "x", 3, true, "abc", 0},
        {"abc", "bc", "x", 2, true, "abc", 0},
    };
    for (const auto& c : cases) {
        Text t(c.text);
        EXPECT_EQ(t.FindAndReplace(c.find, c.replacement, c.start,
                                   c.all ? TextFlags(TextFlags::ReplaceAll) : TextFlags()),
                  c.count)
            << c.text;
        EXPECT_EQ(t, c.expected) << c.text;
    }
    // The text may be its own replacement: it must be read as it was before the call.
    Text self("a-b");
    EXPECT_EQ(self.FindAndReplace("-", self, 0, TextFlags::ReplaceAll), 1u);
    // The '-' between 'a' and 'b' becomes "a-b": "a" + "a-b" + "b". A search that went on into the
    // inserted text would meet another '-'.
    EXPECT_EQ(self, "aa-bb");
}

TEST(Text, CaseChangesOnlyAsciiLetters) {
    // The bytes C3 A9 are an accented letter in UTF-8. They pass unchanged, because altering
    // single bytes of such a sequence could produce another character or invalid text.
    EXPECT_EQ(Text("\xC3\xA9 aZ-1").MakeUpperCase(), "\xC3\xA9 AZ-1");
    EXPECT_EQ(Text("\xC3\x89 aZ-1").MakeLowerCase(), "\xC3\x89 az-1");
}

TEST(Text, LocalDate) {
    const char* old = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again; changing the variable alone need not affect later
    // conversions.
    tzset();
    EXPECT_EQ(Text().Date_From_Seconds_1970_Local(0), "1970-01-01 00:00:00");
    EXPECT_EQ(Text().Date_From_Seconds_1970_Local(1394183102), "2014-03-07 09:05:02");
    // POSIX offsets count westward, hence the minus for a zone east of UTC: 09:05:02 becomes
    // 10:05:02.
    setenv("TZ", "CET-1", 1); // one hour east of UTC, no daylight saving
    tzset();
    EXPECT_EQ(Text().Date_From_Seconds_1970_Local(1394183102), "2014-03-07 10:05:02");
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed, not set to "".
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Text, AssignFromFile) {
    TempDir dir;
    WriteFile(dir / "empty", "");
    // The explicit length of 5 keeps the zero byte and what follows it; a plain literal would end
    // at "ab".
    WriteFile(dir / "nul", std::string("ab\0cd", 5));
    Text t = "kept";
    EXPECT_FALSE(t.Assign_FromFile(dir / "missing"));
    EXPECT_EQ(t, "kept");
    EXPECT_FALSE(t.Assign_FromFile(dir.path())); // a directory cannot be read whole
    EXPECT_EQ(t, "kept");
    // An empty file is a success and clears the text, whereas the failures above leave the old
    // content in place.
    EXPECT_TRUE(t.Assign_FromFile(dir / "empty"));
    EXPECT_EQ(t, "");
    // The call succeeds, but the text ends at the first zero byte and "cd" is dropped.
    EXPECT_TRUE(t.Assign_FromFile(dir / "nul"));
    EXPECT_EQ(t, "ab");
}

TEST(Text, NumbersIgnoreTheProcessLocale) {
    // A null argument only queries the locale. The answer is copied, since a later setlocale may
    // overwrite the buffer it points to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not generated (scripts/bootstrap generates it)";
    std::locale::global(std::locale(""));
    EXPECT_EQ(Text().From_Number(1234567.5, 3), "1234567.500");
    EXPECT_EQ(Text().From_Number(int64u(1234567)), "1234567");
    EXPECT_FLOAT_EQ(Text("2.5").To_float32(), 2.5f);
    EXPECT_EQ(Text("12.5").To_int8u(10, TextFlags::RoundNearest), 13);
    // Setting a named global C++ locale also sets the C locale, so the saved C locale has to be
    // restored after this line, not before.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(ByteOrder, ReadsAndWritesEveryWidth) {
    const char bytes[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10";
    EXPECT_EQ(LittleEndian2int16u(bytes), 0x0201u);
    EXPECT_EQ(LittleEndian2int24u(bytes), 0x030201u);
    EXPECT_EQ(LittleEndian2int32u(bytes), 0x04030201u);
    EXPECT_EQ(LittleEndian2int64u(bytes), 0x0807060504030201ull);
    EXPECT_EQ(BigEndian2int32u(bytes), 0x01020304u);
    EXPECT_EQ(BigEndian2int64u(bytes), 0x0102030405060708ull);
    EXPECT_EQ(LittleEndian2int32u("\xFF\xFF\xFF\xFF"), 0xFFFFFFFFu);

    char out[9] = "xxxxxxxx";
    // Only the low 24 bits are written: 0xAB is dropped, and the 'x' in the fourth place shows
    // that nothing is stored past three bytes.
    int24u2LittleEndian(out, 0xAB030201);
    EXPECT_EQ(std::string(out, 4), "\x01\x02\x03x");
    int64u2LittleEndian(out, 0x0807060504030201ull);
    EXPECT_EQ(std::string(out, 8), std::string(bytes, 8));
    int64u2BigEndian(out, 0x0102030405060708ull);
    EXPECT_EQ(std::string(out, 8), std::string(bytes, 8));

    // A digest read big-endian prints back as its bytes in stored order.
    const int128u digest = BigEndian2int128u(bytes);
    Text hex = Text().From_Number(digest, 16);
    // Number conversion drops leading zeros. This digest starts with the byte 01 and gives 31
    // digits, so one '0' is inserted to reach 32.
    hex.insert(0, 32 - hex.size(), '0');
    EXPECT_EQ(hex, "0102030405060708090A0B0C0D0E0F10");
}

TEST(ByteOrder, FloatToInteger) {
    // True rounds halves upward, toward positive infinity: 2.5 gives 3 but -2.5 gives -2. False
    // cuts the fraction, so 7.999 gives 7.
    EXPECT_EQ(float64_int64s(7.0, true), 7);
    EXPECT_EQ(float64_int64s(7.999, false), 7);
    EXPECT_EQ(float64_int64s(2.5, true), 3);
    EXPECT_EQ(float64_int64s(2.49, true), 2);
    EXPECT_EQ(float64_int64s(-2.5, true), -2);
}

TEST(Text, PrintableEscapesControlBytesOnly) {
    // The tab passes through although it is a control byte. Keeping line feeds spares only 0x0A;
    // the carriage return before it is still escaped. The input is a std::string with a length of
    // 12 so that its zero byte takes part in the test.
    const struct {
        std::string in;
        bool keepLineFeeds;
        std::string out;
    } cases[] = {
        {std::string("a\tb\x1B[2J\x07\x7F\x01\0z", 12), false, "a\tb\\x1B[2J\\x07\\x7F\\x01\\x00z"},
        {"l1\r\nl2\n", false, "l1\\x0D\\x0Al2\\x0A"},
        {"l1\r\nl2\n", true, "l1\\x0D\nl2\n"},
        // Bytes of other characters, the backslash and the blank stay.
        {"caf\xC3\xA9 \\x1B \x80\xFF", false, "caf\xC3\xA9 \\x1B \x80\xFF"},
        {"", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(c.in).Printable_Get(c.keepLineFeeds), c.out) << c.in;
}
