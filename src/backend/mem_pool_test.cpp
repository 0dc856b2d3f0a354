/*
 * Tests the process-wide FileSystemSSMemPool, MemGuard and ScratchBuffer. Covered: slot numbering
 * and return, the default slot count, waiting for a free slot, taking a pair without holding a
 * slot while waiting, and compressed reads through a service whose buffers come from the pool. The
 * pool keeps its first configuration, so every pool test calls UseThePoolOnce and expects a
 * process of its own. Waits are bounded: kSettle shows a thread is still blocked, and kHang fails
 * a read that never returns.
 */
#include "block_test_util.h"
#include "file_system_ss_mem_pool.h"
#include "mem_guard.h"
#include "scratch_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char kRecordName[] = "pool block";

// Long enough for a waiting thread to have given up its time slice many
// times over; a thread that should wait and does not is caught in time.
constexpr auto kSettle = 200ms;
// A read that has not finished by then hangs.
constexpr auto kHang = 60s;

// The pool is one per process and keeps its first slot count: each test
// needs a process of its own, as CTest gives it.
void UseThePoolOnce()
{
    // Per process, so a second pool test in the same process is skipped rather than run against
    // the wrong slot count.
    static bool used = false;
    if (used) {
        GTEST_SKIP() << "the process's pool is taken: run this test in a process of its own";
    }
    used = true;
}

class MemPoolTest : public BlockFixture {
protected:
    void SetUp() override
    {
        BlockFixture::SetUp();
        UseThePoolOnce();
    }
    // The configuration is written before Instance() is first called, since the pool reads its
    // slot count only then.
    FileSystemSSMemPool& Pool(int slots)
    {
        WriteConf("txcconf.ini", "[General]\nFileSystemSSMemPoolSize=" + std::to_string(slots) + "\n");
        return *FileSystemSSMemPool::Instance();
    }
};

// Slots are numbered from 0 and laid out contiguously, one slot size (4210768 bytes) apart.
// MemPoolSize counts free slots: 4 minus 3 taken is 1. After freeing 1, the lowest free id (1) is
// handed out before 3.
TEST_F(MemPoolTest, SlotsAreHandedOutLowestFirst)
{
    FileSystemSSMemPool& pool = Pool(4);
    bufferSt slots[3];
    for (bufferSt& slot : slots) {
        ASSERT_TRUE(pool.MallocMemBlock(slot));
    }
    for (uint32_t id = 0; id < 3; ++id) {
        EXPECT_EQ(slots[id].bufferId, id);
        EXPECT_EQ(slots[id].buffSize, 4210768u);
        EXPECT_EQ(slots[id].bufferCp - slots[0].bufferCp, static_cast<ptrdiff_t>(id) * 4210768);
    }
    EXPECT_EQ(pool.MemPoolSize(), 1u);
    ASSERT_TRUE(pool.FreeMemBlock(1));
    bufferSt again;
    ASSERT_TRUE(pool.MallocMemBlock(again));
    EXPECT_EQ(again.bufferId, 1u);  // slot 3 is free too
    EXPECT_EQ(again.bufferCp, slots[1].bufferCp);
}

// Ids are checked against the slot count (4 is out of range) and against what was handed out.
// Freeing an already free slot succeeds without counting it twice, so 3 stay free.
TEST_F(MemPoolTest, GivingBackWhatIsNoSlotIsRefused)
{
    FileSystemSSMemPool& pool = Pool(4);
    EXPECT_FALSE(pool.FreeMemBlock(0));  // nothing handed out yet
    bufferSt slot;
    ASSERT_TRUE(pool.MallocMemBlock(slot));
    EXPECT_FALSE(pool.FreeMemBlock(4));
    EXPECT_TRUE(Logged("ERR", "FileSystemSS", "FreeMemBlock failed bufferId not exist4"));
    EXPECT_EQ(pool.MemPoolSize(), 3u);
    EXPECT_TRUE(pool.FreeMemBlock(2));  // already free: still free once
    EXPECT_EQ(pool.MemPoolSize(), 3u);
}

// A slot count of 0 falls back to the default of 40.
TEST_F(MemPoolTest, CountOutsideItsRangeGivesTheDefault)
{
    FileSystemSSMemPool& pool = Pool(0);
    ASSERT_TRUE(pool.Initialize());
    EXPECT_EQ(pool.MemPoolSize(), 40u);
}

// The 99 sentinel shows that the waiting thread's slot id is really filled in, with slot 0, once
// the only slot is freed.
TEST_F(MemPoolTest, SecondTakerOfASingleSlotWaitsThenGetsSlotZero)
{
    FileSystemSSMemPool& pool = Pool(1);
    bufferSt first;
    ASSERT_TRUE(pool.MallocMemBlock(first));
    std::promise<uint32_t> taken;
    std::thread second([&]() {
        bufferSt slot;
        slot.bufferId = 99;
        pool.MallocMemBlock(slot);
        taken.set_value(slot.bufferId);
    });
    std::future<uint32_t> result = taken.get_future();
    EXPECT_EQ(result.wait_for(kSettle), std::future_status::timeout);
    ASSERT_TRUE(pool.FreeMemBlock(first.bufferId));
    ASSERT_EQ(result.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(result.get(), 0u);
    second.join();
}

// With one of two slots held, the pair waiter takes neither, so a single taker still gets slot 1.
// Freeing 0 alone is not enough; the pair proceeds only when both slots are free and gets 0 and 1.
TEST_F(MemPoolTest, PairTakerHoldsNothingWhileItWaits)
{
    FileSystemSSMemPool& pool = Pool(2);
    bufferSt held;
    ASSERT_TRUE(pool.MallocMemBlock(held));
    std::promise<void> paired;
    bufferSt first;
    bufferSt second;
    std::thread pair([&]() {
        pool.MallocMemBlocks(first, second);
        paired.set_value();
    });
    std::future<void> done = paired.get_future();
    EXPECT_EQ(done.wait_for(kSettle), std::future_status::timeout);
    bufferSt single;
    ASSERT_TRUE(pool.MallocMemBlock(single));  // the free slot was not taken by the waiting pair
    EXPECT_EQ(single.bufferId, 1u);
    ASSERT_TRUE(pool.FreeMemBlock(held.bufferId));
    EXPECT_EQ(done.wait_for(kSettle), std::future_status::timeout);
    ASSERT_TRUE(pool.FreeMemBlock(single.bufferId));
    ASSERT_EQ(done.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(first.bufferId, 0u);
    EXPECT_EQ(second.bufferId, 1u);
    pair.join();
}

// In a one-slot pool, stored takes the slot and fragment gets a distinct thread buffer; the slot
// is back once both guards are gone. One byte more than a slot bypasses the pool entirely.
TEST_F(MemPoolTest, GuardsOfAOneSlotPoolTakeTheSecondBufferFromTheThread)
{
    FileSystemSSMemPool& pool = Pool(1);
    {
        MemGuard stored;
        MemGuard fragment;
        ASSERT_TRUE(MemGuard::MallocMemBlocks(true, stored, 4210768, fragment, 1048576));
        ASSERT_NE(fragment.Buffer(), nullptr);
        EXPECT_NE(fragment.Buffer(), stored.Buffer());
        EXPECT_EQ(pool.MemPoolSize(), 0u);
    }
    EXPECT_EQ(pool.MemPoolSize(), 1u);
    {
        MemGuard large;
        ASSERT_NE(large.MallocMemBlock(true, 4210769), nullptr);  // more than a slot holds
        EXPECT_EQ(pool.MemPoolSize(), 1u);
    }
}

// Released buffers are kept for the thread. The next two acquires, even a small one, get back the
// two cached ones. A third concurrent acquire gets a fresh buffer.
TEST(ScratchBuffer, ThreadUsesItsBuffersAgain)
{
    char* first = nullptr;
    char* second = nullptr;
    {
        ScratchBuffer a;
        ScratchBuffer b;
        first = a.Acquire(1048576);
        second = b.Acquire(4210768);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second);
    }
    ScratchBuffer c;
    ScratchBuffer d;
    const char* again = c.Acquire(10);
    EXPECT_TRUE(again == first || again == second);
    const char* other = d.Acquire(4210768);
    EXPECT_TRUE(other == first || other == second);
    EXPECT_NE(again, other);
    ScratchBuffer large;
    ASSERT_NE(large.Acquire(4210769), nullptr);  // its own buffer: both cached ones are in use
}

// Reads of compressed blocks through a service that takes its buffers from
// the pool.
class PooledReadTest : public BlockFixture {
protected:
    void SetUp() override
    {
        BlockFixture::SetUp();
        UseThePoolOnce();
    }
    // Opens a compressed handle on a service using a pool of `slots`, then writes one
    // mixed-content block in snap version 3.
    void Start(int slots)
    {
        MakeService("[General]\nFileSystemUseMemPool=1\nFileSystemSSMemPoolSize=" + std::to_string(slots) + "\n");
        m_block = MakeBlock(Content::Mixed);
        m_handle = Open(true);
        m_written = WriteRecord(kRecordName, m_block, 3);
        ASSERT_EQ(m_service->Write(m_handle, m_written), ENGINE_STATUS_SUCCESS);
    }
    // A range read on a thread of its own; a hang fails the test.
    EngineRetCode ReadRangeOrHang(uint32_t offset, uint32_t length, std::vector<char>& out)
    {
        auto done = std::make_shared<std::promise<EngineRetCode>>();
        std::future<EngineRetCode> result = done->get_future();
        out.assign(length, 0);
        std::thread([this, done, offset, &out]() {
            BlockInfo record = ReadRecord(m_written, out, offset, true);
            done->set_value(m_service->Read(m_handle, record));
        }).detach();
        if (result.wait_for(kHang) != std::future_status::ready) {
            ADD_FAILURE() << "the read hangs";
            std::_Exit(1);
        }
        return result.get();
    }

    std::vector<char> m_block;
    int32_t m_handle = 0;
    BlockInfo m_written;
};

// Range reads need two buffers, and with one slot they still complete. Worked: from
// kFragmentSize-10 for kFragmentSize+20 bytes the range ends at 2*kFragmentSize+10, touching three
// fragments. The final check shows the slot was returned.
TEST_F(PooledReadTest, RangeReadWithOneSlotCompletes)
{
    Start(1);
    std::vector<char> out;
    ASSERT_EQ(ReadRangeOrHang(1048000, 1000, out), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(std::string(out.begin(), out.end()), Bytes(m_block, 1048000, 1000));
    ASSERT_EQ(ReadRangeOrHang(kFragmentSize - 10, kFragmentSize + 20, out), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(std::string(out.begin(), out.end()), Bytes(m_block, kFragmentSize - 10, kFragmentSize + 20));
    // A range of a whole-block LZ4 object needs two buffers as well.
    std::vector<char> copy = m_block;
    m_written = WriteRecord(kRecordName, copy, 2);
    ASSERT_EQ(m_service->Write(m_handle, m_written), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(ReadRangeOrHang(3 * kFragmentSize + 3, 5000, out), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(std::string(out.begin(), out.end()), Bytes(m_block, 3 * kFragmentSize + 3, 5000));
    EXPECT_EQ(FileSystemSSMemPool::Instance()->MemPoolSize(), 1u);
}

// The guard holds the only slot, so the whole-block read must wait (logged at DEBUG) and finishes
// once the guard is dropped.
TEST_F(PooledReadTest, ReadWaitsForTheOnlySlotThenGetsIt)
{
    Start(1);
    auto held = std::make_unique<MemGuard>();
    ASSERT_NE(held->MallocMemBlock(true, kFragmentSize), nullptr);
    std::promise<EngineRetCode> done;
    std::vector<char> out(kBlockSize);
    std::thread reader([&]() {
        BlockInfo record = ReadRecord(m_written, out);
        done.set_value(m_service->Read(m_handle, record));
    });
    std::future<EngineRetCode> result = done.get_future();
    EXPECT_EQ(result.wait_for(kSettle), std::future_status::timeout);
    held.reset();
    ASSERT_EQ(result.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(result.get(), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(out == m_block);
    reader.join();
    EXPECT_TRUE(Logged("DEBUG", "FileSystemSS", "MemPool is used up.Wait for net free"));
}

// Whole fragment-form reads, fragment ranges and whole-block LZ4 ranges,
// which take one or two slots each.
TEST_F(PooledReadTest, ConcurrentReadersShareFewSlots)
{
    // Six threads of three rounds rotate kinds by (t+round)%3, so each thread reads each kind
    // once. Kind 0 is a whole fragment-form read; kind 1 a fragment range from 4096; kind 2 a
    // range of the LZ4 whole-block object. Both slots must be free at the end.
    Start(2);
    std::vector<char> copy = m_block;
    BlockInfo lz4Written = WriteRecord("whole block", copy, 2);
    ASSERT_EQ(m_service->Write(m_handle, lz4Written), ENGINE_STATUS_SUCCESS);
    const auto readOnce = [&](int kind, std::vector<char>& out) {
        const uint32_t from = kind == 0 ? 0 : 4096;
        BlockInfo record = ReadRecord(kind == 2 ? lz4Written : m_written, out, from, kind != 0);
        record.bufferSize = kind == 0 ? kBlockSize : 2 * kFragmentSize;
        return m_service->Read(m_handle, record) == ENGINE_STATUS_SUCCESS &&
               std::string(out.data(), record.bufferSize) == Bytes(m_block, from, record.bufferSize);
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&, t]() {
            std::vector<char> out(kBlockSize);
            for (int round = 0; round < 3; ++round) {
                wrong += readOnce((t + round) % 3, out) ? 0 : 1;
            }
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(FileSystemSSMemPool::Instance()->MemPoolSize(), 2u);
}

}  // namespace
