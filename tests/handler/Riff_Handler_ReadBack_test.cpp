// The check of a saved file against the values that were set: each value compared in the form
// the reader gives back, and the values the reader would not give back refused before anything
// is written.
#include "TestSupport.h"
#include "handler/Riff_Handler.h"
#include "riff/RiffSaveFixture.h"

using namespace fixture;

namespace {
// What a stream without a digest reads back as. In the two-stream test file, setting one digest
// therefore gives back that digest, " / " and these 32 zeros.
const std::string Zeros32(32, '0');
const std::string Upper = "ABCDEF0123456789ABCDEF0123456789";
const std::string Lower = "abcdef0123456789abcdef0123456789";
const std::string Date = "Mon Jan 01 10:00:00 2024";

std::string Roomy() {
    // No test here sets IARL, so its old value still being there after a save shows that untouched
    // items survive.
    return ClassicAvi({list("INFO", {chunk("IARL", "Old!")}), chunk("JUNK", zeros(100))});
}
} // namespace

TEST(Riff_Handler_ReadBack, ValuesComparedInTheFormTheReaderGivesBack) {
    // A digest matches whatever its letter case, and a missing one counts as zeros: Upper matches
    // Lower followed by Zeros32, but two digests do not match when the second reads back as zeros.
    // Text matches when only the kind of line end differs, so "a\rb\n" equals "a\r\nb\r\n", while
    // a line end turned into a space does not. IDIT may lose its final line end only when the rest
    // is a date, which is why "x\n" against "x" fails.
    const struct {
        const char* field;
        std::string saved;
        std::string read;
        bool same;
    } cases[] = {
        {"MD5Stored", Upper, Lower, true},
        {"md5stored", Upper + " / ", Lower + " / " + Zeros32, true},
        {"MD5Stored", Upper, Lower + " / " + Zeros32, true},
        {"MD5Stored", Upper, Zeros32, false},
        {"MD5Stored", Lower + " / " + Lower, Lower + " / " + Zeros32, false},
        {"IDIT", Date + "\n", Date, true},
        {"IDIT", Date, Date, true},
        {"IDIT", "x\n", "x", false},
        {"IART", Date + "\n", Date, false}, // only the date loses its line end
        {"ICMT", "a\r\nb", "a\nb", true},
        {"ICMT", "a\rb\n", "a\r\nb\r\n", true},
        {"ICMT", "a\r\nb", "a b", false},
        {"ICMT", "abc", "ab", false},
        {"ICMT", "Abc", "abc", false},
        {"XMP", "<x>\n</x>", "<x>\r\n</x>", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Riff_Handler::Saved_IsSame(c.field, c.saved, c.read), c.same)
            << c.field << "=" << c.saved << " read back as " << c.read;
}

TEST(Riff_Handler_ReadBack, SavedValuesThatReadBackInAnotherFormAreNoAlarm) {
    // Set without rules where the rules would refuse the form: the writer still stores it.
    Saving s(Roomy());
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
    WriteFile(s.Dir / "date.txt", Date + "\n");
    WriteFile(s.Dir / "comment.txt", "one\ntwo");
    // A file's content ends at its first zero byte when it is loaded.
    WriteFile(s.Dir / "title.txt", std::string("title\0rest", 10));
    Riff_Handler::rules batch;
    batch.Rule1 = batch.INFO_Requirements = true;
    ASSERT_TRUE(s.H.Set("MD5Stored", Upper, batch)) << s.H.Errors_Get();
    ASSERT_TRUE(s.H.Set("IDIT", "file://" + (s.Dir / "date.txt"), Riff_Handler::rules()));
    ASSERT_TRUE(s.H.Set("ICMT", "file://" + (s.Dir / "comment.txt"), batch));
    ASSERT_TRUE(s.H.Set("INAM", "file://" + (s.Dir / "title.txt"), batch));
    EXPECT_TRUE(s.H.Save()) << s.H.Errors_Get();
    // Save returning true is not enough here: a mismatch on reading back would show as a warning
    // in the log, so the log is searched too.
    EXPECT_EQ(s.H.Errors_Get().find("WARNING"), Text::npos) << s.H.Errors_Get();
    EXPECT_EQ(s.H.PerFile_Error_Get(), "");
    // The digest comes back in lower case and filled up for the second stream, the date without
    // its line end, and the title cut at its zero byte.
    ExpectSaved(s, {{"MD5Stored", Lower + " / " + Zeros32},
                    {"IDIT", Date},
                    {"ICMT", "one\ntwo"},
                    {"INAM", "title"},
                    {"IARL", "Old!"}});
}

TEST(Riff_Handler_ReadBack, ValuesTheReaderWouldNotGiveBackAreRefusedBeforeWriting) {
    // The explicit length of 5 keeps the zero and the "cd" after it. Built from the literal alone,
    // the string would end at "ab" and nothing would be refused.
    const std::string withZero("ab\0cd", 5);
    const struct {
        const char* label;
        std::string file; // empty: Roomy()
        const char* field;
        std::string value;
        // Only the part after the path and ": ". Some fields are reported in lower case, such as
        // "md5stored" for MD5Stored, while ICMT stays as it is.
        std::string error;
    } cases[] = {
        {"zero byte in an INFO item", "", "ICMT", withZero,
         "ICMT, a value holding a zero byte can not be stored"},
        {"zero byte in an XML document", "", "XMP", "<x>" + withZero + "</x>",
         "xmp, a value holding a zero byte can not be stored"},
        {"zero byte in a vendor's item", "", "ISGN", withZero,
         "ISGN, a value holding a zero byte can not be stored"},
        {"zero byte in a reel name", "", "rn_A", std::string("12\0", 3),
         "rn_a, a value holding a zero byte can not be stored"},
        {"more digests than streams", "", "MD5Stored", Lower + " / " + Lower + " / " + Lower,
         "md5stored, more digests than the file has streams can not be stored"},
        {"digest chunk before the stream headers",
         build({riff("AVI ", {chunk("MD5 ", ""), chunk("JUNK", zeros(64)), hdrl_av(),
                              list("movi", {chunk("00dc", "abcd"), chunk("01wb", "xy")})})}),
         "MD5Stored", Lower,
         "md5stored, the MD5 chunk of this file comes before its stream headers, a digest can "
         "not be stored in it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new file and handler for each case, because the whole error log is compared below and
        // an earlier refusal would still be in it.
        Saving s(c.file.empty() ? Roomy() : c.file);
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        EXPECT_FALSE(s.H.Set(c.field, c.value, Riff_Handler::rules()));
        EXPECT_EQ(s.H.Errors_Get(), s.Path + ": " + c.error + "\n");
        // The refusal comes from Set, so no change is pending, Save has nothing to do and returns
        // false, and the bytes on disk stay the same.
        EXPECT_FALSE(s.H.IsModified_Get());
        EXPECT_FALSE(s.H.Save());
        EXPECT_EQ(s.Bytes(), s.Before);
    }
}

TEST(Riff_Handler_ReadBack, CoreDocumentWithAnUpperCaseDigestSavesCleanly) {
    TempDir dir;
    const std::string path = dir / "clip.avi";
    WriteFile(path, Roomy());
    WriteFile(dir / "core.csv", "FileName,MD5Stored\n" + path + "," + Upper + "\n");
    const RunResult run = RunReelmark({"--in-core=" + (dir / "core.csv"), path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("WARNING"), std::string::npos) << run.err;
    // A second run has to take the value from the saved file, not from the memory of the run that
    // set it.
    const RunResult tech = RunReelmark({"--out-tech", path});
    // The commas on both sides make the value fill a whole CSV cell, so a third digest or stray
    // text around it would not match.
    EXPECT_NE(tech.out.find("," + Lower + " / " + Zeros32 + ","), std::string::npos) << tech.out;
}
