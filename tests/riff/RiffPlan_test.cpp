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
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error;
    ASSERT_EQ(s.Before_Check.Problems_Text(), "");
    // A document at the end of the "AVI " list: the "AVIX" list moves, a full rewrite.
    const std::string xmp = "<x:xmpmeta/>";
    ASSERT_TRUE(s.Save({{"XMP", xmp}})) << s.H.Errors;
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
// Spoils one thing of the plan once its index patches are applied.
struct fault {
    const char* Name;
    void (*Spoil)(Riff& Root);
    const char* Reported;
};

Riff_Base* Find_Chunk(Riff_Base& From, int32u Name) {
    for (auto& Sub : From.Subs) {
        if (Sub->Chunk.Name == Name)
            return Sub.get();
        if (Riff_Base* Found = Find_Chunk(*Sub, Name))
            return Found;
    }
    return nullptr;
}
void Bump(Riff& Root, int32u Name, int64u At) {
    Riff_Base* Chunk = Find_Chunk(Root, Name);
    ASSERT_NE(Chunk, nullptr);
    ASSERT_TRUE(Chunk->Chunk.Content_Buffer);
    ASSERT_GT(Chunk->Chunk.Content_Size, At);
    Chunk->Chunk.Content_Buffer[At] += 2;
    Chunk->Chunk.Content_IsModified = true;
}

struct fault_guard {
    ~fault_guard() { Riff_Plan_Fault = nullptr; }
};
} // namespace

TEST(RiffPlan, RewriteFailingItsCheckLeavesTheOriginalAsItWas) {
    const std::vector<fault> faults = {
        {"ix00 entry", [](Riff& r) { Bump(r, CC4("ix00"), 24); }, "entry 0 of \"ix00\""},
        {"idx1 entry", [](Riff& r) { Bump(r, CC4("idx1"), 16 + 8); }, "entry 1 of \"idx1\""},
        // The chunk there is no standard index: reading the file stops at it.
        {"indx entry", [](Riff& r) { Bump(r, CC4("indx"), 24); }, "can not be read back"},
        {"value", [](Riff& r) { Bump(r, CC4("_PMX"), 3); }, "the value of XMP"},
    };
    fault_guard restore;
    for (const fault& f : faults) {
        SCOPED_TRACE(f.Name);
        Saving s(OpenDmlAvi({}));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error;
        Riff_Plan_Fault = f.Spoil;
        EXPECT_FALSE(s.Save({{"XMP", "<x:xmpmeta/>"}}));
        Riff_Plan_Fault = nullptr;
        EXPECT_EQ(s.Bytes(), s.Before);
        EXPECT_FALSE(Exists(s.Path + ".tmp"));
        EXPECT_NE(s.H.PerFile_Error.find("The new file failed its check"), std::string::npos)
            << s.H.PerFile_Error;
        EXPECT_NE(s.H.PerFile_Error.find(f.Reported), std::string::npos) << s.H.PerFile_Error;
    }
}

TEST(RiffPlan, InPlaceSaveFailingItsCheckIsUndone) {
    // Room before "movi": the save goes in place, then its check fails and the journal undoes it.
    // Only chunks the plan rewrites can be spoiled here: marking another one changed afterwards
    // no longer matches the planned ranges, which is refused before anything is written.
    const std::vector<fault> faults = {
        {"value", [](Riff& r) { Bump(r, CC4("INAM"), 1); }, "the value of INAM"},
    };
    fault_guard restore;
    for (const fault& f : faults) {
        SCOPED_TRACE(f.Name);
        Saving s(OpenDmlAvi({chunk("JUNK", std::string(256, '\0'))}));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error;
        Riff_Plan_Fault = f.Spoil;
        EXPECT_FALSE(s.Save({{"INAM", "Reel 12"}}));
        Riff_Plan_Fault = nullptr;
        EXPECT_EQ(s.Bytes(), s.Before);
        EXPECT_FALSE(Exists(s.Path + ".reelmark-journal"));
        EXPECT_NE(s.H.PerFile_Error.find("The saved file failed its check"), std::string::npos)
            << s.H.PerFile_Error;
        EXPECT_NE(s.H.PerFile_Error.find(f.Reported), std::string::npos) << s.H.PerFile_Error;
        EXPECT_NE(s.H.PerFile_Error.find("the file was left as it was"), std::string::npos)
            << s.H.PerFile_Error;
    }
}

TEST(RiffPlan, TopLevelChunksBesideTheAviListAreKept) {
    // Before the "AVI " list and after it: a rewrite keeps them byte for byte.
    const std::string before = build({chunk("abcd", "wxyz")});
    const std::string after = build({chunk("zzzz", "tail!")});
    for (const auto& [lead, trail] :
         {std::pair{before, std::string()}, {std::string(), after}, {before, after}}) {
        SCOPED_TRACE((lead.empty() ? "" : "leading ") +
                     std::string(trail.empty() ? "" : "trailing"));
        Saving s(lead + ClassicAvi({}) + trail);
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error;
        ASSERT_TRUE(s.Save({{"IARL", "US"}})) << s.H.Errors;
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
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error;
        ASSERT_TRUE(s.Save({{c.Field, c.Value}})) << s.H.Errors;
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
