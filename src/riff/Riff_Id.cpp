/*
 * Builds printable text from a four-character code, byte by byte.
 */
#include "riff/Riff_Id.h"

Text Riff_Id_Printable(int32u Code) {
    const Text Raw = Text().From_CC4(Code);
    Text Printable;
    Printable.reserve(Raw.size());
    for (char C : Raw) {
        // Unsigned, since 0xE9 in a signed char is negative and would be escaped as below 0x20.
        const int8u Byte = static_cast<int8u>(C);
        if (Byte < 0x20 || Byte == 0x7F) {
            Printable += "\\x";
            Printable += Text().From_CC1(Byte);
        } else {
            Printable += C;
        }
    }
    return Printable;
}
