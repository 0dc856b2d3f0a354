/*
 * Tests CDataBlock's block index and how it holds one buffer from the read-buffer pool. The pool
 * is configured with a single buffer, so a second block finds none. The file also checks that an
 * empty executable item throws NullItem.
 */
#include "data_block.h"

#include "block_memory_pool.h"
#include "config_test_util.h"

#include <gtest/gtest.h>

#include <boost/uuid/nil_generator.hpp>

namespace {

// The smallest concrete block item.
class TestBlock : public CDataBlock {
public:
    // Request id 7, no disk descriptor and the nil snapshot id; none of them are read by the code
    // under test.
    explicit TestBlock(SnapStore& store) : CDataBlock(7, "task", nullptr, store, boost::uuids::nil_uuid()) {}
    void Exec() override {}
    int Read() override
    {
        return 0;
    }
    int Write() override
    {
        return 0;
    }
    void SetStart(uint64_t startAddr)
    {
        m_startAddr = startAddr;
    }
};

class DataBlockTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // One buffer whatever the RAM size, so the test does not depend on the machine.
        WriteConf("txcconf.ini", "[BackupNode]\nReadBlockBufTotalSizeOn32GMem=1\nReadBlockBufTotalSize=1\n");
    }
    SnapStore m_store;
};

TEST_F(DataBlockTest, IndexIsTheBlockThatHoldsTheStart)
{
    TestBlock block(m_store);
    const struct {
        uint64_t start;
        size_t index;
    } cases[] = {{0, 0}, {4194303, 0}, {4194304, 1}, {4194304ULL * 1000 + 4194303, 1000}, {4194304ULL << 20, 1 << 20}};
    for (const auto& c : cases) {
        block.SetStart(c.start);
        EXPECT_EQ(block.Index(), c.index) << c.start;
    }
}

TEST_F(DataBlockTest, OneReadBufferIsHeldUntilFreedOrDestroyed)
{
    char* held = nullptr;
    {
        TestBlock block(m_store);
        block.FreeBuf();  // nothing held: nothing happens
        ASSERT_TRUE(block.MallocBuf());
        held = block.Data();
        ASSERT_NE(held, nullptr);
        EXPECT_TRUE(block.MallocBuf());
        EXPECT_EQ(block.Data(), held) << "a second call keeps the first buffer";
        TestBlock other(m_store);
        EXPECT_FALSE(other.MallocBuf()) << "the pool's one buffer is out";
        EXPECT_EQ(other.Data(), nullptr);
        block.FreeBuf();
        EXPECT_EQ(block.Data(), nullptr);
        // The freed buffer is the only one in the pool, so the other block gets the same address.
        ASSERT_TRUE(other.MallocBuf());
        EXPECT_EQ(other.Data(), held);
    }
    // Both destroyed: the buffer is back.
    char* again = CBlockMemoryPool::Get();
    EXPECT_EQ(again, held);
    CBlockMemoryPool::Put(again);
}

TEST(ExecutableItem, ExecWithoutWorkThrowsNullItem)
{
    TXC::ExecutableItem item;
    try {
        item.Exec();
        FAIL() << "no exception";
    } catch (const TXC::NullItem& e) {
        EXPECT_STREQ(e.what(), "NullItem");
    }
}

}  // namespace
