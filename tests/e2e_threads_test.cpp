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
#include <vector>

namespace e2e {
namespace {

// Runs `body(t)` on `count` threads that all wait at a start line first, so
// that their calls into the library overlap instead of running one after the
// other as the threads come up. Failures are collected, not asserted, on
// the threads; the first one is returned after every thread has joined.
::testing::AssertionResult RunTogether(unsigned count,
                                       const std::function<::testing::AssertionResult(unsigned)>& body)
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

class ThreadsTest : public ::testing::TestWithParam<bool> {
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

// Eight threads read random blocks through two handles of one image; every
// block comes back byte for byte with the CRC that zlib computes for it.
TEST_P(ThreadsTest, EightReadersThroughTwoHandles)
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

    const unsigned kReaders = 8;
    const unsigned kReadsEach = 12;
    EXPECT_TRUE(RunTogether(kReaders, [&](unsigned t) {
        std::mt19937 random(t);
        std::vector<char> buffer;
        for (unsigned k = 0; k < kReadsEach; ++k) {
            const DiskSpec& disk = spec.disks[random() % spec.disks.size()];
            const uint64_t index = random() % disk.blocks.size();
            ::testing::AssertionResult read = ReadsBack(handles[t % 2], disk, index, buffer, spec.compressed);
            if (!read) {
                return read;
            }
        }
        return ::testing::AssertionSuccess();
    }));

    EXPECT_EQ(dvkCloseImage(handles[0]), 0);
    EXPECT_TRUE(ReadsBackWhole(handles[1], spec)) << "the other handle still reads after the first is closed";
    EXPECT_EQ(dvkCloseImage(handles[1]), 0);
    dvkClose(handles[0]);
    dvkClose(handles[1]);
}

// Four threads write one disk each of a created image through its handle;
// closed and opened again, the image reads back whole.
TEST_P(ThreadsTest, FourWritersOfOneCreatedImage)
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

    EXPECT_TRUE(RunTogether(static_cast<unsigned>(spec.disks.size()), [&](unsigned t) {
        const int result = WriteDisk(handle, spec.disks[t]);
        if (result != 0) {
            return ::testing::AssertionFailure() << "dvkWriteBlock gave 0x" << std::hex << result;
        }
        return ::testing::AssertionSuccess();
    }));
    EXPECT_EQ(dvkCloseImage(handle), 0);
    dvkClose(handle);

    EXPECT_TRUE(ImageReadsBackWhole(m_repo, id, spec));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ThreadsTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "Compressed" : "Plain");
});

}  // namespace
}  // namespace e2e
