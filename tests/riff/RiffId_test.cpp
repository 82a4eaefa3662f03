// Codes as they are printed: control bytes in hexadecimal, every other byte unchanged.
#include <gtest/gtest.h>

#include "riff/Riff_Base.h"
#include "riff/Riff_Id.h"

TEST(RiffId, OnlyControlBytesAreWrittenInHexadecimal) {
    const char* digits = "0123456789ABCDEF";
    for (unsigned byte = 1; byte < 0x100; byte++) {
        const int32u code = CC4("a?zz") & 0xFF00FFFFu;
        std::string expected = "a";
        if (byte < 0x20 || byte == 0x7F)
            expected += std::string("\\x") + digits[byte >> 4] + digits[byte & 0xF];
        else
            expected += static_cast<char>(byte);
        expected += "zz";
        EXPECT_EQ(Riff_Id_Printable(code | byte << 16), expected) << byte;
    }
}

TEST(RiffId, ShortAndUnprintableCodesKeepTheirForm) {
    const struct {
        int32u code;
        const char* expected;
    } cases[] = {
        {CC4("AVI "), "AVI "},      {0x61620000, "ab"}, // a short code ends at its zero bytes
        {0x7F000000, "\\x7F"},                          // and is escaped like a whole one
        {0x1B5B324A, "\\x1B[2J"},                       // several control bytes
        {0x0A0D0900, "0x0A0D0900"},                     // not a short code: hexadecimal already
        {0, "0x00000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Riff_Id_Printable(c.code), c.expected) << std::hex << c.code;
}
