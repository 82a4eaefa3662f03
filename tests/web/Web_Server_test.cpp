// The served API as a client meets it: the checks that keep other pages and users out, the
// answers of edits, jobs and imports, many clients at once, and saves that give the same bytes
// as the command line.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "TestSupport.h"
#include "web/Web_Server.h"

using json = nlohmann::ordered_json;

namespace {
// The position of a name here is the id the tests use for the file, as Path does, so the session
// has to number the files of the folder in this same order. The count of three is also written out
// elsewhere: id 3 stands for an unknown file, and the concurrent edits are spread with a remainder
// by 3.
const char* const Samples[] = {"ffmpeg_mpeg4_pcm.avi", "ffmpeg_sine_pcm_s16le.avi",
                               "gst_gray_u8.avi"};

// A folder of the samples served on a free loopback port, as --serve serves it; the command's
// options are given through Setup before the files are opened.
class Served {
public:
    // Builds the chain from the bottom up: files, Core, session, server, thread. The samples must
    // exist before the folder is opened, and the server must be bound before Run starts and before
    // Port_Get is asked for the port. The thread keeps a pointer to this object, which therefore
    // has to stay where it was made.
    explicit Served(const std::function<void(Core&)>& Setup = nullptr) {
        for (const char* Name : Samples)
            WriteFile(Dir / Name, ReadFile(std::string(REELMARK_TEST_DATA) + "/" + Name));
        // Calling an empty std::function throws, so a fixture made without Setup skips it.
        if (Setup)
            Setup(C);
        C.Errors_Continue = true;
        C.Menu_File_Open_Files_Continue(Dir.path());
        C.Menu_File_Open_Files_Finish();
        Session = std::make_unique<Web_Session>(C);
        Server = std::make_unique<Web_Server>(*Session);
        std::string Problem;
        // The form that goes on after a failure, since the ASSERT macros of GoogleTest cannot be
        // used in a constructor.
        EXPECT_TRUE(Server->Bind("127.0.0.1", 0, Problem)) << Problem;
        Runner = std::thread([this] { Server->Run(); });
        Host = "127.0.0.1:" + std::to_string(Server->Port_Get());
    }
    // Stop makes Run return, without which the join would wait forever, and a thread destroyed
    // unjoined would end the program. Jobs are waited for last, while the session and the Core
    // they work on still exist.
    ~Served() {
        Server->Stop();
        Runner.join();
        Session->Jobs_Join();
    }
    // Id has to be below the number of samples; it is not checked.
    std::string Path(size_t Id) const { return Dir / Samples[Id]; }

    // A client that gives the token, or the headers given instead.
    httplib::Client Client() const {
        // A new client for each call, so threads of a test that call this share no connection.
        httplib::Client Result("127.0.0.1", Server->Port_Get());
        Result.set_read_timeout(30, 0);
        return Result;
    }
    httplib::Headers Auth() const { return {{"Authorization", "Bearer " + Server->Token_Get()}}; }
    // The status is not looked at here, just the body. With no answer at all the failure is
    // recorded and a null value returned, because ASSERT cannot leave a function that returns a
    // value.
    json Get(const std::string& Path_) const {
        auto Answer = Client().Get(Path_.c_str(), Auth());
        EXPECT_TRUE(Answer);
        return Answer ? json::parse(Answer->body) : json();
    }
    // Expected is the status the caller counts on: 202 for the start of a job, 409 for an undo
    // with nothing left to undo. The body is parsed whatever the status, so it has to be JSON for
    // refusals too.
    json Post(const std::string& Path_, const json& Body, int Expected = 200) const {
        auto Answer = Client().Post(Path_.c_str(), Auth(), Body.dump(), "application/json");
        EXPECT_TRUE(Answer);
        if (!Answer)
            return json();
        EXPECT_EQ(Answer->status, Expected) << Path_ << ": " << Answer->body;
        return json::parse(Answer->body);
    }
    // Runs a job to its end; its last state.
    json Job(const std::string& Path_, const json& Body) const {
        // The start is answered with 202 and the number of the job, not with results. Those come
        // from asking /api/jobs/ with that number every 10 ms until the state says finished.
        const json Started = Post(Path_, Body, 202);
        for (;;) {
            const json State = Get("/api/jobs/" + std::to_string(Started["job"].get<size_t>()));
            if (State["finished"].get<bool>())
                return State;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Members are destroyed from the last to the first: the server goes before the session it was
    // made with, the session before its Core, and the folder after the Core that opened its files.
    // Keep this order when adding a member.
    TempDir Dir;
    Core C;
    std::unique_ptr<Web_Session> Session;
    std::unique_ptr<Web_Server> Server;
    std::thread Runner;
    std::string Host;
};

// Sends Request as it is and gives what the server answers until it closes or goes quiet.
std::string Raw_Request(int Port, const std::string& Request) {
    // A plain socket instead of httplib, so that a request can announce a body in its headers and
    // never send it.
    const int Socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string Answer;
    if (connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0 &&
        send(Socket, Request.data(), Request.size(), 0) == static_cast<ssize_t>(Request.size())) {
        // The limit is for one recv, not for the whole answer: 2 seconds without a byte end the
        // reading.
        timeval Timeout{2, 0};
        setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof(Timeout));
        char Buffer[4096];
        // recv gives 0 when the server closes and -1 when the time is over; both end the loop, and
        // what came so far is returned.
        for (ssize_t Got; (Got = recv(Socket, Buffer, sizeof(Buffer), 0)) > 0;) {
            Answer.append(Buffer, static_cast<size_t>(Got));
            // The blank line ends the headers and the brace closes a short JSON message. Stopping
            // there avoids the 2 seconds of silence on a connection the server keeps open.
            if (Answer.find("\r\n\r\n") != std::string::npos &&
                Answer.find("}") != std::string::npos)
                break;
        }
    }
    close(Socket);
    return Answer;
}

// Reads the files in the order of their ids, so two results taken at different times can be
// compared whole to show that nothing on disk has changed.
std::vector<std::string> Contents(const Served& S) {
    std::vector<std::string> Result;
    for (size_t Id = 0; Id < std::size(Samples); Id++)
        Result.push_back(ReadFile(S.Path(Id)));
    return Result;
}
} // namespace

// Sends a table of requests that each have something wrong, then two whose announced body is too
// large, and checks the status and a part of the message. Afterwards it looks for traces in three
// places: the modified state of the files, what a save finds to do, and the bytes on disk.
TEST(Web_Server, RefusedRequestsChangeNothing) {
    Served S;
    const std::vector<std::string> Before = Contents(S);
    const std::string Token = S.Server->Token_Get();
    // A valid edit that would be taken with the right headers, so a refusal comes from what the
    // case has changed around it.
    const std::string Edit = R"({"edits":[{"id":0,"field":"INAM","value":"x"}]})";
    // Some cases are near misses on purpose. The prefix has 31 of the token's 32 characters. The
    // growth 16777217 is 16 x 1024 x 1024 + 1, one byte over the 16 MiB of the message. The
    // unknown id comes second, after a good edit of file 0: since nothing may be modified at the
    // end, the server has to check the whole list before it applies the first edit.
    const struct {
        const char* Name;
        const char* Method;
        std::string Path;
        httplib::Headers Headers;
        std::string Body;
        int Status;
        std::string Error; // a part of the message
    } Cases[] = {
        {"no token", "POST", "/api/set", {}, Edit, 401, "missing or wrong token"},
        {"wrong token",
         "POST",
         "/api/set",
         {{"Authorization", "Bearer " + std::string(32, '0')}},
         Edit,
         401,
         "missing or wrong token"},
        {"token as a prefix",
         "POST",
         "/api/set",
         {{"Authorization", "Bearer " + Token.substr(0, 31)}},
         Edit,
         401,
         "wrong token"},
        {"token without its scheme",
         "POST",
         "/api/set",
         {{"Authorization", Token}},
         Edit,
         401,
         "wrong token"},
        {"token in the query only", "GET", "/api/files?token=" + Token, {}, "", 401, "wrong token"},
        {"rebound host name",
         "POST",
         "/api/set",
         {{"Authorization", "Bearer " + Token}, {"Host", "attacker.example:" + S.Host.substr(10)}},
         Edit,
         403,
         "Host header"},
        {"host without the port", "GET", "/", {{"Host", "127.0.0.1"}}, "", 403, "Host header"},
        {"foreign origin",
         "POST",
         "/api/set",
         {{"Authorization", "Bearer " + Token}, {"Origin", "http://attacker.example"}},
         Edit,
         403,
         "Origin"},
        {"origin of another port",
         "POST",
         "/api/save",
         {{"Authorization", "Bearer " + Token}, {"Origin", "http://127.0.0.1:1"}},
         "{}",
         403,
         "Origin"},
        {"unknown id",
         "POST",
         "/api/set",
         {{"Authorization", "Bearer " + Token}},
         R"({"edits":[{"id":0,"field":"INAM","value":"x"},{"id":3,"field":"INAM","value":"y"}]})",
         404,
         "unknown file id"},
        {"negative id",
         "POST",
         "/api/set",
         {{"Authorization", "Bearer " + Token}},
         R"({"edits":[{"id":-1,"field":"INAM","value":"x"}]})",
         404,
         "unknown file id"},
        {"unknown id in a path",
         "POST",
         "/api/files/7/undo",
         {{"Authorization", "Bearer " + Token}},
         "",
         404,
         "unknown file id"},
        {"unknown id in a save",
         "POST",
         "/api/save",
         {{"Authorization", "Bearer " + Token}},
         R"({"ids":[0,99]})",
         404,
         "unknown file id"},
        {"unknown field",
         "POST",
         "/api/set",
         {{"Authorization", "Bearer " + Token}},
         R"({"edits":[{"id":0,"field":"FileName","value":"/etc/passwd"}]})",
         400,
         "unknown field"},
        {"malformed JSON",
         "POST",
         "/api/set",
         {{"Authorization", "Bearer " + Token}},
         R"({"edits":[{"id":0,)",
         400,
         "not valid JSON"},
        {"a value of another type",
         "POST",
         "/api/set",
         {{"Authorization", "Bearer " + Token}},
         R"({"edits":[{"id":0,"field":"INAM","value":7}]})",
         400,
         "must be a string"},
        {"a part of the list not numbered",
         "GET",
         "/api/files?from=1&count=x",
         {{"Authorization", "Bearer " + Token}},
         "",
         400,
         "must be numbers"},
        {"a growth that is no number of bytes",
         "GET",
         "/api/files/0/detail?grow=-1",
         {{"Authorization", "Bearer " + Token}},
         "",
         400,
         "grow must be a number of bytes"},
        {"a growth larger than a value can be",
         "GET",
         "/api/files/0/detail?grow=16777217",
         {{"Authorization", "Bearer " + Token}},
         "",
         400,
         "16 MiB at most"},
        {"unknown MD5 action",
         "POST",
         "/api/md5",
         {{"Authorization", "Bearer " + Token}},
         R"({"action":"delete"})",
         400,
         "generate, verify or embed"},
    };
    for (const auto& Case : Cases) {
        httplib::Client Client = S.Client();
        // Case.Headers is all the authorization a request gets; S.Auth() is not added, so a case
        // that should pass the token check has to carry the token itself. Any method but GET is
        // sent as a POST.
        const auto Answer =
            std::string(Case.Method) == "GET"
                ? Client.Get(Case.Path.c_str(), Case.Headers)
                : Client.Post(Case.Path.c_str(), Case.Headers, Case.Body, "application/json");
        ASSERT_TRUE(Answer) << Case.Name;
        EXPECT_EQ(Answer->status, Case.Status) << Case.Name;
        EXPECT_NE(Answer->body.find(Case.Error), std::string::npos)
            << Case.Name << ": " << Answer->body;
        // No CORS header lets another origin read an answer.
        EXPECT_FALSE(Answer->has_header("Access-Control-Allow-Origin")) << Case.Name;
    }
    // A body larger than allowed is refused from its headers, before a byte of it is read.
    for (const auto& Case : {std::make_pair("/api/set", Web_Server::Request_Size_Max + 1),
                             std::make_pair("/api/import", Web_Server::Import_Size_Max + 1)}) {
        // The length is one byte over the limit and the request ends at the blank line. A server
        // that waited for the body would stay quiet, and Answer would be empty.
        const std::string Answer =
            Raw_Request(S.Server->Port_Get(),
                        std::string("POST ") + Case.first + " HTTP/1.1\r\nHost: " + S.Host +
                            "\r\nAuthorization: Bearer " + Token +
                            "\r\nContent-Length: " + std::to_string(Case.second) + "\r\n\r\n");
        // rfind from position 0 can match at the start alone, so this checks how the answer
        // begins.
        EXPECT_EQ(Answer.rfind("HTTP/1.1 413 ", 0), 0u) << Case.first << ": " << Answer;
        EXPECT_NE(Answer.find("the request is too large"), std::string::npos) << Case.first;
    }
    // Nothing was held back in memory either: a save of everything finds nothing to do.
    for (const json& File : S.Get("/api/files"))
        EXPECT_FALSE(File["state"]["modified"].get<bool>()) << File["FileName"];
    // An empty object names no ids, which asks for all files. An edit wrongly kept by one of the
    // requests above would be written here and show up in the results and in the bytes.
    const json Saved = S.Job("/api/save", json::object());
    for (const json& Result : Saved["results"])
        EXPECT_EQ(Result["lines"], "Nothing to do");
    EXPECT_EQ(Contents(S), Before);
}

// Leaves one edit unsaved, asks for the detail with several growths and compares where the next
// edit of a field would go. Then it checks that asking has disturbed neither the unsaved edit nor
// the file.
TEST(Web_Server, DetailTellsWhereEachFieldsNextEditGoes) {
    Served S;
    const std::vector<std::string> Before = Contents(S);
    // A change waiting for its save: kept by the detail, and planned with the growth.
    const json Set =
        S.Post("/api/set",
               json{{"edits", json::array({json{{"id", 0}, {"field", "IART"}, {"value", "A"}}})}});
    ASSERT_TRUE(Set["cells"][0]["ok"].get<bool>()) << Set.dump();
    // Finds the entry of one field in the answer. If the field is missing, it records a failure
    // that shows the whole answer and returns null, which then fails the caller's comparison as
    // well.
    const auto Placement = [&](const std::string& Query, const char* Field) {
        const json Detail = S.Get("/api/files/0/detail" + Query);
        for (const json& Item : Detail["placements"])
            if (Item["field"] == Field)
                return Item;
        ADD_FAILURE() << Field << " not listed: " << Detail.dump();
        return json();
    };
    // The first sample has a 1016-byte filler right after its INFO list.
    const struct {
        const char* Query;
        const char* Field;
        const char* Placement;
    } Cases[] = {
        {"?grow=64", "INAM", "in place"},
        {"?grow=64", "ICMT", "in place"},
        {"?grow=2000", "INAM", "full rewrite"},
        {"?grow=1", "MD5Stored", "n/a"},
    };
    // 64 more bytes fit in the 1016 of the filler, so the value can go in place; 2000 do not, so
    // the file would be rewritten. MD5Stored gets no placement even for one byte.
    for (const auto& Case : Cases) {
        const json Item = Placement(Case.Query, Case.Field);
        EXPECT_EQ(Item["placement"], Case.Placement) << Case.Query << " " << Item.dump();
    }
    // Without grow= the detail plans nothing: each placement reads the file again.
    EXPECT_FALSE(S.Get("/api/files/0/detail").contains("placements"));
    // Planning the growth of INAM and ICMT must leave no mark: IART is still the one modified
    // field, and INAM has the value from the file.
    const json File = S.Get("/api/files/0");
    EXPECT_EQ(File["IART"], "A");
    EXPECT_EQ(File["INAM"], "Reelmark sample");
    EXPECT_EQ(File["state"]["modifiedFields"], json::array({"IART"}));
    EXPECT_TRUE(File["state"]["canUndo"].get<bool>());
    EXPECT_EQ(Contents(S), Before);
}

// Imports a document with four rows, of which just the last names a file exactly as the session
// knows it. The other three must be refused without failing the import, and the file outside must
// stay as it was.
TEST(Web_Server, ImportRefusesRowsOfFilesThatAreNotServed) {
    Served S;
    TempDir Outside;
    const std::string Foreign = Outside / "foreign.avi";
    WriteFile(Foreign, ReadFile(std::string(REELMARK_TEST_DATA) + "/" + Samples[0]));
    const std::vector<std::string> Before = Contents(S);
    // A path that climbs out of the folder to a real AVI file, one that names a served file by
    // another spelling, and one served file.
    const std::string Outside_Name = Outside.path().substr(Outside.path().rfind('/') + 1);
    // Goes up from the served folder and down into the other one, which works because both
    // temporary folders have the same parent. The path leads to a file that exists, so the refusal
    // cannot be due to a missing file.
    const std::string Traversal = S.Dir.path() + "/../" + Outside_Name + "/foreign.avi";
    const std::string Document = "FileName,INAM\n" + Foreign + ",stolen\n" + Traversal +
                                 ",stolen\n" + S.Dir.path() + "/./" + Samples[1] + ",stolen\n" +
                                 S.Path(2) + ",Kept\n";
    auto Answer = S.Client().Post("/api/import", S.Auth(), Document, "application/octet-stream");
    ASSERT_TRUE(Answer);
    EXPECT_EQ(Answer->status, 200) << Answer->body;
    const json Body = json::parse(Answer->body);
    // The three refused rows are the full path outside, the path that climbs and the one with
    // "/./". The answer is still 200, as the fourth row was taken.
    EXPECT_EQ(Body["refused"].size(), 3u) << Body.dump();
    EXPECT_NE(Body["log"].get<std::string>().find(
                  Foreign + ": not one of the files of this session, its values were refused"),
              std::string::npos);
    const json Files = S.Get("/api/files");
    // Row four changed file 2. File 1 stays unmodified although "/./" leads to it on disk: names
    // are not resolved before they are matched.
    EXPECT_EQ(Files[2]["INAM"], "Kept");
    EXPECT_TRUE(Files[2]["state"]["modified"].get<bool>());
    EXPECT_FALSE(Files[1]["state"]["modified"].get<bool>());
    // Only the served file's value was taken; nothing is written before a save, and the file
    // outside was never opened for writing.
    EXPECT_EQ(Contents(S), Before);
    EXPECT_EQ(ReadFile(Foreign), ReadFile(std::string(REELMARK_TEST_DATA) + "/" + Samples[0]));

    // A value that reads like the log's refusal of a document is a value, taken as any other.
    Answer = S.Client().Post("/api/import", S.Auth(),
                             "FileName,INAM\n" + S.Path(2) + ",--in-core=: not a valid file\n",
                             "text/csv");
    ASSERT_TRUE(Answer);
    EXPECT_EQ(Answer->status, 200) << Answer->body;
    // The value is the same text by which the refusal below is recognised, so the server cannot
    // tell a refused document just by finding that text.
    EXPECT_EQ(S.Get("/api/files")[2]["INAM"], "--in-core=: not a valid file");

    // A document that is none of the three forms is refused as the command line refuses it.
    Answer = S.Client().Post("/api/import", S.Auth(), "garbage\nrow\n", "text/csv");
    ASSERT_TRUE(Answer);
    EXPECT_EQ(Answer->status, 400);
    EXPECT_NE(Answer->body.find("--in-core=: not a valid file"), std::string::npos);
}

// One request with three edits shows the answer for a good, a malformed and an escaped value; the
// list is then read in parts, and undo and redo are walked to the end of the history.
TEST(Web_Server, EditsAnswerWithTheRulesMessagesAndUndoRestores) {
    Served S;
    // In nlohmann::json a braced list made up of pairs that start with a string becomes an object,
    // and other lists become arrays. The braces here therefore give an object whose "edits" is an
    // array of three objects.
    const json Answer = S.Post(
        "/api/set", {{"edits",
                      {{{"id", 0}, {"field", "inam"}, {"value", "Reel 9"}},
                       {{"id", 1}, {"field", "tc_A"}, {"value", "12"}},
                       {{"id", 2}, {"field", "IART"}, {"value", {{"escaped", "a\\x01<b>"}}}}}}});
    const json& Cells = Answer["cells"];
    ASSERT_EQ(Cells.size(), 3u);
    EXPECT_TRUE(Cells[0]["ok"].get<bool>());
    // The request said "inam"; the answer uses the spelling under which the list shows the field.
    EXPECT_EQ(Cells[0]["field"], "INAM");
    EXPECT_EQ(Cells[0]["message"], "INAM, Reelmark sample --> Reel 9");
    // A malformed value fails in its own cell and the edits around it are still applied, unlike an
    // unknown id, which has the whole request refused with 404.
    EXPECT_FALSE(Cells[1]["ok"].get<bool>());
    EXPECT_EQ(Cells[1]["message"],
              "malformed input, tc_a format must be HH:MM:SS:FF of HH:MM:SS;FF");
    // The cell gives the value held after the edit, which is still empty, and not the refused
    // "12".
    EXPECT_EQ(Cells[1]["value"], "");
    // Bytes that are not text come back in the escaped form, the same bytes.
    EXPECT_TRUE(Cells[2]["ok"].get<bool>()) << Cells[2].dump();
    // The request spelled the byte as a backslash and x01 inside "escaped"; what is held, and
    // compared here, is the single byte with value 1.
    EXPECT_EQ(Cells[2]["value"], "a\x01<b>");

    json Files = S.Get("/api/files");
    EXPECT_EQ(Files[0]["INAM"], "Reel 9");
    // A part of the list is the same objects.
    EXPECT_EQ(S.Get("/api/files?from=1&count=1"), json::array({Files[1]}));
    // A count that goes past the end is cut to the files that are left, here one of five. A start
    // past the end gives an empty list, not an error.
    EXPECT_EQ(S.Get("/api/files?from=2&count=5"), json::array({Files[2]}));
    EXPECT_EQ(S.Get("/api/files?from=9"), json::array());
    EXPECT_EQ(Files[0]["state"]["modifiedFields"], json::array({"INAM"}));
    EXPECT_TRUE(Files[0]["state"]["canUndo"].get<bool>());
    EXPECT_FALSE(Files[1]["state"]["modified"].get<bool>());

    // The history of file 0 is now the file's own value, Reel 9, Reel 10. The first undo goes back
    // to Reel 9 and the second to the file's own value; the third has nothing left and gets 409.
    // The redo then brings back Reel 9.
    S.Post("/api/set", {{"edits", {{{"id", 0}, {"field", "INAM"}, {"value", "Reel 10"}}}}});
    S.Post("/api/files/0/undo", json::object());
    EXPECT_EQ(S.Get("/api/files/0")["INAM"], "Reel 9");
    S.Post("/api/files/0/undo", json::object());
    Files = S.Get("/api/files");
    EXPECT_EQ(Files[0]["INAM"], "Reelmark sample");
    // Modified means different from the file, not edited at some time: it is false here although
    // there is still an edit to redo.
    EXPECT_FALSE(Files[0]["state"]["modified"].get<bool>()) << "the file's own value again";
    S.Post("/api/files/0/undo", json::object(), 409);
    S.Post("/api/files/0/redo", json::object());
    EXPECT_EQ(S.Get("/api/files/0")["INAM"], "Reel 9");
}

// Writes a file behind the session's back while an edit of it waits, then follows the edit through
// the refused save, the reload that drops it, and a second try that succeeds.
TEST(Web_Server, FileChangedOnDiskIsMarkedAndItsSaveRefusedUntilReloaded) {
    Served S;
    S.Post("/api/set", {{"edits", {{{"id", 0}, {"field", "INAM"}, {"value", "Mine"}}}}});
    // Another program writes the file meanwhile (the same bytes: what counts is that it wrote).
    const std::string Other = ReadFile(S.Path(0));
    // The bytes stay the same, so the change has to be seen from the file's status, such as its
    // time of modification. The wait keeps that time apart from the one noted when the file was
    // opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteFile(S.Path(0), Other);
    EXPECT_EQ(S.Get("/api/changes"), json::array({0}));
    EXPECT_TRUE(S.Get("/api/files/0")["state"]["changedOnDisk"].get<bool>());

    json Saved = S.Job("/api/save", {{"ids", {0}}});
    // The refusal is in the result of the file; the job itself was accepted with 202 and ran to
    // its end.
    EXPECT_FALSE(Saved["results"][0]["ok"].get<bool>());
    EXPECT_EQ(Saved["results"][0]["lines"], "File changed since it was opened");
    EXPECT_TRUE(Saved["results"][0]["file"]["state"]["failed"].get<bool>());
    EXPECT_EQ(ReadFile(S.Path(0)), Other);

    const json Reloaded = S.Post("/api/files/0/reload", json::object());
    EXPECT_FALSE(Reloaded["state"]["changedOnDisk"].get<bool>());
    // Reloading gives up the waiting value "Mine" for the one in the file, so the edit has to be
    // made again before the second save.
    EXPECT_EQ(Reloaded["INAM"], "Reelmark sample");
    S.Post("/api/set", {{"edits", {{{"id", 0}, {"field", "INAM"}, {"value", "Mine"}}}}});
    Saved = S.Job("/api/save", {{"ids", {0}}});
    EXPECT_TRUE(Saved["results"][0]["ok"].get<bool>()) << Saved.dump();
    EXPECT_EQ(Saved["results"][0]["lines"], "Is modified");
}

// Runs the three actions as jobs: generate on two files, embed and then verify on a third, and
// last a verify that must be refused because the file has an unsaved value.
TEST(Web_Server, MD5JobsReportPerFile) {
    Served S;
    json Done = S.Job("/api/md5", {{"action", "generate"}, {"ids", {0, 2}}});
    ASSERT_EQ(Done["results"].size(), 2u);
    for (const json& Result : Done["results"]) {
        EXPECT_TRUE(Result["ok"].get<bool>()) << Result.dump();
        // Two digests of 32 hexadecimal digits with 3 characters between them, 67 in all, so both
        // samples used here need two streams.
        EXPECT_EQ(Result["file"]["technical"]["MD5Generated"].get<std::string>().size(),
                  32u + 3 + 32)
            << "one digest per stream, as the report writes them";
    }
    // Embedding writes the file, as --MD5-Embed does; verifying it afterwards agrees.
    Done = S.Job("/api/md5", {{"action", "embed"}, {"ids", {1}}});
    EXPECT_TRUE(Done["results"][0]["ok"].get<bool>()) << Done.dump();
    EXPECT_NE(Done["results"][0]["lines"].get<std::string>().find("Is modified"),
              std::string::npos);
    Done = S.Job("/api/md5", {{"action", "verify"}, {"ids", {1}}});
    EXPECT_TRUE(Done["results"][0]["ok"].get<bool>()) << Done.dump();
    // The embed job stored its digest in the file and the verify job computed one from the
    // content, so equal values show that writing the digest did not alter what it covers.
    EXPECT_EQ(Done["results"][0]["file"]["technical"]["MD5Stored"],
              Done["results"][0]["file"]["technical"]["MD5Generated"]);
    // A file with unsaved values keeps them: the job refuses it.
    S.Post("/api/set", {{"edits", {{{"id", 2}, {"field", "INAM"}, {"value", "x"}}}}});
    Done = S.Job("/api/md5", {{"action", "verify"}, {"ids", {2}}});
    EXPECT_FALSE(Done["results"][0]["ok"].get<bool>());
    EXPECT_EQ(S.Get("/api/files/2")["INAM"], "x");
}

// Twelve threads edit and list at the same time. As no two of them write the same cell, the final
// value of each cell is known in advance whatever the order of the requests, and a lost edit shows
// as a different value.
TEST(Web_Server, ManyConcurrentRequestsLoseNoEdit) {
    Served S;
    // Each client owns two cells and writes them in turn, reading the list in between; the last
    // value each wrote must be the one held.
    const char* const Fields[] = {"IART", "INAM", "ISBJ", "IKEY", "IGNR", "ITCH", "ISRC", "IENG"};
    // Clients x 2 must not exceed the 24 cells, or two clients would write the same one and the
    // last value would depend on timing.
    const size_t Clients = 12;
    const size_t Rounds = 42; // 12 clients x 42 rounds x 2 requests: about 1,000 requests
    std::atomic<size_t> Failures{0};
    std::vector<std::thread> Threads;
    for (size_t Client = 0; Client < Clients; Client++)
        Threads.emplace_back([&, Client] {
            httplib::Client C = S.Client();
            for (size_t Round = 0; Round < Rounds; Round++) {
                // Client 3 writes cells 6 and 7 in turn. Cell 7 is file 7 % 3 = 1 and field 7 / 3
                // = 2, ISBJ; cell 6 is the same field of file 0. Numbers 0 to 23 give 24 different
                // pairs.
                const size_t Cell = Client * 2 + Round % 2; // 24 cells: 3 files x 8 fields
                const json Edit = {
                    {"edits",
                     {{{"id", Cell % 3},
                       {"field", Fields[(Cell / 3) % 8]},
                       {"value", std::to_string(Client) + "-" + std::to_string(Round)}}}}};
                auto Answer = C.Post("/api/set", S.Auth(), Edit.dump(), "application/json");
                // Counted in an atomic because the threads add to it at the same time; the check
                // comes after the joins.
                if (!Answer || Answer->status != 200)
                    Failures++;
                auto Listed = C.Get("/api/files", S.Auth());
                if (!Listed || Listed->status != 200)
                    Failures++;
            }
        });
    for (std::thread& Thread : Threads)
        Thread.join();
    EXPECT_EQ(Failures, 0u);
    const json Files = S.Get("/api/files");
    // The last two rounds, 40 and 41, are the final writes to a client's even and odd cell. For
    // client 3, cell 6 must hold "3-40" and cell 7 "3-41".
    for (size_t Client = 0; Client < Clients; Client++)
        for (size_t Last : {Rounds - 2, Rounds - 1}) {
            const size_t Cell = Client * 2 + Last % 2;
            EXPECT_EQ(Files[Cell % 3][Fields[(Cell / 3) % 8]],
                      std::to_string(Client) + "-" + std::to_string(Last));
        }
}

// The page and its files are fetched without a token, so they must not contain it; the API is then
// asked with the token under the other name of the loopback address.
TEST(Web_Server, PageIsServedWithItsPolicyAndNoSecret) {
    Served S;
    auto Page = S.Client().Get("/");
    ASSERT_TRUE(Page);
    EXPECT_EQ(Page->status, 200);
    EXPECT_EQ(Page->get_header_value("Content-Security-Policy"),
              "default-src 'self'; frame-ancestors 'none'");
    EXPECT_EQ(Page->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(Page->body.find("<script type=\"module\" src=\"/app.js\">"), std::string::npos);
    EXPECT_EQ(Page->body.find(S.Server->Token_Get()), std::string::npos);
    // Every file of web/ is in the tool, byte for byte; the rest is not found.
    for (const char* Name : {"/index.html", "/app.js", "/api.js", "/style.css"}) {
        // Compared with the files in the source folder, so the test fails if the tool was built
        // from other contents than those there now.
        auto Answer = S.Client().Get(Name);
        ASSERT_TRUE(Answer) << Name;
        EXPECT_EQ(Answer->body, ReadFile(std::string(REELMARK_SOURCE_DIR) + "/web" + Name));
    }
    auto Missing = S.Client().Get("/../CMakeLists.txt");
    ASSERT_TRUE(Missing);
    EXPECT_EQ(Missing->status, 404);
    // "localhost" with the port is this server too.
    auto Local = S.Client().Get("/api/files", {{"Authorization", "Bearer " + S.Server->Token_Get()},
                                               {"Host", "localhost:" + S.Host.substr(10)}});
    // The name localhost is accepted with the right port. The table of refused requests has the
    // opposite cases: another name with this port, and the address without a port.
    ASSERT_TRUE(Local);
    EXPECT_EQ(Local->status, 200);
}

TEST(Web_Server, TokensAreRandomAndComparedWhole) {
    const std::string A = Web_Server::Token_New(), B = Web_Server::Token_New();
    // The length matters to other tests, which cut the token to 31 characters or send 32 zeros in
    // its place.
    EXPECT_EQ(A.size(), 32u);
    EXPECT_NE(A, B);
    EXPECT_TRUE(Web_Server::Token_IsSame(A, A));
    // A longer text that begins with the token is not the token, just as a shorter one is not.
    EXPECT_FALSE(Web_Server::Token_IsSame(A + "0", A));
    EXPECT_FALSE(Web_Server::Token_IsSame("", A));
    // Equal but empty texts do not match either, so a token that was not set can never be met by
    // an empty one.
    EXPECT_FALSE(Web_Server::Token_IsSame("", ""));
    for (const char* Loopback : {"127.0.0.1", "127.1.2.3", "::1", "localhost"})
        EXPECT_TRUE(Web_Server::Address_IsLoopback(Loopback)) << Loopback;
    for (const char* Other : {"0.0.0.0", "192.168.1.2", "::", "example.org"})
        EXPECT_FALSE(Web_Server::Address_IsLoopback(Other)) << Other;
}

// For each format, edits two files, exports the list, undoes the edits and imports the document,
// which must bring the edited values back and leave the third file unmodified.
TEST(Web_Server, ExportedDocumentsImportBackTheSameValues) {
    for (const char* Format : {"csv", "xml", "json"}) {
        // A new fixture for each format, so that no value or history is left from the one before.
        Served S;
        // The values hold a line break, a control byte, an ampersand and angle brackets, which the
        // formats have to quote or escape in their own ways to get them back unchanged.
        S.Post("/api/set",
               {{"edits",
                 {{{"id", 0}, {"field", "INAM"}, {"value", "Reel 9\r\nsecond line"}},
                  {{"id", 2}, {"field", "IART"}, {"value", {{"escaped", "a\\x01&<b>"}}}}}}});
        const json Edited = S.Get("/api/files");
        auto Exported =
            S.Client().Get((std::string("/api/export?format=") + Format).c_str(), S.Auth());
        ASSERT_TRUE(Exported) << Format;
        EXPECT_EQ(Exported->status, 200) << Format;
        EXPECT_EQ(Exported->get_header_value("Content-Disposition"),
                  std::string("attachment; filename=\"Core.") + Format + "\"");
        // Back to the files' own values, then the document imported: the edited values again,
        // and nothing else changed.
        S.Post("/api/files/0/undo", json::object());
        S.Post("/api/files/2/undo", json::object());
        // The three formats are sent with the same content type, so the server has to recognise
        // the form from the document itself.
        auto Imported = S.Client().Post("/api/import", S.Auth(), Exported->body, "text/plain");
        ASSERT_TRUE(Imported) << Format;
        EXPECT_EQ(Imported->status, 200) << Format << ": " << Imported->body;
        const json Files = S.Get("/api/files");
        for (size_t Id = 0; Id < std::size(Samples); Id++) {
            // The state is taken out because it describes the session, such as what can be undone,
            // and not the values the document carries; its modified flag is checked by itself
            // below.
            json Expected = Edited[Id], Got = Files[Id];
            Expected.erase("state");
            Got.erase("state");
            EXPECT_EQ(Got, Expected) << Format << " " << Id;
            // File 1 is in the document too, but with the values it already has, and importing
            // those must not mark it as modified.
            EXPECT_EQ(Files[Id]["state"]["modified"], Id != 1) << Format << " " << Id;
        }
    }
    Served S;
    auto Refused = S.Client().Get("/api/export?format=html", S.Auth());
    ASSERT_TRUE(Refused);
    EXPECT_EQ(Refused->status, 400);
}
