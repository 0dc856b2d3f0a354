/*
 * Checks ID names against fixed expected names. The table covers "abc", the empty name and a full
 * snap/disk block path, each of which must give its known 44-character name. One more case shows
 * that the whole name is hashed by its length, not only up to the first NUL.
 */
#include "object_id.h"

#include "test_case_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

struct IdCase {
    const char* label;
    const char* blockName;
    const char* objectName;
};

// gtest uses this overload to show a failing parameter by its label alone.
void PrintTo(const IdCase& c, std::ostream* os)
{
    *os << c.label;
}

class ObjectIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(ObjectIdTest, NameIsTheDigestAsLittleEndianWords)
{
    const ID id(GetParam().blockName);
    ASSERT_TRUE(id.Valid());
    EXPECT_STREQ(id.c_str, GetParam().objectName);
    EXPECT_EQ(strlen(id.c_str), 44u);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, ObjectIdTest,
    ::testing::Values(IdCase{"abc", "abc", "363E99A9_6A810647_71253EBA_6CC25078_9DD8D09C"},
                      IdCase{"empty", "", "EEA339DA_0D4B6B5E_EFBF5532_90186095_0907D8AF"},
                      IdCase{"block of image",
                             "11111111-2222-3333-4444-555555555555_snap/66666666-7777-8888-9999-000000000000_disk/"
                             "0000000000000000",
                             "653E62B6_BFDBD2AB_E7594671_E1AD3506_6CEA6DE5"}),
    CaseName<IdCase>);

TEST(ObjectId, NameBytesBeyondTheFirstNulCount)
{
    const ID plain(std::string("ab"));
    // The length-taking constructor keeps the embedded NUL, so four bytes are hashed here against
    // two in the plain case.
    const ID withNul(std::string("ab\0c", 4));
    EXPECT_STRNE(plain.c_str, withNul.c_str);
}

}  // namespace
