/*
 * Checks strstri against a table of expected offsets, against strcasestr over a grid of inputs,
 * and with null arguments.
 */
#include "text_search.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(TextSearch, StrstriFindsTheFirstPlaceWithoutCase)
{
    const char* const hello = "Hello World";
    const struct {
        const char* buffer;
        const char* search;
        // An offset of -1 means strstri must return null.
        int offset;  // -1: not found
    } cases[] = {
        {hello, "WORLD", 6},
        {hello, "world", 6},
        {hello, "hello world", 0},
        {hello, "O", 4},
        {hello, "d", 10},
        {hello, "World!", -1},
        {hello, "xyz", -1},
        {"aaab", "AAB", 1},
        {"abcABC", "cab", 2},
        // Unlike strstr, an empty search text matches nowhere.
        {hello, "", -1},
        {"", "", -1},
        {"", "a", -1},
        {"\xC4rger", "\xC4R", 0},
    };
    // Each case is traced with its buffer and search text so that a failure names its input.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.buffer) + " / " + c.search);
        const char* found = strstri(c.buffer, c.search);
        if (c.offset < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, c.buffer + c.offset);
        }
    }
}

TEST(TextSearch, StrstriAgreesWithStrcasestr)
{
    const char* const buffers[] = {"Hello World", "mississippi", "ABABABC", "a", "tail tai"};
    // The grid includes overlapping restarts, such as "bab" in "ABABABC" and "ississippi" in
    // "mississippi", but no empty search, because strcasestr matches an empty search at the start.
    const char* const searches[] = {"ISSIP", "abc", "TAI", "l w", "I", "ississippi", "bab", "x", "tai "};
    for (const char* buffer : buffers) {
        for (const char* search : searches) {
            EXPECT_EQ(strstri(buffer, search), strcasestr(buffer, search)) << buffer << " / " << search;
        }
    }
}

TEST(TextSearch, StrstriOfNullIsNull)
{
    // Either argument being null must give null without dereferencing it.
    EXPECT_EQ(strstri(nullptr, "a"), nullptr);
    EXPECT_EQ(strstri("a", nullptr), nullptr);
}

}  // namespace
