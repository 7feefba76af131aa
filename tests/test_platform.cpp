// The portable fallbacks of "base/platform.h", run here beside the system calls they replace
// elsewhere: the backward search for the last newline must find the byte memrchr finds.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/platform.h"

namespace {

using luprep::detail::find_last_byte;
using luprep::detail::find_last_byte_by_loop;

// Edge cases: nothing to search, no match, a match at either end, several matches, a byte past
// the searched range that must not be found.
TEST(Platform, LastByteByLoopOnEdgeCases) {
    struct Case {
        std::string text;
        size_t size;  // bytes searched, from the start
        long expect;  // position found, -1 for none
    };
    const Case cases[] = {
        {"", 0, -1},       {"abc", 3, -1},   {"\n", 1, 0},    {"ab\n", 3, 2},   {"\nab", 3, 0},
        {"a\nb\nc", 5, 3}, {"ab\n\n", 4, 3}, {"ab\n", 2, -1}, {"a\nb\n", 3, 1},
    };
    for (const Case &c : cases) {
        const char *found = find_last_byte_by_loop(c.text.data(), '\n', c.size);
        const long at = found == nullptr ? -1 : (long)(found - c.text.data());
        EXPECT_EQ(at, c.expect) << '"' << c.text << "\" (" << c.size << " bytes)";
        EXPECT_EQ(find_last_byte(c.text.data(), '\n', c.size), found) << '"' << c.text << '"';
    }
}

// Random texts of every length up to 300 with few or many newlines: both searches agree.
TEST(Platform, LastByteByLoopAgreesWithTheSystemSearch) {
    std::mt19937 gen(20261230);
    for (int density : {0, 1, 20, 200}) {
        for (size_t size = 0; size <= 300; ++size) {
            std::string text(size, 'x');
            for (char &ch : text)
                if ((int)(gen() % 1000) < density) ch = '\n';
            EXPECT_EQ(find_last_byte_by_loop(text.data(), '\n', size),
                      find_last_byte(text.data(), '\n', size))
                << size << " bytes, density " << density;
        }
    }
}

}  // namespace
