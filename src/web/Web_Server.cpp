/*
 * Turns HTTP requests into calls on a Web_Session and its results into JSON answers, and serves
 * the page's built-in files. The constructor makes the token, Bind checks it, sets the routes and
 * takes the port, then Run blocks until another thread calls Stop. A request first passes the
 * pre-routing checks, which either answer it themselves or let it go on to the first route that
 * matches. Route handlers only parse ids, parameters and bodies; the state of the files and the
 * locking belong to the session, since requests run on several pool threads at once.
 */
#include "web/Web_Server.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <httplib.h>

#include "web/Web_Assets.h"

using json = nlohmann::ordered_json;

namespace {
// With its parameter, the type is one the library does not compress: its brotli, at the
// highest quality, takes seconds over the list of 10,000 files, far longer than sending it.
const char* const Json_Type = "application/json; charset=utf-8";

void Answer(httplib::Response& Response, int Status, const json& Body) {
    Response.status = Status;
    // Bytes that are not UTF-8 were made escaped objects before: a failure here is a fault of
    // ours, answered as one rather than as a crash of the server.
    Response.set_content(Body.dump(-1, ' ', false, json::error_handler_t::replace), Json_Type);
}

// A result carries its body either as ready JSON text in Written or as a value in Body. Written
// wins when it is not empty; the file list uses it, and even with no rows it holds "[]", so it
// does not fall through to Body.
void Answer(httplib::Response& Response, const Web_Session::answer& Result) {
    if (!Result.Written.empty()) {
        Response.status = Result.Status;
        Response.set_content(Result.Written, Json_Type);
        return;
    }
    Answer(Response, Result.Status, Result.Body);
}

// Gives the same {"error": ...} shape as the session's own refusals, so a client reads one form of
// error.
void Refuse(httplib::Response& Response, int Status, const char* Message) {
    Answer(Response, Status, json{{"error", Message}});
}

// The id of a path "/api/files/ID/...": its digits, within the size of an id.
bool Id_Parse(const std::string& Digits, size_t& Id) {
    // Nine digits give 999999999 at most, so the sum below can not overflow even a 32-bit size_t.
    // An empty text is refused too, which makes "?from=" an error rather than 0.
    if (Digits.empty() || Digits.size() > 9)
        return false;
    Id = 0;
    for (char C : Digits) {
        if (C < '0' || C > '9')
            return false;
        // "27" gives 0 * 10 + 2 = 2, then 2 * 10 + 7 = 27. After a failure Id may hold the digits
        // read so far, so callers must not use it.
        Id = Id * 10 + static_cast<size_t>(C - '0');
    }
    return true;
}

// Names the methods that only read: an unknown or new method counts as a change and so gets the
// Origin check.
bool Method_Changes(const std::string& Method) {
    return Method != "GET" && Method != "HEAD" && Method != "OPTIONS";
}
} // namespace

Web_Server::Web_Server(Web_Session& Session_) : Session(Session_) {
    // A failure leaves the token empty here; Bind is what reports it.
    Token = Token_New();
}

// Defined here and not in the header, where httplib::Server is only declared: the unique_ptr needs
// the complete type to delete it.
Web_Server::~Web_Server() = default;

std::string Web_Server::Token_New() {
    unsigned char Bytes[16];
    size_t Got = 0;
    while (Got < sizeof(Bytes)) {
        // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop
        // asks for the rest until all 16 are there.
        const ssize_t Done = getrandom(Bytes + Got, sizeof(Bytes) - Got, 0);
        if (Done < 0) {
            if (errno == EINTR)
                continue;
            return std::string();
        }
        Got += static_cast<size_t>(Done);
    }
    static const char Digits[] = "0123456789abcdef";
    std::string Result;
    for (unsigned char Value : Bytes) {
        // High half first: 0xA7 gives 'a' then '7', so 16 bytes make 32 characters.
        Result += Digits[Value >> 4];
        Result += Digits[Value & 0xF];
    }
    return Result;
}

bool Web_Server::Token_IsSame(const std::string& Given, const std::string& Expected) {
    // Every byte of the expected token is looked at whatever the given one holds.
    unsigned char Difference = Given.size() == Expected.size() ? 0 : 1;
    for (size_t Pos = 0; Pos < Expected.size(); Pos++) {
        const unsigned char Other = Pos < Given.size() ? static_cast<unsigned char>(Given[Pos]) : 0;
        // Differences are gathered with OR and there is no early exit. A shorter given token is
        // compared as if filled with zeros; a longer one that starts with the right text still
        // fails, by the size difference noted at the start.
        Difference |= static_cast<unsigned char>(Other ^ static_cast<unsigned char>(Expected[Pos]));
    }
    // An empty expected token matches nothing, else an empty given one would be accepted.
    return Difference == 0 && !Expected.empty();
}

bool Web_Server::Address_IsLoopback(const std::string& Address) {
    in_addr V4;
    if (inet_pton(AF_INET, Address.c_str(), &V4) == 1)
        return (ntohl(V4.s_addr) >> 24) == 127;
    in6_addr V6;
    if (inet_pton(AF_INET6, Address.c_str(), &V6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&V6);
    // Names are not resolved: any name but this exact one counts as not loopback.
    return Address == "localhost";
}

std::string Web_Server::URL_Get() const {
    const std::string Host = Address.find(':') != std::string::npos ? "[" + Address + "]" : Address;
    return "http://" + Host + ":" + std::to_string(Port) + "/#token=" + Token;
}

bool Web_Server::Bind(const std::string& Address_, int Port_, std::string& Problem) {
    if (Token.empty()) {
        Problem = "no random token can be made (getrandom failed)";
        return false;
    }
    Address = Address_;
    Server = std::make_unique<httplib::Server>();
    // A bounded pool: a flood of connections waits its turn instead of growing threads.
    Server->new_task_queue = [] { return new httplib::ThreadPool(8); };
    // A slow client ends its own request.
    Server->set_read_timeout(10, 0);
    Server->set_write_timeout(10, 0);
    // Short: a stop waits for the idle connections a browser keeps open.
    Server->set_keep_alive_timeout(1);
    Server->set_keep_alive_max_count(100);
    // The library gets the larger of the two limits, as it has one for all requests; the
    // pre-routing handler holds the others to Request_Size_Max.
    Server->set_payload_max_length(Import_Size_Max);
    Server->set_default_headers({
        {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    });
    // The handlers read Address and Port when a request comes, so they can be set before the port
    // is known.
    Routes_Set();
    if (Port_ == 0) {
        Port = Server->bind_to_any_port(Address);
    } else {
        Port = Server->bind_to_port(Address, Port_) ? Port_ : -1;
    }
    // Both ways of binding leave -1 here on failure. The message names the port only when one was
    // asked for.
    if (Port <= 0) {
        Problem = "can not listen on " + Address + (Port_ ? ":" + std::to_string(Port_) : "");
        return false;
    }
    return true;
}

void Web_Server::Run() {
    // Needs a Bind that returned true: before it there is no Server to call.
    Server->listen_after_bind();
}

void Web_Server::Stop() {
    if (Server)
        Server->stop();
}

void Web_Server::Routes_Set() {
    // Every request: the Host header must name this server, else a page of another site whose
    // name was made to point here (DNS rebinding) could talk to it. API requests carry the
    // token; requests that change anything come from this server's own page or from no page.
    Server->set_pre_routing_handler([this](const httplib::Request& Request,
                                           httplib::Response& Response) {
        const std::string Port_Text = ":" + std::to_string(Port);
        const std::string Bound =
            (Address.find(':') != std::string::npos ? "[" + Address + "]" : Address) + Port_Text;
        const std::string Host = Request.get_header_value("Host");
        if (Host != Bound && Host != "localhost" + Port_Text) {
            Refuse(Response, 403, "the Host header does not name this server");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The page's files need no token: the browser must load the page before its script can
        // send one.
        if (Request.path.rfind("/api/", 0) != 0)
            return httplib::Server::HandlerResponse::Unhandled;
        const std::string Authorization = Request.get_header_value("Authorization");
        const std::string Scheme = "Bearer ";
        // The scheme is tested first, so the text after it is compared only when "Bearer " is
        // really there. A missing header fails at this first test.
        if (Authorization.compare(0, Scheme.size(), Scheme) != 0 ||
            !Token_IsSame(Authorization.substr(std::min(Scheme.size(), Authorization.size())),
                          Token)) {
            Refuse(Response, 401, "missing or wrong token");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Host has already been checked, so the Origin must be the very name this request used: a
        // page opened as localhost can not post to 127.0.0.1. Clients that send no Origin, as
        // command-line tools do, pass.
        if (Method_Changes(Request.method) && Request.has_header("Origin") &&
            Request.get_header_value("Origin") != "http://" + Host) {
            Refuse(Response, 403, "the Origin header is not this server's");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Only an import may be large; the size is known before the body is read.
        const bool IsImport = Request.path == "/api/import";
        const size_t Limit = IsImport ? Import_Size_Max : Request_Size_Max;
        if (Request.has_header("Content-Length")) {
            const std::string Length = Request.get_header_value("Content-Length");
            // Twelve digits can not overflow the conversion. A length of 2000000 is over the
            // 1048576 of /api/set, but under the 67108864 of an import.
            if (Length.size() > 12 || std::strtoull(Length.c_str(), nullptr, 10) > Limit) {
                Refuse(Response, 413, "the request is too large");
                return httplib::Server::HandlerResponse::Handled;
            }
        } else if (Request.has_header("Transfer-Encoding") && !IsImport) {
            Refuse(Response, 411, "a request body needs a Content-Length");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    const auto Body_Json = [](const httplib::Request& Request, httplib::Response& Response,
                              json& Parsed) {
        // With exceptions turned off, bad JSON, an empty body included, comes back as a discarded
        // value instead of a throw.
        Parsed = json::parse(Request.body, nullptr, false);
        if (Parsed.is_discarded()) {
            Refuse(Response, 400, "the request body is not valid JSON");
            return false;
        }
        return true;
    };

    Server->Get("/api/files", [this](const httplib::Request& Request, httplib::Response& Response) {
        // Without parameters the whole list is asked for; Files cuts Count to the rows there are,
        // and a From past the end gives an empty array.
        size_t From = 0, Count = size_t(-1);
        if ((Request.has_param("from") && !Id_Parse(Request.get_param_value("from"), From)) ||
            (Request.has_param("count") && !Id_Parse(Request.get_param_value("count"), Count)))
            return Refuse(Response, 400, "from and count must be numbers");
        Answer(Response, Session.Files(From, Count));
    });
    Server->Get("/api/changes", [this](const httplib::Request&, httplib::Response& Response) {
        Answer(Response, Session.Changes());
    });
    Server->Get(R"(/api/files/(\d+))",
                [this](const httplib::Request& Request, httplib::Response& Response) {
                    size_t Id;
                    // A number too long for an id gets the same 404 that the session gives for an
                    // id past its last row.
                    if (!Id_Parse(Request.matches[1], Id))
                        return Refuse(Response, 404, "unknown file id");
                    Answer(Response, Session.File(Id));
                });
    Server->Get(R"(/api/files/(\d+)/detail)", [this](const httplib::Request& Request,
                                                     httplib::Response& Response) {
        size_t Id;
        if (!Id_Parse(Request.matches[1], Id))
            return Refuse(Response, 404, "unknown file id");
        // Placements read the file once per field: only when asked for, not on every detail.
        std::optional<int64u> Grow;
        // A grow of 0 is not the same as none: it still asks for the placements, while an absent
        // one leaves Grow empty and Detail skips them.
        if (Request.has_param("grow")) {
            size_t Bytes;
            if (!Id_Parse(Request.get_param_value("grow"), Bytes) || Bytes > Riff_Content_Size_Max)
                return Refuse(Response, 400, "grow must be a number of bytes, 16 MiB at most");
            Grow = Bytes;
        }
        Answer(Response, Session.Detail(Id, Grow));
    });
    Server->Post(R"(/api/files/(\d+)/(undo|redo|reload))", [this](const httplib::Request& Request,
                                                                  httplib::Response& Response) {
        size_t Id;
        if (!Id_Parse(Request.matches[1], Id))
            return Refuse(Response, 404, "unknown file id");
        const std::string What = Request.matches[2];
        // The route's pattern lets only three words through, so what is neither reload nor redo is
        // undo.
        Answer(Response, What == "reload" ? Session.Reload(Id) : Session.Undo(Id, What == "redo"));
    });
    Server->Post("/api/set",
                 [this, Body_Json](const httplib::Request& Request, httplib::Response& Response) {
                     json Parsed;
                     if (Body_Json(Request, Response, Parsed))
                         Answer(Response, Session.Set(Parsed));
                 });
    // Answers 202 with a job number as soon as the work is started, or 409 while another job runs;
    // the outcome is read from /api/jobs.
    Server->Post("/api/save",
                 [this, Body_Json](const httplib::Request& Request, httplib::Response& Response) {
                     json Parsed;
                     if (Body_Json(Request, Response, Parsed))
                         Answer(Response, Session.Save(Parsed));
                 });
    Server->Post("/api/md5",
                 [this, Body_Json](const httplib::Request& Request, httplib::Response& Response) {
                     json Parsed;
                     if (Body_Json(Request, Response, Parsed))
                         Answer(Response, Session.MD5(Parsed));
                 });
    Server->Get(R"(/api/jobs/(\d+))",
                [this](const httplib::Request& Request, httplib::Response& Response) {
                    size_t Id;
                    if (!Id_Parse(Request.matches[1], Id))
                        return Refuse(Response, 404, "unknown job id");
                    // Job takes only the lock of the jobs, not that of the files, so progress can
                    // be read while a file is being saved.
                    Answer(Response, Session.Job(Id));
                });
    Server->Post("/api/import",
                 [this](const httplib::Request& Request, httplib::Response& Response) {
                     // The body is the Core document itself, not JSON, and is handed on as it
                     // came.
                     Answer(Response, Session.Import(Request.body));
                 });
    Server->Get("/api/export", [this](const httplib::Request& Request,
                                      httplib::Response& Response) {
        std::string Body, Type;
        const Web_Session::answer Result =
            Session.Export(Request.get_param_value("format"), Body, Type);
        // Body and Type are filled only on success; a refusal, as for a missing format, carries
        // its JSON error in Result.
        if (Result.Status != 200)
            return Answer(Response, Result);
        // The format is one of three names here: Export refused any other.
        Response.set_header("Content-Disposition", "attachment; filename=\"Core." +
                                                       Request.get_param_value("format") + "\"");
        Response.set_content(Body, Type.c_str());
    });

    // The page's files; anything else under /api is unknown.
    Server->Get(R"(/.*)", [](const httplib::Request& Request, httplib::Response& Response) {
        // Routes are tried in the order they were added, so this one must stay last or it would
        // hide the GET routes above.
        if (Request.path.rfind("/api/", 0) == 0)
            return Refuse(Response, 404, "unknown request");
        const std::string Path = Request.path == "/" ? "/index.html" : Request.path;
        // The path must equal a row's path exactly; nothing is looked up on disk. The row with the
        // null Path ends the search.
        for (const Web_Asset* Asset = Web_Assets; Asset->Path; Asset++)
            if (Path == Asset->Path) {
                Response.set_content(reinterpret_cast<const char*>(Asset->Data), Asset->Size,
                                     Asset->Type);
                return;
            }
        Response.status = 404;
        Response.set_content("Not found\n", "text/plain; charset=utf-8");
    });
}
