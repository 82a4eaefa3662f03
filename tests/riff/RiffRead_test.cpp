// Generic reading: trace, padding, sizes, exceptions, header facts, typed readers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "TestSupport.h"
#include "riff/RiffFixture.h"

using namespace fixture;

namespace {

// Both contents have even length, so no padding byte is involved: the list takes 12 + (8 + 4) + (8
// + 2) = 34 bytes. Cases below rely on this layout: the frame "00dc" starts 4 bytes after the
// start of the "movi" type, and "01wb" is exactly the last 10 bytes.
Node movi_av() {
    return list("movi", {chunk("00dc", "abcd"), chunk("01wb", "xy")});
}

std::string Avi(std::vector<Node> subs) {
    return build({riff("AVI ", std::move(subs))});
}

// Ends with an odd chunk and no padding byte, so the file size is odd.
std::string OddFile() {
    // Both nopad() calls are needed: the inner one drops the byte after the 3 bytes of "JUNK",
    // which makes the content of the "AVI " list odd, and the outer one keeps build() from evening
    // out the file again.
    return build({riff("AVI ", {hdrl_av(), movi_av(), chunk("JUNK", "abc").nopad()}).nopad()});
}

// A file with every kind of line the trace has: lists at several depths, a filler inside and
// outside "movi", an odd chunk with its padding byte, data chunks and "idx1".
std::string TraceFile() {
    // The idx1 offsets count from the "movi" type. The filler comes first, so "00dc" is at 4 + 12
    // = 16, and "00pc" follows its 8 + 10 bytes at 34. Changing a chunk in "movi" means changing
    // these entries and the expected trace.
    return Avi(
        {list("hdrl", {chunk("avih", avih(40000, 2, 1)),
                       list("strl", {chunk("strh", strh("vids", 1, 25)),
                                     chunk("strf", strf_vids(2, 2, 24, "DIVX", 12))})}),
         list("INFO", {chunk("ISFT", std::string("abc\0", 4))}), chunk("JUNK", "12345"),
         list("movi", {chunk("JUNK", "1234"), chunk("00dc", "0123456789"), chunk("00pc", "pal")}),
         chunk("idx1", idx1({{"00dc", 0x10, 16, 10}, {"00pc", 0, 34, 3}}))});
}

// A line shows position, id indented by depth, and size with the header. A chunk's own padding
// byte is left out of its size but moves what follows: "JUNK" at 0xEC has 8 + 5 = 13 bytes, yet
// "movi" starts 14 bytes later at 0xFA. The 54 bytes of "movi" do include the padding of the
// "00pc" inside it.
TEST(RiffTrace, IsByteExactAndListsNoDataChunk) {
    const char* expected = R"(00000000 AVI                 (344 bytes)
0000000C      hdrl           (200 bytes)
00000018           avih      (64 bytes)
00000058           strl      (124 bytes)
00000064                strh (64 bytes)
000000A4                strf (48 bytes)
000000D4      INFO           (24 bytes)
000000E0           ISFT      (12 bytes)
000000EC      JUNK           (13 bytes)
000000FA      movi           (54 bytes)
00000106           JUNK      (12 bytes)
00000130      idx1           (40 bytes)
)";
    const Reading plain = ReadBytes(TraceFile());
    ASSERT_EQ(plain.Error, "");
    EXPECT_EQ(plain.Trace(), expected);

    // Reading every data chunk for the digest adds no line either.
    const Reading digested = ReadBytes(TraceFile(), MD5_On);
    ASSERT_EQ(digested.Error, "");
    EXPECT_EQ(digested.Trace(), expected);
}

// The second "hdrl" is refused as a duplicate, yet its line must be in the trace, so that the last
// line tells where reading stopped. Its position is 12 bytes of RIFF header and type plus the 300
// bytes of the first "hdrl", which gives 0x138.
TEST(RiffTrace, WritesTheLineOfAChunkWhoseReadingFails) {
    const Reading r = ReadBytes(Avi({hdrl_av(), hdrl_av()}));
    EXPECT_EQ(r.Error, "invalid AVI (2 hdrl chunks)");
    const std::string trace = r.Trace();
    // The trace ends with a line feed, so the search starts one character before it and finds the
    // end of the previous line; what follows is the last line.
    EXPECT_EQ(trace.substr(trace.rfind('\n', trace.size() - 2) + 1),
              "00000138      hdrl           (300 bytes)\n");
}

TEST(RiffTrace, ControlBytesOfAnIdAreWrittenInHexadecimal) {
    // ESC, BEL and LF in ids would otherwise reach the terminal, or break the line.
    const Reading r = ReadBytes(
        Avi({hdrl_av(), chunk(std::string("\x1B]\x07z", 4), "ab"),
             list("INFO", {chunk(std::string("I\x1B\nD", 4), "cd"), chunk("I\x7F\x80\xE9", "ef")}),
             movi_av()}));
    ASSERT_EQ(r.Error, "");
    const std::string trace = r.Trace();
    EXPECT_NE(trace.find("00000138      \\x1B]\\x07z           (10 bytes)\n"
                         "00000142      INFO           (32 bytes)\n"
                         "0000014E           I\\x1B\\x0AD      (10 bytes)\n"
                         // 0x7F is a control byte too; bytes from 0x80 are printed as they are.
                         "00000158           I\\x7F\x80\xE9      (10 bytes)\n"),
              std::string::npos)
        << trace;
    // The ids are kept as they are in the file: only what is printed changes.
    EXPECT_EQ(
        r.Global().Records.Unprocessed_Chunks,
        (std::set<int32u>{CodeOf("\x1B]\x07z"), CodeOf("I\x1B\nD"), CodeOf("I\x7F\x80\xE9")}));
    // The key of Strings is the raw four-byte id as well, line feed included, so a lookup with the
    // printed form would find nothing.
    EXPECT_EQ(r.Global().Records.INFO->Strings.count(std::string("I\x1B\nD", 4)), 1u);
}

// A chunk that reads nothing, to trace positions beyond what a small file has.
class Silent : public Riff_Base {
public:
    using Riff_Base::Riff_Base;
    // The override keeps the base class from parsing anything, so Read can be given a made-up
    // record whose position and size have no counterpart in the file.
    void Read_Internal() override {}
};

TEST(RiffTrace, PositionsPastEightDigitsAndDeepChunksAreNotPadded) {
    const std::string path = TempPath();
    WriteFile(path, "RIFF");
    Riff root;
    ASSERT_TRUE(root.Global->File.In.Open(path));
    root.Global->File.Size = 4;
    root.Global->Records.AVI__Present = true;
    // Each object is the child of the one before, which puts "deep" five levels below the root.
    // The indent is one space plus five for each level after the first, so 21 spaces here; the id
    // then ends past the column where sizes start, and a single space separates them.
    Riff_Base a(&root), b(&a), c(&b), d(&c);
    Silent deep(&d);
    Riff_Base::chunk record;
    record.Name = CC4("abcd");
    record.Content_Size = 10;
    // Nine hexadecimal digits: the position is written in full instead of being cut to eight, and
    // the rest of the line shifts by one. The traced size is 18, the content's 10 bytes plus the 8
    // of the header.
    record.File_In_Position = 0x123456789ull;
    deep.Read(record);
    Silent shallow(&root);
    record.File_In_Position = 0x10;
    shallow.Read(record);
    EXPECT_EQ(root.Global->Trace.str(), "123456789                     abcd (18 bytes)\n"
                                        "00000010 abcd                (18 bytes)\n");
    root.Global->File.In.Close();
    std::remove(path.c_str());
}

//---------------------------------------------------------------------------
// Every failure a file can cause while reading, with its exception class and text.

struct FailureCase {
    const char* name;
    // A function rather than a string, so a file is built when its test runs and not while the
    // table is initialised; one case needs more than 16 MiB.
    std::function<std::string()> bytes;
    // Compared with Error_Kind, which tells the exception classes apart: "invalid", "unsupported",
    // "read_failed" or "canceled" in this table.
    const char* kind;
    const char* text;
    // Left empty by the cases that read with default settings; otherwise it changes the global
    // state before the reading starts.
    std::function<void(Riff_Base::global&)> options = {};
};
// Test listings show the case's name, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// The only frame has 4 bytes at offset 4, so {"00dc", 0x10, 4, 4} is the entry that matches. A
// case that tests one wrong field has to keep the other at 4, or a different check could fail
// first.
std::string Idx1Case(const std::vector<idx1_entry>& entries) {
    return Avi({hdrl_av(), movi_av(), chunk("idx1", idx1(entries))});
}

// The index goes into the stream list of the header, so it is read before "movi" and a bad form
// ends the reading there.
std::string VideoIndexCase(const std::string& indxContent) {
    return Avi({hdrl_av({chunk("indx", indxContent)}), movi_av()});
}

// The index is placed ahead of the frame, as a child of "movi" beside the data chunks.
std::string StandardIndexCase(const std::string& ixContent) {
    return Avi({hdrl_av(), list("movi", {chunk("ix00", ixContent), chunk("00dc", "abcd")})});
}

// Both nodes sit between the header and "movi", in the order given, so the second one is what
// triggers the duplicate check.
std::string MetadataTwiceCase(const Node& first, const Node& second) {
    return Avi({hdrl_av(), first, second, movi_av()});
}

const FailureCase failureCases[] = {
    {"TrailingBytesInList",
     [] {
         // After "movi" too few bytes are left for the 8-byte header of another chunk, so they
         // cannot be read as one.
         return Avi({hdrl_av(), movi_av(), raw("12345")});
     },
     "invalid", "invalid AVI (small)"},
    {"SizeFieldPastItsList",
     [] {
         return Avi({hdrl_av(), chunk("JUNK", "abcd").size(1000), movi_av()});
     },
     "invalid", "invalid AVI (truncated)"},
    {"SizeFieldAllOnes",
     [] {
         // The largest value the field can hold. Adding the 8 header bytes in 32 bits would wrap
         // around to 7 and look like a small chunk, so the size has to be checked against the list
         // without overflowing.
         return Avi({hdrl_av(), chunk("JUNK", "abcd").size(0xFFFFFFFF)});
     },
     "invalid", "invalid AVI (truncated)"},
    {"TruncatedFile",
     [] {
         const std::string whole = Avi({hdrl_av(), movi_av()});
         // Removes exactly the "01wb" chunk, 8 + 2 bytes. The file then ends cleanly after a
         // chunk, and only the size fields of "AVI " and "movi" still count the lost bytes.
         return whole.substr(0, whole.size() - 10);
     },
     "invalid", "invalid AVI (truncated)"},
    {"ListShorterThanItsType",
     [] {
         // A list holds at least its four-byte type; a size of 2 ends in the middle of it.
         return Avi({hdrl_av(), list("JUNK").size(2), movi_av()});
     },
     "invalid", "invalid AVI (small)"},
    {"OddChunkBeforeListWithoutPadding",
     [] {
         // The byte where padding is expected is the "L" of the next "LIST" header. Without
         // NoPadding_Accept this is an error, not something to be repaired silently.
         return Avi({hdrl_av(), chunk("JUNK", "abc").nopad(), movi_av()});
     },
     "invalid", "invalid AVI (padding)"},
    {"OddFileSize", [] { return OddFile(); }, "invalid", "invalid AVI (padding)"},
    {"WaveFile", [] { return build({riff("WAVE", {chunk("fmt ", strf_auds(1, 2, 8, 32, 16))})}); },
     "invalid", "invalid AVI (no AVI header)"},
    {"EmptyFile", [] { return std::string(); }, "invalid", "invalid AVI (no AVI header)"},
    {"PlainAviChunk", [] { return build({chunk("AVI ", "abcd")}); }, "invalid",
     "invalid AVI (no AVI header)"},
    {"TwoAviLists",
     [] {
         return build({riff("AVI ", {hdrl_av(), movi_av()}), riff("AVI ", {})});
     },
     "invalid", "invalid AVI (2 AVI_ chunks)"},
    {"AvixWithoutMovi",
     [] {
         // The header alone is not enough: the first list has no "movi", and "AVIX" continues the
         // data of an "AVI " list that has some.
         return build({riff("AVI ", {hdrl_av()}), riff("AVIX", {})});
     },
     "invalid", "invalid AVI (AVI chunk must be before AVIX chunk)"},
    {"TwoHdrl",
     [] {
         return Avi({hdrl_av(), hdrl_av()});
     },
     "invalid", "invalid AVI (2 hdrl chunks)"},
    {"TwoAvih", [] { return Avi({hdrl_av({}, {chunk("avih", avih(1, 1))})}); }, "invalid",
     "invalid AVI (2 avih chunks)"},
    {"TwoDmlh",
     [] {
         return Avi(
             {hdrl_av({}, {list("odml", {chunk("dmlh", dmlh(3)), chunk("dmlh", dmlh(3))})})});
     },
     "invalid", "invalid AVI (2 dmlh chunks)"},
    {"DmlhBeforeAvih",
     [] {
         // The frame count from "dmlh" replaces the one stored from "avih", so the order matters:
         // with "dmlh" first there is no record to update yet.
         return Avi({list(
             "hdrl", {list("odml", {chunk("dmlh", dmlh(3))}), chunk("avih", avih(40000, 3))})});
     },
     "invalid", "invalid AVI (avih chunk is missing)"},
    {"TwoStrhInOneStrl",
     [] {
         return Avi({list("hdrl", {chunk("avih", avih(1, 1)),
                                   list("strl", {chunk("strh", strh("vids", 1, 25)),
                                                 chunk("strh", strh("vids", 1, 25))})})});
     },
     "unsupported", "Coherency problem during strl parsing"},
    {"StrfWithoutStrh",
     [] {
         // The layout of "strf" depends on the stream type, which only the preceding "strh" of the
         // same list gives.
         return Avi({list("hdrl", {chunk("avih", avih(1, 1)),
                                   list("strl", {chunk("strf", strf_auds(1, 1, 8, 8, 8))})})});
     },
     "unsupported", "Coherency problem during strl parsing"},
    {"ChunkOverSixteenMiB",
     [] {
         // One byte over the limit. RiffSizes reads a chunk of exactly 0x1000000 bytes, so the two
         // tests together fix the boundary.
         return Avi({hdrl_av(), chunk("JUNK", std::string(0x1000001, 'j')), movi_av()});
     },
     "unsupported", "non-video data exceeds available memory"},
    {"DataOfUnknownStream",
     [] {
         // The header from hdrl_av() declares streams 0 and 1, so the number 02 in the id refers
         // to a stream that does not exist.
         return Avi({hdrl_av(), list("movi", {chunk("02wb", "ab")})});
     },
     "invalid", "invalid AVI (incohernecy between header and content ChunkId)"},
    {"DataIdWithoutDigits",
     [] {
         // The first two characters of a data id are the stream number; two spaces cannot be
         // converted to one.
         return Avi({hdrl_av(), list("movi", {chunk("  wb", "ab")})});
     },
     "invalid", "invalid AVI (incohernecy between header and content ChunkId)"},
    {"SuperIndexLongsPerEntry", [] { return VideoIndexCase(indx("00dc", {4096}, 0, 2)); },
     "invalid", "invalid AVI (hdrl_strl_indx form is not supported)"},
    {"SuperIndexSubType", [] { return VideoIndexCase(indx("00dc", {4096}, 2)); }, "invalid",
     "invalid AVI (hdrl_strl_indx form is not supported)"},
    {"SuperIndexType", [] { return VideoIndexCase(indx("00dc", {4096}, 0, 4, 1)); }, "invalid",
     "invalid AVI (hdrl_strl_indx form is not supported)"},
    {"SuperIndexHugeCount",
     [] { return VideoIndexCase(indx("00dc", {4096}, 0, 4, 0, 0xFFFFFFFF)); }, "invalid",
     "invalid AVI (hdrl_strl_indx form is not supported)"},
    {"SuperIndexShorterThanHeader", [] { return VideoIndexCase(indx("00dc", {}).substr(0, 20)); },
     "invalid", "invalid AVI (hdrl_strl_indx form is not supported)"},
    {"StandardIndexLongsPerEntry",
     [] {
         return StandardIndexCase(ix("00dc", 0, {{8, 4}}, 3));
     },
     "invalid", "invalid AVI (movi___ix form is not supported)"},
    {"StandardIndexType",
     [] {
         return StandardIndexCase(ix("00dc", 0, {{8, 4}}, 2, 0));
     },
     "invalid", "invalid AVI (movi___ix form is not supported)"},
    {"StandardIndexHugeCount",
     [] {
         // With two 32-bit values, or 8 bytes, per entry, this count needs 0x20000000 * 8 =
         // 0x100000000 bytes. In 32 bits that product is 0, so a check that multiplies in 32 bits
         // would let the count through.
         return StandardIndexCase(ix("00dc", 0, {{8, 4}}, 2, 1, 0x20000000));
     },
     "invalid", "invalid AVI (movi___ix form is not supported)"},
    {"TwoIdx1",
     [] {
         // A correct entry, so the first index is accepted and the failure comes from the second
         // one alone.
         const std::string entry = idx1({{"00dc", 0x10, 4, 4}});
         return Avi({hdrl_av(), movi_av(), chunk("idx1", entry), chunk("idx1", entry)});
     },
     "unsupported", "2 idx1 chunks, not supported"},
    {"Idx1BeforeMovi",
     [] {
         return Avi({hdrl_av(), chunk("idx1", idx1({{"00dc", 0x10, 4, 4}})), movi_av()});
     },
     "unsupported", "idx1 is before movi chunk, or movi chunk has no frame, not supported"},
    {"Idx1WithoutFrameEntry",
     [] {
         // Index chunks and "rec " lists are not frames, so neither entry can be compared with the
         // first frame of "movi".
         return Idx1Case({{"ix00", 0, 4, 4}, {"rec ", 0, 4, 4}});
     },
     "unsupported", "index data has no frame reference?"},
    {"Idx1FirstFrameSize",
     [] {
         // The offset 4 is right and the size 5 is not, as the frame has 4 bytes.
         return Idx1Case({{"00dc", 0x10, 4, 5}});
     },
     "unsupported", "index data (size) not coherent"},
    {"Idx1FirstFramePosition",
     [] {
         // The size 4 is right, but the offset should be 4 and not 8.
         return Idx1Case({{"00dc", 0x10, 8, 4}});
     },
     "unsupported", "index data (position) is not coherent"},
    {"TwoInfoLists",
     [] {
         // The items have different ids, so it is the second list that is refused and not a
         // repeated item; TwoInfoItems covers the other case within one list.
         return MetadataTwiceCase(list("INFO", {chunk("IARL", "a")}),
                                  list("INFO", {chunk("IART", "b")}));
     },
     "invalid", "invalid AVI (2 INFO chunks)"},
    {"TwoInfoItems",
     [] {
         return Avi({hdrl_av(), list("INFO", {chunk("IARL", "a"), chunk("IARL", "b")}), movi_av()});
     },
     "invalid", "invalid AVI (2 IARL chunks)"},
    {"TwoInfoItemsWithControlBytesInTheirId",
     [] {
         // The message goes to the terminal like the trace does, so the ESC and LF of the id must
         // appear in it as \x1B and \x0A.
         const std::string id("I\x1B\nD", 4);
         return Avi({hdrl_av(), list("INFO", {chunk(id, "a"), chunk(id, "b")}), movi_av()});
     },
     "invalid", "invalid AVI (2 I\\x1B\\x0AD chunks)"},
    {"TwoTdatLists", [] { return MetadataTwiceCase(list("Tdat", {}), list("Tdat", {})); },
     "invalid", "invalid AVI (2 Tdat chunks)"},
    {"TwoTdatItems",
     [] {
         return Avi({hdrl_av(), list("Tdat", {chunk("tc_O", "1"), chunk("tc_O", "2")}), movi_av()});
     },
     "invalid", "invalid AVI (2 tc_O chunks)"},
    {"TwoXmp", [] { return MetadataTwiceCase(chunk("_PMX", "<a/>"), chunk("_PMX", "<b/>")); },
     "invalid", "invalid AVI (2 XMP chunks)"},
    {"TwoAxml", [] { return MetadataTwiceCase(chunk("aXML", "<a/>"), chunk("aXML", "")); },
     "invalid", "invalid AVI (2 aXML chunks)"},
    {"TwoIxml", [] { return MetadataTwiceCase(chunk("iXML", ""), chunk("iXML", "<b/>")); },
     "invalid", "invalid AVI (2 iXML chunks)"},
    {"TwoMD5", [] { return MetadataTwiceCase(chunk("MD5 ", zeros(32)), chunk("MD5 ", zeros(32))); },
     "invalid", "invalid AVI (2 MD5 chunks)"},
    {"ZeroIdAtTheEndOfAnOddFile",
     [] {
         // The zero id turns the rest of the file into one headerless chunk, as in RiffZeroId,
         // where an odd rest takes its padding byte along. Here the rest has 9 bytes and nothing
         // follows the "z", so the read comes up short.
         return Avi({hdrl_av(), movi_av()}) + zeros(8) + "z";
     },
     "read_failed", "error during reading"},
    {"Canceled",
     [] {
         // The file itself is valid: the flag set by the options before reading is what ends it.
         return Avi({hdrl_av(), movi_av()});
     },
     "canceled", "canceled", [](Riff_Base::global& g) { g.Progress.Canceled = true; }},
};

class RiffFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RiffFailure, EndsInItsException) {
    const FailureCase& c = GetParam();
    const Reading r = ReadBytes(c.bytes(), c.options);
    EXPECT_EQ(r.Error_Kind, c.kind);
    EXPECT_EQ(r.Error, c.text);
}

// GoogleTest needs these names to be unique and made of letters and digits, so a new case must
// have a name without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Riff, RiffFailure, ::testing::ValuesIn(failureCases),
                         [](const auto& test) { return std::string(test.param.name); });

//---------------------------------------------------------------------------
// Padding, sizes and odd ids

TEST(RiffPadding, AcceptedMissingByteMarksTheChunks) {
    // The same file fails with "invalid AVI (padding)" in the table above; the option is the only
    // difference. The path {0, 2} below means the first child of the root, then its third child,
    // which is the "JUNK" chunk.
    const Reading r =
        ReadBytes(OddFile(), [](Riff_Base::global& g) { g.Options.NoPadding_Accept = true; });
    ASSERT_EQ(r.Error, "");
    EXPECT_TRUE(r.Global().Records.NoPadding_IsCorrected);
    const Riff_Base& junk = r.At({0, 2});
    EXPECT_TRUE(junk.Chunk.Content_IsModified);
    EXPECT_TRUE(junk.Chunk.Content_Size_IsModified);
    // The whole file is odd, so the root covers an odd content too.
    EXPECT_TRUE(r.Root->Chunk.Content_IsModified);
    // The mark goes to the chunk that lacked its byte and to the root, not to a complete sibling
    // such as "hdrl".
    EXPECT_FALSE(r.At({0, 0}).Chunk.Content_IsModified);
}

// A frame with 3 bytes should be followed by one padding byte. The reader looks at that byte: "0",
// "J" and a space can begin an id, so the padding counts as missing, while "-" cannot and is
// skipped as padding although it is not zero.
TEST(RiffPadding, ByteThatMayStartAnIdIsMissingAnyOtherIsPadding) {
    // What follows a frame of odd size written without its padding byte.
    const struct {
        const char* label;
        std::vector<Node> after;
        bool missing; // the byte is taken as the start of the next chunk
    } cases[] = {
        {"frame of another stream", {chunk("01wb", "de")}, true},
        {"frame of the same stream", {chunk("00dc", "de")}, true},
        {"filler", {chunk("JUNK", "de")}, true},
        {"id starting with a space", {chunk(" pad", "de")}, true},
        {"byte that starts no id", {raw("-"), chunk("01wb", "de")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Node> movi = {chunk("00dc", "abc").nopad()};
        movi.insert(movi.end(), c.after.begin(), c.after.end());
        const std::string bytes = Avi({hdrl_av(), list("movi", movi)});

        // The first pass uses the default settings, where a missing byte is an error and an
        // odd-looking padding byte is not.
        const Reading plain = ReadBytes(bytes);
        EXPECT_EQ(plain.Error, c.missing ? "invalid AVI (padding)" : "");

        const Reading accepted =
            ReadBytes(bytes, [](Riff_Base::global& g) { g.Options.NoPadding_Accept = true; });
        ASSERT_EQ(accepted.Error, "");
        EXPECT_EQ(accepted.Global().Records.NoPadding_IsCorrected, c.missing);
        // The path leads to the first child of "movi", the odd frame. Its size is corrected only
        // if the byte was really missing; with "-" in place the chunk is left as it was, even
        // though the option is on.
        EXPECT_TRUE(accepted.At({0, 1, 0}).Chunk.Content_Size_IsModified == c.missing);
    }
}

TEST(RiffZeroId, RestOfTheListBecomesOneHeaderlessChunk) {
    const std::string bytes = Avi({hdrl_av(), movi_av(), raw(zeros(4) + le32(2) + "xyz")});
    // The four bytes after the zero id are not used as a size: 2 would give a chunk with "xy" and
    // leave "z" over. The 8 bytes that look like a header become part of the content instead.
    const Reading r = ReadBytes(bytes);
    ASSERT_EQ(r.Error, "");
    const Riff_Base& rest = r.At({0, 2});
    EXPECT_TRUE(rest.Chunk.IsVirtual);
    EXPECT_EQ(rest.Chunk.Name, 0u);
    EXPECT_EQ(rest.Chunk.File_In_Position, bytes.size() - 12);
    // 11 bytes to the end of the odd "AVI " list, plus its padding byte.
    EXPECT_EQ(rest.Chunk.Content_Size, 12u);
    ASSERT_TRUE(rest.Chunk.Content_Buffer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.Chunk.Content_Buffer.get()), 12),
              zeros(4) + le32(2) + "xyz" + '\0');
    EXPECT_EQ(r.Global().Records.Unprocessed_Chunks.count(0), 1u);
}

// A plain chunk whose id is a list type has nothing to parse: it is kept in memory like any
// unknown chunk, so it neither counts as the list nor hides the real one that follows.
struct PlainListIdCase {
    const char* name;
    std::function<std::string()> bytes;
    // Child indexes from the root down to the plain chunk: {0, 0, 3} is "AVI ", then "hdrl", then
    // its fourth child.
    std::vector<size_t> path;
    int32u id;
};
// GoogleTest finds this overload through argument-dependent lookup, so it has to stay in the
// namespace of PlainListIdCase.
void PrintTo(const PlainListIdCase& c, std::ostream* os) {
    *os << c.name;
}

// Where a type may occur once, as with "hdrl", "INFO" and "Tdat", the plain chunk comes before the
// real list. If it were counted as the list, the real one would fail as a duplicate.
const PlainListIdCase plainListIdCases[] = {
    {"Hdrl",
     [] {
         return Avi({chunk("hdrl", "abcd"), hdrl_av(), movi_av()});
     },
     {0, 0},
     CC4("hdrl")},
    {"Info",
     [] {
         return Avi(
             {hdrl_av(), chunk("INFO", "abcd"), list("INFO", {chunk("IARL", "x")}), movi_av()});
     },
     {0, 1},
     CC4("INFO")},
    {"Tdat",
     [] {
         return Avi({hdrl_av(), chunk("Tdat", "abcd"), list("Tdat"), movi_av()});
     },
     {0, 1},
     CC4("Tdat")},
    {"Strl",
     [] {
         return Avi({hdrl_av({}, {chunk("strl", "abcd")}), movi_av()});
     },
     {0, 0, 3},
     CC4("strl")},
    {"Odml",
     [] {
         return Avi({hdrl_av({}, {chunk("odml", "abcd")}), movi_av()});
     },
     {0, 0, 3},
     CC4("odml")},
    {"Movi",
     [] {
         return Avi({hdrl_av(), chunk("movi", "abcd"), movi_av()});
     },
     {0, 1},
     CC4("movi")},
    {"Avix",
     [] {
         // A plain "AVIX" at the top level comes after a complete "AVI " list, so the order check
         // for "AVIX" lists cannot be what decides the result.
         return build({riff("AVI ", {hdrl_av(), movi_av()}), chunk("AVIX", "abcd")});
     },
     {1},
     CC4("AVIX")},
};

class RiffPlainListId : public ::testing::TestWithParam<PlainListIdCase> {};

TEST_P(RiffPlainListId, IsAnUnknownChunk) {
    const PlainListIdCase& c = GetParam();
    const Reading r = ReadBytes(c.bytes());
    ASSERT_EQ(r.Error, "");
    const Riff_Base* plain = r.Root.get();
    // Using at() makes a wrong path in the table throw, which fails the test instead of reading
    // outside the vector.
    for (size_t i : c.path)
        plain = plain->Subs.at(i).get();
    EXPECT_EQ(plain->Chunk.Name, c.id);
    EXPECT_FALSE(plain->Chunk.IsList);
    ASSERT_TRUE(plain->Chunk.Content_Buffer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain->Chunk.Content_Buffer.get()), 4),
              "abcd");
    EXPECT_TRUE(plain->Subs.empty());
    EXPECT_EQ(r.Global().Records.Unprocessed_Chunks.count(c.id), 1u);
    // One entry, for the list from movi_av(): the plain "movi" chunk must not be registered as a
    // place where frames are stored.
    EXPECT_EQ(r.Global().Indexes.movi_Lists.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Riff, RiffPlainListId, ::testing::ValuesIn(plainListIdCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(RiffSizes, SixteenMiBIsLoadedAndUnknownListsStayOneBlock) {
    // Exactly 16 MiB, the largest chunk content that is still loaded.
    const std::string big(0x1000000, 'j');
    const Reading r = ReadBytes(
        Avi({hdrl_av(), chunk("JUNK", big), list("abcd", {chunk("wxyz", "1234")}), movi_av()}));
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.At({0, 1}).Chunk.Content_Size, big.size());
    const Riff_Base& unknown = r.At({0, 2});
    EXPECT_TRUE(unknown.Subs.empty());
    // The buffer of an unknown list starts after its type "abcd", with the header of the inner
    // chunk. That chunk gets no object and no trace line; its 8 + 4 bytes are kept as they are.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unknown.Chunk.Content_Buffer.get()), 12),
              "wxyz" + le32(4) + "1234");
    EXPECT_EQ(r.Trace().find("wxyz"), std::string::npos);
    // The filler is missing from the set although it is loaded into memory: "JUNK" is a known id,
    // and "wxyz" was not looked at.
    EXPECT_EQ(r.Global().Records.Unprocessed_Chunks, (std::set<int32u>{CC4("abcd")}));
    // The "AVI " list is 16 MiB or more: it stays in place on a save.
    EXPECT_FALSE(r.At({0}).Chunk.CanMove);
    EXPECT_TRUE(r.At({0, 0}).Chunk.CanMove);
}

TEST(RiffSeek, AFailedSeekEndsTheReadingAsTruncated) {
    // A pipe cannot seek at all: the move to the start of the file already fails.
    {
        const std::string bytes = small_avi();
        TempDir dir;
        const std::string fifo = dir / "pipe";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Held open for writing, so that opening for reading does not wait; the bytes fit in the
        // pipe's buffer.
        const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // A pipe has no length to ask for, so the size is set by hand. Otherwise an empty file
        // could be reported before the seek is tried.
        const Reading r =
            ReadPath(fifo, [&bytes](Riff_Base::global& g) { g.File.Size = bytes.size(); });
        close(writer);
        EXPECT_EQ(r.Error, "invalid AVI (truncated)");
    }
    // Past the first frame, the rest of "movi" is skipped by seeking. Were that seek ignored, the
    // frame's bytes, which look like chunks here, would be read as chunks of the "AVI " list.
    {
        // The 8 bytes of the frame are themselves a well-formed empty "JUNK" chunk, so a reader
        // that failed to skip them would carry on without noticing and leave a "JUNK" line in the
        // trace.
        const std::string bytes =
            Avi({hdrl_av(), list("movi", {chunk("00dc", "JUNK" + le32(0)), chunk("01wb", "xy")})});
        // Control run: the same bytes read without error when seeking works, so the failure below
        // comes from the seek.
        ASSERT_EQ(ReadBytes(bytes).Error, "");
        // The optional lets the callback create the object when reading is about to start, and
        // reset() destroys it right after, so it does not affect other file access in the test.
        std::optional<SeekFailure> failing;
        const Reading r = ReadBytes(bytes, [&failing](Riff_Base::global&) {
            failing.emplace(SEEK_SET); // from the first chunk on
        });
        failing.reset();
        EXPECT_EQ(r.Error, "invalid AVI (truncated)");
        EXPECT_EQ(r.Trace().find("JUNK"), std::string::npos) << r.Trace();
    }
}

//---------------------------------------------------------------------------
// Header facts

TEST(RiffHeaders, StreamFactsComeFromStrhAndStrf) {
    // The third stream has a type that is neither video nor audio. Its "strf" bytes must be left
    // uninterpreted, while the stream still gets its place in both vectors, which share the stream
    // number as index.
    const Reading r = ReadBytes(Avi(
        {hdrl_av({}, {list("strl", {chunk("strh", strh("txts", 1, 1)), chunk("strf", "abcdef")})}),
         movi_av()}));
    ASSERT_EQ(r.Error, "");
    const auto& g = r.Global();
    ASSERT_TRUE(g.Records.avih_Info);
    EXPECT_EQ(g.Records.avih_Info->MicroSecPerFrame, 40000u);
    EXPECT_EQ(g.Records.avih_Info->TotalFrames, 3u);
    EXPECT_FALSE(g.Records.dmlh_Present);
    ASSERT_EQ(g.Records.Stream_Headers.size(), 3u);
    ASSERT_EQ(g.Records.Stream_Formats.size(), 3u);
    EXPECT_EQ(g.Records.Stream_Headers[0].fccType, CC4("vids"));
    EXPECT_EQ(g.Records.Stream_Headers[1].Rate, 48000u);
    EXPECT_EQ(g.Records.Stream_Headers[1].Scale, 1u);
    EXPECT_EQ(g.Records.Stream_Headers[2].fccType, CC4("txts"));
    const auto& video = g.Records.Stream_Formats[0];
    EXPECT_EQ(video.Width, 320u);
    EXPECT_EQ(video.Height, 240u);
    EXPECT_EQ(video.BitCount, 24u);
    EXPECT_EQ(video.Compression, CC4("DIVX"));
    // The expected values agree with each other: 320 * 240 pixels of 3 bytes give 230400, and
    // below, 48000 samples of 2 channels with 2 bytes each give 192000 bytes per second.
    EXPECT_EQ(video.SizeImage, 230400u);
    // One structure serves video and audio, and the fields that do not belong to the stream's kind
    // stay zero.
    EXPECT_EQ(video.Channels, 0u);
    const auto& audio = g.Records.Stream_Formats[1];
    EXPECT_EQ(audio.FormatTag, 1u);
    EXPECT_EQ(audio.Channels, 2u);
    EXPECT_EQ(audio.SamplesPerSec, 48000u);
    EXPECT_EQ(audio.AvgBytesPerSec, 192000u);
    EXPECT_EQ(audio.BitsPerSample, 16u);
    EXPECT_EQ(audio.Width, 0u);
    const auto& text = g.Records.Stream_Formats[2];
    EXPECT_EQ(text.Width + text.FormatTag + text.SamplesPerSec, 0u);
}

// hdrl_av() writes a frame count of 3 in "avih", so 123456 can only come from "dmlh". The second
// file has just the first four bytes of "avih": that field is read and the ones after it are zero,
// without an error.
TEST(RiffHeaders, DmlhReplacesTheFrameCountAndShortChunksReadAsZero) {
    const Reading odml =
        ReadBytes(Avi({hdrl_av({}, {list("odml", {chunk("dmlh", dmlh(123456))})}), movi_av()}));
    ASSERT_EQ(odml.Error, "");
    EXPECT_TRUE(odml.Global().Records.dmlh_Present);
    EXPECT_EQ(odml.Global().Records.avih_Info->TotalFrames, 123456u);

    const Reading shortAvih = ReadBytes(Avi({list("hdrl", {chunk("avih", le32(33333))})}));
    ASSERT_EQ(shortAvih.Error, "");
    EXPECT_EQ(shortAvih.Global().Records.avih_Info->MicroSecPerFrame, 33333u);
    EXPECT_EQ(shortAvih.Global().Records.avih_Info->TotalFrames, 0u);
}

TEST(RiffHeaders, NewInfoAndMD5ChunksGoRightAfterHdrl) {
    // The filler in front moves "hdrl" to index 1, so the expected insert position 2 is computed
    // from where "hdrl" is and cannot be a fixed number.
    const Reading r = ReadBytes(Avi({chunk("JUNK", "ab"), hdrl_av(), movi_av()}));
    ASSERT_EQ(r.Error, "");
    Riff_Base& avi = r.At({0});
    EXPECT_EQ(avi.Subs_Pos_Get(CC4("hdrl")), 1u);
    // For an id with no child, Subs_Pos_Get returns this marker rather than an index, so a caller
    // must test for it before using the result on Subs.
    EXPECT_EQ(avi.Subs_Pos_Get(CC4("Tdat")), Riff_Subs_Pos_End);
    struct insert_case {
        int32u name;
        size_t pos;
        // The lambdas capture nothing and so convert to plain function pointers. Each one checks
        // the created class with dynamic_cast; the last expects null, as an unknown id creates no
        // object.
        bool (*isClass)(Riff_Base*);
    };
    const insert_case cases[] = {
        {CC4("INFO"), 2, [](Riff_Base* b) { return dynamic_cast<Riff_AVI__INFO*>(b) != nullptr; }},
        {CC4("MD5 "), 2, [](Riff_Base* b) { return dynamic_cast<Riff_AVI__MD5_*>(b) != nullptr; }},
        {CC4("_PMX"), Riff_Subs_Pos_End,
         [](Riff_Base* b) { return dynamic_cast<Riff_AVI___PMX*>(b) != nullptr; }},
        {CC4("ix01"), Riff_Subs_Pos_End,
         [](Riff_Base* b) { return dynamic_cast<Riff_AVI__movi___ix*>(b) != nullptr; }},
        {CC4("abcd"), Riff_Subs_Pos_End, [](Riff_Base* b) { return b == nullptr; }},
    };
    for (const insert_case& c : cases) {
        SCOPED_TRACE(Text().From_CC4(c.name));
        Riff_Base* created = nullptr;
        size_t pos = 0;
        avi.Insert_Internal(c.name, created, pos);
        // Insert_Internal only creates the object and reports the position; the caller has to own
        // it. Taking it over at once also frees it when a check fails.
        std::unique_ptr<Riff_Base> owned(created);
        EXPECT_EQ(pos, c.pos);
        EXPECT_TRUE(c.isClass(created));
        if (created) {
            EXPECT_EQ(created->Parent, &avi);
        }
    }
}

//---------------------------------------------------------------------------
// Typed readers and writers

class RiffTyped : public ::testing::Test {
protected:
    // Can be called several times in a test: each call replaces the buffer, the size and the
    // cursor together, as a cursor left from longer content would lie outside the new one.
    void Load(const std::string& bytes) {
        node.Chunk.Content_Size = bytes.size();
        node.Chunk.Content_Buffer.reset(new int8u[bytes.size()]);
        std::memcpy(node.Chunk.Content_Buffer.get(), bytes.data(), bytes.size());
        node.Chunk.Content_Buffer_Offset = 0;
    }
    // Returns the whole content from its first byte, wherever the cursor is, so bytes that a
    // writer left untouched show up too.
    std::string Content() const {
        return std::string(reinterpret_cast<const char*>(node.Chunk.Content_Buffer.get()),
                           node.Chunk.Content_Size);
    }
    // Must be declared before "node", which takes its address: members are constructed in this
    // order and destroyed in reverse, so the parent outlives the child.
    Riff root;
    Riff_Base node{&root};
};

TEST_F(RiffTyped, ReadersTakeTheirByteOrder) {
    // "abcd" is a separate string because its letters are hexadecimal digits: written directly
    // after \x10 they would be read as part of that escape.
    Load("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10" + std::string("abcd"));
    EXPECT_EQ(node.Get_L1(), 0x01u);
    EXPECT_EQ(node.Get_L2(), 0x0302u);
    EXPECT_EQ(node.Get_L3(), 0x060504u);
    node.Chunk.Content_Buffer_Offset = 0;
    EXPECT_EQ(node.Get_L4(), 0x04030201u);
    EXPECT_EQ(node.Get_L8(), 0x0C0B0A0908070605ull);
    node.Chunk.Content_Buffer_Offset = 0;
    // The first argument of int128u is the low half. Little-endian reading puts the first 8 bytes
    // there; Get_UUID below reads the same bytes most significant first, so they end up in the
    // second argument.
    EXPECT_EQ(node.Get_L16(), int128u(0x0807060504030201ull, 0x100F0E0D0C0B0A09ull));
    node.Chunk.Content_Buffer_Offset = 0;
    EXPECT_EQ(node.Get_UUID(), int128u(0x090A0B0C0D0E0F10ull, 0x0102030405060708ull));
    // Not rewound on purpose: the 16 bytes of the UUID must have moved the cursor to "abcd".
    EXPECT_EQ(node.Get_C4(), CC4("abcd"));
}

TEST_F(RiffTyped, ShortContentGivesZeroAndMovesTheCursorToTheEnd) {
    Load("abcdefgh");
    node.Skip_XX(5);
    // Only 3 of the 8 bytes are left, so the 4-byte read returns 0 instead of a partial value, and
    // the cursor goes to the end, which makes later reads return zero as well.
    EXPECT_EQ(node.Get_L4(), 0u);
    EXPECT_EQ(node.Chunk.Content_Buffer_Offset, 8u);

    node.Chunk.Content_Buffer_Offset = 3;
    Text value = "old";
    // 10 bytes from offset 3 do not fit in 8. The old text must be cleared, or a caller would take
    // it for the content of the file.
    node.Get_String(10, value);
    EXPECT_EQ(value, "");
    EXPECT_EQ(node.Chunk.Content_Buffer_Offset, 8u);

    node.Chunk.Content_Buffer_Offset = 2;
    // Added to the cursor in 64 bits, this wraps around: 2 + 0xFFFFFFFFFFFFFFFF is 1. The check
    // has to compare with the bytes that are left, or the cursor would move backwards.
    node.Skip_XX(0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(node.Chunk.Content_Buffer_Offset, 8u);

    Load(std::string("ab\0cd", 5));
    // All 5 bytes are consumed, but the text ends at the first zero byte, so "cd" is dropped.
    node.Get_String(5, value);
    EXPECT_EQ(value, "ab");
}

TEST_F(RiffTyped, WritersStopAtTheEnd) {
    Load(std::string(12, 'x'));
    // Fills its 5 bytes with "abc" and two zeros. The next writers use 2 and 4 more, which puts
    // the cursor at 11 of 12.
    node.Put_String(5, "abc");
    node.Put_L2(0x0102);
    node.Put_L4(0x03040506);
    node.Put_L2(0x0708); // one byte left: nothing written
    EXPECT_EQ(node.Chunk.Content_Buffer_Offset, 12u);
    // The length is given explicitly because the expected bytes contain zeros, which would end the
    // literal early. The final "x" proves that the last Put_L2 wrote no half value, although it
    // moved the cursor to 12.
    EXPECT_EQ(Content(), std::string("abc\0\0\x02\x01\x06\x05\x04\x03x", 12));

    Load(zeros(32));
    node.Put_L16(int128u(0x0807060504030201ull, 0x100F0E0D0C0B0A09ull));
    // Mirrors Get_UUID: the second argument is the high half and is written first, so the bytes
    // start with 99 AA and the 11 22 half follows.
    node.Put_UUID(int128u(0x1122334455667788ull, 0x99AABBCCDDEEFF00ull));
    EXPECT_EQ(Content(), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10"
                         "\x99\xAA\xBB\xCC\xDD\xEE\xFF" +
                             std::string(1, '\0') + "\x11\x22\x33\x44\x55\x66\x77\x88");
}

} // namespace
