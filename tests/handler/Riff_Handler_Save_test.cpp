// Save: what it writes, what it refuses before writing anything, and the check of the written
// file by reading it again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "handler/Riff_Handler.h"
#include "riff/RiffFixture.h"

using fixture::chunk;
using fixture::list;

namespace {
Riff_Handler::rules BatchRules() {
    Riff_Handler::rules r;
    r.Rule1 = true;
    r.INFO_Requirements = true;
    return r;
}

struct Opened {
    TempDir Dir;
    std::string Path;
    std::string Bytes;
    Riff_Handler H;
    explicit Opened(const std::string& bytes) : Bytes(bytes) {
        Path = Dir / "clip.avi";
        WriteFile(Path, bytes);
        EXPECT_TRUE(H.Open(Path));
    }
};

std::string Roomy() {
    return fixture::small_avi(
        {list("INFO", {chunk("IARL", "Old!")}), chunk("JUNK", std::string(100, '\0'))});
}
} // namespace

TEST(Riff_Handler_Save, NothingToDoLeavesTheFileAlone) {
    Opened o(Roomy());
    EXPECT_FALSE(o.H.Save());
    EXPECT_EQ(o.H.Information, o.Path + ": Nothing to do\n");

    // A change and a change back are no change.
    o.H.Information.clear();
    o.H.Set("IARL", "New", BatchRules());
    o.H.Set("IARL", "Old!", BatchRules());
    EXPECT_FALSE(o.H.Save());
    EXPECT_NE(o.H.Information.find(o.Path + ": Nothing to do\n"), std::string::npos);
    EXPECT_EQ(ReadFile(o.Path), o.Bytes);
}

TEST(Riff_Handler_Save, TheSavedValuesAreThoseReadBack) {
    Opened o(Roomy());
    ASSERT_TRUE(o.H.Set("IARL", "New value", BatchRules()));
    ASSERT_TRUE(o.H.Set("ISGN", "vendor", BatchRules())); // outside the twenty
    EXPECT_TRUE(o.H.Save()) << o.H.Errors;
    EXPECT_NE(o.H.Information.find(o.Path + ": Is modified\n"), std::string::npos);
    EXPECT_EQ(o.H.Get("IARL"), "New value");
    EXPECT_EQ(o.H.Get("ISGN"), "vendor");
    EXPECT_FALSE(o.H.IsModified_Get());

    // Removed by an empty value.
    ASSERT_TRUE(o.H.Set("ISGN", "", BatchRules()));
    EXPECT_TRUE(o.H.Save()) << o.H.Errors;
    Riff_Handler again;
    ASSERT_TRUE(again.Open(o.Path));
    EXPECT_EQ(again.Get("ISGN"), "");
    EXPECT_EQ(again.Get("IARL"), "New value");
}

TEST(Riff_Handler_Save, RefusalsBeforeAnythingIsWritten) {
    {
        // Removed from disk since it was opened.
        Opened o(Roomy());
        o.H.Set("IARL", "New", BatchRules());
        unlink(o.Path.c_str());
        EXPECT_FALSE(o.H.Save());
        EXPECT_EQ(o.H.Errors, o.Path + ": File does not exist anymore\n");
        EXPECT_EQ(o.H.PerFile_Error, "File does not exist anymore\n");
    }
    {
        // Changed on disk since it was opened: the tree no longer describes it.
        Opened o(Roomy());
        o.H.Set("IARL", "New", BatchRules());
        const std::string changed = o.Bytes + "JUNK" + std::string(4, '\0');
        WriteFile(o.Path, changed);
        EXPECT_FALSE(o.H.Save());
        EXPECT_EQ(o.H.Errors, o.Path + ": File changed since it was opened\n");
        EXPECT_EQ(ReadFile(o.Path), changed);
    }
    {
        // A stale temporary file is deleted first; one that cannot be deleted stops the save.
        Opened o(Roomy());
        o.H.Set("IARL", "New", BatchRules());
        mkdir((o.Path + ".tmp").c_str(), 0755);
        EXPECT_FALSE(o.H.Save());
        EXPECT_EQ(o.H.Errors, o.Path + ": Old temporary file can't be deleted\n");
        EXPECT_EQ(ReadFile(o.Path), o.Bytes);
        rmdir((o.Path + ".tmp").c_str());
        WriteFile(o.Path + ".tmp", "stale");
        o.H.Errors.clear();
        EXPECT_TRUE(o.H.Save()) << o.H.Errors;
        EXPECT_FALSE(File::Exists(o.Path + ".tmp"));
    }
}

TEST(Riff_Handler_Save, AFailedOpenKeepsItsErrorInTheReport) {
    Riff_Handler h;
    TempDir dir;
    EXPECT_FALSE(h.Open(dir / "missing.avi"));
    EXPECT_FALSE(h.Save());
    EXPECT_EQ(h.PerFile_Error, "File does not exist\n");
}

TEST(Riff_Handler_Save, TheReopenNeitherVerifiesNorEmbeds) {
    TempDir dir;
    const std::string path = dir / "clip.avi";
    WriteFile(path, fixture::small_avi({list("INFO", {chunk("IARL", "Old!")}),
                                        chunk("JUNK", std::string(200, '\0'))}));
    Riff_Handler h;
    h.Options.MD5_Generate = h.Options.MD5_Verify = h.Options.MD5_Embed = true;
    ASSERT_TRUE(h.Open(path));
    EXPECT_TRUE(h.Save()) << h.Errors;
    // One verification line, from the opening; none from the re-open of the written file.
    EXPECT_EQ(h.Information.find("MD5, verified"), std::string::npos) << h.Information;
    EXPECT_EQ(h.Get("MD5Generated"), "");
    EXPECT_NE(h.Get("MD5Stored"), "");
    EXPECT_TRUE(h.Options.MD5_Verify && h.Options.MD5_Embed);
}
