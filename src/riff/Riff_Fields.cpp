#include "riff/Riff_Fields.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

namespace {
typedef Riff_Records G;
typedef Riff_Field F;

// Columns: name, canonical name, group, record, chunk, sub-chunk, saved, XML document, check.
// The groups come first and in their order (Document, Tdat, INFO); then the names that are
// known but never saved.
constexpr Riff_Field Fields[] = {
    {"XMP", "xmp", F::Document, &G::XMP, CC4("_PMX"), 0, true, true, F::None},
    {"aXML", "axml", F::Document, &G::aXML, CC4("aXML"), 0, true, true, F::None},
    {"iXML", "ixml", F::Document, &G::iXML, CC4("iXML"), 0, true, true, F::None},
    {"MD5Stored", "md5stored", F::Document, &G::MD5Stored, CC4("MD5 "), 0, true, false, F::MD5},
    {"tc_A", "tc_a", F::Tdat, &G::Tdat, CC4("Tdat"), CC4("tc_A"), true, false, F::TimeCode},
    {"tc_O", "tc_o", F::Tdat, &G::Tdat, CC4("Tdat"), CC4("tc_O"), true, false, F::TimeCode},
    {"rn_A", "rn_a", F::Tdat, &G::Tdat, CC4("Tdat"), CC4("rn_A"), true, false, F::None},
    {"rn_O", "rn_o", F::Tdat, &G::Tdat, CC4("Tdat"), CC4("rn_O"), true, false, F::None},
    {"IARL", "IARL", F::INFO, &G::INFO, CC4("INFO"), CC4("IARL"), true, false, F::IARL},
    {"IART", "IART", F::INFO, &G::INFO, CC4("INFO"), CC4("IART"), true, false, F::None},
    {"ICMS", "ICMS", F::INFO, &G::INFO, CC4("INFO"), CC4("ICMS"), true, false, F::None},
    {"ICMT", "ICMT", F::INFO, &G::INFO, CC4("INFO"), CC4("ICMT"), true, false, F::ICMT},
    {"ICOP", "ICOP", F::INFO, &G::INFO, CC4("INFO"), CC4("ICOP"), true, false, F::None},
    {"ICRD", "ICRD", F::INFO, &G::INFO, CC4("INFO"), CC4("ICRD"), true, false, F::ICRD},
    {"IENG", "IENG", F::INFO, &G::INFO, CC4("INFO"), CC4("IENG"), true, false, F::None},
    {"IGNR", "IGNR", F::INFO, &G::INFO, CC4("INFO"), CC4("IGNR"), true, false, F::None},
    {"IKEY", "IKEY", F::INFO, &G::INFO, CC4("INFO"), CC4("IKEY"), true, false, F::None},
    {"IMED", "IMED", F::INFO, &G::INFO, CC4("INFO"), CC4("IMED"), true, false, F::None},
    {"INAM", "INAM", F::INFO, &G::INFO, CC4("INFO"), CC4("INAM"), true, false, F::None},
    {"IPRD", "IPRD", F::INFO, &G::INFO, CC4("INFO"), CC4("IPRD"), true, false, F::None},
    {"ISBJ", "ISBJ", F::INFO, &G::INFO, CC4("INFO"), CC4("ISBJ"), true, false, F::None},
    {"ISFT", "ISFT", F::INFO, &G::INFO, CC4("INFO"), CC4("ISFT"), true, false, F::None},
    {"ISRC", "ISRC", F::INFO, &G::INFO, CC4("INFO"), CC4("ISRC"), true, false, F::None},
    {"ISRF", "ISRF", F::INFO, &G::INFO, CC4("INFO"), CC4("ISRF"), true, false, F::None},
    {"ITCH", "ITCH", F::INFO, &G::INFO, CC4("INFO"), CC4("ITCH"), true, false, F::None},
    {"ISMP", "ISMP", F::INFO, &G::INFO, CC4("INFO"), CC4("ISMP"), true, false, F::ISMP},
    {"IDIT", "IDIT", F::INFO, &G::INFO, CC4("INFO"), CC4("IDIT"), true, false, F::IDIT},
    {"IMIT", "IMIT", F::INFO, &G::INFO, CC4("INFO"), CC4("IMIT"), true, false, F::None},
    // Computed while opening: reported and validated, never saved.
    {"MD5Generated", "md5generated", F::Other, &G::MD5Generated, CC4("MD5 "), 0, false, false,
     F::MD5},
    // The whole Tdat group.
    {"Tdat", "tdat", F::Other, &G::Tdat, CC4("Tdat"), 0, false, false, F::None},
    // The whole INFO group.
    {"INFO", "INFO", F::Other, &G::INFO, CC4("INFO"), CC4("INFO"), false, false, F::None},
    // Four-character names of other formats: they keep their lower-case form but would land in
    // INFO, where they are never saved.
    {"bext", "bext", F::Other, &G::INFO, CC4("INFO"), CC4("BEXT"), false, false, F::None},
    {"umid", "umid", F::Other, &G::INFO, CC4("INFO"), CC4("UMID"), false, false, F::None},
    // INFO items outside the twenty: saved like them, but not Core document columns.
    {"ICMD", "ICMD", F::Other, &G::INFO, CC4("INFO"), CC4("ICMD"), true, false, F::ICMD},
    // A field of another format, known by its name only.
    {"history", "codinghistory", F::Other, nullptr, 0, 0, false, false, F::None},
};

// Any other four-character name is an INFO item of that name (a vendor's, say), saved like the
// known ones.
constexpr Riff_Field INFO_Other = {nullptr, nullptr, F::Other, &G::INFO, CC4("INFO"),
                                   0,       true,    false,    F::None};

// A name of up to 16 characters, lower-cased, packed into two words with its length: a row is
// found with a few integer comparisons instead of comparing texts.
struct name_key {
    int64u Words[2] = {0, 0};
    size_t Size = 0;
    constexpr bool operator==(const name_key&) const = default;
};
constexpr size_t Name_Key_Size_Max = 16;

constexpr name_key Name_Key(const char* Name, size_t Size) {
    name_key Key;
    Key.Size = Size;
    for (size_t Pos = 0; Pos < Size; Pos++) {
        char C = Name[Pos];
        if (C >= 'A' && C <= 'Z')
            C = static_cast<char>(C - 'A' + 'a');
        Key.Words[Pos / 8] |= static_cast<int64u>(static_cast<unsigned char>(C)) << (Pos % 8 * 8);
    }
    return Key;
}

constexpr auto Name_Keys = [] {
    std::array<name_key, std::size(Fields)> Keys{};
    for (size_t Pos = 0; Pos < Keys.size(); Pos++)
        Keys[Pos] = Name_Key(Fields[Pos].Name, std::char_traits<char>::length(Fields[Pos].Name));
    return Keys;
}();
static_assert(std::all_of(Name_Keys.begin(), Name_Keys.end(),
                          [](const name_key& Key) { return Key.Size <= Name_Key_Size_Max; }));
} // namespace

// Called for every field of every report row: no copy of the name.
const Riff_Field* Riff_Field::Find(const Text& Name) {
    if (Name.size() > Name_Key_Size_Max)
        return nullptr;
    const name_key Key = Name_Key(Name.data(), Name.size());
    for (size_t Pos = 0; Pos < Name_Keys.size(); Pos++)
        if (Name_Keys[Pos] == Key)
            return &Fields[Pos];
    return Name.size() == 4 ? &INFO_Other : nullptr;
}

Text Riff_Field::Canonical_Get(const Text& Key) const {
    if (Canonical)
        return Canonical;
    Text Upper = Key;
    return Upper.MakeUpperCase();
}

int32u Riff_Field::Sub_Get(const Text& Key) const {
    if (Canonical)
        return Sub;
    return Canonical_Get(Key).To_CC4();
}

std::span<const Riff_Field> Riff_Field::Group_Get(group_t Wanted) {
    size_t Begin = 0;
    while (Begin < std::size(Fields) && Fields[Begin].Group != Wanted)
        Begin++;
    size_t End = Begin;
    while (End < std::size(Fields) && Fields[End].Group == Wanted)
        End++;
    return std::span<const Riff_Field>(Fields + Begin, End - Begin);
}

bool Riff_Field::INFO_IsKnown(int32u Id) {
    for (const Riff_Field& Field : Group_Get(INFO))
        if (Field.Sub == Id)
            return true;
    return false;
}
