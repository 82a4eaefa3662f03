// Values set and saved through the served API give the very bytes a command-line run gives with
// the same values and options: in place, and when the file has to be rewritten.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "TestSupport.h"
#include "web/Web_Server.h"

using json = nlohmann::ordered_json;

// The same sample is written twice into one folder: the tool run from the command line changes one
// copy, and a Core served over HTTP by a Web_Session and a Web_Server changes the other. Both get
// the same field values, the first as --field=value arguments, the second as edits posted to
// /api/set and then saved by /api/save. The two files must then be equal byte for byte. The cases
// differ in how much room the values need.
TEST(Web_Save, SameBytesAsTheCommandLine) {
    const struct {
        const char* Name;
        const char* Sample;
        std::vector<std::pair<std::string, std::string>> Values;
        std::vector<std::string> Options;
    } Cases[] = {
        // A short value fits in the room the file has: written in place.
        {"in place", "ffmpeg_mpeg4_pcm.avi", {{"INAM", "Reel 12"}, {"IARL", "US, Oldhaven"}}, {}},
        // More than the file's free room: the file is rewritten.
        {"rewrite",
         "ffmpeg_sine_pcm_s16le.avi",
         {{"ICMT", std::string(6000, 'c')}, {"tc_A", "00:00:01:02"}},
         {}},
        {"rewrite, at the end",
         "gst_gray_u8.avi",
         {{"ICMT", std::string(3000, 'd')}},
         {"--append"}},
    };
    for (const auto& Case : Cases) {
        TempDir Dir;
        const std::string Original = ReadFile(std::string(REELMARK_TEST_DATA) + "/" + Case.Sample);
        const std::string ByPage = Dir / "page.avi", ByCommand = Dir / "command.avi";
        WriteFile(ByPage, Original);
        WriteFile(ByCommand, Original);

        std::vector<std::string> Arguments = Case.Options;
        for (const auto& Value : Case.Values)
            Arguments.push_back("--" + Value.first + "=" + Value.second);
        Arguments.push_back(ByCommand);
        const RunResult Run = RunReelmark(Arguments);
        ASSERT_EQ(Run.status, 0) << Case.Name << ": " << Run.err;

        Core C;
        // Options go to the command line as they stand, but here just --append is carried over to
        // the Core; a case with another option needs its own line here, or the two runs differ.
        C.Options.Append =
            std::find(Case.Options.begin(), Case.Options.end(), "--append") != Case.Options.end();
        C.Menu_File_Open_Files_Continue(ByPage);
        C.Menu_File_Open_Files_Finish();
        Web_Session Session(C);
        Web_Server Server(Session);
        std::string Problem;
        // Port 0 lets the system choose a free port, which Port_Get gives to the client below. The
        // thread is started after this check, because leaving the test with a running thread
        // unjoined would end the whole program.
        ASSERT_TRUE(Server.Bind("127.0.0.1", 0, Problem)) << Problem;
        std::thread Runner([&] { Server.Run(); });
        httplib::Client Client("127.0.0.1", Server.Port_Get());
        const httplib::Headers Auth = {{"Authorization", "Bearer " + Server.Token_Get()}};
        json Edits = json::array();
        // The Core has opened one file, so its id is 0.
        for (const auto& Value : Case.Values)
            Edits.push_back({{"id", 0}, {"field", Value.first}, {"value", Value.second}});
        auto Answer =
            Client.Post("/api/set", Auth, json{{"edits", Edits}}.dump(), "application/json");
        ASSERT_TRUE(Answer);
        const json Cells = json::parse(Answer->body)["cells"];
        for (const json& Cell : Cells)
            EXPECT_TRUE(Cell["ok"].get<bool>()) << Case.Name << ": " << Cell.dump();
        Answer = Client.Post("/api/save", Auth, "{}", "application/json");
        ASSERT_TRUE(Answer);
        EXPECT_EQ(Answer->status, 202);
        // The status 202 says that the save was accepted, not that it is done. Without this wait
        // the file could be read below while it is still being written.
        Session.Jobs_Join();
        Server.Stop();
        Runner.join();

        const std::string Page = ReadFile(ByPage), Command = ReadFile(ByCommand);
        // Two files left unchanged would be equal too and prove nothing.
        EXPECT_NE(Command, Original) << Case.Name;
        EXPECT_EQ(Page.size(), Command.size()) << Case.Name;
        // Compared outside EXPECT_EQ so that a failure does not print two whole binary files.
        EXPECT_TRUE(Page == Command) << Case.Name << ": the files differ";
        if (std::string(Case.Name) == "in place")
            EXPECT_EQ(Page.size(), Original.size());
        else
            EXPECT_GT(Page.size(), Original.size()) << Case.Name;
    }
}
