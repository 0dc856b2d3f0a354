// One deduplication domain under load, through one backend handle: eight
// threads write distinct blocks of two incrementals while four threads read
// the full image they build on. Nothing may race or deadlock (the
// ThreadSanitizer build runs this program; CTest bounds its time), and every
// block reads back exactly.
#include "e2e_dedupe_backend_util.h"

#include <gtest/gtest.h>

#include <thread>

namespace e2e_dedupe {
namespace {

constexpr int kWriters = 8;
constexpr int kReaders = 4;
constexpr int kLoadBlocks = 16;  // two of each image per writer
constexpr int kReadRounds = 2;

class E2eDedupeLoad : public BackendChainFixture {
protected:
    void SetUp() override
    {
        BackendChainFixture::SetUp();
        m_blocks = kLoadBlocks;
    }
};

TEST_F(E2eDedupeLoad, EightWritersAndFourReadersOnOneDomain)
{
    int32_t handle = Open(true);
    WriteImage(handle, 0);
    ASSERT_EQ(Close(handle), BACKEND_SUCCESS);

    handle = Open(true);
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kWriters; ++writer) {
        threads.emplace_back([this, handle, writer] {
            Bytes data;
            for (int index = writer; index < kLoadBlocks; index += kWriters) {
                for (int image = 1; image < kImages && KindOf(index) != Kind::kNeverWritten; ++image) {
                    Content(image, index, data);
                    EXPECT_EQ(WriteBlock(handle, image, index, data), BACKEND_SUCCESS) << BlockName(image, index);
                }
            }
        });
    }
    for (int reader = 0; reader < kReaders; ++reader) {
        threads.emplace_back([this, handle, reader] {
            Bytes expected;
            Bytes data;
            for (int round = 0; round < kReadRounds; ++round) {
                for (int step = 0; step < kLoadBlocks; ++step) {
                    const int index = (step + reader * kLoadBlocks / kReaders) % kLoadBlocks;
                    if (KindOf(index) == Kind::kNeverWritten) {
                        continue;
                    }
                    ASSERT_EQ(Read(handle, BlockName(0, index), data), BACKEND_SUCCESS) << BlockName(0, index);
                    Content(0, index, expected);
                    EXPECT_TRUE(data == expected) << BlockName(0, index);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(Close(handle), BACKEND_SUCCESS);

    handle = Open(true);
    for (int image = 0; image < kImages; ++image) {
        ExpectImageWhole(handle, image);
    }
    CloseSizes sizes;
    ASSERT_EQ(Close(handle, &sizes), BACKEND_SUCCESS);
    EXPECT_EQ(sizes.total, Sum(StoredBytes(Domain())));
    const DomainScan scan = ScanDomain(Domain());
    EXPECT_EQ(scan.damaged, std::vector<std::string>{});
    EXPECT_EQ(ReferenceMismatches(scan), std::vector<std::string>{});
    EXPECT_EQ(SavedChainSize(Domain()), scan.containerBytes);
}

}  // namespace
}  // namespace e2e_dedupe
