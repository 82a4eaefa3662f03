// reelmark-serve: the tool with the server of --serve, which reelmark runs for that option.
#include "cli/Entry.h"
#include "web/Web_Serve.h"

int main(int argc, char* argv[]) {
    Serve_Files = Web_Serve;
    return Run_Guarded([argc, argv] { return Main(argc, argv); });
}
