// "movi" reading (skipping, placeholders), the indexes, and the per-stream digests.
#include <openssl/evp.h>

#include <cstdio>
#include <functional>

#include "riff/RiffFixture.h"
#include "riff/RiffSaveFixture.h"
#include "riff/Riff_MD5.h"

using namespace fixture;

namespace {

uint64_t At(const Positions& p, const char* tag) {
    const auto it = p.find(tag);
    return it == p.end() ? 0 : it->second;
}

// The ids of a list's sub-chunks, "~" standing for a header-less placeholder.
std::string Shape(const Riff_Base& list) {
    std::string shape;
    for (const auto& sub : list.Subs) {
        if (!shape.empty())
            shape += ' ';
        shape += sub->Chunk.IsVirtual && !sub->Chunk.Name ? std::string("~")
                                                          : Text().From_CC4(sub->Chunk.Name);
    }
    return shape;
}

std::string Classic(bool absolute, Positions* positions = nullptr) {
    return build(
        [absolute](const Positions& p) {
            std::vector<Node> frames = {chunk("JUNK", "filler"), chunk("00dc", "frame").tag("f0")};
            for (int i = 1; i < 1000; i++)
                frames.push_back(chunk(i % 2 ? "01wb" : "00dc", "data" + std::to_string(i)));
            const uint32_t offset = absolute
                                        ? static_cast<uint32_t>(At(p, "f0"))
                                        : static_cast<uint32_t>(At(p, "f0") - At(p, "movi") - 8);
            return std::vector<Node>{riff(
                "AVI ", {hdrl_av(), list("movi", std::move(frames)).tag("movi"),
                         chunk("idx1", idx1({{"rec ", 0, 0, 0}, {"00dc", 0x10, offset, 5}}))})};
        },
        positions);
}

TEST(RiffMovi, ClassicFileReadsUpToTheFirstFrameThenSkipsTheRest) {
    Positions p;
    const std::string bytes = Classic(false, &p);
    const Reading r = ReadBytes(bytes);
    ASSERT_EQ(r.Error, "");
    const auto& g = r.Global();

    const Riff_Base& movi = r.At({0, 1});
    ASSERT_EQ(movi.Subs.size(), 3u);
    EXPECT_EQ(movi.Subs[0]->Chunk.Name, CC4("JUNK"));
    EXPECT_EQ(movi.Subs[1]->Chunk.Name, CC4("00dc"));
    const Riff_Base::chunk& rest = movi.Subs[2]->Chunk;
    EXPECT_TRUE(rest.IsVirtual);
    EXPECT_FALSE(rest.CanMove);
    EXPECT_FALSE(rest.Content_Buffer);
    EXPECT_EQ(rest.File_In_Position, At(p, "f0") + 14);
    EXPECT_EQ(rest.End(), movi.Chunk.End());
    EXPECT_FALSE(movi.Chunk.CanMove);
    EXPECT_EQ(g.Indexes.movi_Lists, std::vector<Riff_Base*>{const_cast<Riff_Base*>(&movi)});

    EXPECT_EQ(g.Records.FirstFrame_Position, At(p, "f0"));
    EXPECT_EQ(g.Records.FirstFrame_Offset, At(p, "f0") - At(p, "movi") - 12);
    EXPECT_EQ(g.Records.FirstFrame_Size, 5u);
    EXPECT_FALSE(g.Indexes.idx1_IsAbsolute);
    EXPECT_EQ(g.Indexes.idx1, &r.At({0, 2}));

    // The skipped frames have no line, and neither has the one frame read.
    const std::string trace = r.Trace();
    EXPECT_EQ(trace.find("dc"), std::string::npos);
    EXPECT_EQ(trace.find("wb"), std::string::npos);
    EXPECT_NE(trace.find("idx1"), std::string::npos);

    const Reading absolute = ReadBytes(Classic(true));
    ASSERT_EQ(absolute.Error, "");
    EXPECT_TRUE(absolute.Global().Indexes.idx1_IsAbsolute);
}

TEST(RiffMovi, FirstFrameEndingTheListLeavesNothingToSkip) {
    // Odd: the frame's padding byte is the list's own, so reading stops one byte past the list's
    // end; no placeholder may cover the bytes "from there to the end".
    for (const std::string& frame : {std::string("abcd"), std::string("abc")}) {
        SCOPED_TRACE(frame.size());
        const Reading r = ReadBytes(build({riff(
            "AVI ",
            {hdrl_av(), list("movi", {chunk("00dc", frame).nopad()}),
             chunk("idx1", idx1({{"00dc", 0x10, 4, static_cast<uint32_t>(frame.size())}}))})}));
        ASSERT_EQ(r.Error, "");
        const Riff_Base& movi = r.At({0, 1});
        ASSERT_EQ(movi.Subs.size(), 1u);
        EXPECT_EQ(movi.Subs[0]->Chunk.Name, CC4("00dc"));
        EXPECT_FALSE(r.Global().Indexes.idx1_IsAbsolute);
    }
}

TEST(RiffMovi, Idx1WithoutAWholeEntryIsAcceptedAnywhere) {
    const Reading r = ReadBytes(build({riff(
        "AVI ", {hdrl_av(), chunk("idx1", "0123456789"), list("movi", {chunk("00dc", "abcd")})})}));
    EXPECT_EQ(r.Error, "");
    EXPECT_NE(r.Global().Indexes.idx1, nullptr);
}

// Three streams (00 video, 01 and 02 audio) over an "AVI " list and two "AVIX" lists. The super
// index of stream 00 lists one standard index in the first two "movi" lists and the position of
// a chunk that is not one. Odd frames check that padding bytes stay out of the digests; stream 02
// has only empty chunks; the filler between frames is not data.
const std::string F1 = "frame-1", F2 = std::string("f2\0\0\x01", 5), F3 = "frame-three",
                  F4 = std::string(3000, 'q'), PAL = std::string("\x00\x10\x20\x30", 4), A1 = "a1",
                  A2 = "audio-2", A3 = std::string(1, '\xFF'), A4 = "a4a4";

// Offset of the data of the chunk tagged Chunk from the base of a standard index of the "movi"
// list tagged List: its type.
uint32_t Data(const Positions& p, const char* chunk, const char* list) {
    return static_cast<uint32_t>(At(p, chunk) + 8 - (At(p, list) + 8));
}

std::vector<Node> OpenDml(const Positions& p) {
    return {
        riff("AVI ",
             {hdrl_av({chunk("indx", indx("00dc", {At(p, "ix_a"), At(p, "ix_b"), At(p, "idx1")}))},
                      {list("strl", {chunk("strh", strh("auds", 1, 8000)),
                                     chunk("strf", strf_auds(1, 1, 8000, 8000, 8))}),
                       list("odml", {chunk("dmlh", dmlh(4))})}),
              list("movi",
                   {chunk("00dc", F1).tag("f1"), chunk("01wb", A1).tag("a1"),
                    chunk("00dc", F2).tag("f2"), chunk("JUNK", "pad"), chunk("02wb", ""),
                    chunk("ix00", ix("00dc", At(p, "movi0") + 8,
                                     {{Data(p, "f1", "movi0"), 7}, {Data(p, "f2", "movi0"), 5}}))
                        .tag("ix_a"),
                    chunk("01wb", A2).tag("a2")})
                  .tag("movi0"),
              chunk("idx1", idx1({{"00dc", 0x10, 4, 7}})).tag("idx1")}),
        riff("AVIX",
             {list("movi",
                   {chunk("00dc", F3).tag("f3"), chunk("00pc", PAL),
                    chunk("ix00", ix("00dc", At(p, "movi1") + 8, {{Data(p, "f3", "movi1"), 11}}))
                        .tag("ix_b"),
                    chunk("00dc", "").tag("empty"), chunk("01wb", A3), chunk("02wb", "")})
                  .tag("movi1")}),
        riff("AVIX", {list("movi", {chunk("00dc", F4), chunk("01wb", A4)})})};
}

TEST(RiffMovi, OpenDmlReadsOnlyTheStandardIndexesBetweenPlaceholders) {
    Positions p;
    const Reading r = ReadBytes(build(OpenDml, &p));
    ASSERT_EQ(r.Error, "");
    const auto& g = r.Global();
    EXPECT_TRUE(g.Records.dmlh_Present);
    EXPECT_EQ(g.Records.avih_Info->TotalFrames, 4u);
    EXPECT_EQ(g.Indexes.Super.size(), 1u);
    EXPECT_EQ(g.Indexes.Standard.size(), 2u);
    EXPECT_EQ(g.Indexes.movi_Lists.size(), 3u);
    EXPECT_EQ(g.Indexes.IsField.at(CC4("00dc")), false);

    struct expected {
        int32u name;
        uint64_t position;
        uint64_t size;
    };
    auto check = [](const Riff_Base& movi, const std::vector<expected>& subs) {
        ASSERT_EQ(movi.Subs.size(), subs.size());
        for (size_t i = 0; i < subs.size(); i++) {
            SCOPED_TRACE(i);
            const Riff_Base::chunk& c = movi.Subs[i]->Chunk;
            EXPECT_EQ(c.Name, subs[i].name);
            EXPECT_EQ(c.IsVirtual, subs[i].name == 0);
            EXPECT_EQ(c.File_In_Position, subs[i].position);
            EXPECT_EQ(c.Content_Size, subs[i].size);
        }
    };
    check(r.At({0, 1}), {{CC4("00dc"), At(p, "f1"), 7},
                         {0, At(p, "a1"), At(p, "ix_a") - At(p, "a1")},
                         {CC4("ix00"), At(p, "ix_a"), 24 + 16},
                         {0, At(p, "a2"), r.At({0, 1}).Chunk.End() - At(p, "a2")}});
    check(r.At({1, 0}),
          {{0, At(p, "f3"), At(p, "ix_b") - At(p, "f3")},
           {CC4("ix00"), At(p, "ix_b"), 24 + 8},
           {0, At(p, "ix_b") + 8 + 32, r.At({1, 0}).Chunk.End() - (At(p, "ix_b") + 8 + 32)}});
    // A "movi" list with no standard index listed stays one block.
    EXPECT_TRUE(r.At({2, 0}).Subs.empty());

    const std::string trace = r.Trace();
    EXPECT_NE(trace.find("ix00"), std::string::npos);
    EXPECT_EQ(trace.find("00dc"), std::string::npos);
}

TEST(RiffMovi, EveryListContentIsRegisteredForTheLookupOfAPosition) {
    Positions p;
    const Reading r = ReadBytes(build(OpenDml, &p));
    ASSERT_EQ(r.Error, "");
    const auto& g = r.Global();
    ASSERT_EQ(g.Indexes.movi_Lists.size(), 3u);
    const uint64_t firsts[] = {At(p, "movi0"), At(p, "movi1")};
    for (size_t i = 0; i < g.Indexes.movi_Lists.size(); i++) {
        const Riff_Base* list = g.Indexes.movi_Lists[i];
        const uint64_t header = list->Chunk.File_In_Position;
        if (i < 2) {
            EXPECT_EQ(header, firsts[i]);
        }
        // The content: after the list's id, size and type, up to its end.
        const uint64_t begin = header + 12, end = list->Chunk.End();
        for (const uint64_t position : {begin, begin + 1, end - 1}) {
            const Riff_movi_Span span = g.Indexes.movi_Span_Get(position);
            EXPECT_EQ(span.List, list) << i << " " << position;
            EXPECT_EQ(span.Begin, begin);
            EXPECT_EQ(span.End, end);
        }
        for (const uint64_t position : {header, begin - 1, end})
            EXPECT_NE(g.Indexes.movi_Span_Get(position).List, list) << i << " " << position;
    }
}

TEST(RiffMovi, IndexEntriesOutsideTheirDataAreRecordedWithoutReadingFrames) {
    // Each case damages one index field of the OpenDML fixture, at the position of a tagged chunk
    // plus an offset into its content; what a reader finds there only by reading frames (which
    // chunk starts where) is not checked. The file stays readable, with and without the digest,
    // and the damage is recorded.
    Positions p;
    const std::string good = build(OpenDml, &p);
    ASSERT_EQ(ReadBytes(good).Error, "");
    EXPECT_EQ(ReadBytes(good).Global().Indexes.Damage, 0u);
    const uint64_t indx = good.find("indx");
    ASSERT_NE(indx, std::string::npos);
    const struct {
        const char* label;
        uint64_t at;
        std::string bytes;
        int32u damage;
    } cases[] = {
        {"standard index entry before its movi list", At(p, "ix_a") + 8 + 24, le32(0),
         Riff_Index_Damage_ix_Outside},
        {"standard index entry size past the list", At(p, "ix_b") + 8 + 28, le32(0x10000),
         Riff_Index_Damage_ix_Outside},
        {"standard index based past the file", At(p, "ix_b") + 8 + 12, le64(good.size()),
         Riff_Index_Damage_ix_Outside},
        {"super index entry past the file", indx + 8 + 24, le64(good.size() + 7),
         Riff_Index_Damage_indx_Past_End},
        {"standard index of another stream", At(p, "ix_b") + 8 + 8, "01wb",
         Riff_Index_Damage_indx_Other_Stream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = good;
        bytes.replace(c.at, c.bytes.size(), c.bytes);
        for (bool digest : {false, true}) {
            const Reading r = ReadBytes(
                bytes, [digest](Riff_Base::global& g) { g.Options.MD5_Generate = digest; });
            EXPECT_EQ(r.Error, "") << digest;
            EXPECT_EQ(r.Global().Indexes.Damage, c.damage) << digest;
            EXPECT_EQ(r.Global().Indexes.Damage_Past_End,
                      c.damage == Riff_Index_Damage_indx_Past_End ? good.size() + 7 : Riff_Unknown);
            EXPECT_EQ(Riff_Index_Damage_Texts(r.Global().Indexes).size(), 1u);
        }
    }
    // The first "idx1" entry still decides the offset form: one matching neither is refused.
    std::string first = good;
    first.replace(At(p, "idx1") + 8 + 8, 4, le32(0x7FFFFFF0));
    EXPECT_EQ(ReadBytes(first).Error, "index data (position) is not coherent");
    // The later entries are damage.
    const struct {
        const char* label;
        std::string idx1_;
        int32u damage;
    } legacy[] = {
        {"later idx1 entry past the movi list",
         idx1({{"00dc", 0x10, 4, 4}, {"01wb", 0x10, 0x100000, 2}}), Riff_Index_Damage_idx1_Outside},
        {"later idx1 entry running past the movi list",
         idx1({{"00dc", 0x10, 4, 4}, {"01wb", 0x10, 16, 0x7FFFFFFF}}),
         Riff_Index_Damage_idx1_Outside},
        {"idx1 with part of an entry", idx1({{"00dc", 0x10, 4, 4}}) + "part",
         Riff_Index_Damage_idx1_Partial},
        {"both", idx1({{"00dc", 0x10, 4, 4}, {"01wb", 0x10, 0, 2}}) + "part",
         Riff_Index_Damage_idx1_Outside | Riff_Index_Damage_idx1_Partial},
    };
    for (const auto& c : legacy) {
        SCOPED_TRACE(c.label);
        const Reading r = ReadBytes(build(
            {riff("AVI ", {hdrl_av(), list("movi", {chunk("00dc", "abcd"), chunk("01wb", "xy")}),
                           chunk("idx1", c.idx1_)})}));
        EXPECT_EQ(r.Error, "");
        EXPECT_EQ(r.Global().Indexes.Damage, c.damage);
    }

    // Damage only a reading of the frames would find is not seen: an entry pointing inside
    // "movi" at no chunk.
    std::string inside = good;
    inside.replace(At(p, "ix_a") + 8 + 24, 4, le32(Data(p, "f1", "movi0") + 2));
    EXPECT_EQ(ReadBytes(inside).Error, "");
    EXPECT_EQ(ReadBytes(inside).Global().Indexes.Damage, 0u);
}

TEST(RiffMovi, FieldIndexNeedsThreeLongsPerEntry) {
    auto file = [](uint16_t longs) {
        return build([longs](const Positions& p) {
            const uint32_t data = static_cast<uint32_t>(At(p, "f") + 8);
            return std::vector<Node>{riff(
                "AVI ", {hdrl_av({chunk("indx", indx("00dc", {At(p, "ix")}, 1))}),
                         list("movi", {chunk("ix00", ix("00dc", 0, {{data, 4}}, longs)).tag("ix"),
                                       chunk("00dc", "abcd").tag("f")})})};
        });
    };
    const Reading field = ReadBytes(file(3));
    EXPECT_EQ(field.Error, "");
    EXPECT_TRUE(field.Global().Indexes.IsField.at(CC4("00dc")));
    EXPECT_EQ(ReadBytes(file(2)).Error, "invalid AVI (movi___ix form is not supported)");
}

//---------------------------------------------------------------------------
// Digests

std::string Hex(const unsigned char* bytes, size_t size) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < size; i++) {
        std::snprintf(two, sizeof(two), "%02x", bytes[i]);
        s += two;
    }
    return s;
}

// MD5 of the bytes in one call, without the chunk tree.
std::string ReferenceMD5(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), md, &size, EVP_md5(), nullptr);
    return Hex(md, size);
}

std::string Text_Of(Riff_MD5& digest) {
    const int128u value = digest.Final();
    unsigned char bytes[16];
    for (int i = 0; i < 8; i++) {
        bytes[i] = static_cast<unsigned char>(value.hi >> (56 - 8 * i));
        bytes[8 + i] = static_cast<unsigned char>(value.lo >> (56 - 8 * i));
    }
    return Hex(bytes, 16);
}

TEST(RiffMD5, EachStreamDigestsItsDataChunksInFileOrder) {
    const Reading r = ReadBytes(build(OpenDml), MD5_On);
    ASSERT_EQ(r.Error, "");
    const auto& formats = r.Global().Records.Stream_Formats;
    ASSERT_EQ(formats.size(), 3u);
    ASSERT_TRUE(formats[0].MD5);
    ASSERT_TRUE(formats[1].MD5);
    EXPECT_EQ(Text_Of(*formats[0].MD5), ReferenceMD5(F1 + F2 + F3 + PAL + F4));
    EXPECT_EQ(Text_Of(*formats[1].MD5), ReferenceMD5(A1 + A2 + A3 + A4));
    // Only empty chunks: no digest at all, not the digest of nothing.
    EXPECT_FALSE(formats[2].MD5);

    // Every "movi" list is read chunk by chunk, even the one that no standard index lists (it
    // stays one opaque block without the digest); its frames are then folded into placeholders.
    EXPECT_EQ(Shape(r.At({0, 1})), "00dc ~ ix00 ~");
    EXPECT_EQ(Shape(r.At({1, 0})), "~ ix00 ~");
    EXPECT_EQ(Shape(r.At({2, 0})), "~");
}

// Digest of each stream from the bytes alone: the contents of the data chunks inside the "movi"
// lists and the "rec " lists in them, in file order. Streams without a byte of data have no digest
// ("").
std::vector<std::string> ReferenceDigests(const std::string& bytes, const Riff_Base::global& g) {
    std::vector<std::string> data(g.Records.Stream_Formats.size());
    std::function<void(uint64_t, uint64_t)> Collect = [&](uint64_t begin, uint64_t end) {
        for (const Span& s : SpansOf(bytes, begin, end))
            if (s.Header == 12 && s.Id == "rec ")
                Collect(s.Position + 12, s.Position + 12 + s.Content_Size);
            else if (s.Header == 8 && Riff_IsDataChunk(CodeOf(s.Id)) &&
                     !Riff_IsStandardIndex(CodeOf(s.Id)))
                data.at(static_cast<size_t>((s.Id[0] - '0') * 10 + s.Id[1] - '0')) +=
                    bytes.substr(s.Position + 8, s.Content_Size);
    };
    for (const Riff_Base* movi : g.Indexes.movi_Lists)
        Collect(movi->Chunk.File_In_Position + 12, movi->Chunk.End());
    std::vector<std::string> digests;
    for (const std::string& d : data)
        digests.push_back(d.empty() ? "" : ReferenceMD5(d));
    return digests;
}

std::vector<std::string> Digests(const Riff_Base::global& g) {
    std::vector<std::string> digests;
    for (const auto& format : g.Records.Stream_Formats)
        digests.push_back(format.MD5 ? Text_Of(*format.MD5) : "");
    return digests;
}

TEST(RiffMD5, DigestedDataChunksAfterTheFirstFrameAreFoldedIntoPlaceholders) {
    const struct {
        const char* label;
        std::string bytes;
        std::vector<std::string> shapes; // of each "movi" list, "~" for a placeholder
        bool noPaddingAccept = false;
    } cases[] = {
        {"OpenDML", build(OpenDml), {"00dc ~ ix00 ~", "~ ix00 ~", "~"}},
        {"classic, 999 frames after the first", Classic(false), {"JUNK 00dc ~"}},
        // The last frame's padding byte is the list's own: the placeholder covers it as the
        // frame did.
        {"odd frame ending the list",
         build({riff("AVI ", {hdrl_av(), list("movi", {chunk("00dc", "abcd"), chunk("01wb", "x"),
                                                       chunk("01wb", "xyz").nopad()})})}),
         {"00dc ~"}},
        // Audio comes first, so it is the first frame; a record list is frame data too.
        {"audio first frame, record list",
         build({riff("AVI ", {hdrl_av(), list("movi", {chunk("01wb", "odd"), chunk("00dc", "f"),
                                                       chunk("00dc", "g"),
                                                       list("rec ", {chunk("00dc", "in rec")}),
                                                       chunk("01wb", "a"), chunk("00db", "")})})}),
         {"01wb ~"}},
        // Record lists up to the first frame stay, as without the digest; later ones fold, except
        // one holding a frame that a save must correct.
        {"record lists: empty one first, one to correct",
         build(
             {riff("AVI ",
                   {hdrl_av(),
                    list("movi",
                         {list("rec "), list("rec ", {chunk("00dc", "ab")}),
                          list("rec ", {chunk("00dc", "cd"), chunk("01wb", "xy")}),
                          list("rec ", {chunk("00dc", "e"), chunk("01wb", "xyz").nopad()}).nopad(),
                          list("rec ", {chunk("00dc", "fg")})})})}),
         {"rec  rec  ~ rec  ~"},
         true},
        // Without its padding byte a frame is marked for correction and must stay, so that a
        // save adds the byte.
        {"frame missing its padding byte",
         build(
             {riff("AVI ", {hdrl_av(), list("movi", {chunk("00dc", "ab"), chunk("01wb", "xy"),
                                                     chunk("01wb", "xyz").nopad(),
                                                     chunk("JUNK", "j"), chunk("00dc", "cd")})})}),
         {"00dc ~ 01wb ~"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Reading r = ReadBytes(c.bytes, [&c](Riff_Base::global& g) {
            g.Options.MD5_Generate = true;
            g.Options.NoPadding_Accept = c.noPaddingAccept;
        });
        ASSERT_EQ(r.Error, "");
        const auto& g = r.Global();
        ASSERT_EQ(g.Indexes.movi_Lists.size(), c.shapes.size());
        for (size_t m = 0; m < c.shapes.size(); m++) {
            SCOPED_TRACE(m);
            const Riff_Base& movi = *g.Indexes.movi_Lists[m];
            EXPECT_EQ(Shape(movi), c.shapes[m]);

            // Nothing lost, nothing doubled: the sub-chunks cover, one after the other, exactly
            // the chunks of the list, each placeholder whole chunks only, up to the end of the
            // list (its padding byte included when the last chunk took it).
            const std::vector<Tile> tiles = TilesOf(c.bytes, movi);
            EXPECT_EQ(SpansOf(tiles),
                      SpansOf(c.bytes, movi.Chunk.File_In_Position + 12, movi.Chunk.End()));

            // A placeholder holds only data chunks and fillers after the first frame, never the
            // first frame itself; consecutive folded chunks share one placeholder.
            for (size_t i = 0; i < tiles.size(); i++) {
                if (!tiles[i].Folded)
                    continue;
                const int32u id = CodeOf(tiles[i].Chunk.Id);
                const bool filler = tiles[i].Chunk.Id == "JUNK" &&
                                    tiles[i].Chunk.Position > g.Records.FirstFrame_Position;
                const bool record = tiles[i].Chunk.Header == 12 && tiles[i].Chunk.Id == "rec ";
                EXPECT_TRUE((Riff_IsDataChunk(id) && !Riff_IsStandardIndex(id)) || filler || record)
                    << tiles[i].Chunk;
                EXPECT_NE(tiles[i].Chunk.Position, g.Records.FirstFrame_Position);
                if (i && tiles[i - 1].Folded) {
                    EXPECT_EQ(tiles[i].Sub, tiles[i - 1].Sub) << tiles[i].Chunk;
                }
            }
        }
        EXPECT_EQ(Digests(g), ReferenceDigests(c.bytes, g));
        // The same objects up to the first frame as without the digest.
        const Reading skipped = ReadBytes(c.bytes, [&c](Riff_Base::global& options) {
            options.Options.NoPadding_Accept = c.noPaddingAccept;
        });
        ASSERT_EQ(skipped.Error, "");
        EXPECT_EQ(skipped.Global().Records.FirstFrame_Position, g.Records.FirstFrame_Position);
        EXPECT_EQ(skipped.Global().Records.FirstFrame_Size, g.Records.FirstFrame_Size);
        EXPECT_EQ(skipped.Global().Indexes.idx1_IsAbsolute, g.Indexes.idx1_IsAbsolute);
    }
}

TEST(RiffMD5, DigestsAChunkLargerThanTheBuffer) {
    std::string big(0x100000 * 2 + 12345, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>(i * 7 + i / 4096);
    const Reading r = ReadBytes(
        build({riff("AVI ", {hdrl_av(), list("movi", {chunk("00dc", "x"), chunk("01wb", big),
                                                      chunk("00dc", "yz")})})}),
        MD5_On);
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(Text_Of(*r.Global().Records.Stream_Formats[0].MD5), ReferenceMD5("xyz"));
    EXPECT_EQ(Text_Of(*r.Global().Records.Stream_Formats[1].MD5), ReferenceMD5(big));
}

//---------------------------------------------------------------------------
// Number of sub-chunk objects of one list

std::string Repeat(const std::string& chunkBytes, size_t count) {
    std::string s;
    s.reserve(chunkBytes.size() * count);
    for (size_t i = 0; i < count; i++)
        s += chunkBytes;
    return s;
}

const std::string EmptyJunk = "JUNK" + le32(0);

TEST(RiffChunkLimit, TheTreeOfAFileMayHoldUpToTheLimitOfObjects) {
    // Fillers spread over "hdrl", the "AVI " list and "INFO": the limit is on the whole tree, so
    // many lists each below it cannot add up to more.
    auto file = [](size_t fillers) {
        const size_t third = fillers / 3;
        return build({riff("AVI ", {hdrl_av({}, {raw(Repeat(EmptyJunk, third))}),
                                    raw(Repeat(EmptyJunk, third)),
                                    list("INFO", {raw(Repeat(EmptyJunk, fillers - 2 * third))}),
                                    list("movi", {chunk("00dc", "abcd")})})});
    };
    const Reading none = ReadBytes(file(0));
    ASSERT_EQ(none.Error, "");
    const size_t others = none.Global().Chunks_Count;
    ASSERT_GT(others, 5u);

    const Reading full = ReadBytes(file(Riff_Chunks_Count_Max - others));
    ASSERT_EQ(full.Error, "");
    EXPECT_EQ(full.Global().Chunks_Count, Riff_Chunks_Count_Max);

    const Reading over = ReadBytes(file(Riff_Chunks_Count_Max - others + 1));
    EXPECT_EQ(over.Error, "invalid AVI (too many chunks)");
    EXPECT_EQ(over.Error_Kind, "invalid");
}

TEST(RiffChunkLimit, ContentsLoadedOverTheTreeAreBounded) {
    // Each chunk is below the limit of one chunk; together they pass the bound of the tree.
    const size_t each = static_cast<size_t>(Riff_Content_Loaded_Max / 3 + 2);
    ASSERT_LE(each, Riff_Content_Size_Max);
    const std::string three = build(
        {riff("AVI ", {hdrl_av(), chunk("ABCD", std::string(each, 'a')),
                       chunk("EFGH", std::string(each, 'b')), chunk("IJKL", std::string(each, 'c')),
                       list("movi", {chunk("00dc", "abcd")})})});
    const Reading r = ReadBytes(three);
    EXPECT_EQ(r.Error, "non-video data exceeds available memory");
    EXPECT_EQ(r.Error_Kind, "unsupported");

    // Two of them, and the headers, fit.
    const std::string two = build({riff("AVI ", {hdrl_av(), chunk("ABCD", std::string(each, 'a')),
                                                 chunk("EFGH", std::string(each, 'b')),
                                                 list("movi", {chunk("00dc", "abcd")})})});
    const Reading fits = ReadBytes(two);
    EXPECT_EQ(fits.Error, "");
    EXPECT_GT(fits.Global().Content_Loaded, 2 * each);
}

TEST(RiffChunkLimit, FramesPaddedWithFillersFoldWhenDigested) {
    // A filler after every frame, more chunks than the limit: fillers between frames fold with
    // the frames, so the digested reading keeps two objects.
    const std::string bytes = build(
        {riff("AVI ", {hdrl_av(), list("movi", {chunk("00dc", "abcd"),
                                                raw(Repeat(EmptyJunk + "01wb" + le32(0),
                                                           Riff_Chunks_Count_Max / 2 + 1))})})});
    const Reading digested = ReadBytes(bytes, MD5_On);
    ASSERT_EQ(digested.Error, "");
    EXPECT_EQ(Shape(digested.At({0, 1})), "00dc ~");
    // Skipped after the first frame, the same data is one placeholder.
    const Reading skipped = ReadBytes(bytes);
    ASSERT_EQ(skipped.Error, "");
    EXPECT_EQ(Shape(skipped.At({0, 1})), "00dc ~");

    // Fillers before the first frame are not folded: they still count against the limit.
    const std::string before = build(
        {riff("AVI ", {hdrl_av(), list("movi", {raw(Repeat(EmptyJunk, Riff_Chunks_Count_Max + 1)),
                                                chunk("00dc", "abcd")})})});
    EXPECT_EQ(ReadBytes(before, MD5_On).Error, "invalid AVI (too many chunks)");
}

TEST(RiffChunkLimit, DigestedFileWithMoreFramesThanTheLimitReads) {
    const size_t frames = Riff_Chunks_Count_Max + 1000;
    std::string data, video = "first", audio;
    data.reserve(frames * 10);
    for (size_t i = 0; i < frames; i++) {
        const std::string content = {static_cast<char>(i), static_cast<char>(i >> 8)};
        data += (i % 2 ? "01wb" : "00dc") + le32(2) + content;
        (i % 2 ? audio : video) += content;
    }
    Positions p;
    const std::string bytes =
        build({riff("AVI ",
                    {hdrl_av(),
                     list("movi", {chunk("00dc", "first").tag("first"), raw(data)}).tag("movi")})},
              &p);
    const Reading r = ReadBytes(bytes, MD5_On);
    ASSERT_EQ(r.Error, "");
    const Riff_Base& movi = r.At({0, 1});
    ASSERT_EQ(Shape(movi), "00dc ~");
    EXPECT_EQ(movi.Subs[1]->Chunk.File_In_Position, At(p, "first") + 14);
    EXPECT_EQ(movi.Subs[1]->Chunk.Content_Size, data.size());
    EXPECT_EQ(movi.Subs[1]->Chunk.End(), movi.Chunk.End());
    EXPECT_EQ(Digests(r.Global()),
              (std::vector<std::string>{ReferenceMD5(video), ReferenceMD5(audio)}));
}

} // namespace

//---------------------------------------------------------------------------
// Frames grouped in "rec " lists

TEST(RiffRecords, FramesInRecordListsAreReadDigestedAndIndexed) {
    for (const bool atLists : {true, false})
        for (const bool absolute : {true, false}) {
            SCOPED_TRACE(std::string(atLists ? "entries at the lists" : "entries at the chunks") +
                         (absolute ? ", absolute" : ", relative"));
            Positions p;
            const std::string bytes = RecordAvi({}, atLists, absolute, &p);

            // Without the digest: the first list is read, the rest is one placeholder.
            const Reading r = ReadBytes(bytes);
            ASSERT_EQ(r.Error, "");
            const auto& g = r.Global();
            EXPECT_EQ(g.Records.FirstFrame_Position, At(p, "v0"));
            EXPECT_EQ(g.Records.FirstFrame_Offset, At(p, "v0") - At(p, "movi") - 12);
            EXPECT_EQ(g.Indexes.idx1_IsAbsolute, absolute);
            const Riff_Base& movi = r.At({0, 1});
            EXPECT_EQ(Shape(movi), "rec  ~");
            EXPECT_EQ(Shape(*movi.Subs[0]), "00dc 01wb");
            EXPECT_EQ(movi.Subs[1]->Chunk.File_In_Position, At(p, "r1"));
            EXPECT_EQ(movi.Subs[1]->Chunk.End(), movi.Chunk.End());
            // Frame data, not chunks of unknown meaning; one line for the first list only.
            EXPECT_TRUE(g.Records.Unprocessed_Chunks.empty());
            const std::string trace = r.Trace();
            EXPECT_EQ(trace.find("rec "), trace.rfind("rec "));
            EXPECT_NE(trace.find("rec "), std::string::npos);
            EXPECT_EQ(trace.find("dc"), std::string::npos);

            // With the digest: every list is read and the ones after the first frame folded.
            const Reading d = ReadBytes(bytes, MD5_On);
            ASSERT_EQ(d.Error, "");
            EXPECT_EQ(Shape(d.At({0, 1})), "rec  ~");
            EXPECT_EQ(SpansOf(TilesOf(bytes, d.At({0, 1}))),
                      SpansOf(bytes, At(p, "movi") + 12, d.At({0, 1}).Chunk.End()));
            EXPECT_EQ(Digests(d.Global()), ReferenceDigests(bytes, d.Global()));
            EXPECT_EQ(Digests(d.Global()),
                      (std::vector<std::string>{CheckBytes(bytes).Stream_MD5.at("00"),
                                                CheckBytes(bytes).Stream_MD5.at("01")}));
        }
}

TEST(RiffRecords, IndexEntriesMustMatchTheFirstRecordList) {
    // The first entry decides; a wrong size or position is refused as for a plain frame.
    Positions p;
    const std::string good = RecordAvi({}, true, false, &p);
    const size_t entry = good.rfind("idx1") + 8;
    ASSERT_EQ(good.substr(entry, 4), "rec ");
    const struct {
        const char* label;
        size_t field;
        int delta;
        const char* error;
    } cases[] = {
        {"size", 12, 2, "index data (size) not coherent"},
        {"position", 8, 2, "index data (position) is not coherent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = good;
        const uint32_t value = Read32(bytes, entry + c.field) + static_cast<uint32_t>(c.delta);
        bytes.replace(entry + c.field, 4, le32(value));
        EXPECT_EQ(ReadBytes(bytes).Error, c.error);
    }
}
