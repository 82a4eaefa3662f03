// The lookup of the "movi" list holding a position, shared by the reader, the patches of a save
// and the check of a written file.
#include <gtest/gtest.h>

#include "riff/Riff_Base.h"
#include "riff/Riff_Indexes.h"

TEST(RiffIndexes, PositionIsFoundInTheListWhoseContentHoldsIt) {
    // Stand-ins for the lists: only their addresses are compared.
    Riff_Base a(nullptr), empty(nullptr), c(nullptr);
    Riff_Index_Registry indexes;
    // Registered out of file order, as lists of several RIFF lists may be; one without content.
    indexes.movi_List_Add(&c, 300, 400);
    indexes.movi_List_Add(&a, 100, 200);
    indexes.movi_List_Add(&empty, 200, 200);
    const struct {
        int64u position;
        const Riff_Base* list;
        int64u begin, end;
    } cases[] = {
        {0, nullptr, 0, 0},   {99, nullptr, 0, 0},  {100, &a, 100, 200},
        {150, &a, 100, 200},  {199, &a, 100, 200},  {200, nullptr, 0, 0},
        {250, nullptr, 0, 0}, {299, nullptr, 0, 0}, {300, &c, 300, 400},
        {399, &c, 300, 400},  {400, nullptr, 0, 0}, {Riff_Unknown, nullptr, 0, 0},
    };
    for (const auto& t : cases) {
        const Riff_movi_Span span = indexes.movi_Span_Get(t.position);
        EXPECT_EQ(span.List, t.list) << t.position;
        EXPECT_EQ(span.Begin, t.begin) << t.position;
        EXPECT_EQ(span.End, t.end) << t.position;
    }
    EXPECT_EQ(indexes.movi_Lists, (std::vector<Riff_Base*>{&c, &a, &empty}));

    indexes.Chunks_Forget();
    EXPECT_EQ(indexes.movi_Span_Get(150).List, nullptr);
    EXPECT_TRUE(indexes.movi_Lists.empty());
}
