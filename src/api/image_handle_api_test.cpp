// dvkClose and dvkGetBlockSize, the exported functions that need no image.
#include "dvk_image_handle.h"

#include "api_test_util.h"
#include "block_format.h"
#include "request_id.h"

#include <gtest/gtest.h>

namespace {

class HandleApiTest : public LogFixture {};

TEST_F(HandleApiTest, GetBlockSizeNeedsOnlyItsPointer)
{
    TSP_RequestID.reset(7);
    dvkImageHandle handle;
    handle.requestID = 99;
    for (dvkHandle value : {static_cast<dvkHandle>(nullptr), static_cast<dvkHandle>(&handle)}) {
        unsigned int blockSize = 0;
        EXPECT_EQ(dvkGetBlockSize(value, &blockSize), 0);
        EXPECT_EQ(blockSize, kBlockSize);
        EXPECT_EQ(dvkGetBlockSize(value, nullptr), EC_VADOZU_NULL_POINTER);
    }
    // The handle is not looked at, so its request id never becomes the thread's.
    EXPECT_EQ(*TSP_RequestID.get(), 7u);
    const std::vector<LogRecord> lines = NewRecords();
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_TRUE(HasLine(lines, "ERR", "Invalid input params.", 7));
}

TEST_F(HandleApiTest, CloseFreesTheHandleAndItsStoreReference)
{
    EXPECT_EQ(dvkClose(nullptr), 0);

    auto owner = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = owner;
    auto* handle = new dvkImageHandle;
    handle->requestID = 99;
    handle->snapStore = PresentSnapStore(owner);
    owner.reset();
    TSP_RequestID.reset(7);

    EXPECT_EQ(dvkClose(handle), 0);  // a leak or a double free shows under the sanitizer
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(*TSP_RequestID.get(), 7u);
    EXPECT_TRUE(NewRecords().empty());
}

}  // namespace
