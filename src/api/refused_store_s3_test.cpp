// Empty files that are reported only once stored: a reservation's read lock
// and a created image's marker. Object storage stores such a file when it is
// closed; when every put is refused, or the bucket is deleted under the
// registered unit, the function answers its storage failure, and once the
// fault is lifted the same call succeeds.
#include "block_format.h"
#include "created_image_fixture.h"
#include "kyx_test_hooks.h"
#include "repo_layout.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kRefusedDisk[] = "0e0f0f0e-0000-4000-8000-00000000000e";

class RefusedStoreTest : public CreatedImageFixture {
protected:
    void SetUp() override
    {
        CreatedImageFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(Create({Disk(kRefusedDisk, kBlockSize)}, &m_handle), 0);
        char id[37] = {};
        ASSERT_EQ(dvkGetImageUUID(m_handle, id, 36), 0);
        m_readLock = RepoLayout::ReadLockName("", boost::uuids::string_generator()(std::string(id)), kOwner);
    }
    void TearDown() override
    {
        kyx_test_reset();
        if (m_handle != nullptr) {
            dvkClose(m_handle);
        }
        CreatedImageFixture::TearDown();
    }

    // Deletes every object of the bucket and the bucket itself.
    void DeleteBucket() const
    {
        for (const std::string& key : Keys()) {
            TXC::test::RawRequest(m_endpoint, "DELETE", Target(key));
        }
        ASSERT_EQ(TXC::test::RawRequest(m_endpoint, "DELETE", "/" + m_bucket).http_code, 204);
    }
    void MakeBucket() const
    {
        ASSERT_EQ(TXC::test::RawRequest(m_endpoint, "PUT", "/" + m_bucket).http_code, 200);
    }
    int Reserve()
    {
        std::string owner = kOwner;
        return dvkReserveImage(m_handle, owner.data());
    }

    const std::string kOwner = "host7_vol3";
    dvkHandle m_handle = nullptr;
    std::string m_readLock;  // below the repository
};

TEST_F(RefusedStoreTest, ReservationWhosePutIsRefusedFails)
{
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 1000, KYX_STATUS_InternalError);
    EXPECT_EQ(Reserve(), EC_VADOZU_NO_ACESS_PERMISSION);
    EXPECT_TRUE(ApiLogged("ERR", "create read flag file failed. file is " + FullPath() + m_readLock));
    kyx_test_reset();
    EXPECT_EQ(Reserve(), 0);
    EXPECT_EQ(Fetch("repo" + m_readLock), "");
}

TEST_F(RefusedStoreTest, ReservationInADeletedBucketFails)
{
    ASSERT_NO_FATAL_FAILURE(DeleteBucket());
    EXPECT_EQ(Reserve(), EC_VADOZU_NO_ACESS_PERMISSION);
    ASSERT_NO_FATAL_FAILURE(MakeBucket());
    EXPECT_FALSE(Present("repo" + m_readLock));
    EXPECT_EQ(Reserve(), 0);
    EXPECT_EQ(Fetch("repo" + m_readLock), "");
}

// The marker is the last file a creation stores: with only its put refused,
// the creation fails.
TEST_F(RefusedStoreTest, CreationWhoseMarkerPutIsRefusedFails)
{
    kyx_test_reset();
    dvkHandle counted = nullptr;
    ASSERT_EQ(Create({Disk(kRefusedDisk, kBlockSize)}, &counted), 0);
    const uint64_t puts = kyx_test_call_count(KYX_TEST_CALL_PUT_OBJECT);
    ASSERT_GE(puts, 1u);
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, static_cast<unsigned int>(puts - 1), 1,
                           KYX_STATUS_InternalError);
    dvkHandle refused = nullptr;
    EXPECT_EQ(Create({Disk(kRefusedDisk, kBlockSize)}, &refused), EC_VADOZU_NO_ACESS_PERMISSION);
    EXPECT_EQ(refused, nullptr);
    EXPECT_TRUE(ApiLogged("ERR", "create sdk file failed."));
    kyx_test_reset();
    EXPECT_EQ(dvkClose(counted), 0);
}

}  // namespace
