// Benchmark driver for quoting a CSV cell.
//
//   text_bench [SIZE...]          (built with -DREELMARK_BENCH=ON)
//       quotes a value made of SIZE '"' characters through the CSV writer, which doubles every
//       quote, and prints the time taken; the default sizes are 1,000,000 and 16 MiB.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/Lists.h"

namespace {
// Times one quoting; false when the output is not the doubled value between two quotes.
bool Quote(size_t size) {
    TextList cells;
    cells.push_back(Text(size, '"'));
    const auto start = std::chrono::steady_clock::now();
    const Text quoted = cells.Read();
    const auto stop = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(stop - start).count();
    const bool ok = quoted.size() == 2 * size + 2 && quoted.find_first_not_of('"') == Text::npos;
    std::printf("%zu quotes -> %zu bytes: %.1f ms%s\n", size, quoted.size(), ms,
                ok ? "" : "  WRONG OUTPUT");
    return ok;
}
} // namespace

int main(int argc, char* argv[]) {
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; i++)
        sizes.push_back(static_cast<size_t>(std::strtoull(argv[i], nullptr, 10)));
    if (sizes.empty())
        sizes = {1000000, size_t(16) << 20};
    bool ok = true;
    for (size_t size : sizes)
        ok = Quote(size) && ok;
    return ok ? 0 : 1;
}
