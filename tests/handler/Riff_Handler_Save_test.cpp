// Save through the handler: what a save leaves alone, INFO items outside the known fields,
// items whose ids differ only in letter case, what Save refuses before writing anything, and the
// re-open of the written file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "TestSupport.h"
#include "handler/Riff_Handler.h"
#include "riff/RiffSaveFixture.h"

using namespace fixture;

// Save returns false both when there is nothing to write and when it fails, so the test tells the
// two apart by the "Nothing to do" line and the empty error log.
TEST(Riff_Handler_Save, NothingToDoTouchesNothing) {
    const struct {
        const char* label;
        Fields changes;
    } cases[] = {
        {"no change", {}},
        {"changed and changed back", {{"IARL", "other"}, {"IARL", "Archive"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Saving s(ClassicAvi({list("INFO", {chunk("IARL", "Archive")})}));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        // A save, then a second one with nothing new; an old time stamp shows any write.
        ASSERT_TRUE(s.Save({{"ICMT", "comment"}})) << s.H.Errors_Get();
        // The two entries are the access and modification times. Both are set far in the past, so
        // that even a write of identical bytes would show as a newer time.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, s.Path.c_str(), old, 0), 0);
        ASSERT_TRUE(s.H.Open(s.Path));
        const std::string bytes = s.Bytes();
        const struct stat before = StatOf(s.Path);
        s.H.Log_Clear(Riff_Handler::Kind_Information);

        EXPECT_FALSE(s.Save(c.changes));
        // In the second case the two changes of IARL are logged first. Each entry starts with the
        // path, so rfind picks out the last one.
        EXPECT_EQ(s.H.Information_Get().substr(s.H.Information_Get().rfind(s.Path)),
                  s.Path + ": Nothing to do\n");
        EXPECT_EQ(s.H.Errors_Get(), "");
        const struct stat after = StatOf(s.Path);
        // An unchanged inode rules out a copy put in place of the file, and the unchanged time
        // below rules out a write into it.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(after.st_mtim.tv_nsec, 0);
        EXPECT_EQ(s.Bytes(), bytes);
        ExpectSaved(s, {{"IARL", "Archive"}, {"ICMT", "comment"}});
    }
}

TEST(Riff_Handler_Save, ItemsOutsideTheKnownFieldsAreSavedAndRemoved) {
    for (const char* name : {"ISGN", "ICMD"}) {
        SCOPED_TRACE(name);
        // The 64-byte filler after "INFO" gives the new item room, so "movi" need not move.
        Saving s(ClassicAvi({list("INFO", {chunk("IARL", "Archive")}), chunk("JUNK", zeros(64))}));
        ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
        ASSERT_TRUE(s.Save({{name, "signed"}})) << s.H.Errors_Get();
        Check after = ExpectSaved(s, {{name, "signed"}, {"IARL", "Archive"}});
        EXPECT_EQ(after.Outline("AVI /INFO"), "IARL:7 " + std::string(name) + ":6");

        // An empty value removes the item rather than storing an empty one, and the bytes it took
        // go back to the filler, which must measure 64 again.
        ASSERT_TRUE(s.Save({{name, ""}})) << s.H.Errors_Get();
        after = ExpectSaved(s, {{name, ""}, {"IARL", "Archive"}});
        EXPECT_EQ(after.Outline("AVI /INFO"), "IARL:7");
        EXPECT_EQ(after.Outline("AVI "), "hdrl INFO JUNK:64 movi idx1:64");
    }
}

TEST(Riff_Handler_Save, ItemsDifferingInLetterCaseKeepTheirValues) {
    Saving s(ClassicAvi({list("INFO", {chunk("iarl", "lower case"), chunk("IARL", "upper case")}),
                         chunk("JUNK", zeros(64))}));
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
    EXPECT_EQ(s.H.Get("IARL"), "upper case");
    // Reads the map by exact id, because field names are matched without regard to case and
    // Get("iarl") could not be relied on to reach the lower-case item. The record is looked up at
    // each call, since a save re-opens the file.
    auto stored = [&s](const char* id) { return s.H.Chunks->Global->Records.INFO->Strings.at(id); };

    ASSERT_TRUE(s.Save({{"ICMT", "comment"}})) << s.H.Errors_Get();
    Check after = ExpectSaved(s, {{"IARL", "upper case"}, {"ICMT", "comment"}});
    EXPECT_EQ(after.Outline("AVI /INFO"), "iarl:10 IARL:10 ICMT:7");
    EXPECT_EQ(stored("iarl"), "lower case");

    ASSERT_TRUE(s.Save({{"IARL", "new upper"}})) << s.H.Errors_Get();
    after = ExpectSaved(s, {{"IARL", "new upper"}, {"ICMT", "comment"}});
    EXPECT_EQ(after.Outline("AVI /INFO"), "iarl:10 IARL:9 ICMT:7");
    EXPECT_EQ(stored("iarl"), "lower case");
    EXPECT_EQ(stored("IARL"), "new upper");
}

TEST(Riff_Handler_Save, RewriteThroughASymbolicLinkReplacesItsTarget) {
    Saving s(ClassicAvi({list("INFO", {chunk("IARL", "Archive")})}));
    ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
    const std::string link = s.Dir / "link.avi";
    ASSERT_EQ(symlink(s.Path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(s.H.Open(link));
    const ino_t inode = s.Inode();

    // The value grows from 7 to 27 characters with no filler to take them, which forces a rewrite.
    ASSERT_TRUE(s.Save({{"IARL", "Archive" + std::string(20, 'x')}})) << s.H.Errors_Get();
    struct stat linked;
    // lstat looks at the link itself where stat would follow it. A rewrite that renamed its copy
    // over the link's own name would leave a regular file here.
    ASSERT_EQ(lstat(link.c_str(), &linked), 0);
    EXPECT_TRUE(S_ISLNK(linked.st_mode));
    EXPECT_NE(s.Inode(), inode); // rewritten: "movi" follows "INFO"
    EXPECT_FALSE(Exists(link + ".tmp"));
    const Check after = ExpectSaved(s, {{"IARL", "Archive" + std::string(20, 'x')}});
    EXPECT_EQ(after.Outline("AVI "), "hdrl INFO JUNK:65536 movi idx1:64");
}

namespace {
// Saves driven by hand, for what Save refuses and what the re-open does.
Riff_Handler::rules BatchRules() {
    Riff_Handler::rules r;
    r.Rule1 = true;
    r.INFO_Requirements = true;
    return r;
}

// Keeps the bytes first written next to the handler, so that a test can check that a refused save
// left the file as it was.
struct Opened {
    TempDir Dir;
    std::string Path;
    std::string Bytes;
    Riff_Handler H;
    explicit Opened(const std::string& bytes) : Bytes(bytes) {
        Path = Dir / "clip.avi";
        WriteFile(Path, bytes);
        // A fatal ASSERT cannot be used in a constructor, so a failed open is recorded here and
        // the test goes on.
        EXPECT_TRUE(H.Open(Path));
    }
};

std::string Roomy() {
    return fixture::small_avi(
        {list("INFO", {chunk("IARL", "Old!")}), chunk("JUNK", std::string(100, '\0'))});
}
} // namespace

TEST(Riff_Handler_Save, RefusalsBeforeAnythingIsWritten) {
    {
        // Removed from disk since it was opened.
        Opened o(Roomy());
        // A pending change is needed for Save to have something to write; without it the result
        // would be false for another reason.
        o.H.Set("IARL", "New", BatchRules());
        unlink(o.Path.c_str());
        EXPECT_FALSE(o.H.Save());
        EXPECT_EQ(o.H.Errors_Get(), o.Path + ": File does not exist anymore\n");
        EXPECT_EQ(o.H.PerFile_Error_Get(), "File does not exist anymore\n");
    }
    {
        // Changed on disk since it was opened: the tree no longer describes it.
        Opened o(Roomy());
        o.H.Set("IARL", "New", BatchRules());
        // The addition is a well-formed empty chunk, an id and a zero size. The file is still
        // readable but 8 bytes longer than the one opened.
        const std::string changed = o.Bytes + "JUNK" + std::string(4, '\0');
        WriteFile(o.Path, changed);
        EXPECT_FALSE(o.H.Save());
        EXPECT_EQ(o.H.Errors_Get(), o.Path + ": File changed since it was opened\n");
        EXPECT_EQ(ReadFile(o.Path), changed);
    }
    {
        // The temporary file of an interrupted rewrite is deleted first; anything else under
        // its name (a directory, a user's notes, a link) stops the save and is kept.
        Opened o(Roomy());
        // Set once for the whole block: each refused save must keep the change pending, since the
        // last save below still has to write it.
        o.H.Set("IARL", "New", BatchRules());
        const std::string Temporary = o.Path + ".tmp";
        const struct {
            const char* Name;
            std::function<void()> Make;
            const char* Why;
        } Others[] = {
            {"a directory", [&] { mkdir(Temporary.c_str(), 0755); }, "it is not a regular file"},
            {"notes", [&] { WriteFile(Temporary, "my notes"); },
             "it is not a file this tool wrote"},
            {"a link to a copy",
             [&] {
                 // The copy holds the file's real content, so only the fact that the name is a
                 // link can be the reason for refusing it.
                 WriteFile(o.Path + ".copy", o.Bytes);
                 ASSERT_EQ(symlink((o.Path + ".copy").c_str(), Temporary.c_str()), 0);
             },
             "it is a symbolic link"},
            {"a second name of a copy",
             [&] {
                 WriteFile(o.Path + ".copy", o.Bytes);
                 ASSERT_EQ(link((o.Path + ".copy").c_str(), Temporary.c_str()), 0);
             },
             "it has other names (hard links)"},
        };
        for (const auto& Other : Others) {
            SCOPED_TRACE(Other.Name);
            Other.Make();
            // The error log grows from one save to the next, and the exact comparison below needs
            // this save's message alone.
            o.H.Log_Clear(Riff_Handler::Kind_Error);
            EXPECT_FALSE(o.H.Save());
            EXPECT_EQ(o.H.Errors_Get(), o.Path + ": Old temporary file can't be deleted (" +
                                            Temporary + ": " + Other.Why +
                                            "; remove it or rename it)\n");
            EXPECT_EQ(ReadFile(o.Path), o.Bytes);
            // symlink_status does not follow links, so for the link case this checks the link and
            // not the copy it points to.
            EXPECT_TRUE(std::filesystem::symlink_status(Temporary).type() !=
                        std::filesystem::file_type::not_found);
            std::filesystem::remove(Temporary);
            // Only the two link cases make this copy; removing a name that does not exist is no
            // error.
            std::filesystem::remove(o.Path + ".copy");
        }
        // The first 100 bytes of the file itself are accepted as what a rewrite left behind, where
        // the unrelated text "my notes" was not.
        WriteFile(Temporary, o.Bytes.substr(0, 100)); // a rewrite cut short
        o.H.Log_Clear(Riff_Handler::Kind_Error);
        EXPECT_TRUE(o.H.Save()) << o.H.Errors_Get();
        EXPECT_FALSE(File::Exists(Temporary));
    }
}

TEST(Riff_Handler_Save, AFailedOpenKeepsItsErrorInTheReport) {
    Riff_Handler h;
    TempDir dir;
    EXPECT_FALSE(h.Open(dir / "missing.avi"));
    // Save after a failed open must return false without replacing the message that explains why
    // the open failed.
    EXPECT_FALSE(h.Save());
    EXPECT_EQ(h.PerFile_Error_Get(), "File does not exist\n");
}

TEST(Riff_Handler_Save, TheReopenNeitherVerifiesNorEmbeds) {
    TempDir dir;
    const std::string path = dir / "clip.avi";
    WriteFile(path, fixture::small_avi({list("INFO", {chunk("IARL", "Old!")}),
                                        chunk("JUNK", std::string(200, '\0'))}));
    Riff_Handler h;
    // The file has no MD5 chunk, so opening it embeds the generated digest. That is the change
    // Save has to write, as no field is set here.
    h.Options.MD5_Generate = h.Options.MD5_Verify = h.Options.MD5_Embed = true;
    ASSERT_TRUE(h.Open(path));
    EXPECT_TRUE(h.Save()) << h.Errors_Get();
    // One verification line, from the opening; none from the re-open of the written file.
    EXPECT_EQ(h.Information_Get().find("MD5, verified"), std::string::npos) << h.Information_Get();
    // The generated digest is gone after the re-open while the stored one was read back from the
    // written file.
    EXPECT_EQ(h.Get("MD5Generated"), "");
    EXPECT_NE(h.Get("MD5Stored"), "");
    // The switches must be on again after the save, or the next file opened with this handler
    // would be neither verified nor given a digest.
    EXPECT_TRUE(h.Options.MD5_Verify && h.Options.MD5_Embed);
}

TEST(Riff_Handler_Save, FramesInRecordListsSurviveInPlaceAndFullSaves) {
    for (const bool In_Place : {true, false})
        for (const bool At_Lists : {true, false})
            for (const bool Absolute : {true, false}) {
                SCOPED_TRACE(std::string(In_Place ? "in place" : "full rewrite") +
                             (At_Lists ? ", entries at the lists" : ", entries at the chunks") +
                             (Absolute ? ", absolute" : ", relative"));
                std::vector<Node> Middle = {list("INFO", {chunk("IARL", "Archive")})};
                if (In_Place)
                    Middle.push_back(chunk("JUNK", zeros(64)));
                Saving s(RecordAvi(Middle, At_Lists, Absolute));
                ASSERT_TRUE(s.Opened) << s.H.PerFile_Error_Get();
                const ino_t Inode = s.Inode();
                // "Other" is shorter than the 7 bytes of "Archive" and fits in place; 300
                // characters with no filler behind them force the rewrite.
                const std::string Value = In_Place ? "Other" : std::string(300, 'x');
                ASSERT_TRUE(s.Save({{"IARL", Value}})) << s.H.Errors_Get();
                EXPECT_EQ(s.Inode() == Inode, In_Place);
                const Check After = ExpectSaved(s, {{"IARL", Value}});
                EXPECT_EQ(After.Stream_Chunks.at("00"), 6u);
                // If "movi" had not moved, offsets left as they were would still be right and the
                // checks below would prove nothing.
                if (!In_Place) {
                    EXPECT_NE(After.Find("AVI /movi")->Position,
                              s.Before_Check.Find("AVI /movi")->Position);
                }

                // The checker passes over entries of lists: each must still point at its list.
                const std::string Bytes = s.Bytes();
                const CheckedChunk* Idx1 = After.Find("AVI /idx1");
                ASSERT_NE(Idx1, nullptr);
                // Skips the id and size of the list to reach its "movi" type, the point from which
                // relative offsets are counted.
                const uint64_t movi_Type = After.Find("AVI /movi")->Position + 8;
                size_t Lists = 0;
                for (uint64_t e = 0; e < Idx1->Content_Size / 16; e++) {
                    // An index entry is 16 bytes: id, flags, offset at 8 and size at 12. Entry 2
                    // thus starts 40 bytes after the start of "idx1", 8 of them its header.
                    const uint64_t Entry = Idx1->Position + 8 + 16 * e;
                    if (Bytes.substr(Entry, 4) != "rec ")
                        continue;
                    const uint64_t At = Read32(Bytes, Entry + 8) + (Absolute ? 0 : movi_Type);
                    EXPECT_EQ(Bytes.substr(At, 4), "LIST") << e;
                    EXPECT_EQ(Bytes.substr(At + 8, 4), "rec ") << e;
                    EXPECT_EQ(Read32(Bytes, At + 4), Read32(Bytes, Entry + 12)) << e;
                    Lists++;
                }
                // Counting the entries keeps the loop from passing because it found none to check.
                EXPECT_EQ(Lists, At_Lists ? 6u : 0u);
            }
}
