// The placement of the next save of a grown value, told before any save: it must be what the
// save then does, and asking must leave the handler and the file exactly as they were.
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "foundation/Journal.h"
#include "handler/Riff_Handler.h"
#include "riff/RiffFixture.h"
#include "riff/Riff_Fields.h"

using fixture::build;
using fixture::chunk;
using fixture::list;
using fixture::riff;

namespace {
// The inode number tells the two kinds of save apart: writing in place keeps it, while putting a
// new file under the same path changes it.
ino_t Inode(const std::string& Path) {
    struct stat Status;
    EXPECT_EQ(stat(Path.c_str(), &Status), 0);
    return Status.st_ino;
}

// Every value and history the handler holds, as one comparable value.
typedef std::map<Text, std::pair<std::map<Text, Text>, std::map<Text, TextList>>> values;
values Values_Of(const Riff_Handler& H) {
    // The maps are filled with copies, so a snapshot does not follow later changes in the handler.
    // A record that does not exist gets no entry, so one that a preview created, even an empty
    // one, would show as a difference.
    values Result;
    const Riff_Base::global& G = *H.Chunks->Global;
    // Holds the addresses of the owning pointers: the handler keeps its records, and each can be
    // tested for null below.
    const std::pair<const char*, const std::unique_ptr<Riff_Handler::chunk_strings>*> Records[] = {
        {"Tdat", &G.Records.Tdat},
        {"INFO", &G.Records.INFO},
        {"XMP", &G.Records.XMP},
        {"aXML", &G.Records.aXML},
        {"iXML", &G.Records.iXML},
        {"MD5Stored", &G.Records.MD5Stored},
        {"MD5Generated", &G.Records.MD5Generated}};
    for (const auto& [Name, Record] : Records)
        if (*Record)
            Result[Name] = {(*Record)->Strings, (*Record)->Histories};
    return Result;
}
} // namespace

TEST(Riff_Handler_Placement, PredictsWhatTheSaveDoesAndChangesNothing) {
    const auto Movi = [] { return list("movi", {chunk("00dc", "abcd"), chunk("01wb", "xy")}); };
    // The waiting "IART" item needs room as well as the growth. A filler of 200 bytes takes both,
    // while one of 40 cannot even take the 64 bytes of growth. In the XMP case the grown chunk is
    // the last one of the list that ends the file, so it can extend without moving the frame data.
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Field;
        int64u Grow;
        bool Released; // the tree let go, as a served file waits for its save
        Riff_Handler::placement_t Expected;
    } Cases[] = {
        {"room in a filler after the INFO list",
         fixture::small_avi(
             {list("INFO", {chunk("INAM", "Title")}), chunk("JUNK", fixture::zeros(200))}),
         "INAM", 64, false, Riff_Handler::Placement_InPlace},
        {"a new item in that filler, tree released",
         fixture::small_avi(
             {list("INFO", {chunk("INAM", "Title")}), chunk("JUNK", fixture::zeros(200))}),
         "ICMT", 64, true, Riff_Handler::Placement_InPlace},
        {"no room, movi right after the INFO list",
         fixture::small_avi({list("INFO", {chunk("INAM", "Title")})}), "INAM", 64, true,
         Riff_Handler::Placement_Rewrite},
        {"a growth larger than the filler",
         fixture::small_avi(
             {list("INFO", {chunk("INAM", "Title")}), chunk("JUNK", fixture::zeros(40))}),
         "INAM", 64, false, Riff_Handler::Placement_Rewrite},
        {"XMP at the end of the list (the filler takes the pending item)",
         build({riff("AVI ",
                     {fixture::hdrl_av(), list("INFO", {chunk("INAM", "Title")}),
                      chunk("JUNK", fixture::zeros(200)), Movi(), chunk("_PMX", "<x:xmpmeta/>")})}),
         "XMP", 64, true, Riff_Handler::Placement_InPlace},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TempDir Dir;
        const std::string Path = Dir / "clip.avi";
        WriteFile(Path, Case.Bytes);
        Riff_Handler H;
        ASSERT_TRUE(H.Open(Path)) << H.PerFile_Error_Get();
        // A change waiting for its save: the preview must keep it, and plan with it.
        ASSERT_TRUE(H.Set("IART", "Artist", Riff_Handler::rules{}));
        // Released after the change was set, so the waiting value has to survive without the tree
        // and still count in the plan.
        if (Case.Released)
            H.Tree_Release();
        // Values, messages and inode are taken just before the question, so that any difference
        // afterwards comes from the preview alone.
        const values Before = Values_Of(H);
        const Text Errors = H.Errors_Get(), Information = H.Information_Get();
        const ino_t Original = Inode(Path);

        const Riff_Handler::placement Placement = H.Placement_Get(Case.Field, Case.Grow);
        EXPECT_EQ(Placement.Kind, Case.Expected) << Placement.Why;
        EXPECT_EQ(ReadFile(Path), Case.Bytes);
        // Equal bytes are not enough: a preview that replaced the file with an identical copy
        // would show only here.
        EXPECT_EQ(Inode(Path), Original);
        EXPECT_EQ(Values_Of(H), Before);
        EXPECT_EQ(H.Errors_Get(), Errors);
        EXPECT_EQ(H.Information_Get(), Information);
        EXPECT_TRUE(H.IsModified_Get());
        EXPECT_TRUE(H.IsModified("IART"));
        // The grown value was only tried. If it stayed marked as changed, the next save would
        // write a value that nobody set.
        EXPECT_FALSE(H.IsModified(Case.Field));
        EXPECT_EQ(H.Tree_IsReleased, Case.Released);

        // The save of that growth does what was told.
        const Riff_Field* Row = Riff_Field::Find(Case.Field);
        ASSERT_NE(Row, nullptr);
        // XML allows blanks after its root element, so the grown document remains well-formed;
        // other fields take the digit '0'. A field without a value, as "ICMT" here, becomes 64
        // zeros.
        const Text Grown = H.Get(Case.Field) + Text(Case.Grow, Row->IsXML ? ' ' : '0');
        ASSERT_TRUE(H.Set(Case.Field, Grown, Riff_Handler::rules{})) << H.Errors_Get();
        ASSERT_TRUE(H.Save()) << H.Errors_Get();
        // Tests both directions: a save told to be in place must keep the inode, and one told to
        // be a rewrite must change it.
        EXPECT_EQ(Inode(Path) == Original, Case.Expected == Riff_Handler::Placement_InPlace);
        // A second handler reads the values from the disk, not from the memory of the one that
        // saved them.
        Riff_Handler Reread;
        ASSERT_TRUE(Reread.Open(Path));
        EXPECT_EQ(Reread.Get(Case.Field), Grown);
        EXPECT_EQ(Reread.Get("IART"), "Artist");
    }
}

TEST(Riff_Handler_Placement, ValuesThatCanNotBeSetAreNotPlanned) {
    TempDir Dir;
    const std::string Path = Dir / "clip.avi";
    const std::string Bytes = fixture::small_avi({list("INFO", {chunk("INAM", "Title")})});
    WriteFile(Path, Bytes);
    Riff_Handler H;
    ASSERT_TRUE(H.Open(Path)) << H.PerFile_Error_Get();
    // The same growth can be acceptable or not depending on the rules passed. The time code case
    // passes this set, and its reason must mention the format; the other two cases use the default
    // rules.
    Riff_Handler::rules Requirements;
    Requirements.INFO_Requirements = true;
    const struct {
        const char* Name;
        const char* Field;
        Riff_Handler::rules Rules;
        const char* Why; // a part of the reason given
    } Cases[] = {
        {"a digest grown", "MD5Stored", Riff_Handler::rules{}, "MD5"},
        {"a time code grown under the rules", "tc_A", Requirements, "format"},
        {"a field not saved in the file", "FileName", Riff_Handler::rules{}, "not handled"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // The reason belongs in the returned placement only. The error text must stay as it was,
        // since asking is not a failed change.
        const Text Errors = H.Errors_Get();
        const Riff_Handler::placement Placement = H.Placement_Get(Case.Field, 64, Case.Rules);
        EXPECT_EQ(Placement.Kind, Riff_Handler::Placement_NotApplicable);
        EXPECT_NE(Placement.Why.find(Case.Why), Text::npos) << Placement.Why;
        EXPECT_EQ(H.Errors_Get(), Errors);
        EXPECT_FALSE(H.IsModified_Get());
    }
    // A journal of an interrupted save beside the file: its save would be refused.
    WriteFile(Journal::Name_Get(Path), "");
    // The journal is empty, so its mere presence beside the file is enough for the refusal.
    EXPECT_EQ(H.Placement_Get("INAM", 64).Kind, Riff_Handler::Placement_Refused);
    // Fatal on failure, because a journal left behind would make the next check fail for the wrong
    // reason. That check then expects a rewrite again, which shows that the refusal was not
    // remembered: each question looks at the disk anew.
    ASSERT_EQ(unlink(Journal::Name_Get(Path).c_str()), 0);
    EXPECT_EQ(H.Placement_Get("INAM", 64).Kind, Riff_Handler::Placement_Rewrite);
    // A file changed on disk since it was opened: its save would be refused.
    WriteFile(Path, Bytes + "x");
    // The handler still holds what it read when it opened the file. The added byte makes the size
    // differ too, so the change does not depend on how fine the time stamps of the file system
    // are.
    EXPECT_EQ(H.Placement_Get("INAM", 64).Kind, Riff_Handler::Placement_Refused);
}
