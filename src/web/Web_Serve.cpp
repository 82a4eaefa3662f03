// The server of --serve in the program that has it: reelmark-serve.
#include "web/Web_Serve.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "cli/Output.h"
#include "foundation/Interrupt.h"
#include "web/Web_Server.h"

bool Web_Serve(Core& C, const Text& Address, int Port, bool& Saving_AtSignal) {
    Web_Session Session(C);
    Web_Server Server(Session);
    std::string Problem;
    if (!Server.Bind(Address, Port, Problem)) {
        Print(stderr, "reelmark: --serve: ", Text(Problem).Printable_Get(), "\n");
        return false;
    }
    if (!Web_Server::Address_IsLoopback(Address))
        Print(stderr, "reelmark: warning: serving on ", Address.Printable_Get(),
              ", the traffic is not encrypted and anyone on the network can see the token; to "
              "reach the page from another machine, serve on 127.0.0.1 and use ssh -L\n");
    Print(stdout, "reelmark: open ", Server.URL_Get(), "\n");
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Print(stderr, "reelmark: standard output: error during writing\n");
        return false;
    }

    // The signal handler only sets a flag: a watcher turns it into a stop of the server.
    std::atomic<bool> Stopped{false};
    std::atomic<bool> Saving{false};
    std::thread Watcher([&] {
        while (!Stopped) {
            if (Interrupt_Requested()) {
                Saving = Session.Saving_Get();
                Server.Stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    Server.Run();
    Stopped = true;
    Watcher.join();
    // A save that was running finishes, or is stopped and undone by its journal.
    Session.Jobs_Join();
    Saving_AtSignal = Saving || Session.Saving_Get();
    return true;
}
