// Where a changed or new chunk goes: the planner tries the places in order (the same place, a
// filler after it, room before the first "movi" list, the end of its list) and says which one
// took the change, or that the change moves what cannot move (a full rewrite); the plan of the
// save then keeps the file in place or rewrites it.
#include "riff/RiffSaveFixture.h"
#include "riff/Riff_Plan.h"

using namespace fixture;

TEST(RiffPlacement, EachChangeTakesTheFirstPlaceThatHoldsIt) {
    typedef std::unique_ptr<Riff_Records::chunk_strings> Riff_Records::*strings_t;
    const std::string info = "Lavf"; // an INFO item of 13 bytes with its header and padding
    auto with_info = [&](std::vector<Node> after) {
        std::vector<Node> middle = {list("INFO", {chunk("ISFT", info)})};
        middle.insert(middle.end(), after.begin(), after.end());
        return middle;
    };
    const std::string xmp = "<x:xmpmeta/>";
    const std::string longer_xmp = "<x:xmpmeta>" + std::string(100, 'x') + "</x:xmpmeta>";
    // As much as an in-place save may write, counted as the writer writes it.
    auto sized_xmp = [](char fill) {
        return "<x:xmpmeta>" + std::string(Riff_InPlace_Bytes_Max, fill) + "</x:xmpmeta>";
    };
    struct placement_case {
        const char* Name;
        std::string Bytes;
        int32u Chunk, Sub; // as the handler asks Modify for it
        strings_t Strings;
        const char* Key;
        std::string Value;
        Riff_Placement Placed;
        bool InPlace;
    };
    const std::vector<placement_case> cases = {
        {"item of the same size", ClassicAvi(with_info({chunk("JUNK", zeros(100))})), CC4("INFO"),
         CC4("ISFT"), &Riff_Records::INFO, "ISFT", "Lavg", Riff_Placement::Same_Place, true},
        {"item grown into the filler after its list",
         ClassicAvi(with_info({chunk("JUNK", zeros(100))})), CC4("INFO"), CC4("ISFT"),
         &Riff_Records::INFO, "ISFT", "Lavf60.3.100", Riff_Placement::Filler_After, true},
        {"item shrunk: the filler after its list grows",
         ClassicAvi(with_info({chunk("JUNK", zeros(100))})), CC4("INFO"), CC4("ISFT"),
         &Riff_Records::INFO, "ISFT", "L", Riff_Placement::Filler_After, true},
        // "movi" would move: a full rewrite, whatever a filler after the "AVI " list could take.
        {"item grown with movi right after its list", ClassicAvi(with_info({})), CC4("INFO"),
         CC4("ISFT"), &Riff_Records::INFO, "ISFT", "Lavf60.3.100", Riff_Placement::Full_Rewrite,
         false},
        {"item grown with movi after its list and a filler after the file's list",
         ClassicAvi(with_info({})) + build({chunk("JUNK", zeros(100))}), CC4("INFO"), CC4("ISFT"),
         &Riff_Records::INFO, "ISFT", "Lavf60.3.100", Riff_Placement::Full_Rewrite, false},
        {"new list in front of the filler after hdrl", OpenDmlAvi({chunk("JUNK", zeros(256))}),
         CC4("INFO"), CC4("INAM"), &Riff_Records::INFO, "INAM", "Reel 12",
         Riff_Placement::Filler_After, true},
        {"new document into the room before movi",
         OpenDmlAvi(with_info({chunk("JUNK", zeros(1016))})), CC4("_PMX"), 0, &Riff_Records::XMP,
         "xmp", xmp, Riff_Placement::Room_Before_movi, true},
        // Put there when created, before its item fills it from the filler left after it.
        {"new time code list into the room before movi",
         OpenDmlAvi(with_info({chunk("JUNK", zeros(1016))})), CC4("Tdat"), CC4("tc_A"),
         &Riff_Records::Tdat, "tc_A", "01:02:03:00", Riff_Placement::Room_Before_movi, true},
        {"grown document moved into the room before movi",
         OpenDmlAvi({chunk("JUNK", zeros(300))}, {chunk("_PMX", xmp)}), CC4("_PMX"), 0,
         &Riff_Records::XMP, "xmp", longer_xmp, Riff_Placement::Room_Before_movi, true},
        // Nowhere before "movi": the "AVI " list grows, and the "AVIX" list after it must move.
        {"new document without room in an OpenDML file", OpenDmlAvi({}), CC4("_PMX"), 0,
         &Riff_Records::XMP, "xmp", xmp, Riff_Placement::Full_Rewrite, false},
        {"grown document without room in an OpenDML file", OpenDmlAvi({}, {chunk("_PMX", xmp)}),
         CC4("_PMX"), 0, &Riff_Records::XMP, "xmp", longer_xmp, Riff_Placement::Full_Rewrite,
         false},
        // A new chunk is placed as a resized one: with "movi" right after it, nowhere.
        {"new list with movi right after its place", ClassicAvi({}), CC4("INFO"), CC4("INAM"),
         &Riff_Records::INFO, "INAM", "Reel 12", Riff_Placement::Full_Rewrite, false},
        // Nothing moves, but the content written again in place is more than a save may hold.
        {"document of the same size larger than an in-place save may write",
         ClassicAvi(with_info({chunk("_PMX", sized_xmp('x'))})), CC4("_PMX"), 0, &Riff_Records::XMP,
         "xmp", sized_xmp('y'), Riff_Placement::Same_Place, false},
        // A classic file grows at its end, in place.
        {"new document at the end of a classic file", ClassicAvi({}), CC4("_PMX"), 0,
         &Riff_Records::XMP, "xmp", xmp, Riff_Placement::End_Of_List, true},
        {"document removed from the end of a classic file",
         ClassicAvi({}, false, {chunk("_PMX", xmp)}), CC4("_PMX"), 0, &Riff_Records::XMP, "xmp", "",
         Riff_Placement::End_Of_List, true},
    };
    for (const placement_case& c : cases) {
        SCOPED_TRACE(c.Name);
        Reading r = ReadBytes(c.Bytes);
        ASSERT_EQ(r.Error, "");
        Riff_Base::global& g = *r.Root->Global;
        if (!(g.Records.*c.Strings))
            g.Records.*c.Strings = std::make_unique<Riff_Records::chunk_strings>();
        (g.Records.*c.Strings)->Strings[c.Key] = c.Value;
        EXPECT_EQ(r.Root->Modify(CC4("AVI "), c.Chunk, c.Sub), c.Placed);
        EXPECT_EQ(Riff_Save_Plan::Make(*r.Root).InPlace, c.InPlace);
    }
}
