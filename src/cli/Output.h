// Writing to the standard streams through the C library: <iostream> would make every run, even
// --version, set up its eight stream objects and their locale.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string_view>

// The errno of the first failed write to standard output, 0 while none failed: the reports the
// user asked for must not vanish without a word.
inline int Stdout_Error = 0;

// Notes a failure of standard output, once the stream shows one.
inline void Stdout_Error_Note() {
    if (std::ferror(stdout) && !Stdout_Error)
        Stdout_Error = errno ? errno : EIO;
}

// Writes the pieces one after the other, as they are. What waits for standard output goes out
// before anything is written to standard error, so that both sharing a file keep their order.
template <typename... Pieces> void Print(std::FILE* Stream, const Pieces&... Piece) {
    if (Stream == stderr && std::fflush(stdout) != 0)
        Stdout_Error_Note();
    ((std::fwrite(std::string_view(Piece).data(), 1, std::string_view(Piece).size(), Stream)), ...);
    if (Stream == stdout)
        Stdout_Error_Note();
}
