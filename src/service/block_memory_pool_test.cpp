/*
 * Checks the read-buffer pool through its public calls: how many buffers it builds for a given
 * amount of RAM, that they are distinct and page-aligned, that returns come back out last-in
 * first-out, and that stray or repeated returns leave the hand-out unchanged. Each test writes the
 * pool's configuration in SetUp, before its first Get builds the pool. Where the count matters, a
 * fake RAM reader takes the place of the machine's memory.
 */
#include "block_memory_pool.h"

#include "config_test_util.h"
#include "test_case_name.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr mp_uint64 k32GiB = 34359738368ULL;

// The RAM size that FakeMemory reports; it is set before the reader is installed.
mp_uint64 g_fakeMemory = 0;
mp_uint64 FakeMemory()
{
    return g_fakeMemory;
}

// The read-buffer pool is built once per process: every test runs in a
// process of its own. Its counts come from the configuration: 2 buffers on a
// machine of up to 32 GiB, 3 above.
class ReadBufferPoolTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // The configuration must be on disk before the first Get, since the build reads the counts
        // then.
        WriteConf("txcconf.ini", "[BackupNode]\nReadBlockBufTotalSizeOn32GMem=2\nReadBlockBufTotalSize=3\n");
    }
    void TearDown() override
    {
        // Gives back whatever a test still holds, so no buffer stays out. GiveBack removes a
        // buffer from m_taken, so that buffer is not returned a second time here.
        for (char* buffer : m_taken) {
            CBlockMemoryPool::Put(buffer);
        }
        InstallMemoryTotalSizeReader(nullptr);
        ConfigFixture::TearDown();
    }
    // Takes buffers until the pool answers null.
    std::vector<char*> TakeAll()
    {
        std::vector<char*> buffers;
        while (char* buffer = CBlockMemoryPool::Get()) {
            buffers.push_back(buffer);
            m_taken.push_back(buffer);
        }
        return buffers;
    }
    void GiveBack(char* buffer)
    {
        CBlockMemoryPool::Put(buffer);
        m_taken.erase(std::find(m_taken.begin(), m_taken.end(), buffer));
    }

    std::vector<char*> m_taken;
};

struct MemoryCase {
    const char* label;
    mp_uint64 memory;
    size_t buffers;
};

void PrintTo(const MemoryCase& c, std::ostream* out)
{
    *out << c.label;
}

// The boundary is strict. Exactly 32 GiB is not more than 32 GiB and gets the smaller count, 2;
// one byte more gets 3; an unknown size (0) also falls to 2.
const MemoryCase kMemoryCases[] = {
    {"Exactly32GiB", k32GiB, 2},
    {"OneByteMore", k32GiB + 1, 3},
    {"Unknown", 0, 2},
};

class ReadBufferCount : public ReadBufferPoolTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(ReadBufferCount, FollowsTheMachinesMemory)
{
    g_fakeMemory = GetParam().memory;
    // Installed before TakeAll, whose first Get builds the pool and reads the RAM size.
    InstallMemoryTotalSizeReader(&FakeMemory);
    const std::vector<char*> buffers = TakeAll();
    EXPECT_EQ(buffers.size(), GetParam().buffers);
    EXPECT_EQ(std::set<char*>(buffers.begin(), buffers.end()).size(), buffers.size());
    for (char* buffer : buffers) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % static_cast<uintptr_t>(getpagesize()), 0u);
        buffer[0] = buffer[4194303] = 'z';  // the whole 4 MiB are the caller's
    }
    // The ERR line appears only for the unknown size.
    EXPECT_EQ(Logged("ERR", "C4MBlockFactory", "get memory total size fail"), GetParam().memory == 0);
    if (GetParam().memory != 0) {
        EXPECT_TRUE(Logged("DEBUG", "C4MBlockFactory", "memory total size:" + std::to_string(GetParam().memory)));
    }
    EXPECT_TRUE(Logged("DEBUG", "C4MBlockFactory", "read block buf total size =" + std::to_string(buffers.size())));
}

INSTANTIATE_TEST_SUITE_P(Machines, ReadBufferCount, ::testing::ValuesIn(kMemoryCases),
                         CaseName<MemoryCase>);

TEST_F(ReadBufferPoolTest, TheLastBufferGivenBackIsTheNextHandedOut)
{
    const std::vector<char*> all = TakeAll();
    ASSERT_EQ(all.size(), 2u);
    // all[1] goes back last, so it sits on top of the free list and comes out first.
    GiveBack(all[0]);
    GiveBack(all[1]);
    char* first = CBlockMemoryPool::Get();
    char* second = CBlockMemoryPool::Get();
    EXPECT_EQ(first, all[1]);
    EXPECT_EQ(second, all[0]);
    m_taken = {first, second};
    EXPECT_EQ(CBlockMemoryPool::Get(), nullptr);
}

// Neither an address the pool does not know nor a second return of a buffer
// may change what the pool hands out.
TEST_F(ReadBufferPoolTest, StrayReturnsChangeNothing)
{
    const std::vector<char*> all = TakeAll();
    ASSERT_EQ(all.size(), 2u);
    char stack[16] = {};
    // Neither a stack address nor null is in the pool's map, so both are dropped without a log
    // line and the pool stays empty.
    CBlockMemoryPool::Put(stack);
    CBlockMemoryPool::Put(nullptr);
    EXPECT_FALSE(Logged("ERR", "C4MBlockFactory", "")) << "unknown addresses are ignored quietly";
    EXPECT_EQ(CBlockMemoryPool::Get(), nullptr);

    GiveBack(all[0]);
    // The second return of a free buffer is refused with an ERR line; TakeAll below then still
    // gets two distinct buffers.
    CBlockMemoryPool::Put(all[0]);
    EXPECT_TRUE(Logged("ERR", "C4MBlockFactory", "Put a read block buffer that is already free, ignored."));
    GiveBack(all[1]);
    const std::vector<char*> again = TakeAll();
    EXPECT_EQ(again.size(), 2u);
    EXPECT_EQ(std::set<char*>(again.begin(), again.end()).size(), again.size()) << "one buffer handed out twice";
}

}  // namespace
