// Metadata chunks read into the texts of the per-file record.
#include "riff/RiffFixture.h"

using namespace fixture;

namespace {

Node movi_av() {
    return list("movi", {chunk("00dc", "abcd"), chunk("01wb", "xy")});
}

// The metadata goes between "hdrl" and "movi", so its first node is always sub-chunk 1 of the "AVI
// " list. Tests that address chunks by path, such as {0, 1, 1}, depend on this order.
Reading ReadAvi(std::vector<Node> metadata, Node hdrl = hdrl_av()) {
    std::vector<Node> subs = {std::move(hdrl)};
    for (Node& n : metadata)
        subs.push_back(std::move(n));
    subs.push_back(movi_av());
    return ReadBytes(build({riff("AVI ", std::move(subs))}));
}

TEST(RiffInfo, ItemsBecomeTextsUnknownIdsAreReported) {
    // The explicit length 4 keeps the zero byte in the content; a plain literal would end at "abc"
    // and leave nothing to strip.
    const Reading r =
        ReadAvi({list("INFO", {chunk("ICMT", std::string("abc\0", 4)), chunk("JUNK", "zz"),
                               chunk("IDIT", "Mon Jan 01 10:00:00 2024\n"),
                               chunk("ICRD", "2024-01-01 10:00:00 2024\n"),
                               chunk("IXYZ", std::string("odd", 3))})});
    ASSERT_EQ(r.Error, "");
    const auto& info = r.Global().Records.INFO->Strings;
    // ICMT loses its trailing zero and IDIT its newline, but ICRD keeps its newline. JUNK yields
    // no text.
    EXPECT_EQ(info, (std::map<Text, Text>{{"ICMT", "abc"},
                                          {"IDIT", "Mon Jan 01 10:00:00 2024"},
                                          {"ICRD", "2024-01-01 10:00:00 2024\n"},
                                          {"IXYZ", "odd"}}));
    // An unknown id is both stored as text and reported; the filler is neither.
    EXPECT_EQ(r.Global().Records.Unprocessed_Chunks, (std::set<int32u>{CC4("IXYZ")}));
    // The filler is kept in memory so that a save can move it.
    const Riff_Base& junk = r.At({0, 1, 1});
    // Path {0, 1, 1} is the "AVI " list, then "INFO" after "hdrl", then its second item.
    ASSERT_TRUE(junk.Chunk.Content_Buffer);
    EXPECT_EQ(junk.Chunk.Content_Size, 2u);
}

TEST(RiffInfo, NoListMeansNoRecord) {
    const Reading r = ReadAvi({});
    ASSERT_EQ(r.Error, "");
    const auto& g = r.Global();
    EXPECT_FALSE(g.Records.INFO || g.Records.Tdat || g.Records.XMP || g.Records.aXML ||
                 g.Records.iXML || g.Records.MD5Stored || g.Records.MD5Generated);
}

TEST(RiffTdat, AllowedBytesGiveTextOthersHexadecimal) {
    // The hyphen is the byte that rules out plain text here: tc_A differs by having ';' in that
    // place and stays readable.
    const std::string hyphen = "01:00:00-00" + zeros(7);
    const Reading r = ReadAvi({list(
        "Tdat", {chunk("tc_A", "01:00:00;00" + zeros(7)), chunk("tc_O", hyphen),
                 chunk("rn_A", "12345" + zeros(35)), chunk("rn_O", std::string("\x01\xAB", 2))})});
    ASSERT_EQ(r.Error, "");
    // Ids become lower-case keys. In the hexadecimal form the trailing zeros count too: 11
    // characters and 7 zero bytes give 22 + 14 digits, whereas the text form drops them.
    EXPECT_EQ(r.Global().Records.Tdat->Strings,
              (std::map<Text, Text>{{"tc_a", "01:00:00;00"},
                                    {"tc_o", "30313A30303A30302D3030" + std::string(14, '0')},
                                    {"rn_a", "12345"},
                                    {"rn_o", "01AB"}}));
}

TEST(RiffDocuments, XmlChunksAreReadUpToTheFirstZeroByte) {
    // Length 17 covers the 12 characters of the element, the zero byte and "junk", so the test
    // shows that what follows the zero is dropped.
    const Reading r = ReadAvi({chunk("_PMX", std::string("<x:xmpmeta/>\0junk", 17)),
                               chunk("aXML", "<ebuCore/>"), chunk("iXML", "<BWFXML></BWFXML>")});
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Global().Records.XMP->Strings.at("xmp"), "<x:xmpmeta/>");
    EXPECT_EQ(r.Global().Records.aXML->Strings.at("axml"), "<ebuCore/>");
    EXPECT_EQ(r.Global().Records.iXML->Strings.at("ixml"), "<BWFXML></BWFXML>");
}

TEST(RiffStoredMD5, OneLittleEndianNumberPerStream) {
    std::string first;
    for (int i = 0; i < 16; i++)
        first += static_cast<char>(i);
    // The second digest has 0xAB as its lowest byte, so it prints last, after 30 zero digits; the
    // first prints as 0f down to 00.
    const std::string digests = first + "\xAB" + zeros(15);
    const std::string one = "0f0e0d0c0b0a09080706050403020100";
    const std::string two = std::string(30, '0') + "ab";

    const Reading r = ReadAvi({chunk("MD5 ", digests)});
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Global().Records.MD5Stored->Strings.at("md5stored"), one + " / " + two);

    // A third stream without stored bytes reads as zeros.
    Node hdrl3 = hdrl_av({}, {list("strl", {chunk("strh", strh("auds", 1, 8000)),
                                            chunk("strf", strf_auds(1, 1, 8000, 8000, 8))})});
    // The chunk still holds 32 bytes, enough for two digests, while the header now declares three
    // streams.
    const Reading three = ReadAvi({chunk("MD5 ", digests)}, std::move(hdrl3));
    ASSERT_EQ(three.Error, "");
    EXPECT_EQ(three.Global().Records.MD5Stored->Strings.at("md5stored"),
              one + " / " + two + " / " + std::string(32, '0'));
}

// The file is built by hand because ReadAvi cannot place a chunk before "hdrl".
TEST(RiffStoredMD5, AnEmptyChunkMayBeFollowedByAnother) {
    // Before "hdrl" no stream is known, so the first chunk reads as an empty text.
    const Reading r =
        ReadBytes(build({riff("AVI ", {chunk("MD5 ", zeros(16)), hdrl_av(),
                                       chunk("MD5 ", "\x01" + zeros(31)), movi_av()})}));
    ASSERT_EQ(r.Error, "");
    // The text comes from the second chunk: the empty one read earlier must not block it.
    EXPECT_EQ(r.Global().Records.MD5Stored->Strings.at("md5stored"),
              std::string(31, '0') + "1 / " + std::string(32, '0'));
}

} // namespace
