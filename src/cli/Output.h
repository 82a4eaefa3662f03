// Writing to the standard streams through the C library: <iostream> would make every run, even
// --version, set up its eight stream objects and their locale.
#pragma once

#include <cstdio>
#include <string_view>

// Writes the pieces one after the other, as they are. What waits for standard output goes out
// before anything is written to standard error, so that both sharing a file keep their order.
template <typename... Pieces> void Print(std::FILE* Stream, const Pieces&... Piece) {
    if (Stream == stderr)
        std::fflush(stdout);
    ((std::fwrite(std::string_view(Piece).data(), 1, std::string_view(Piece).size(), Stream)), ...);
}
