// Blocks of one disk written into a snap from many threads at once; also
// run under ThreadSanitizer.
#include "crc32.h"
#include "snap_write_fixture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Eight threads each write four blocks to their own indices of a 32-block disk. After all are
// joined, every element must be owned by the snap, carry its data's CRC and be marked as
// encrypted.
TEST_F(SnapWriteTest, ConcurrentWritesOfOneDisk)
{
    InitLogger(INFO);
    const int kThreads = 8;
    const int kPerThread = 4;
    std::unique_ptr<Snap> snap = Create(FileSpace, 3, true, kThreads * kPerThread);
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(snap->SetDek("0123456789abcdef0123456789abcdef"), SUCCESS);
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Filled with 1 + t, so no block is all zero (a zero block would change its owner)
                // and each thread's blocks differ from the others'.
                std::vector<char> data(4096, static_cast<char>(1 + t));
                BlockInfo info = Record(static_cast<uint64_t>(t * kPerThread + i), data);
                // Each thread adds only to its own slot, so no counter is shared.
                failures[t] += Write(*snap, info) != 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0);
        for (int i = 0; i < kPerThread; ++i) {
            const BlockElement e = Element(*snap, static_cast<uint64_t>(t * kPerThread + i));
            std::vector<char> data(4096, static_cast<char>(1 + t));
            EXPECT_EQ(e.m_BlockName, snap->GetSnapId());
            EXPECT_EQ(e.m_BlockCRC32, TXC::Crc32(data.data(), data.size()));
            EXPECT_EQ(e.m_snapProperty, 1);
        }
    }
}

}  // namespace
