// Many host threads on images of the S3 test server at once, through the
// exported functions only: readers of one image through two handles, and
// writers of the disks of one created image through its handle. The
// ThreadSanitizer build runs this program too.
#include "e2e_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {
namespace {

// Runs `body(t)` on `count` threads that all wait at a start line first, so
// that their calls into the library overlap instead of running one after the
// other as the threads come up. Failures are collected, not asserted, on
// the threads; the first one is returned after every thread has joined.
::testing::AssertionResult RunTogether(unsigned count, const std::function<::testing::AssertionResult(unsigned)>& body)
{
    std::mutex mutex;
    std::condition_variable ready;
    unsigned waiting = 0;
    ::testing::AssertionResult first = ::testing::AssertionSuccess();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < count; ++t) {
        threads.emplace_back([&, t]() {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (++waiting == count) {
                    ready.notify_all();
                } else {
                    ready.wait(lock, [&]() { return waiting == count; });
                }
            }
            ::testing::AssertionResult result = body(t);
            if (!result) {
                const std::lock_guard<std::mutex> lock(mutex);
                if (first) {
                    first = ::testing::AssertionFailure() << "thread " << t << ": " << result.message();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return first;
}

// Block maps of three disks that take turns in a pool of two buffers: the
// readers keep taking loaded map fragments away from each other.
HostConf ThreadsConf()
{
    HostConf conf;
    conf.poolFragmentKiB = 4;
    conf.poolFragments = 2;
    return conf;
}

class E2eThreadsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        InstallHost(ThreadsConf());
        DVK_REQUIRE_S3_SERVER(m_endpoint);
        m_repo = NewRepo(m_endpoint, "dvk-e2e-threads");
        ASSERT_FALSE(m_repo.bucket.empty());
    }

    bool Compressed() const { return GetParam(); }

    TXC::test::S3Endpoint m_endpoint;
    Repo m_repo;
};

// Eight threads read random blocks and byte ranges through two handles of
// one image, while two more open, reserve, read, release and close handles
// of their own; every read comes back byte for byte, whole blocks with the
// CRC that zlib computes for them.
TEST_P(E2eThreadsTest, EightReadersThroughTwoHandles)
{
    ImageSpec spec;
    spec.compressed = Compressed();
    spec.disks = {{"e2e00000-0000-4000-8000-000000000001", {Fill::Data, Fill::Data, Fill::Zero}},
                  {"e2e00000-0000-4000-8000-000000000002", {Fill::Data, Fill::Never, Fill::Data}},
                  {"e2e00000-0000-4000-8000-000000000003", {Fill::Zero, Fill::Data, Fill::Data}}};
    std::string id;
    ASSERT_TRUE(CreateWriteClose(m_repo, spec, &id));
    dvkHandle handles[2] = {nullptr, nullptr};
    ASSERT_EQ(OpenImage(m_repo, id, spec.compressed, &handles[0]), 0);
    ASSERT_EQ(OpenImage(m_repo, id, spec.compressed, &handles[1]), 0);

    // The test server stores objects as files and removes a directory with
    // its last file; a lock file put into it at that moment kills the server.
    // A reservation held throughout keeps the lock directory.
    std::string keeper = "keeper_vol";
    ASSERT_EQ(dvkReserveImage(handles[0], keeper.data()), 0);

    const unsigned kReaders = 8;
    const unsigned kReadsEach = 12;
    const unsigned kOpeners = 2;
    const unsigned kOpensEach = 4;
    const ::testing::AssertionResult reads = RunTogether(kReaders + kOpeners, [&](unsigned t) {
        std::mt19937 random(t);
        std::vector<char> buffer;
        const auto anyBlock = [&]() {
            const DiskSpec& disk = spec.disks[random() % spec.disks.size()];
            return std::make_pair(&disk, static_cast<uint64_t>(random() % disk.blocks.size()));
        };
        if (t >= kReaders) {
            for (unsigned k = 0; k < kOpensEach; ++k) {
                dvkHandle own = nullptr;
                const int opened = OpenImage(m_repo, id, spec.compressed, &own);
                if (opened != 0) {
                    return ::testing::AssertionFailure() << "dvkOpenImage gave 0x" << std::hex << opened;
                }
                std::string owner = "host" + std::to_string(t) + "_vol" + std::to_string(k);
                const int reserved = dvkReserveImage(own, owner.data());
                const auto [disk, index] = anyBlock();
                ::testing::AssertionResult read = ReadsBack(own, *disk, index, buffer, spec.compressed);
                const int released = dvkReleseImage(own, owner.data());
                const int closed = dvkCloseImage(own);
                dvkClose(own);
                if (!read) {
                    return read;
                }
                if (reserved != 0 || released != 0 || closed != 0) {
                    return ::testing::AssertionFailure()
                           << std::hex << "dvkReserveImage gave 0x" << reserved << ", dvkReleseImage 0x" << released
                           << ", dvkCloseImage 0x" << closed;
                }
            }
            return ::testing::AssertionSuccess();
        }
        for (unsigned k = 0; k < kReadsEach; ++k) {
            const auto [disk, index] = anyBlock();
            const unsigned offset = random() % kBlock;
            const unsigned length = 1 + random() % (kBlock - offset);
            ::testing::AssertionResult read =
                k % 3 == 2 ? ReadsRangeBack(handles[t % 2], *disk, index, offset, length, buffer, spec.compressed)
                           : ReadsBack(handles[t % 2], *disk, index, buffer, spec.compressed);
            if (!read) {
                return read;
            }
        }
        return ::testing::AssertionSuccess();
    });
    EXPECT_TRUE(reads);

    EXPECT_EQ(dvkReleseImage(handles[0], keeper.data()), 0);
    EXPECT_EQ(dvkCloseImage(handles[0]), 0);
    EXPECT_TRUE(ReadsBackWhole(handles[1], spec)) << "the other handle still reads after the first is closed";
    EXPECT_EQ(dvkCloseImage(handles[1]), 0);
    dvkClose(handles[0]);
    dvkClose(handles[1]);
}

// Four threads write one disk each of a created image through its handle;
// closed and opened again, the image reads back whole.
TEST_P(E2eThreadsTest, FourWritersOfOneCreatedImage)
{
    ImageSpec spec;
    spec.compressed = Compressed();
    spec.disks = {{"e2e00000-0000-4000-8000-0000000000a1", {Fill::Data, Fill::Data, Fill::Zero}},
                  {"e2e00000-0000-4000-8000-0000000000a2", {Fill::Data, Fill::Never, Fill::Data}},
                  {"e2e00000-0000-4000-8000-0000000000a3", {Fill::Zero, Fill::Data, Fill::Data}},
                  {"e2e00000-0000-4000-8000-0000000000a4", {Fill::Data, Fill::Data, Fill::Data}}};
    dvkHandle handle = nullptr;
    ASSERT_EQ(CreateImage(m_repo, spec, &handle), 0);
    const std::string id = ImageId(handle);
    ASSERT_FALSE(id.empty());

    const ::testing::AssertionResult writes = RunTogether(static_cast<unsigned>(spec.disks.size()), [&](unsigned t) {
        const int result = WriteDisk(handle, spec.disks[t]);
        if (result != 0) {
            return ::testing::AssertionFailure() << "dvkWriteBlock gave 0x" << std::hex << result;
        }
        return ::testing::AssertionSuccess();
    });
    EXPECT_TRUE(writes);
    EXPECT_EQ(dvkCloseImage(handle), 0);
    dvkClose(handle);

    EXPECT_TRUE(ImageReadsBackWhole(m_repo, id, spec));
}

INSTANTIATE_TEST_SUITE_P(Layouts, E2eThreadsTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "Compressed" : "Plain");
});

}  // namespace
}  // namespace e2e
