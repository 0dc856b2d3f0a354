// No exception unwinds into the host: an allocation that fails inside an
// exported function ends the call with EC_VADOZU_ERR_FAILED and one error
// line naming the function, and the same call succeeds afterwards.
#include "block_format.h"
#include "created_image_fixture.h"
#include "dvk_image_handle.h"
#include "fail_allocations_test_util.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// A disk id used only by this test, sized to exactly one block.
const char kBarrierDisk[] = "0a1b2c3d-0000-4000-8000-0000000000ba";

struct GuardedCall {
    const char* function;
    std::function<int()> call;
};

class ExceptionBarrierTest : public CreatedImageFixture {
protected:
    // Each call fails once with the allocation failure, then runs through.
    void ExpectBarrier(const std::vector<GuardedCall>& calls)
    {
        for (const GuardedCall& c : calls) {
            {
                // The failure is armed only inside this block, so the second call below runs with
                // normal allocation.
                FailNextAllocation fail;
                EXPECT_EQ(c.call(), EC_VADOZU_ERR_FAILED) << c.function;
            }
            // Each exported function must log its failure exactly once, naming itself through the
            // name CallNoThrow received and the exception's text.
            const std::vector<std::string> errors = ApiMessages("ERR");
            const std::string line = std::string(c.function) + " failed with an exception: std::bad_alloc";
            EXPECT_EQ(std::count(errors.begin(), errors.end(), line), 1) << line;
            // The retry shows the failed call left the handle usable; for the write it stores
            // block 0, which the later read compares.
            EXPECT_EQ(c.call(), 0) << c.function;
        }
    }
};

TEST_F(ExceptionBarrierTest, AFailedAllocationInsideAWriteAReadOrAQueryEndsTheCallWithACode)
{
    dvkHandle created = nullptr;
    ASSERT_EQ(Create({Disk(kBarrierDisk, kBlock)}, &created), 0);
    // The id is taken before closing, because the image is then saved and reopened by this id.
    const std::string id = boost::uuids::to_string(static_cast<const dvkImageHandle*>(created)->snapId);
    char* disk = const_cast<char*>(kBarrierDisk);
    std::vector<char> written(kBlock, 'w');
    dvkBlockInfo writeInfo{written.data(), kBlock, 0, 0};
    ExpectBarrier({{"dvkWriteBlock", [&] { return dvkWriteBlock(created, disk, 0, &writeInfo); }}});
    // Closing the created image saves the written block so that dvkOpenImage below can find it.
    ASSERT_EQ(dvkCloseImage(created), 0);
    EXPECT_EQ(dvkClose(created), 0);

    dvkHandle opened = nullptr;
    ASSERT_EQ(dvkOpenImage(&opened, m_imagePath.data(), const_cast<char*>(id.c_str()), &m_layout, &m_info), 0);
    std::vector<char> read(kBlock);
    dvkBlockInfo readInfo{read.data(), kBlock, 0, 0};
    dvkDiskInfo disks[1];
    unsigned int count = 0;
    ExpectBarrier({
        {"dvkReadBlock", [&] { return dvkReadBlock(opened, disk, 0, &readInfo); }},
        {"dvkGetDisksInfo", [&] { return dvkGetDisksInfo(opened, disks, 1, &count); }},
    });
    // Even after its failed attempt, the read must return the block stored by the retried write.
    EXPECT_EQ(read, written);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(dvkCloseImage(opened), 0);
    EXPECT_EQ(dvkClose(opened), 0);
}

}  // namespace
