// The field table: every row must be reachable by each of its names, so that a row added with a
// typo in one column shows up here rather than as a field that silently never saves.
#include <gtest/gtest.h>

#include "handler/Riff_Handler.h"
#include "riff/Riff_Fields.h"

namespace {

TEST(RiffFields, SavedRowsAreFoundByEveryFormOfTheirName) {
    for (Riff_Field::group_t group : {Riff_Field::Document, Riff_Field::Tdat, Riff_Field::INFO}) {
        ASSERT_FALSE(Riff_Field::Group_Get(group).empty()) << group;
        for (const Riff_Field& row : Riff_Field::Group_Get(group)) {
            Text lower = row.Name, upper = row.Name;
            lower.MakeLowerCase();
            upper.MakeUpperCase();
            for (const Text& name : {Text(row.Name), Text(row.Canonical), lower, upper}) {
                EXPECT_EQ(Riff_Field::Find(name), &row) << name;
                EXPECT_EQ(Riff_Handler::Field_Get(name), row.Canonical) << name;
            }
            EXPECT_TRUE(row.Saved) << row.Name;
            EXPECT_NE(row.Record, nullptr) << row.Name;
            EXPECT_NE(row.Chunk, 0u) << row.Name;
            EXPECT_EQ(row.Group, group) << row.Name;
            if (group == Riff_Field::INFO) {
                EXPECT_EQ(row.Sub, Text(row.Name).To_CC4()) << row.Name;
                EXPECT_TRUE(Riff_Field::INFO_IsKnown(row.Sub)) << row.Name;
            }
        }
    }
}

TEST(RiffFields, UnlistedNamesAndNamesThatAreNeverSaved) {
    // Any other four-character name is an INFO item, saved like the known ones.
    const Riff_Field* other = Riff_Field::Find("abcd");
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->Saved);
    EXPECT_EQ(other->Canonical_Get("abcd"), "ABCD");
    EXPECT_EQ(other->Sub_Get("abcd"), Text("ABCD").To_CC4());
    EXPECT_FALSE(Riff_Field::INFO_IsKnown(Text("ABCD").To_CC4()));
    EXPECT_EQ(Riff_Field::Find("description"), nullptr);
    EXPECT_EQ(Riff_Field::Find(""), nullptr);

    for (const char* name : {"umid", "bext", "MD5Generated", "Tdat", "INFO", "history"}) {
        const Riff_Field* row = Riff_Field::Find(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_FALSE(row->Saved) << name;
        EXPECT_EQ(row->Group, Riff_Field::Other) << name;
    }
    EXPECT_FALSE(Riff_Field::INFO_IsKnown(Text("ICMD").To_CC4()));
}

} // namespace
