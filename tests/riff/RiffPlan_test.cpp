// The plan of a save: index entries that follow every moved region, the check of a rewritten
// file before it replaces the original, and the chunks the plan must keep as they are.
#include "riff/RiffSaveFixture.h"
#include "riff/Riff_Plan.h"

using namespace fixture;

namespace {

// An OpenDML file as one muxer writes it: the "ix00" of the first "movi" list also lists the
// first video frame of the "AVIX" list, so that its entries point into two regions that a
// rewrite moves by different amounts.
std::string SpanningOpenDml() {
    return build([](const Positions& p) {
        const uint64_t base = TagAt(p, "movi");
        auto data = [&](const std::string& tag) {
            return static_cast<uint32_t>(TagAt(p, tag) + 8 - base);
        };
        const std::string ix00 =
            ix("00dc", base, {{data("f0"), 7}, {data("f2"), 9}, {data("g0"), 8}});
        const std::string ix01 = IxOf(p, AviFrames(), "f", "movi", "01wb");
        std::vector<Node> first = FrameChunks(AviFrames(), "f");
        first.push_back(chunk("ix00", ix00).tag("moviix00"));
        first.push_back(chunk("ix01", ix01).tag("moviix01"));
        std::vector<Node> second = FrameChunks(AvixFrames(), "g");
        second.push_back(
            chunk("ix01", IxOf(p, AvixFrames(), "g", "movix", "01wb")).tag("movixix01"));
        auto strl = [&](const std::string& strh_, const std::string& strf_, const std::string& id,
                        std::vector<uint64_t> at) {
            return list("strl",
                        {chunk("strh", strh_), chunk("strf", strf_), chunk("indx", indx(id, at))});
        };
        Node hdrl = list("hdrl", {chunk("avih", avih(40000, 3)),
                                  strl(strh("vids", 1, 25), strf_vids(320, 240, 24, "DIVX", 230400),
                                       "00dc", {TagAt(p, "moviix00")}),
                                  strl(strh("auds", 1, 48000), strf_auds(1, 2, 48000, 192000, 16),
                                       "01wb", {TagAt(p, "moviix01"), TagAt(p, "movixix01")}),
                                  list("odml", {chunk("dmlh", dmlh(3))})});
        return std::vector<Node>{riff("AVI ", {hdrl, list("movi", std::move(first)).tag("movi"),
                                               chunk("idx1", Idx1Of(p, AviFrames(), "f", true))}),
                                 riff("AVIX", {list("movi", std::move(second)).tag("movix")})};
    });
}

// The little-endian 64-bit value at At.
uint64_t Read64(const std::string& bytes, uint64_t at) {
    return Read32(bytes, at) | static_cast<uint64_t>(Read32(bytes, at + 4)) << 32;
}

} // namespace

TEST(RiffPlan, IndexEntriesIntoSeveralMovedRegionsEachFollowTheirOwn) {
    Saving s(SpanningOpenDml());
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
    ASSERT_EQ(s.Before_Check.Problems_Text(), "");
    // A document at the end of the "AVI " list: the "AVIX" list moves, a full rewrite.
    const std::string xmp = "<x:xmpmeta/>";
    ASSERT_TRUE(s.Save({{"XMP", xmp}})) << s.H.Errors_Get();
    // The checker follows every entry of "idx1", "indx" and each ix## to a chunk header with the
    // id and the size the entry gives.
    const Check after = ExpectSaved(s, {{"XMP", xmp}});
    const uint64_t movi_Shift =
        after.Find("AVI /movi")->Position - s.Before_Check.Find("AVI /movi")->Position;
    const uint64_t avix_Shift =
        after.Find("AVIX")->Position - s.Before_Check.Find("AVIX")->Position;
    ASSERT_NE(movi_Shift, avix_Shift);
    // The entry into the "AVIX" list took the difference of the two shifts on top of its offset.
    const std::string bytes = s.Bytes();
    const CheckedChunk* ix00 = after.Find("AVI /movi/ix00");
    ASSERT_NE(ix00, nullptr);
    const uint64_t content = ix00->Position + 8;
    const uint64_t base = Read64(bytes, content + 12);
    const uint64_t last = base + Read32(bytes, content + 24 + 2 * 8);
    EXPECT_EQ(bytes.substr(last - 8, 4), "00dc");
    EXPECT_EQ(bytes.substr(last, 8), "frame-2!");
}

namespace {
// Spoils the bytes a save writes for the chunks with one id, as a fault of the plan would.
struct fault {
    const char* Name;
    const char* Chunk;
    int64u At;
    const char* Reported;
};

int32u Id_Of(const char* Code) {
    return static_cast<int32u>(static_cast<unsigned char>(Code[0])) << 24 |
           static_cast<int32u>(static_cast<unsigned char>(Code[1])) << 16 |
           static_cast<int32u>(static_cast<unsigned char>(Code[2])) << 8 |
           static_cast<int32u>(static_cast<unsigned char>(Code[3]));
}

const fault* Spoiled = nullptr;
int Spoiled_Count = 0;
void Spoil(int32u Name, char* Content, int64u Size) {
    if (Spoiled && Name == Id_Of(Spoiled->Chunk) && Size > Spoiled->At) {
        Content[Spoiled->At] = static_cast<char>(Content[Spoiled->At] + 2);
        Spoiled_Count++;
    }
}

struct fault_guard {
    explicit fault_guard(const fault& f) {
        Spoiled = &f;
        Spoiled_Count = 0;
        Riff_Plan_Fault = Spoil;
    }
    ~fault_guard() {
        Riff_Plan_Fault = nullptr;
        Spoiled = nullptr;
    }
};
} // namespace

TEST(RiffPlan, RewriteFailingItsCheckLeavesTheOriginalAsItWas) {
    const std::vector<fault> faults = {
        {"ix00 entry", "ix00", 24, "entry 0 of \"ix00\""},
        {"idx1 entry", "idx1", 16 + 8, "entry 1 of \"idx1\""},
        // The chunk there is no standard index: reading the file stops at it.
        {"indx entry", "indx", 24, "can not be read back"},
        {"value", "_PMX", 3, "the value of XMP"},
    };
    for (const fault& f : faults) {
        SCOPED_TRACE(f.Name);
        Saving s(OpenDmlAvi({}));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        {
            fault_guard inject(f);
            EXPECT_FALSE(s.Save({{"XMP", "<x:xmpmeta/>"}}));
            EXPECT_GT(Spoiled_Count, 0);
        }
        EXPECT_EQ(s.Bytes(), s.Before);
        EXPECT_FALSE(Exists(s.Path + ".tmp"));
        EXPECT_NE(s.H.PerFile_Error_Get().find("The new file failed its check"), std::string::npos)
            << s.H.PerFile_Error_Get();
        EXPECT_NE(s.H.PerFile_Error_Get().find(f.Reported), std::string::npos)
            << s.H.PerFile_Error_Get();
    }
}

TEST(RiffPlan, InPlaceSaveFailingItsCheckIsUndone) {
    // Room before "movi": the save goes in place, then its check fails and the journal undoes it.
    const std::vector<fault> faults = {
        {"value", "INAM", 1, "the value of INAM"},
    };
    for (const fault& f : faults) {
        SCOPED_TRACE(f.Name);
        Saving s(OpenDmlAvi({chunk("JUNK", std::string(256, '\0'))}));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        {
            fault_guard inject(f);
            EXPECT_FALSE(s.Save({{"INAM", "Reel 12"}}));
            EXPECT_GT(Spoiled_Count, 0);
        }
        EXPECT_EQ(s.Bytes(), s.Before);
        EXPECT_FALSE(Exists(s.Path + ".reelmark-journal"));
        EXPECT_NE(s.H.PerFile_Error_Get().find("The saved file failed its check"),
                  std::string::npos)
            << s.H.PerFile_Error_Get();
        EXPECT_NE(s.H.PerFile_Error_Get().find(f.Reported), std::string::npos)
            << s.H.PerFile_Error_Get();
        EXPECT_NE(s.H.PerFile_Error_Get().find("the file was left as it was"), std::string::npos)
            << s.H.PerFile_Error_Get();
    }
}

TEST(RiffPlan, TopLevelChunksBesideTheAviListAreKept) {
    // Before the "AVI " list and after it: a rewrite keeps them byte for byte.
    const std::string before = build({chunk("abcd", "wxyz")});
    const std::string after = build({chunk("zzzz", "tail!")});
    // A RIFF list of another form after it stays a RIFF list wherever it goes.
    const std::string other_riff = build({riff("zzzz", {chunk("abcd", "wxyz")})});
    for (const auto& [lead, trail] : {std::pair{before, std::string()},
                                      {std::string(), after},
                                      {before, after},
                                      {std::string(), other_riff}}) {
        SCOPED_TRACE((lead.empty() ? "" : "leading ") +
                     std::string(trail.empty() ? "" : "trailing"));
        Saving s(lead + ClassicAvi({}) + trail);
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        ASSERT_TRUE(s.Save({{"IARL", "US"}})) << s.H.Errors_Get();
        const std::string bytes = s.Bytes();
        ASSERT_GT(bytes.size(), lead.size() + trail.size());
        EXPECT_EQ(bytes.substr(0, lead.size()), lead);
        EXPECT_EQ(bytes.substr(bytes.size() - trail.size()), trail);
        const Check c =
            CheckBytes(bytes.substr(lead.size(), bytes.size() - lead.size() - trail.size()));
        EXPECT_EQ(c.Problems_Text(), "");
        EXPECT_EQ(c.Stream_MD5, CheckBytes(ClassicAvi({})).Stream_MD5);
        Riff_Handler fresh;
        ASSERT_TRUE(fresh.Open(s.Path));
        EXPECT_EQ(fresh.Get("IARL"), "US");
    }
}

TEST(RiffPlan, PlainChunkWithTheIdOfAListIsNotTakenForIt) {
    struct plain_case {
        const char* Id;
        const char* Field;
        const char* Value;
    };
    for (const plain_case& c :
         {plain_case{"INFO", "IARL", "US"}, plain_case{"Tdat", "tc_A", "01:02:03:00"}}) {
        SCOPED_TRACE(c.Id);
        const std::string plain = build({chunk(c.Id, "twelve bytes")});
        Saving s(ClassicAvi({chunk(c.Id, "twelve bytes")}));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        ASSERT_TRUE(s.Save({{c.Field, c.Value}})) << s.H.Errors_Get();
        const Check after = ExpectSaved(s, {{c.Field, c.Value}});
        const std::string bytes = s.Bytes();
        // The plain chunk is still there as it was, and a list carries the value.
        const CheckedChunk* kept = after.Find(std::string("AVI /") + c.Id);
        ASSERT_NE(kept, nullptr);
        bool Found_Plain = false;
        for (const CheckedChunk& k : after.Chunks)
            if (k.Path == std::string("AVI /") + c.Id && !k.IsList)
                Found_Plain = bytes.substr(k.Position, plain.size()) == plain;
        EXPECT_TRUE(Found_Plain);
        bool Found_List = false;
        for (const CheckedChunk& k : after.Chunks)
            Found_List = Found_List || (k.Path == std::string("AVI /") + c.Id && k.IsList);
        EXPECT_TRUE(Found_List);
    }
}

namespace {
// Every chunk of a tree as "id@position:size(flags)", so that a change by planning shows.
std::string Tree_Outline(const Riff_Base& c) {
    std::string s = Text().From_CC4(c.Chunk.Name) + "@" + std::to_string(c.Chunk.File_In_Position) +
                    ":" + std::to_string(c.Chunk.Content_Size) +
                    (c.Chunk.Content_IsModified ? "m" : "") +
                    (c.Chunk.Content_Size_IsModified ? "s" : "") + "[";
    for (const auto& sub : c.Subs)
        s += Tree_Outline(*sub) + " ";
    return s + "]";
}

const char* Action_Name(Riff_Plan_Node::action_t a) {
    switch (a) {
    case Riff_Plan_Node::Kept:
        return "kept";
    case Riff_Plan_Node::Rewritten:
        return "rewritten";
    case Riff_Plan_Node::Moved:
        return "moved";
    case Riff_Plan_Node::New:
        return "new";
    case Riff_Plan_Node::Filler:
        return "filler";
    }
    return "?";
}

// The top two levels of a plan: "id:action" of the top-level chunks and of the "AVI " list's.
std::string Plan_Outline(const Riff_Plan_Node& root) {
    std::string s;
    for (const Riff_Plan_Node& top : root.Subs) {
        s += Text().From_CC4(top.Name) + ":" + Action_Name(top.Action);
        if (top.Name == CC4("AVI ")) {
            s += "(";
            for (const Riff_Plan_Node& sub : top.Subs)
                s += Text().From_CC4(sub.Name) + ":" + Action_Name(sub.Action) + " ";
            s += ")";
        }
        s += " ";
    }
    return s;
}

// Every node with its old and new position, for comparing two plans whole.
std::string Plan_Dump(const Riff_Plan_Node& n) {
    std::string s = Text().From_CC4(n.Name) + "@" + std::to_string(n.In) + ">" +
                    std::to_string(n.Out) + ":" + std::to_string(n.Content_Size) +
                    Action_Name(n.Action) + "[";
    for (const Riff_Plan_Node& sub : n.Subs)
        s += Plan_Dump(sub) + " ";
    return s + "]";
}
} // namespace

TEST(RiffPlan, PlanningLeavesTheTreeAsItWasAndSaysWhatBecomesOfEveryChunk) {
    struct plan_case {
        const char* Name;
        std::string Bytes;
        int32u Chunk, Sub; // the changed chunk, as the handler asks Modify for it
        void (*Set)(Riff_Base::global&);
        bool InPlace;
        const char* Outline;
    };
    const std::vector<plan_case> cases = {
        {"new INFO list into the filler before movi",
         OpenDmlAvi({chunk("JUNK", std::string(256, '\0'))}), CC4("INFO"), CC4("INAM"),
         [](Riff_Base::global& g) {
             if (!g.Records.INFO)
                 g.Records.INFO = std::make_unique<Riff_Records::chunk_strings>();
             g.Records.INFO->Strings["INAM"] = "Reel 12";
         },
         true, "AVI :kept(hdrl:kept INFO:new JUNK:filler movi:kept idx1:kept ) AVIX:kept "},
        {"XMP at the end of the AVI list moves the AVIX list", OpenDmlAvi({}), CC4("_PMX"), 0,
         [](Riff_Base::global& g) {
             if (!g.Records.XMP)
                 g.Records.XMP = std::make_unique<Riff_Records::chunk_strings>();
             g.Records.XMP->Strings["xmp"] = "<x:xmpmeta/>";
         },
         false,
         "AVI :rewritten(hdrl:kept JUNK:filler movi:moved idx1:moved _PMX:new JUNK:filler ) "
         "AVIX:moved "},
        // The filler in front of the "AVI " list goes: the reserve must still land in the list.
        {"rewrite of a file led by a filler", build({chunk("JUNK", "1234")}) + ClassicAvi({}),
         CC4("INFO"), CC4("ICMT"),
         [](Riff_Base::global& g) {
             if (!g.Records.INFO)
                 g.Records.INFO = std::make_unique<Riff_Records::chunk_strings>();
             g.Records.INFO->Strings["ICMT"] = std::string(3000, 'x');
         },
         false, "AVI :moved(hdrl:moved INFO:new JUNK:filler movi:moved idx1:moved ) "},
    };
    for (const plan_case& c : cases) {
        SCOPED_TRACE(c.Name);
        Reading r = ReadBytes(c.Bytes);
        ASSERT_EQ(r.Error, "");
        c.Set(*r.Root->Global);
        r.Root->Modify(CC4("AVI "), c.Chunk, c.Sub);
        const std::string tree = Tree_Outline(*r.Root);

        const Riff_Save_Plan plan = Riff_Save_Plan::Make(*r.Root);
        EXPECT_EQ(Tree_Outline(*r.Root), tree);
        EXPECT_EQ(plan.InPlace, c.InPlace);
        EXPECT_EQ(plan.InPlace, !plan.Ranges.empty());
        EXPECT_EQ(Plan_Outline(plan.Root), c.Outline);
        // The new size is the sum of what the plan lays out at the top level.
        uint64_t end = 0;
        for (const Riff_Plan_Node& top : plan.Root.Subs)
            end = top.Out + top.Total_Size_Get();
        EXPECT_EQ(plan.Root.Content_Size, end);
        // Nothing of the first plan stays behind: planning again gives the same plan.
        EXPECT_EQ(Plan_Dump(Riff_Save_Plan::Make(*r.Root).Root), Plan_Dump(plan.Root));
    }
}

namespace {
// Counts the reads at a position of one file (the check's reads of chunk headers).
class Read_Counter : public File_Observer {
public:
    explicit Read_Counter(std::string Path_) : Path(std::move(Path_)) { File::Observer_Set(this); }
    ~Read_Counter() override { File::Observer_Set(nullptr); }
    int Before(op_t Op, const Text& Name, int64u, const void*, size_t, const Text&) override {
        if (Op == Op_Read && Name == Path)
            Reads++;
        return 0;
    }
    std::string Path;
    int Reads = 0;
};
} // namespace

// Every entry of every index is followed to its chunk, with the headers that lie close together
// read in one call, not one each.
TEST(RiffPlan, CheckOfAWrittenFileFollowsEveryEntryInFewReads) {
    const size_t count = 2000;
    std::vector<Frame> frames;
    for (size_t i = 0; i < count; i++)
        frames.push_back({i % 2 ? "01wb" : "00dc", i % 3 ? "frame" : "frame!"});
    // The size of one entry spoiled: entry 1500 of "idx1", or entry 500 of "ix00", which lists
    // the video frames only.
    const struct {
        const char* label;
        const char* spoiled; // the index spoiled, or none
        std::string problem;
    } cases[] = {
        {"sound", nullptr, ""},
        {"idx1 spoiled", "idx1", "entry 1500 of \"idx1\" does not lead to its chunk"},
        {"ix00 spoiled", "ix00", "entry 500 of \"ix00\" does not lead to its chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bytes = build([&](const Positions& p) {
            std::vector<idx1_entry> entries;
            std::vector<std::pair<uint32_t, uint32_t>> video;
            for (size_t i = 0; i < count; i++) {
                // Built with append: GCC 12 sees a false overlap in "f" + std::to_string(i).
                const uint64_t at = TagAt(p, std::string("f").append(std::to_string(i)));
                const uint32_t size = static_cast<uint32_t>(std::string(frames[i].Data).size());
                entries.push_back(
                    {frames[i].Id, 0x10, static_cast<uint32_t>(at - TagAt(p, "movi") - 8), size});
                if (i % 2 == 0)
                    video.push_back({static_cast<uint32_t>(at + 8 - TagAt(p, "movi")), size});
            }
            if (c.spoiled && std::string(c.spoiled) == "idx1")
                entries[1500].size++;
            if (c.spoiled && std::string(c.spoiled) == "ix00")
                video[500].second++;
            std::vector<Node> movi = FrameChunks(frames, "f");
            movi.push_back(chunk("ix00", ix("00dc", TagAt(p, "movi"), video)).tag("ix00"));
            Node hdrl =
                list("hdrl", {chunk("avih", avih(40000, uint32_t(count / 2))),
                              list("strl", {chunk("strh", strh("vids", 1, 25)),
                                            chunk("strf", strf_vids(320, 240, 24, "DIVX", 230400)),
                                            chunk("indx", indx("00dc", {TagAt(p, "ix00")}))}),
                              list("strl", {chunk("strh", strh("auds", 1, 48000)),
                                            chunk("strf", strf_auds(1, 2, 48000, 192000, 16))}),
                              list("odml", {chunk("dmlh", dmlh(uint32_t(count / 2)))})});
            return std::vector<Node>{
                riff("AVI ", {hdrl, list("movi", movi).tag("movi"), chunk("idx1", idx1(entries))})};
        });
        TempDir dir;
        const std::string path = dir / "clip.avi";
        WriteFile(path, bytes);
        Read_Counter counter(path);
        const Text problem = Riff_Written_Check(path, Riff_Options(), 0, {}, {}, nullptr);
        EXPECT_EQ(problem, c.problem);
        // Reading the file as it is opened takes a few dozen reads; one per entry would take
        // thousands.
        if (!c.spoiled) {
            EXPECT_LT(counter.Reads, int(count / 10))
                << "reads for " << count * 3 / 2 << " entries";
        }
    }
}
