#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "cli/Entry.h"

TEST(Entry, AnEscapingExceptionEndsWithOneLineAndStatus1) {
    const struct {
        const char* label;
        std::function<int()> body;
        int status;
        std::string err;
    } cases[] = {
        {"no exception", [] { return 2; }, 2, ""},
        {"bad_alloc", []() -> int { throw std::bad_alloc(); }, 1, "reelmark: out of memory\n"},
        {"runtime_error", []() -> int { throw std::runtime_error("disk on fire"); }, 1,
         "reelmark: internal error: disk on fire\n"},
        {"int", []() -> int { throw 42; }, 1, "reelmark: internal error: unknown exception\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream err;
        std::streambuf* const saved = std::cerr.rdbuf(err.rdbuf());
        const int status = Run_Guarded(c.body);
        std::cerr.rdbuf(saved);
        EXPECT_EQ(status, c.status) << c.label;
        EXPECT_EQ(err.str(), c.err) << c.label;
    }
}
