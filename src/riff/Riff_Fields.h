// The metadata fields the tool knows: one row per field, read by every lookup (name forms, record,
// chunk ids, whether it is saved, how it is validated). Adding a field is adding a row.
#pragma once

#include <span>

#include "riff/Riff_Base.h"

struct Riff_Field {
    // The lists of fields whose order matters: Core document columns and the order of saving.
    enum group_t { Document, Tdat, INFO, Other };
    // Archive rule that validates a value; the handler holds one check per kind.
    enum check_t { None, MD5, IARL, ICMT, ICMD, ICRD, IDIT, ISMP, TimeCode };

    const char* Name;      // as shown in the Core document header: "IARL", "tc_A", "XMP"
    const char* Canonical; // form of Field_Get: record key, message and rule name
    group_t Group;
    std::unique_ptr<Riff_Records::chunk_strings> Riff_Records::*Record;
    int32u Chunk; // chunk that carries the field, 0 for none
    int32u Sub;   // sub-chunk inside it, 0 for none
    bool Saved;   // written back to the file by a save
    bool IsXML;   // a whole XML document, shown as "(XML data)" in messages
    check_t Check;

    // The row of a name in any letter case; an unlisted name of four characters gets the row of
    // an unknown INFO item, whose canonical name and sub-chunk are the upper-cased name; others
    // have none.
    static const Riff_Field* Find(const Text& Name);
    // Canonical name and sub-chunk of Key, the name that found this row.
    Text Canonical_Get(const Text& Key) const;
    int32u Sub_Get(const Text& Key) const;
    // The rows of one group, in their order.
    static std::span<const Riff_Field> Group_Get(group_t Group);
    // Whether an INFO item id is one of the known INFO fields.
    static bool INFO_IsKnown(int32u Id);
};
