// Where new and grown metadata chunks go when the end of the "AVI " list is no place for them:
// on an OpenDML file the "AVIX" lists follow it, and growing it means rewriting the whole file,
// so the time codes and XML documents take free room before the first "movi" list instead.
#include "riff/RiffSaveFixture.h"

using namespace fixture;

namespace {

const std::string Xmp = "<x:xmpmeta/>";     // 12 bytes: a chunk of 20
const std::string TimeCode = "01:02:03:00"; // an item of 18 bytes: a "Tdat" list of 38

// The bytes before the tagged room and from the first "movi" list on are those of Before.
void ExpectOnlyRoomWritten(const std::string& before, const std::string& after,
                           const Positions& p) {
    ASSERT_EQ(after.size(), before.size());
    const uint64_t room = TagAt(p, "room");
    const uint64_t movi = TagAt(p, "movi");
    ASSERT_GT(room, 0u);
    EXPECT_EQ(after.substr(0, room), before.substr(0, room));
    EXPECT_EQ(after.substr(movi), before.substr(movi));
}

} // namespace

TEST(RiffRoom, OpenDmlFillerBeforeMoviTakesNewChunksInPlace) {
    struct room_case {
        const char* Name;
        uint32_t Room; // content of the filler before "movi"
        Fields Values;
        const char* Outline; // of the "AVI " list after the save
    };
    const std::vector<room_case> cases = {
        {"time code", 1016, {{"tc_A", TimeCode}}, "hdrl INFO Tdat JUNK:978 movi idx1:64"},
        {"XMP", 1016, {{"XMP", Xmp}}, "hdrl INFO _PMX:12 JUNK:996 movi idx1:64"},
        // Saved XML first, time codes next: laid out as Tdat, then the documents in their order.
        {"all of them",
         1016,
         {{"tc_A", TimeCode}, {"rn_A", "12345"}, {"XMP", Xmp}, {"aXML", "<a/>"}, {"iXML", "<i/>"}},
         "hdrl INFO Tdat _PMX:12 aXML:4 iXML:4 JUNK:886 movi idx1:64"},
        // The chunk and a filler of its header left.
        {"filler left empty", 20, {{"XMP", Xmp}}, "hdrl INFO _PMX:12 JUNK:0 movi idx1:64"},
        // The chunk in place of the whole filler.
        {"filler taken whole", 12, {{"XMP", Xmp}}, "hdrl INFO _PMX:12 movi idx1:64"},
        {"time code list in place of the whole filler",
         30,
         {{"tc_A", TimeCode}},
         "hdrl INFO Tdat movi idx1:64"},
    };
    for (const room_case& c : cases) {
        SCOPED_TRACE(c.Name);
        Positions p;
        const std::string before = OpenDmlAvi(
            {list("INFO", {chunk("ISFT", "Lavf")}), chunk("JUNK", zeros(c.Room)).tag("room")}, {},
            false, &p);
        Saving s(before);
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        const ino_t inode = s.Inode();
        ASSERT_TRUE(s.Save(c.Values)) << s.H.Errors_Get();
        const Check after = ExpectSaved(s, c.Values);
        EXPECT_EQ(s.Inode(), inode);
        EXPECT_EQ(after.Outline("AVI "), c.Outline);
        EXPECT_EQ(after.Outline("AVIX"), "movi");
        ExpectOnlyRoomWritten(before, s.Bytes(), p);
    }
}

TEST(RiffRoom, WithoutRoomOrOnClassicFilesTheLayoutIsAsBefore) {
    struct layout_case {
        const char* Name;
        bool OpenDml;
        std::vector<Node> Middle, End;
        std::string Trail; // bytes after the "AVI " list of a classic file
        bool InPlace;
        const char* Outline;
    };
    const std::vector<layout_case> cases = {
        // Two bytes short of a chunk and the header of a filler: the file is rewritten, the
        // document at the end of the "AVI " list.
        {"OpenDML, filler too small",
         true,
         {chunk("JUNK", zeros(18))},
         {},
         {},
         false,
         "hdrl JUNK:65536 movi idx1:64 _PMX:12 JUNK:65536"},
        {"OpenDML, no filler",
         true,
         {},
         {},
         {},
         false,
         "hdrl JUNK:65536 movi idx1:64 _PMX:12 JUNK:65536"},
        // Room at the end of the list (left there by an earlier rewrite) is taken first.
        {"OpenDML, room at the end too",
         true,
         {chunk("JUNK", zeros(200))},
         {chunk("JUNK", zeros(200))},
         {},
         true,
         "hdrl JUNK:200 movi idx1:64 _PMX:12 JUNK:180"},
        // The "AVI " list grows at its end, in place; what follows it can move along.
        {"classic, room before movi",
         false,
         {chunk("JUNK", zeros(200))},
         {},
         {},
         true,
         "hdrl JUNK:200 movi idx1:64 _PMX:12"},
        {"classic, a list after the AVI list that can move",
         false,
         {chunk("JUNK", zeros(200))},
         {},
         build({riff("AVIX", {chunk("abcd", "tail!")})}),
         true,
         "hdrl JUNK:200 movi idx1:64 _PMX:12"},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.Name);
        Saving s(c.OpenDml ? OpenDmlAvi(c.Middle, c.End)
                           : ClassicAvi(c.Middle, false, c.End) + c.Trail);
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        const ino_t inode = s.Inode();
        ASSERT_TRUE(s.Save({{"XMP", Xmp}})) << s.H.Errors_Get();
        const Check after = ExpectSaved(s, {{"XMP", Xmp}});
        EXPECT_EQ(s.Inode() == inode, c.InPlace);
        EXPECT_EQ(after.Outline("AVI "), c.Outline);
        if (c.InPlace && !c.OpenDml) {
            // The document appended to the "AVI " list, whose size field alone changed before.
            std::string expected = s.Before;
            expected.replace(4, 4, le32(Read32(s.Before, 4) + 20));
            expected.insert(s.Before.size() - c.Trail.size(), "_PMX" + le32(12) + Xmp);
            EXPECT_EQ(s.Bytes(), expected);
        }
    }
}

TEST(RiffRoom, GrownChunkMovesIntoRoomBeforeMoviLeavingAFillerOfItsSize) {
    struct grown_case {
        const char* Name;
        std::vector<Node> Middle, End;
        Fields Values;
        Fields Kept; // values not changed that must still be read
        const char* Outline;
    };
    const std::string longer = "<x:xmpmeta>" + std::string(100, 'x') + "</x:xmpmeta>";
    const std::vector<grown_case> cases = {
        // At the end of the "AVI " list, in front of the "AVIX" list: room for 12 bytes more
        // only before "movi".
        {"document at the end",
         {chunk("JUNK", zeros(300))},
         {chunk("_PMX", Xmp)},
         {{"XMP", longer}},
         {},
         "hdrl _PMX:123 JUNK:168 movi idx1:64 JUNK:12"},
        // Its own filler holds the growth exactly: it stays where it is.
        {"document at the end, filling its filler",
         {chunk("JUNK", zeros(300))},
         {chunk("_PMX", Xmp), chunk("JUNK", zeros(96))},
         {{"XMP", "<x:xmpmeta>" + std::string(93, 'x') + "</x:xmpmeta>"}},
         {},
         "hdrl JUNK:300 movi idx1:64 _PMX:116"},
        // Its own filler too small: into the one nearest to "movi", in front of the document
        // ranked after it, which moves up; the item not changed goes along.
        {"time codes before movi",
         {list("Tdat", {chunk("tc_O", "10:00:00:00" + zeros(7))}), chunk("JUNK", zeros(4)),
          chunk("JUNK", zeros(100)), chunk("_PMX", Xmp), chunk("JUNK", zeros(300))},
         {},
         {{"rn_A", "12345"}},
         {{"tc_O", "10:00:00:00"}},
         "hdrl JUNK:30 JUNK:4 JUNK:100 Tdat _PMX:12 JUNK:214 movi idx1:64"},
    };
    for (const grown_case& c : cases) {
        SCOPED_TRACE(c.Name);
        Positions p;
        const std::string before = OpenDmlAvi(c.Middle, c.End, false, &p);
        Saving s(before);
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        const ino_t inode = s.Inode();
        ASSERT_TRUE(s.Save(c.Values)) << s.H.Errors_Get();
        Fields expected = c.Values;
        expected.insert(expected.end(), c.Kept.begin(), c.Kept.end());
        const Check after = ExpectSaved(s, expected);
        EXPECT_EQ(s.Inode(), inode);
        EXPECT_EQ(after.Outline("AVI "), c.Outline);
        const std::string bytes = s.Bytes();
        ASSERT_EQ(bytes.size(), before.size());
        EXPECT_EQ(after.Find("AVIX")->Position, s.Before_Check.Find("AVIX")->Position);
        // The data and its indexes are as they were.
        const uint64_t movi = TagAt(p, "movi");
        const uint64_t idx1End = after.Find("AVI /idx1")->Position + 8 + 64;
        EXPECT_EQ(bytes.substr(movi, idx1End - movi), before.substr(movi, idx1End - movi));
        EXPECT_EQ(bytes.substr(TagAt(p, "movix")), before.substr(TagAt(p, "movix")));
    }
}

TEST(RiffRoom, TimeCodeBeforeMoviIsReportedAsAtTheEnd) {
    TempDir dir;
    const std::string path = dir / "clip.avi";
    const std::string xmpPath = dir / "doc.xml";
    WriteFile(path, OpenDmlAvi({chunk("JUNK", zeros(1016))}));
    WriteFile(xmpPath, Xmp);
    const ino_t inode = StatOf(path).st_ino;
    const RunResult save = RunReelmark({"--tc_A=" + TimeCode, "--in-XMP=" + xmpPath, path});
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_EQ(StatOf(path).st_ino, inode);
    EXPECT_EQ(CheckFile(path).Outline("AVI "), "hdrl Tdat _PMX:12 JUNK:958 movi idx1:64");

    const RunResult tech = RunReelmark({"--out-tech", path});
    ASSERT_EQ(tech.status, 0) << tech.err;
    // Header and row: the Tdat column of the row says "Yes".
    const std::string header = tech.out.substr(0, tech.out.find('\n'));
    const std::string row = tech.out.substr(header.size() + 1);
    size_t column = 0;
    for (size_t at = 0; at < header.find("Tdat"); at++)
        column += header[at] == ',';
    size_t start = 0;
    for (size_t i = 0; i < column; i++)
        start = row.find(',', start) + 1;
    EXPECT_EQ(row.substr(start, 3), "Yes") << tech.out;

    const RunResult core = RunReelmark({"--out-core", path});
    ASSERT_EQ(core.status, 0) << core.err;
    EXPECT_NE(core.out.find(path + "," + TimeCode + ",,,"), std::string::npos) << core.out;
}
