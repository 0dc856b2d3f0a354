// The test names of table rows.
#ifndef DVK_COMMON_TEST_CASE_NAME_H
#define DVK_COMMON_TEST_CASE_NAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// The test name of a table row: its label with every other character than
// letters and digits made '_'.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.label;
    for (char& ch : name) {
        ch = isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
}

#endif  // DVK_COMMON_TEST_CASE_NAME_H
