// The HTTP side of --serve: the page's files and the JSON API of Web_Session, behind the checks
// that keep other web pages and other users out (token, Host, Origin, limits).
#pragma once

#include <memory>
#include <string>

#include "web/Web_Session.h"

namespace httplib {
class Server;
}

class Web_Server {
public:
    // The limits of a request.
    static constexpr size_t Import_Size_Max = size_t(64) << 20;
    static constexpr size_t Request_Size_Max = size_t(1) << 20;

    explicit Web_Server(Web_Session& Session);
    ~Web_Server();

    // Binds Address:Port (Port 0: any free port); false, with the reason in Problem, when it
    // cannot. The port bound is Port_Get().
    bool Bind(const std::string& Address, int Port, std::string& Problem);
    // Serves until Stop (from another thread, or a signal seen by Stop_OnInterrupt).
    void Run();
    void Stop();
    int Port_Get() const { return Port; }
    const std::string& Token_Get() const { return Token; }
    // The address a browser is given: http://ADDRESS:PORT/#token=TOKEN
    std::string URL_Get() const;

    // A new token: 128 random bits from the system, in hexadecimal; empty when none can be had.
    static std::string Token_New();
    // Compares in a time that does not depend on where the texts differ.
    static bool Token_IsSame(const std::string& Given, const std::string& Expected);
    // Whether an address is one of the loopback addresses.
    static bool Address_IsLoopback(const std::string& Address);

private:
    void Routes_Set();
    Web_Session& Session;
    std::unique_ptr<httplib::Server> Server;
    std::string Address;
    int Port = 0;
    std::string Token;
};
