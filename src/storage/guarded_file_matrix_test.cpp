// The size of a named file through a guarded file, on the storage of the test
// program: a file that is not there, never written or just removed, has no
// size, whichever device serves the path.
#include "redundant_file_matrix_test.h"

#include "config_test_util.h"
#include "guarded_file.h"
#include "test_case_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

namespace {

struct SizeCase {
    const char* label;
    const char* content;  // what is stored under the name; null: nothing
    bool removed;         // the file is removed again before it is sized
    bool sized;
    uintmax_t size;  // the size given when sized
};

void PrintTo(const SizeCase& row, std::ostream* os)
{
    *os << row.label;
}

const SizeCase kSizeCases[] = {
    {"a file with data", "ten bytes!", false, true, 10},
    {"an empty file", "", false, true, 0},
    {"a file never written", nullptr, false, false, 0},
    {"a file just removed", "ten bytes!", true, false, 0},
};

using SizeParam = std::tuple<StorageKind, SizeCase>;

class GuardedFileSizeTest : public ConfigFixture, public ::testing::WithParamInterface<SizeParam> {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        m_repository = std::get<0>(GetParam()).make();
        m_repository->Open(ConfDir());
    }
    void TearDown() override
    {
        m_repository.reset();
        ConfigFixture::TearDown();
    }

    std::unique_ptr<TestRepository> m_repository;
};

TEST_P(GuardedFileSizeTest, SizesOnlyWhatIsThere)
{
    const SizeCase& row = std::get<1>(GetParam());
    const std::string path = m_repository->PathOf("dir/file");
    if (row.content != nullptr) {
        m_repository->Put("dir/file", row.content);
    }
    if (row.removed) {
        ASSERT_TRUE(TXC::GuardedFile(OBJECT_NO_CACHE_DATA).Remove(path.c_str()));
        ASSERT_FALSE(m_repository->Exists("dir/file"));
    }
    TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
    uintmax_t size = 99;
    ASSERT_EQ(file.FileSize(size, path.c_str()), row.sized);
    if (row.sized) {
        EXPECT_EQ(size, row.size);
    }
}

std::string SizeCaseName(const ::testing::TestParamInfo<SizeParam>& info)
{
    const ::testing::TestParamInfo<SizeCase> row(std::get<1>(info.param), info.index);
    return std::string(std::get<0>(info.param).label) + "_" + CaseName(row);
}

INSTANTIATE_TEST_SUITE_P(Storage, GuardedFileSizeTest,
                         ::testing::Combine(::testing::Values(kStorageUnderTest), ::testing::ValuesIn(kSizeCases)),
                         SizeCaseName);

}  // namespace
