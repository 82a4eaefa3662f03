// Texts of the Core XML document: how a value or a file name is written so that the document is
// well-formed whatever its bytes, and how the bytes are read back.
#pragma once

#include "foundation/Text.h"

// Size of the well-formed UTF-8 sequence at Pos (below Value.size()), 0 when there is none
// (stray, overlong, surrogate, truncated and out-of-range sequences).
size_t Core_UTF8_Size(const Text& Value, size_t Pos);

// True when the text is well-formed UTF-8 made only of characters that XML 1.0 allows; such a
// text is written as it is, apart from the markup characters.
bool Core_XML_IsPlain(const Text& Value);

// Escaped form of a text that is not plain; its element carries the attribute
// encoding="escaped". Decoding rule, applied to the element's text (for the File element, to its
// name attribute) once the XML parser has resolved the entities: "\\" stands for one backslash,
// "\x" followed by two hexadecimal digits for the byte of that value, and every other character
// for its own UTF-8 bytes; line breaks are "<br />" elements, as in a plain text. The encoder
// writes "\x" and two uppercase digits for each byte that is not part of a well-formed UTF-8
// sequence of an XML 1.0 character (bytes below 0x20 other than tab, LF and CR; stray, overlong,
// surrogate, truncated and out-of-range sequences; U+FFFE and U+FFFF byte by byte) and doubles
// every backslash, so that any byte string comes back unchanged.
Text Core_XML_Escape(const Text& Value);
// The bytes of an escaped text (the inverse of Core_XML_Escape). A backslash that starts neither
// form stands for itself.
Text Core_XML_Unescape(const Text& Escaped);

// One text ready to be written: its characters with "&", "<", ">" and the double quote as
// entities, and the attribute its element needs (empty for a plain text).
struct Core_XML_Text {
    Text Content;
    Text Attribute;
};
Core_XML_Text Core_XML_Text_Get(const Text& Value);
