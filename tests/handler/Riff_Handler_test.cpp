// The file handler: opening, its technical row and Core row, changing fields in memory with
// their history, and the validation rules.
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "handler/Riff_Handler.h"
#include "riff/RiffFixture.h"

using fixture::build;
using fixture::chunk;
using fixture::list;
using fixture::Node;
using fixture::riff;

namespace {
// One chunk for each of streams 00 and 01. The MD5 tests hash these payloads, "abcd" and "xy", so
// changing them changes the digests expected there.
Node MoviAV() {
    return list("movi", {fixture::chunk("00dc", "abcd"), chunk("01wb", "xy")});
}

// The caller supplies every part of the "AVI " list, including headers and "movi", which lets a
// test leave one out or give it twice.
std::string Avi(std::vector<Node> subs) {
    return build({riff("AVI ", std::move(subs))});
}

std::string PlainAvi(std::vector<Node> extra = {}) {
    return fixture::small_avi(std::move(extra));
}

// The result of Open is kept and not asserted, because several tests open files that must be
// refused. Members are destroyed in reverse order, so the handler goes before the directory its
// file is in.
struct Opened {
    TempDir Dir;
    std::string Path;
    Riff_Handler H;
    bool Result = false;
    explicit Opened(const std::string& bytes,
                    const std::function<void(Riff_Handler&)>& setup = {}) {
        Path = Dir / "clip.avi";
        WriteFile(Path, bytes);
        // The options act while the file is being opened, so they have to be set before Open. A
        // default-constructed function is false and is skipped.
        if (setup)
            setup(H);
        Result = H.Open(Path);
    }
};

// Only these two groups are switched on. A rules object left as constructed has them off, which
// the tests use under the name "none" to get past the checks.
Riff_Handler::rules BatchRules() {
    Riff_Handler::rules r;
    r.Rule1 = true;
    r.INFO_Requirements = true;
    return r;
}

// The cells of a CSV row, parsed the way the tool's own reader does.
std::vector<std::string> Cells(const Text& row) {
    TextList l;
    // Level 0 is split at commas, and quoted cells come back whole: a comment holding line breaks
    // is still one cell of the Core row.
    l.Separator_Set(0, ",");
    l.Write(row);
    return {l.begin(), l.end()};
}
} // namespace

TEST(Riff_Handler, FieldRegistry) {
    const struct {
        const char* name;
        const char* canonical;
        const char* chunk2;
        const char* chunk3;
    } cases[] = {
        {"isft", "ISFT", "INFO", "ISFT"},
        {"Tc_A", "tc_a", "Tdat", "tc_A"},
        {"RN_O", "rn_o", "Tdat", "rn_O"},
        {"UMID", "umid", "INFO", "UMID"},
        {"History", "codinghistory", "", ""},
        {"xyz", "xyz", "", ""},
        {"XMP", "xmp", "_PMX", ""},
        {"aXML", "axml", "aXML", ""},
        {"MD5Stored", "md5stored", "MD5 ", ""},
        {"Tdat", "tdat", "Tdat", ""},
        {"abcd", "ABCD", "INFO", "ABCD"},
        {"description", "description", "", ""},
    };
    // An empty string in the table stands for a chunk id of 0, meaning that the field has no such
    // place. "abcd" shows that an unknown name of four letters is taken for an INFO item and put
    // in capitals, while "xyz" has no place at all.
    for (const auto& c : cases) {
        EXPECT_EQ(Riff_Handler::Field_Get(c.name), c.canonical) << c.name;
        EXPECT_EQ(Riff_Handler::Chunk_Name2_Get(c.name), *c.chunk2 ? Text(c.chunk2).To_CC4() : 0u)
            << c.name;
        EXPECT_EQ(Riff_Handler::Chunk_Name3_Get(c.name), *c.chunk3 ? Text(c.chunk3).To_CC4() : 0u)
            << c.name;
    }
    EXPECT_EQ(Riff_Handler::Core_Header(),
              "FileName,tc_A,tc_O,rn_A,rn_O,IARL,IART,ICMS,ICMT,ICOP,ICRD,IENG,IGNR,IKEY,IMED,"
              "INAM,IPRD,ISBJ,ISFT,ISRC,ISRF,ITCH,ISMP,IDIT,IMIT");
    // A header cell for each column: the rows of files that fail to open, checked in OpenFailures,
    // have the same 27 cells.
    EXPECT_EQ(Cells(Riff_Handler::Technical_Header()).size(), 27u);

    // A handler that never opened a file must answer reads with empty values and refuse a change,
    // using a stand-alone text where the file name would be.
    Riff_Handler never;
    EXPECT_EQ(never.Get("IARL"), "");
    EXPECT_EQ(never.Progress_Get(), 0.0f);
    EXPECT_FALSE(never.Set("IARL", "x", BatchRules()));
    EXPECT_EQ(never.Errors_Get(), "(No file name): Internal error\n");
}

TEST(Riff_Handler, TechnicalRowOfAVideoAndAudioFile) {
    Opened o(PlainAvi({list("INFO", {chunk("ISFT", std::string("enc\0", 4))})}));
    ASSERT_TRUE(o.Result);
    ASSERT_TRUE(o.H.File_IsValid);
    // The figures follow from the headers: 3 frames of 40000 microseconds last 0.120 seconds,
    // 230400 bytes a picture at 25 pictures a second make 46080000 bits a second, and 192000 bytes
    // of sound a second make 1536000.
    EXPECT_EQ(o.H.Technical_Get(),
              o.Path + "," + std::to_string(ReadFile(o.Path).size()) +
                  ",AVI,00:00:00.120,MPEG-4 Visual,DIVX,25.000,320,240,8,46080000,PCM,0001,2,"
                  "48000,16,1536000,,No,Yes,No,No,No,,,,");
    // The terminating zero stored with the item is not part of the value.
    EXPECT_EQ(o.H.Get("ISFT"), "enc");
    // Looking up a missing key with the index operator of a map would insert it; an entry added
    // that way could later be taken for an item to save.
    EXPECT_EQ(o.H.Chunks->Global->Records.INFO->Strings.size(),
              1u); // reading the group added nothing
    EXPECT_EQ(o.H.Get("FrameRate"), "25.000");
    // Technical values are found by their exact name only, unlike the metadata fields, where
    // "isft" and "ISFT" are the same.
    EXPECT_EQ(o.H.Get("framerate"), "");
    EXPECT_EQ(o.H.Progress_Get(), 0.99f);
}

// A batch drops each file's tree once it is done with it, and an import while the file waits for
// its save: the rows and the trace stay as they were, and a save reads the tree again with the
// values held, or is refused when the file changed meanwhile.
TEST(Riff_Handler, ReleasedTreeKeepsTheReportsAndIsReadAgainForASave) {
    // The 32 bytes of the MD5 chunk are two digests of 16 bytes, one for each stream, so the
    // reports compared below also have MD5 values to keep.
    Opened o(PlainAvi({list("INFO", {chunk("ISFT", std::string("enc\0", 4))}),
                       chunk("MD5 ", std::string(32, '\x11'))}),
             [](Riff_Handler& h) { h.Options.MD5_Generate = true; });
    ASSERT_TRUE(o.H.File_IsValid);
    // Taken while the tree is still there, to be compared with what the handler reports after
    // letting it go.
    const Text technical = o.H.Technical_Get();
    const Text core = o.H.Core_Get();
    const Text trace = o.H.Trace_Get();
    EXPECT_NE(trace.find(" ISFT "), std::string::npos) << trace;
    const std::string bytes = ReadFile(o.Path);

    o.H.Tree_Release();
    // The chunks are gone, but the records and the values already worked out must stay, since the
    // rows below are built from them.
    EXPECT_TRUE(o.H.Chunks->Subs.empty());
    EXPECT_EQ(o.H.Technical_Get(), technical);
    EXPECT_EQ(o.H.Core_Get(), core);
    EXPECT_EQ(o.H.Trace_Get(), trace);
    EXPECT_EQ(o.H.FileName_Get(), o.Path);

    // Changed on disk meanwhile: refused, the other file left as it is.
    ASSERT_TRUE(o.H.Set("IARL", "US, Archive", BatchRules()));
    // A valid AVI file with other content: the refusal must come from the change itself and not
    // from a file that cannot be read.
    const std::string other = PlainAvi({list("INFO", {chunk("IART", "someone else")})});
    WriteFile(o.Path, other);
    EXPECT_FALSE(o.H.Save());
    EXPECT_NE(o.H.Errors_Get().find(": File changed since it was opened\n"), std::string::npos)
        << o.H.Errors_Get();
    EXPECT_EQ(ReadFile(o.Path), other);

    // As it was opened: saved from the tree read again, with every value held.
    WriteFile(o.Path, bytes);
    // A new open is needed after the refusal: it ties the handler to the restored file and starts
    // from that file's own values.
    ASSERT_TRUE(o.H.Open(o.Path));
    // One value is set before the tree is released and the other after it. Both must reach the
    // file, along with ISFT, which is only in the tree that Save reads again.
    ASSERT_TRUE(o.H.Set("ICMT", "kept", BatchRules()));
    o.H.Tree_Release();
    ASSERT_TRUE(o.H.Set("IARL", "US, Archive", BatchRules()));
    o.H.Log_Clear(Riff_Handler::Kind_Error);
    EXPECT_TRUE(o.H.Save()) << o.H.Errors_Get();
    // A second handler reads everything from disk, so values merely held in the memory of the
    // first cannot make the test pass.
    Riff_Handler again;
    ASSERT_TRUE(again.Open(o.Path));
    EXPECT_EQ(again.Get("IARL"), "US, Archive");
    EXPECT_EQ(again.Get("ICMT"), "kept");
    EXPECT_EQ(again.Get("ISFT"), "enc");
}

// Without the trace switch the chunks read leave no trace behind.
TEST(Riff_Handler, TraceIsKeptOnlyWhenAsked) {
    // Trace is on unless a caller turns it off, so the default setup is enough to get one.
    Opened traced(PlainAvi());
    EXPECT_NE(traced.H.Trace_Get().find(" strl "), std::string::npos);
    Opened quiet(PlainAvi(), [](Riff_Handler& h) { h.Options.Trace = false; });
    ASSERT_TRUE(quiet.H.File_IsValid);
    EXPECT_EQ(quiet.H.Trace_Get(), "");
    // Each file is in a temporary directory of its own, so the path at the start of each row is
    // cut off before comparing.
    EXPECT_EQ(quiet.H.Technical_Get().substr(quiet.Path.size()),
              traced.H.Technical_Get().substr(traced.Path.size()));
}

TEST(Riff_Handler, TechnicalValuesOfSeveralStreams) {
    using fixture::strf_auds;
    using fixture::strf_vids;
    using fixture::strh;
    // Three streams, one of video and two of sound. The frame count and the duration of a frame
    // give 30 x 33367 = 1001010 microseconds, shown as 1.001 seconds, and the rate is 30000 / 1001
    // = 29.970. The "odml" list is what makes the format read "AVI (OpenDML)".
    const std::string bytes =
        Avi({list("hdrl", {chunk("avih", fixture::avih(33367, 30, 3)),
                           list("strl", {chunk("strh", strh("vids", 1001, 30000)),
                                         chunk("strf", strf_vids(720, 486, 16, "ABCD", 0))}),
                           list("strl", {chunk("strh", strh("auds", 1, 48000)),
                                         chunk("strf", strf_auds(1, 2, 48000, 192000, 16))}),
                           list("strl", {chunk("strh", strh("auds", 1, 44100)),
                                         chunk("strf", strf_auds(1, 1, 44100, 88200, 16))}),
                           list("odml", {chunk("dmlh", fixture::dmlh(30))})}),
             MoviAV()});
    Opened o(bytes);
    ASSERT_TRUE(o.H.File_IsValid) << o.H.PerFile_Error_Get();
    EXPECT_EQ(o.H.Format, "AVI (OpenDML)");
    EXPECT_EQ(o.H.Duration, "00:00:01.001");
    EXPECT_EQ(o.H.Video_Format, ""); // unknown code: no name
    EXPECT_EQ(o.H.Video_CodecID, "ABCD");
    EXPECT_EQ(o.H.Video_FrameRate, "29.970");
    EXPECT_EQ(o.H.Video_BitDepth, "8");
    // The video format above gives an image size of 0, and the bit rate is left empty rather than
    // shown as 0.
    EXPECT_EQ(o.H.Video_BitRate, "");
    EXPECT_EQ(o.H.Audio_Format, "PCM / PCM");
    // Streams of the same kind share one cell, in file order and separated by " / ". For the bit
    // rates, 192000 and 88200 bytes a second become 1536000 and 705600 bits.
    EXPECT_EQ(o.H.Audio_Channels, "2 / 1");
    EXPECT_EQ(o.H.Audio_SampleRate, "48000 / 44100");
    EXPECT_EQ(o.H.Audio_BitRate, "1536000 / 705600");
}

TEST(Riff_Handler, TopDownVideoReportsItsHeight) {
    // A negative height marks a top-down bitmap; the picture is as high as its magnitude.
    const std::string bytes =
        Avi({list("hdrl",
                  {chunk("avih", fixture::avih(40000, 3, 1)),
                   list("strl", {chunk("strh", fixture::strh("vids", 1, 25)),
                                 chunk("strf", fixture::strf_vids(320, static_cast<uint32_t>(-240),
                                                                  32, "RGBA", 307200))})}),
             list("movi", {chunk("00db", "abcd")})});
    Opened o(bytes);
    ASSERT_TRUE(o.H.File_IsValid) << o.H.PerFile_Error_Get();
    EXPECT_EQ(o.H.Video_Width, "320");
    // As an unsigned 32-bit number the stored height is 4294967056, which is what would show here
    // if the sign were not taken into account.
    EXPECT_EQ(o.H.Video_Height, "240");
}

TEST(Riff_Handler, OpenFailures) {
    TempDir dir;
    Riff_Handler missing;
    EXPECT_FALSE(missing.Open(dir / "none.avi"));
    EXPECT_EQ(missing.Errors_Get(), dir / "none.avi" + ": File does not exist\n");
    EXPECT_EQ(missing.PerFile_Error_Get(), "File does not exist\n");
    EXPECT_EQ(missing.Progress_Get(), 0.0f);
    // The size is given as 0 and every technical cell is empty. The error comes in the last cell
    // but one, the information cell after it being empty, which makes 27 cells in all.
    EXPECT_EQ(missing.Technical_Get(),
              dir / "none.avi" + ",0" + std::string(24, ',') + "File does not exist,");

    // A directory does exist on disk, but it is reported like a missing file since there is
    // nothing in it to read.
    Riff_Handler directory;
    EXPECT_FALSE(directory.Open(dir.path()));
    EXPECT_EQ(directory.PerFile_Error_Get(), "File does not exist\n");

    // A chunk-level error: true, but not valid, and the row has 23 empty cells.
    Opened coherency(
        Avi({list("hdrl", {chunk("avih", fixture::avih(40000, 3)),
                           list("strl", {chunk("strh", fixture::strh("vids", 1, 25))})}),
             list("movi", {chunk("JUNK", "abcd")})}));
    // The stream list has a "strh" and no "strf". Open still returns true for this, so a caller
    // must look at File_IsValid as well before using the file.
    EXPECT_TRUE(coherency.Result);
    EXPECT_FALSE(coherency.H.File_IsValid);
    EXPECT_EQ(coherency.H.PerFile_Error_Get(), "Coherency problem during strl parsing\n");
    // Unlike the row of a missing file, this one gives the real size, which was known before the
    // parsing stopped.
    EXPECT_EQ(coherency.H.Technical_Get(),
              coherency.Path + "," + std::to_string(ReadFile(coherency.Path).size()) +
                  std::string(24, ',') + "Coherency problem during strl parsing,");
    EXPECT_EQ(coherency.H.Core_Get(), coherency.Path + std::string(24, ','));
    EXPECT_FALSE(coherency.H.Set("IARL", "x", BatchRules())); // not valid: nothing changes
    EXPECT_EQ(coherency.H.Information_Get(), "");

    // Any other reading error: false.
    Opened invalid(Avi({fixture::hdrl_av(), fixture::hdrl_av(), MoviAV()}));
    // Two "hdrl" lists in one file are an error of structure and not of a single chunk, which is
    // why Open returns false here.
    EXPECT_FALSE(invalid.Result);
    EXPECT_NE(invalid.H.PerFile_Error_Get().find("invalid AVI ("), Text::npos);
    // The log entry is the per-file message with the path in front. The message already ends with
    // its line break, so none is added.
    EXPECT_EQ(invalid.H.Errors_Get(), invalid.Path + ": " + invalid.H.PerFile_Error_Get());
}

TEST(Riff_Handler, OpenFailsWhenTheSizeCannotBeRead) {
    TempDir dir;
    const std::string path = dir / "clip.avi";
    WriteFile(path, PlainAvi());
    Riff_Handler h;
    {
        // Seeks to the end fail only while this object is alive. The inner braces end its life
        // before the handler is tried again below.
        SeekFailure failing(SEEK_END);
        EXPECT_FALSE(h.Open(path));
    }
    EXPECT_EQ(h.Errors_Get(), path + ": File size can not be read\n");
    EXPECT_EQ(h.PerFile_Error_Get(), "File size can not be read\n");
    EXPECT_EQ(h.Trace_Get(), ""); // nothing was read
    EXPECT_FALSE(h.File_IsValid);
    EXPECT_TRUE(h.Open(path)); // the handler is usable again
}

TEST(Riff_Handler, NoPaddingCorrectionIsReportedAtEachOpen) {
    // The JUNK chunk has 3 bytes and no padding byte after them, and the outer chunk is left
    // without one too. A strict reader would look for the next chunk one byte too far.
    const std::string odd =
        build({riff("AVI ", {fixture::hdrl_av(), MoviAV(), chunk("JUNK", "abc").nopad()}).nopad()});
    Opened refused(odd);
    EXPECT_FALSE(refused.Result);
    EXPECT_EQ(refused.H.PerFile_Error_Get(), "invalid AVI (padding)\n");

    Opened accepted(odd, [](Riff_Handler& h) { h.Options.NoPadding_Accept = true; });
    ASSERT_TRUE(accepted.Result);
    EXPECT_EQ(accepted.H.PerFile_Information_Get(), "no-padding correction\n");
    // Opening the same file again adds a second line: the per-file information is not emptied by
    // Open, so a caller that uses a handler twice sees both.
    ASSERT_TRUE(accepted.H.Open(accepted.Path));
    EXPECT_EQ(accepted.H.PerFile_Information_Get(),
              "no-padding correction\nno-padding correction\n");
}

namespace {
std::string Md5Hex(const std::string& data) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), d, &length, EVP_md5(), nullptr);
    // Room for 32 digits and the terminating zero.
    char hex[33];
    // Each call writes two digits and a zero that the next call overwrites. The last, at offset
    // 30, puts its zero in hex[32], the end of the array.
    for (int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}
} // namespace

TEST(Riff_Handler, Md5GenerateAndVerify) {
    // One digest for each stream, in stream order. The payloads are hashed alone, without chunk
    // ids or sizes.
    const std::string generated = Md5Hex("abcd") + " / " + Md5Hex("xy");
    auto withStored = [](const std::string& stored) { return PlainAvi({chunk("MD5 ", stored)}); };
    // Verifying compares the stored digest with a generated one, so both switches are set.
    auto verify = [](Riff_Handler& h) {
        h.Options.MD5_Generate = true;
        h.Options.MD5_Verify = true;
    };

    Opened none(PlainAvi(), verify);
    EXPECT_EQ(none.H.Get("MD5Generated"), generated);
    // With nothing to compare against, the outcome is an information line and not an error.
    EXPECT_EQ(none.H.PerFile_Information_Get(), "MD5, no existing MD5 chunk\n");
    EXPECT_EQ(none.H.Information_Get(), none.Path + ": MD5, no existing MD5 chunk\n");

    // The stored chunk holds each digest as a little-endian 128-bit number: last byte first.
    auto bytesOf = [](const std::string& hex) {
        std::string b;
        // Inserting at the front reverses the bytes: "0a1b" becomes 1b, then 0a. Each digest is
        // converted separately before they are joined, as reversing the joined text would also
        // swap the streams.
        for (size_t i = 0; i < hex.size(); i += 2)
            b.insert(b.begin(), static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return b;
    };
    Opened same(withStored(bytesOf(Md5Hex("abcd")) + bytesOf(Md5Hex("xy"))), verify);
    EXPECT_EQ(same.H.Get("MD5Stored"), generated);
    EXPECT_EQ(same.H.PerFile_Information_Get(), "MD5, verified\n");
    EXPECT_EQ(same.H.PerFile_Error_Get(), "");

    // Only the digest of stream 00 differs, so one mismatch is enough to fail the file although
    // the sound still matches.
    Opened other(withStored(bytesOf(Md5Hex("abce")) + bytesOf(Md5Hex("xy"))), verify);
    EXPECT_EQ(other.H.PerFile_Error_Get(), "MD5, failed verification\n");
    EXPECT_EQ(other.H.Errors_Get(), other.Path + ": MD5, failed verification\n");
}

TEST(Riff_Handler, Md5OfAStreamWithoutDataMatchesTheZerosItIsStoredAs) {
    // The MD5 chunk has a 16-byte slot per stream, so a stream with no data is stored as zeros
    // (this is what embedding writes for it); verifying must not call that a mismatch.
    auto bytesOf = [](const std::string& hex) {
        std::string b;
        for (size_t i = 0; i < hex.size(); i += 2)
            b.insert(b.begin(), static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return b;
    };
    // Not used to build a case: the stored zeros below are bytes of value zero, not digits.
    const std::string zero(32, '0');
    const struct {
        const char* label;
        std::vector<Node> movi;
        std::string stored;    // digests as the chunk holds them
        std::string generated; // text of the generated digests
        bool verified;
    } cases[] = {
        {"no audio data",
         {chunk("00dc", "abcd")},
         bytesOf(Md5Hex("abcd")) + std::string(16, '\0'),
         Md5Hex("abcd") + " / ",
         true},
        {"no video data",
         {chunk("01wb", "xy")},
         std::string(16, '\0') + bytesOf(Md5Hex("xy")),
         " / " + Md5Hex("xy"),
         true},
        {"other video data",
         {chunk("00dc", "abce")},
         bytesOf(Md5Hex("abcd")) + std::string(16, '\0'),
         Md5Hex("abce") + " / ",
         false},
    };
    // The text keeps an empty place for the stream without data, as in "digest / " or " / digest",
    // so that the other digest stays with its own stream. The last case makes sure that tolerating
    // the zeros does not hide a real difference in stream 00.
    for (const auto& c : cases) {
        Opened o(Avi({fixture::hdrl_av(), chunk("MD5 ", c.stored), list("movi", c.movi)}),
                 [](Riff_Handler& h) {
                     h.Options.MD5_Generate = true;
                     h.Options.MD5_Verify = true;
                 });
        ASSERT_TRUE(o.H.File_IsValid) << c.label << ": " << o.H.PerFile_Error_Get();
        EXPECT_EQ(o.H.Get("MD5Generated"), c.generated) << c.label;
        EXPECT_EQ(o.H.PerFile_Information_Get(), c.verified ? "MD5, verified\n" : "") << c.label;
        EXPECT_EQ(o.H.PerFile_Error_Get(), c.verified ? "" : "MD5, failed verification\n")
            << c.label;
        o.H.Log_Clear(Riff_Handler::Kind_Error);
        // The validation rule on the generated digest must reach the same verdict as the check
        // made while opening.
        EXPECT_EQ(o.H.IsValid("MD5Generated", c.generated, BatchRules()), c.verified) << c.label;
    }
}

TEST(Riff_Handler, SetStoresWithHistory) {
    Opened o(PlainAvi({list("INFO", {chunk("IARL", std::string("O\0", 2))})}));
    ASSERT_TRUE(o.H.File_IsValid);
    const auto rules = BatchRules();
    // Before any change the value read from the file counts as the original. The stored
    // terminating zero is left out of the comparison.
    EXPECT_TRUE(o.H.IsOriginal("IARL", "O"));
    EXPECT_FALSE(o.H.IsModified("IARL"));
    // Goes through B and back to A, so that a value is replaced that was already held once before.
    for (const char* v : {"A", "B", "A"})
        EXPECT_TRUE(o.H.Set("IARL", v, rules));
    EXPECT_TRUE(o.H.IsModified("IARL"));
    EXPECT_TRUE(o.H.IsModified_Get());
    EXPECT_TRUE(o.H.IsOriginal("iarl", "O"));
    EXPECT_FALSE(o.H.IsOriginal("IARL", "A"));
    EXPECT_TRUE(o.H.Set("IARL", "O", rules));
    // Every replaced value is kept once, the oldest first: O, then A, then B. The final step back
    // to O replaces A, which is already in the list, so three entries remain after four changes.
    const TextList& history = o.H.Chunks->Global->Records.INFO->Histories["IARL"];
    EXPECT_EQ(std::vector<std::string>(history.begin(), history.end()),
              (std::vector<std::string>{"O", "A", "B"}));
    // Modified means different from the first value and not merely touched: the history has
    // entries, yet there is nothing to save.
    EXPECT_FALSE(o.H.IsModified("IARL"));
    EXPECT_FALSE(o.H.IsModified_Get());
    EXPECT_EQ(o.H.Information_Get(), o.Path + ": IARL, O --> A\n" + o.Path + ": IARL, A --> B\n" +
                                         o.Path + ": IARL, B --> A\n" + o.Path +
                                         ": IARL, A --> O\n");

    // Setting the current value, NOCHANGE and the pseudo-fields change nothing.
    o.H.Log_Clear(Riff_Handler::Kind_Information);
    EXPECT_TRUE(o.H.Set("IARL", "O", rules));
    // NOCHANGE is an instruction and not a value, and FileName is not stored in the file. Both
    // calls still succeed, so a row read back from a table can be applied whole.
    EXPECT_TRUE(o.H.Set("IARL", "NOCHANGE", rules));
    EXPECT_TRUE(o.H.Set("FileName", "x", rules));
    EXPECT_EQ(o.H.Information_Get(), "");
    EXPECT_EQ(history.size(), 3u);

    // Line breaks are stored as CR LF and shown as spaces.
    EXPECT_TRUE(o.H.Set("ICMT", "a\nb\rc\r\nd", rules));
    EXPECT_EQ(o.H.Get("ICMT"), "a\r\nb\r\nc\r\nd");
    // Each line break was stored as two characters, CR and LF, and each of these is shown as one
    // space. That makes two spaces between the letters and keeps the log entry on one line.
    EXPECT_EQ(o.H.Information_Get(), o.Path + ": ICMT, (empty) --> a  b  c  d\n");
    // Cell 8 is ICMT, counting the file name as cell 0. The row keeps the real line breaks, unlike
    // the log.
    EXPECT_EQ(Cells(o.H.Core_Get())[8], "a\r\nb\r\nc\r\nd");

    o.H.Log_Clear(Riff_Handler::Kind_Information);
    // XML documents are logged by a fixed text in place of their content, so replacing one by
    // another gives the same words on both sides of the arrow.
    EXPECT_TRUE(o.H.Set("XMP", "<x/>", rules));
    EXPECT_TRUE(o.H.Set("XMP", "<y/>", rules));
    EXPECT_TRUE(o.H.Remove("xmp"));
    EXPECT_EQ(o.H.Information_Get(), o.Path + ": xmp, (empty) --> (XML data)\n" + o.Path +
                                         ": xmp, (XML data) --> (XML data)\n" + o.Path +
                                         ": xmp, (XML data) --> (removed)\n");
}

TEST(Riff_Handler, RemoveOverwriteAndRecordlessFields) {
    Opened o(PlainAvi({list("INFO", {chunk("IARL", std::string("Arch\0", 5))})}));
    const auto rules = BatchRules();
    // Emptying a field of a file without that record creates nothing.
    EXPECT_TRUE(o.H.Set("tc_A", "", rules));
    // The record must stay absent: creating it for an empty value would leave an empty group that
    // the file never had.
    EXPECT_EQ(o.H.Chunks->Global->Records.Tdat, nullptr);
    // "core" stands for the whole group of Core fields. Only those that hold a value are logged,
    // here IARL alone.
    EXPECT_TRUE(o.H.Remove("core"));
    EXPECT_EQ(o.H.Information_Get(), o.Path + ": IARL, Arch --> (removed)\n");
    EXPECT_EQ(o.H.Get("IARL"), "");

    // With this option a field that is empty can still be filled, but one that has a value can't
    // be replaced. The first Set below therefore passes and the second is refused.
    o.H.Options.Overwrite_Reject = true;
    o.H.Log_Clear(Riff_Handler::Kind_Information);
    EXPECT_TRUE(o.H.Set("ICMT", "first", rules));
    EXPECT_FALSE(o.H.Set("ICMT", "second", rules));
    EXPECT_EQ(o.H.Get("ICMT"), "first");
    EXPECT_EQ(o.H.Errors_Get(), o.Path + ": overwriting is not authorized (ICMT)\n");

    // A field with nowhere to be stored: nothing stored, a clear error, the rest untouched.
    o.H.Log_Clear(Riff_Handler::Kind_Error);
    EXPECT_FALSE(o.H.Set("Description", "x", rules));
    EXPECT_EQ(o.H.Errors_Get(), o.Path + ": description, this field is not handled in AVI files\n");
    EXPECT_EQ(o.H.Get("ICMT"), "first");
}

TEST(Riff_Handler, FieldsThatAreNeverSavedAreRefused) {
    // Names that have no place in an AVI file, or ids a reader would not take for an INFO item:
    // accepting them would log a change that silently goes nowhere.
    Opened o(PlainAvi({list("INFO", {chunk("IARL", std::string("Arch\0", 5))})}));
    for (const char* name : {"UMID", "bext", "Tdat", "INFO", "MD5Generated", "LIST", "JUNK",
                             "I\x1B\x01D", "I\xE9XY"}) {
        o.H.Log_Clear(Riff_Handler::Kind_Error);
        o.H.Log_Clear(Riff_Handler::Kind_Information);
        // The error gives the field by its canonical name, so the expected text is built with the
        // same function and not from the name passed in.
        const Text field = Riff_Handler::Field_Get(name);
        EXPECT_FALSE(o.H.Set(name, "x", BatchRules())) << name;
        EXPECT_EQ(o.H.Errors_Get(),
                  o.Path + ": " + field + ", this field is not handled in AVI files\n")
            << name;
        EXPECT_EQ(o.H.Information_Get(), "") << name;
    }
    // The refused names must not leave empty items or records behind, since these would count as
    // something to save.
    EXPECT_EQ(o.H.Chunks->Global->Records.INFO->Strings.size(), 1u);
    EXPECT_EQ(o.H.Chunks->Global->Records.Tdat, nullptr);
    EXPECT_EQ(o.H.Get("IARL"), "Arch");
}

TEST(Riff_Handler, ValuesAReaderWouldNotGiveBackAreRefused) {
    // Only what reads back unchanged is ever written: Tdat items with other characters would
    // come back as hexadecimal, and a metadata chunk above the reader's limit not at all.
    Opened o(PlainAvi({list("INFO", {chunk("IARL", std::string("Arch\0", 5))})}));
    // The frame number in "X10:00:00:24" is within the 25 a second of this file and the rules
    // don't look at the prefix, so it is the X that gets the value refused. The size limit is met
    // exactly by 0x1000000 bytes, which is 16 MiB, and passed by one byte more.
    const struct {
        const char* name;
        std::string value;
        const char* error; // empty: accepted
    } cases[] = {
        {"rn_A", "A001", "rn_a, only 0-9 can be stored in a reel name"},
        {"rn_O", "0042", ""},
        {"tc_A", "X10:00:00:24", "tc_a, only 0-9, ':' and ';' can be stored in a time code"},
        {"tc_O", "10:00:00;00", ""},
        {"ICMT", std::string(0x1000001, 'x'),
         "ICMT, the value is too large to be stored (16 MiB at most)"},
        {"ICMT", std::string(0x1000000, 'x'), ""},
        {"ISGN", "a vendor's item", ""},
    };
    for (const auto& c : cases) {
        o.H.Log_Clear(Riff_Handler::Kind_Error);
        const bool accepted = o.H.Set(c.name, c.value, BatchRules());
        EXPECT_EQ(accepted, !*c.error) << c.name;
        EXPECT_EQ(o.H.Errors_Get(), *c.error ? o.Path + ": " + c.error + "\n" : std::string())
            << c.name;
        // Checks both directions at once: an accepted value reads back unchanged, and a refused
        // one must not be found in the field.
        EXPECT_EQ(o.H.Get(c.name) == c.value, accepted) << c.name;
    }
}

TEST(Riff_Handler, RuleMessagesComeBeforeTheStorableCharactersCheck) {
    // The rules see a time code first; what they let through (a prefix, or no rules at all) is
    // then checked for the characters a Tdat item can hold.
    Riff_Handler::rules none;
    // The part shared by the messages of the second check; the canonical field name is put in
    // front of it in each case.
    const std::string storable = "only 0-9, ':' and ';' can be stored in a time code";
    const struct {
        const char* name;
        const char* value;
        Riff_Handler::rules rules;
        std::string error; // empty: accepted
    } cases[] = {
        {"tc_A", "10:00:00,00", BatchRules(),
         "malformed input, tc_a format must be HH:MM:SS:FF of HH:MM:SS;FF"},
        {"tc_A", "X10:00:00:30", BatchRules(),
         "malformed input, tc_a frame number must not be more or equal to frame rate"},
        {"tc_O", "TC 10:00:59:25", BatchRules(),
         "malformed input, tc_o frame number must not be more or equal to frame rate"},
        {"tc_A", "X10:00:00:24", BatchRules(), "tc_a, " + storable},
        {"tc_A", "TC 10:00:59:24", BatchRules(), "tc_a, " + storable},
        {"tc_A", "10:00:00,00", none, "tc_a, " + storable},
        {"tc_O", "X10:00:00:30", none, "tc_o, " + storable},
        {"rn_A", "A001", BatchRules(), "rn_a, only 0-9 can be stored in a reel name"},
        {"tc_A", "10:00:59;24", BatchRules(), ""},
        {"tc_O", "10:00:00:99", none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // A new file for each case, since a value accepted earlier would otherwise still be in the
        // field when a later one is refused.
        Opened o(PlainAvi());
        // The frame number rule depends on this rate. At 25 a second, "X10:00:00:30" fails the
        // rule first, while with no rules the same value gets as far as the character check.
        ASSERT_EQ(o.H.Video_FrameRate, "25.000");
        EXPECT_EQ(o.H.Set(c.name, c.value, c.rules), c.error.empty());
        EXPECT_EQ(o.H.Errors_Get(), c.error.empty() ? "" : o.Path + ": " + c.error + "\n");
        EXPECT_EQ(o.H.Get(c.name), c.error.empty() ? c.value : "");
    }
}

TEST(Riff_Handler, FileValuesComeFromFileUrls) {
    Opened o(PlainAvi());
    WriteFile(o.Dir / "comment.txt", "from\nfile");
    EXPECT_TRUE(o.H.Set("ICMT", "file://" + (o.Dir / "comment.txt"), BatchRules()));
    EXPECT_EQ(o.H.Get("ICMT"), "from\nfile"); // loaded content is not normalised
    // The message repeats the value as it was given, so the user sees which file was meant, and
    // adds the reason for the failure.
    const std::string missing = "file://" + (o.Dir / "none.txt");
    EXPECT_FALSE(o.H.Set("ICMT", missing, BatchRules()));
    EXPECT_EQ(o.H.Errors_Get(),
              o.Path + ": Malformed input (ICMT=" + missing + ", File does not exist)\n");
}

TEST(Riff_Handler, FileValuesComeOnlyFromRegularFilesThatFitInAChunk) {
    Opened o(PlainAvi());
    // Something has to be in the field already, to show that a failed load doesn't empty it.
    ASSERT_TRUE(o.H.Set("ICMT", "kept", BatchRules()));
    // Sparse files: their size costs no disk.
    const std::pair<const char*, off_t> sparse[] = {{"4GiB", 0x100000000}, {"4GiB-1", 0xFFFFFFFF}};
    // A chunk size has 32 bits. 0xFFFFFFFF is the largest number that fits, and 0x100000000 cut to
    // 32 bits would be 0, so a size narrowed before the check would pass for an empty file.
    for (const auto& [name, size] : sparse) {
        const int fd = open((o.Dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Extending with ftruncate sets the length without writing any data.
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
    ASSERT_EQ(mkfifo((o.Dir / "fifo").c_str(), 0600), 0); // no writer: must not be waited for
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {o.Dir / "4GiB", "File is too large"},
        {o.Dir / "4GiB-1", "File is too large"},
        {"/dev/zero", "File is not a regular file"},
        {o.Dir / "fifo", "File is not a regular file"},
        {o.Dir.path(), "File is not a regular file"},
        {o.Dir / "none.txt", "File does not exist"},
    };
    // Devices, pipes and directories must be told apart before reading: /dev/zero never ends, and
    // opening a pipe for reading normally waits for a writer.
    for (const auto& c : cases) {
        o.H.Log_Clear(Riff_Handler::Kind_Error);
        o.H.Log_Clear(Riff_Handler::Kind_Information);
        const std::string value = "file://" + c.path;
        EXPECT_FALSE(o.H.Set("ICMT", value, BatchRules())) << c.path;
        EXPECT_EQ(o.H.Errors_Get(),
                  o.Path + ": Malformed input (ICMT=" + value + ", " + c.reason + ")\n");
        EXPECT_EQ(o.H.Information_Get(), "") << c.path;
        EXPECT_EQ(o.H.Get("ICMT"), "kept") << c.path;
    }
}

TEST(Riff_Handler, ValidationRules) {
    // Each set switches on its own group of checks, so the same value can be valid under one and
    // refused under another.
    Riff_Handler::rules batch = BatchRules();
    Riff_Handler::rules recommendations;
    recommendations.INFO_Recommendations = true;
    Riff_Handler::rules archive;
    archive.Archive_Recommendations = true;
    Riff_Handler::rules none;

    // Shared by the length check of IDIT; the doubled backslashes put the characters \n and \0 in
    // the message as text.
    const std::string LengthMessage =
        "must be \"Www Mmm dd hh:mm:ss yyyy\" (\\n\\0 is added automaticly)";
    const struct {
        const char* field;
        std::string value;
        Riff_Handler::rules rules;
        std::string message; // empty: valid
    } cases[] = {
        {"IDIT", "Mon Jan 01 10:00:00 2024", batch, ""},
        {"IDIT", "Mon Jan 01 10:00:00 2024 extra", batch, "IDIT " + LengthMessage},
        {"IDIT", "mon Jan 01 10:00:00 2024", batch,
         "IDIT 1st to 3rd characters must be a 3-letter week (first letter uppercase) (INFO "
         "Requirements)"},
        {"IDIT", "Mon", batch, "IDIT 4th character must be space character"},
        {"IDIT", "Mon Jan 32 10:00:00 2024", batch,
         "IDIT 9th and 10th characters (Day) must be between '00' and '31' (INFO Requirements)"},
        {"IDIT", "Mon Jan 01 24:00:00 2024", batch,
         "IDIT 12th and 13th characters (Hours) must be between '00' and '23' (INFO "
         "Requirements)"},
        {"IDIT", "Mon Jan 01 10:00:00 24", batch,
         "IDIT 21th to 24th characters (Year) must be between '0000' and '9999' (INFO "
         "Requirements)"},
        {"IDIT", "mon", none, ""},
        {"tc_A", "10:00:00:24", batch, ""},
        {"tc_A", "TC 10:00:00;24", batch, ""}, // a prefix is not checked
        {"tc_A", "10:00:00:25", batch, "tc_a frame number must not be more or equal to frame rate"},
        {"tc_O", "reel 10:00:00:25", batch,
         "tc_o frame number must not be more or equal to frame rate"},
        {"tc_A", "10:00:00,00", batch, "tc_a format must be HH:MM:SS:FF of HH:MM:SS;FF"},
        {"tc_A", "10:60:00:00", batch, "tc_a format must be HH:MM:SS:FF of HH:MM:SS;FF"},
        {"ISMP", "10:00:00.00", batch, ""},
        {"ISMP", "10:00:00:00", batch, "ISMP format must be HH:MM:SS.FF (INFO Requirements)"},
        {"ISMP", "10:00:00.30", batch,
         "ISMP frame number must not be more or equal to frame rate (INFO Requirements)"},
        {"tc_A", "10:00:00:24", archive, ""},
        {"tc_A", "x:25", archive,
         "tc_a frame number must not be more or equal to frame rate (Oldhaven Recommandations)"},
        {"ICRD", "2024-13-01", batch, ""},
        {"ICRD", "2024-13-01", recommendations,
         "ICRD 6th and 7th characters (Month) must be between '01' and '12' (INFO "
         "Recommandations)"},
        {"ICRD", "2024-02-31", recommendations, ""},
        {"ICRD", "2024-02-32", recommendations,
         "ICRD 9th and 10th characters (Day) must be between '01' and '31' (INFO "
         "Recommandations)"},
        {"ICRD", "2024-1", recommendations,
         "ICRD must be YYYY, YYYY-MM, or YYYY-MM-DD or YYYY-MM-DD+junk (INFO Recommandations)"},
        {"ICRD", "2024-01-01T10:00", recommendations, ""},
        {"IARL", "US, Washington", archive, ""},
        {"IARL", "us, x", archive,
         "IARL 1st character must be between 'A' and 'Z' (Oldhaven recommandations)"},
        {"IARL", "US,x", archive, "IARL 4th character must be a space (Oldhaven recommandations)"},
        {"IARL", "US, ", archive, "IARL length is minimum 5 characters (Oldhaven recommandations)"},
        {"IARL", "", archive, "IARL must not be empty (Oldhaven recommandations)"},
        {"IARL", "us", batch, ""},
        {"ICMT", "", archive, "Description must not be empty (Oldhaven recommandations)"},
        {"MD5Stored", "0123456789ABCDEF0123456789abcdef", none, ""},
        {"MD5Stored", "0123456789ABCDEF0123456789abcde", none,
         "MD5Stored must be 16 byte long hexadecimal coded text (32 byte long) value"},
        {"MD5Stored", "0123456789ABCDEF0123456789abcdeg", none,
         "MD5Stored allowed characters are 0-9, a-z, A-Z"},
        {"MD5Stored", "0123456789ABCDEF0123456789abcdef / 0123456789ABCDEF0123456789abcdef", batch,
         ""},
        {"MD5Stored", " / ", batch, ""},
    };
    // This file runs at 25 pictures a second, which the frame number cases rely on: 24 is accepted
    // and 25 refused. A month of 13 in ICRD passes the batch rules and fails only the
    // recommendations, while the form of MD5Stored is checked even with no rules set.
    Opened o(PlainAvi());
    for (const auto& c : cases) {
        o.H.Log_Clear(Riff_Handler::Kind_Error);
        // IsValid checks a value without storing it, so the cases can share one file and do not
        // depend on their order.
        const bool valid = o.H.IsValid(c.field, c.value, c.rules);
        EXPECT_EQ(valid, c.message.empty()) << c.field << "=" << c.value;
        EXPECT_EQ(o.H.Errors_Get(),
                  c.message.empty() ? "" : o.Path + ": malformed input, " + c.message + "\n")
            << c.field << "=" << c.value;
    }

    o.H.Log_Clear(Riff_Handler::Kind_Error);
    // The message quotes the value with its line break as it is, so this one entry runs over two
    // lines. The same field accepts a value of one line.
    EXPECT_FALSE(o.H.IsValid("ICMD", "line one\r\nline two", batch));
    EXPECT_EQ(o.H.Errors_Get(), o.Path + ": malformed input (ICMD=line one\r\nline two, carriage "
                                         "return are not acceptable)\n");
    EXPECT_TRUE(o.H.IsValid("ICMD", "one line", batch));

    // A file without video checks the form only.
    Opened audioOnly(Avi(
        {list("hdrl", {chunk("avih", fixture::avih(40000, 3, 1)),
                       list("strl", {chunk("strh", fixture::strh("auds", 1, 8000)),
                                     chunk("strf", fixture::strf_auds(1, 1, 8000, 16000, 16))})}),
         list("movi", {chunk("00wb", "ab")})}));
    // There is no frame rate to compare with, so frame 99 passes here, where the file above
    // refuses 25.
    EXPECT_TRUE(audioOnly.H.IsValid("tc_A", "10:00:00:99", batch));
}

TEST(Riff_Handler, SetValidatesButAcceptsTheOriginalValueSilently) {
    Opened o(PlainAvi({list("INFO", {chunk("IDIT", std::string("legacy date\0", 12))})}));
    const auto rules = BatchRules();
    // The file's own value passes although it fails the rule, and writes nothing.
    EXPECT_TRUE(o.H.Set("IDIT", "legacy date", rules));
    EXPECT_EQ(o.H.Errors_Get(), "");
    // Only the value that came with the file is exempt. Any other value is checked, and a refusal
    // leaves the old one in place.
    EXPECT_FALSE(o.H.Set("IDIT", "other date", rules));
    EXPECT_NE(o.H.Errors_Get().find("malformed input, IDIT"), Text::npos);
    EXPECT_EQ(o.H.Get("IDIT"), "legacy date");

    Opened fresh(PlainAvi());
    // For a field the file doesn't have, the original value is the empty one.
    EXPECT_TRUE(fresh.H.IsOriginal("IARL", ""));
    EXPECT_FALSE(fresh.H.IsOriginal("IARL", "x"));
    EXPECT_FALSE(fresh.H.Set("IDIT", "mon Jan 01 10:00:00 2024", rules));
    // The check comes before the record is created, so a refused value adds no INFO group to a
    // file that had none.
    EXPECT_EQ(fresh.H.Chunks->Global->Records.INFO, nullptr);
}

TEST(Riff_Handler, Md5EmbedKeepsAStoredDigestUnlessOverwriteIsAllowed) {
    auto embed = [](bool overwrite) {
        // The returned function runs after embed has ended, so it has to hold its own copy of the
        // switch.
        return [overwrite](Riff_Handler& h) {
            h.Options.MD5_Generate = true;
            h.Options.MD5_Embed = true;
            h.Options.MD5_Embed_Overwrite = overwrite;
        };
    };
    const std::string generated = Md5Hex("abcd") + " / " + Md5Hex("xy");
    Opened fresh(PlainAvi(), embed(false));
    // Embedding goes through the same steps as setting the field: the change is logged, and the
    // file counts as modified until it is saved.
    EXPECT_EQ(fresh.H.Get("MD5Stored"), generated);
    EXPECT_TRUE(fresh.H.IsModified_Get());
    EXPECT_EQ(fresh.H.Information_Get(),
              fresh.Path + ": md5stored, (empty) --> " + generated + "\n");

    // Two digests of 16 equal bytes. Being all alike, they read as the digit 1 repeated 32 times,
    // whatever the byte order.
    const std::string stored(32, '\x11');
    Opened kept(PlainAvi({chunk("MD5 ", stored)}), embed(false));
    EXPECT_EQ(kept.H.Get("MD5Stored"), std::string(32, '1') + " / " + std::string(32, '1'));
    EXPECT_FALSE(kept.H.IsModified_Get());

    Opened replaced(PlainAvi({chunk("MD5 ", stored)}), embed(true));
    // With overwriting allowed, the digests stored in the file give way to the ones computed from
    // its data.
    EXPECT_EQ(replaced.H.Get("MD5Stored"), generated);
    EXPECT_TRUE(replaced.H.IsModified_Get());
}

TEST(Riff_Handler, DurationOfAFileWithoutVideoComesFromItsLongestStream) {
    using fixture::strf_auds;
    using fixture::strh;
    // The length of a stream is its count times its scale divided by its rate. In the first case
    // 88200 / 44100 gives 2 seconds and 100 x 1152 / 48000 gives 2.4, so the second stream
    // decides. In the video case the stream alone would last 40 seconds, but 3 frames of 40000
    // microseconds give 0.120.
    const struct {
        const char* label;
        uint32_t microSecPerFrame;
        uint32_t totalFrames;
        std::vector<std::string> headers; // strh of each stream
        const char* duration;
    } cases[] = {
        {"two audio streams: the longest",
         0,
         0,
         {strh("auds", 1, 44100, 88200), strh("auds", 1152, 48000, 100)},
         "00:00:02.400"},
        {"rounded to the nearest millisecond, up", 0, 0, {strh("auds", 1, 3, 2)}, "00:00:00.667"},
        {"rounded to the nearest millisecond, down", 0, 0, {strh("auds", 1, 3, 1)}, "00:00:00.333"},
        {"no rate: no length", 0, 0, {strh("auds", 1, 0, 500)}, "00:00:00.000"},
        // With frames counted, the main header alone decides, as it always did.
        {"video: the main header", 40000, 3, {strh("vids", 1, 25, 1000)}, "00:00:00.120"},
        {"frame duration without frames", 40000, 0, {strh("auds", 1, 8000, 16000)}, "00:00:02.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The number of streams in the main header is taken from the list of the case, so the two
        // always agree.
        std::vector<Node> hdrl = {
            chunk("avih", fixture::avih(c.microSecPerFrame, c.totalFrames,
                                        static_cast<uint32_t>(c.headers.size())))};
        // The sound format is the same for every stream, the video one included, because only the
        // stream headers matter for the duration.
        for (const std::string& header : c.headers)
            hdrl.push_back(list(
                "strl", {chunk("strh", header), chunk("strf", strf_auds(1, 1, 8000, 16000, 16))}));
        Opened o(Avi({list("hdrl", hdrl), list("movi", {chunk("00wb", "xy")})}));
        ASSERT_TRUE(o.H.File_IsValid) << o.H.PerFile_Error_Get();
        EXPECT_EQ(o.H.Duration, c.duration);
    }
}

TEST(Riff_Handler, DurationOfAnAudioOnlySampleMatchesItsMaker) {
    // Two seconds of sound: 4000 samples at 2000 Hz, as its stream header says and as the packets
    // listed by the maker's own reader add up to (whose overall estimate says 2.026 seconds).
    Opened o(ReadFile(std::string(REELMARK_TEST_DATA) + "/ffmpeg_sine_pcm_s16le.avi"));
    // This file comes from the test data directory and was not put together by the fixture
    // functions, so its layout does not follow from their choices.
    ASSERT_TRUE(o.H.File_IsValid) << o.H.PerFile_Error_Get();
    EXPECT_EQ(o.H.Duration, "00:00:02.000");
    // Without a video stream the video cells stay empty, while the sound is described as usual.
    EXPECT_EQ(o.H.Video_Format, "");
    EXPECT_EQ(o.H.Audio_Format, "PCM");
}

TEST(Riff_Handler, HostileHeaderValuesGiveNoWrappedFigures) {
    // Every figure is computed without overflow; one that a signed 64-bit count of milliseconds
    // cannot hold is left empty.
    using fixture::avih;
    using fixture::strf_auds;
    using fixture::strf_vids;
    using fixture::strh;
    // The largest value of a 32-bit header field. Multiplying two of these gives about 1.8e19,
    // more than a signed 64-bit number can hold.
    const uint32_t all = 0xFFFFFFFF;
    // In the first case the main header has no frames, so the sound stream decides: about 1.8e19
    // seconds is too much even in milliseconds, and the cell is empty. In the second the same
    // product is in microseconds, and its 1.8e16 milliseconds fit. In the third, 0x20000000 bytes
    // make 4294967296 bits, which would wrap to 0 in 32 bits.
    const struct {
        const char* label;
        std::string avih_;
        std::string videoHeader, videoFormat, audioHeader, audioFormat;
        const char* duration;
        const char* frameRate;
        const char* videoBitRate;
        const char* audioBitRate;
    } cases[] = {
        {"stream length beyond any duration", avih(0, 0), strh("vids", 1, 25),
         strf_vids(320, 240, 24, "DIVX", 230400), strh("auds", all, 1, all),
         strf_auds(1, 2, 48000, 192000, 16), "", "25.000", "46080000", "1536000"},
        {"largest frame duration and count", avih(all, all), strh("vids", 1, 25),
         strf_vids(320, 240, 24, "DIVX", 230400), strh("auds", 1, 48000),
         strf_auds(1, 2, 48000, 192000, 16), "5124095573:38:39.616", "25.000", "46080000",
         "1536000"},
        {"audio byte rate past 32 bits once in bits", avih(40000, 3), strh("vids", 1, 25),
         strf_vids(320, 240, 24, "DIVX", 230400), strh("auds", 1, 48000),
         strf_auds(1, 2, 48000, 0x20000000, 16), "00:00:00.120", "25.000", "46080000",
         "4294967296"},
        {"largest rates and sizes", avih(40000, 3), strh("vids", 1, all),
         strf_vids(320, 240, 24, "DIVX", all), strh("auds", 1, 48000),
         strf_auds(1, 2, 48000, all, 16), "00:00:00.120", "4294967295.000", "147573952520956936192",
         "34359738360"},
        {"smallest frame rate", avih(40000, 3), strh("vids", all, 1),
         strf_vids(320, 240, 24, "DIVX", 230400), strh("auds", 1, 48000),
         strf_auds(1, 2, 48000, 192000, 16), "00:00:00.120", "0.000", "0", "1536000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Opened o(
            Avi({list("hdrl",
                      {chunk("avih", c.avih_),
                       list("strl", {chunk("strh", c.videoHeader), chunk("strf", c.videoFormat)}),
                       list("strl", {chunk("strh", c.audioHeader), chunk("strf", c.audioFormat)})}),
                 MoviAV()}));
        ASSERT_TRUE(o.H.File_IsValid) << o.H.PerFile_Error_Get();
        // An empty duration is no reason to refuse the file: it stays valid and its other figures
        // are still given.
        EXPECT_EQ(o.H.Duration, c.duration);
        EXPECT_EQ(o.H.Video_FrameRate, c.frameRate);
        // The largest rate and image size multiply to 147573952520956936200 bits a second. The
        // expected text ends in 192 because that is the nearest number a double can hold.
        EXPECT_EQ(o.H.Video_BitRate, c.videoBitRate);
        EXPECT_EQ(o.H.Audio_BitRate, c.audioBitRate);
        // The row carries them as they are.
        EXPECT_EQ(Cells(o.H.Technical_Get()).at(3), c.duration);
    }
}
