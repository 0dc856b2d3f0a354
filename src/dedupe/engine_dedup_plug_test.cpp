// The backend opening deduplicating layouts in a program built with the
// library's own load-time set-up and the real engine: no test installs the
// engine itself. The facade and the backend are built once per process:
// every test runs in a process of its own.
#include "backend_ss.h"
#include "block_format.h"
#include "dedupe_domain_test_util.h"
#include "dedupe_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

class EngineDedupPlugTest : public DomainFixture, public ::testing::WithParamInterface<BackendType> {
protected:
    void SetUp() override
    {
        DomainFixture::SetUp();
        WriteConf("vadozu.conf", "[DedupeEngine]\nCacheMaxBlocks=32\nCacheMaxContainers=32\nCacheMaxBuffers=16\n");
        m_backend = BackendSS::GetInstance();
        ASSERT_NE(m_backend, nullptr);
    }
    void TearDown() override
    {
        BackendSS::DeleteBackEndSS();
        DomainFixture::TearDown();
    }

    static BlockInfo Block(const std::string& name, std::vector<char>& data)
    {
        BlockInfo block;
        block.blockName = name;
        block.blockDataBuffer = data.data();
        block.bufferSize = static_cast<uint32_t>(data.size());
        return block;
    }

    BackendSS* m_backend = nullptr;
};

TEST_P(EngineDedupPlugTest, BlocksRoundTripThroughTheBackend)
{
    int32_t handle = 0;
    ASSERT_EQ(m_backend->OpenHandle(Domain(), "chain", GetParam(), handle, false), BACKEND_SUCCESS);

    const std::vector<unsigned char> random = RandomBytes(kBlockSize, 3);
    std::vector<char> kept(random.begin(), random.end());
    std::vector<char> dropped(kBlockSize, 'd');
    BlockInfo keptBlock = Block("kept", kept);
    BlockInfo droppedBlock = Block("dropped", dropped);
    ASSERT_EQ(m_backend->WriteObject(handle, keptBlock), BACKEND_SUCCESS);
    ASSERT_EQ(m_backend->WriteObject(handle, droppedBlock), BACKEND_SUCCESS);

    std::vector<char> back(kBlockSize, '#');
    BlockInfo readBlock = Block("kept", back);
    ASSERT_EQ(m_backend->ReadObject(handle, readBlock), BACKEND_SUCCESS);
    EXPECT_EQ(readBlock.bufferSize, kBlockSize);
    EXPECT_EQ(back, kept);

    EXPECT_EQ(m_backend->CheckObject(handle, "kept", 0), BACKEND_SUCCESS);
    EXPECT_EQ(m_backend->CheckObject(handle, "dropped", 0), BACKEND_SUCCESS);
    EXPECT_EQ(m_backend->DeleteObject(handle, "dropped", 0), BACKEND_SUCCESS);
    EXPECT_EQ(m_backend->CheckObject(handle, "dropped", 0), BACKEND_NOT_EXIST);
    EXPECT_EQ(m_backend->CheckObject(handle, "never", 0), BACKEND_NOT_EXIST);

    uint64_t total = 0;
    uint64_t task = 0;
    ASSERT_EQ(m_backend->CloseHandle(handle, total, task), BACKEND_SUCCESS);
    // The kept block's random bytes cannot shrink: whatever the layout, the
    // domain holds at least a block's worth, all of it from this task.
    EXPECT_GE(total, kBlockSize);
    EXPECT_GE(task, kBlockSize);
    EXPECT_LE(task, total);

    // The stored block outlives the handle.
    ASSERT_EQ(m_backend->OpenHandle(Domain(), "chain", GetParam(), handle, false), BACKEND_SUCCESS);
    std::fill(back.begin(), back.end(), '#');
    readBlock = Block("kept", back);
    ASSERT_EQ(m_backend->ReadObject(handle, readBlock), BACKEND_SUCCESS);
    EXPECT_EQ(back, kept);
    EXPECT_EQ(m_backend->CloseHandle(handle, total, task), BACKEND_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Layouts, EngineDedupPlugTest, ::testing::Values(DeDupe, DeDupeCompressed),
                         [](const ::testing::TestParamInfo<BackendType>& info) {
                             return info.param == DeDupe ? std::string("DeDupe") : std::string("DeDupeCompressed");
                         });

}  // namespace
}  // namespace Dedupe
