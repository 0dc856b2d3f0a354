// Fixture of the fragment tests: a file-system repository with an open
// backend handle, the logger, and the process-wide buffer pool.
#ifndef DVK_FRAGMENT_FRAGMENT_TEST_UTIL_H
#define DVK_FRAGMENT_FRAGMENT_TEST_UTIL_H

#include "backend_ss.h"
#include "block_map_buffer_pool.h"
#include "config_test_util.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The process-wide pool, initialised once per process: a test that needs
// other sizes than the process's first test runs in a process of its own (as
// CTest runs every test).
inline bool UsePool(uint32_t sizeKB, uint32_t number)
{
    BlockMapBufferPool* pool = BlockMapBufferPool::Instance();
    return pool != nullptr && pool->Initialize(sizeKB, number) && pool->GetBufferItemSizeKB() == sizeKB &&
           pool->GetBufferItemNumber() == number;
}

#define USE_POOL(sizeKB, number)                                                    \
    do {                                                                            \
        if (!UsePool((sizeKB), (number))) {                                         \
            GTEST_SKIP() << "the process's buffer pool has other sizes; run alone"; \
        }                                                                           \
    } while (0)

class FragmentFixture : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        std::filesystem::create_directories(RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir));
        BackendSS* backend = BackendSS::GetInstance();
        ASSERT_NE(backend, nullptr);
        ASSERT_EQ(backend->OpenHandle(Repo(), "", FileSpace, m_handle, false), BACKEND_SUCCESS);
    }
    void TearDown() override
    {
        uint64_t total = 0;
        uint64_t task = 0;
        BackendSS::GetInstance()->CloseHandle(m_handle, total, task);
        BackendSS::DeleteBackEndSS();
        ConfigFixture::TearDown();
    }

    std::string Repo() const
    {
        return m_dir / "repo";
    }
    std::string SnapFile(const std::string& id) const
    {
        return RepoLayout::ImageFileName(Repo(), id, RepoLayout::ImageFile::Snap);
    }
    int32_t m_handle = 0;
};

#endif  // DVK_FRAGMENT_FRAGMENT_TEST_UTIL_H
