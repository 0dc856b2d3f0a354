// dvkReserveImage and dvkReleseImage on the plain test image of the S3 test
// server: the read lock files they make and remove, and the write lock of a
// deleting party that refuses them.
#include "api_image_fixture.h"
#include "kyx_test_hooks.h"
#include "repo_layout.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <string>

namespace image_test {
namespace {

class LockTest : public ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_handle = OpenOrFail(m_env->Plain());
        ASSERT_NE(m_handle, nullptr);
        kyx_test_reset();
    }
    void TearDown() override
    {
        kyx_test_reset();
        if (m_env != nullptr && m_env->Ready()) {
            Delete(WriteLock());
        }
        ImageTest::TearDown();
    }

    boost::uuids::uuid Id() const
    {
        return boost::uuids::string_generator()(m_env->Plain().id);
    }
    std::string WriteLock() const
    {
        return RepoLayout::WriteLockName(m_env->ImagePath(), Id());
    }
    std::string ReadLock(const std::string& owner) const
    {
        return RepoLayout::ReadLockName(m_env->ImagePath(), Id(), owner);
    }

    long Head(const std::string& target) const { return TXC::test::RawRequest(m_endpoint, "HEAD", target).http_code; }
    // The object's body, or "absent".
    std::string Body(const std::string& target) const
    {
        const TXC::test::RawResponse response = TXC::test::RawRequest(m_endpoint, "GET", target);
        return response.http_code == 200 ? response.body : "absent";
    }
    void Put(const std::string& target, const std::string& body) const
    {
        ASSERT_EQ(TXC::test::RawRequest(m_endpoint, "PUT", target, body).http_code, 200);
    }
    void Delete(const std::string& target) const { TXC::test::RawRequest(m_endpoint, "DELETE", target); }

    dvkHandle m_handle = nullptr;
};

// Write lock state × what the read lock was before → the code and the read
// lock after; each owner text its own, so that the cases do not meet.
TEST_F(LockTest, ReserveTable)
{
    enum class Writer { Absent, Present, UnknownAtFirstTest, AppearsBetweenTests, UnknownAtSecondTest };
    struct Case {
        const char* owner;
        Writer writeLock;
        const char* readLockBefore;  // nullptr: none
        int result;
        const char* readLockAfter;  // "absent" or the body
    };
    const std::vector<Case> cases = {
        {"host1_vol1", Writer::Absent, nullptr, 0, ""},
        // Reserving again empties the shared read lock and succeeds.
        {"host2_vol1", Writer::Absent, "old", 0, ""},
        {"host3_vol1", Writer::Present, nullptr, EC_VADOZU_NO_ACESS_PERMISSION, "absent"},
        // The storage cannot tell at the first test: refused before any read lock.
        {"host6_vol1", Writer::UnknownAtFirstTest, nullptr, EC_VADOZU_NO_ACESS_PERMISSION, "absent"},
        {"host4_vol1", Writer::AppearsBetweenTests, nullptr, EC_VADOZU_NO_ACESS_PERMISSION, "absent"},
        // The storage cannot tell at the second test: refused, and the read
        // lock stays until it is released.
        {"host5_vol1", Writer::UnknownAtSecondTest, nullptr, EC_VADOZU_NO_ACESS_PERMISSION, ""},
    };
    for (const Case& c : cases) {
        kyx_test_reset();
        Delete(WriteLock());
        if (c.readLockBefore != nullptr) {
            Put(ReadLock(c.owner), c.readLockBefore);
        }
        switch (c.writeLock) {
            case Writer::Absent:
                break;
            case Writer::Present:
                Put(WriteLock(), "");
                break;
            case Writer::UnknownAtFirstTest:
                kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT_METADATA, 0, 1, KYX_STATUS_ServiceUnavailable);
                break;
            case Writer::AppearsBetweenTests:
                // The second existence test answers as for an existing object.
                kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT_METADATA, 1, 1, KYX_STATUS_OK);
                break;
            case Writer::UnknownAtSecondTest:
                kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT_METADATA, 1, 1, KYX_STATUS_ServiceUnavailable);
                break;
        }
        EXPECT_EQ(dvkReserveImage(m_handle, const_cast<char*>(c.owner)), c.result) << c.owner;
        kyx_test_reset();
        EXPECT_EQ(Body(ReadLock(c.owner)), c.readLockAfter) << c.owner;
        EXPECT_EQ(dvkReleseImage(m_handle, const_cast<char*>(c.owner)), 0) << c.owner;
        EXPECT_EQ(Head(ReadLock(c.owner)), 404) << c.owner;
    }
}

TEST_F(LockTest, ReserveTwiceThenRelease)
{
    char owner[] = "twice_vol";
    ASSERT_EQ(dvkReserveImage(m_handle, owner), 0);
    ASSERT_EQ(dvkReserveImage(m_handle, owner), 0);
    EXPECT_EQ(Body(ReadLock(owner)), "");
    // A removal that fails is reported; the reservation may still hold.
    kyx_test_inject_status(KYX_TEST_CALL_DELETE_OBJECT, 0, 1, KYX_STATUS_ServiceUnavailable);
    EXPECT_EQ(dvkReleseImage(m_handle, owner), EC_VADOZU_NO_ACESS_PERMISSION);
    kyx_test_reset();
    // Releasing ignores a write lock, and a missing read lock counts as released.
    Put(WriteLock(), "");
    EXPECT_EQ(dvkReleseImage(m_handle, owner), 0);
    EXPECT_EQ(Head(ReadLock(owner)), 404);
    EXPECT_EQ(dvkReleseImage(m_handle, owner), 0);
}

// Owner texts that would leave the lock directory or are no file name: refused
// before any storage call by both functions.
TEST_F(LockTest, UnsafeOwnerTextsAreRefusedWithoutStorage)
{
    const std::vector<std::string> owners = {"",
                                             "a/b",
                                             RepoLayout::DirPath("../..", RepoLayout::kSnapsDir) + "/x",
                                             "..",
                                             "a\\b",
                                             "a\nb",
                                             std::string(256, 'o')};
    for (const std::string& owner : owners) {
        kyx_test_reset();
        std::string text = owner;
        EXPECT_EQ(dvkReserveImage(m_handle, text.data()), EC_VADOZU_INVALID_PARAMETER) << owner;
        EXPECT_EQ(dvkReleseImage(m_handle, text.data()), EC_VADOZU_INVALID_PARAMETER) << owner;
        for (kyx_test_call call : {KYX_TEST_CALL_GET_OBJECT_METADATA, KYX_TEST_CALL_PUT_OBJECT,
                                   KYX_TEST_CALL_DELETE_OBJECT}) {
            EXPECT_EQ(kyx_test_call_count(call), 0U) << owner;
        }
    }
    // A long text within the limit.
    std::string accepted(150, 'o');
    EXPECT_EQ(dvkReserveImage(m_handle, accepted.data()), 0);
    EXPECT_EQ(dvkReleseImage(m_handle, accepted.data()), 0);

    EXPECT_EQ(dvkReserveImage(m_handle, nullptr), EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(dvkReleseImage(m_handle, nullptr), EC_VADOZU_NULL_POINTER);
    // The write lock is tested before a missing owner text is noticed.
    Put(WriteLock(), "");
    EXPECT_EQ(dvkReserveImage(m_handle, nullptr), EC_VADOZU_NO_ACESS_PERMISSION);
    Delete(WriteLock());
    char owner[] = "o";
    EXPECT_EQ(dvkReserveImage(nullptr, owner), EC_VADOZU_NULL_POINTER);
}

}  // namespace
}  // namespace image_test
