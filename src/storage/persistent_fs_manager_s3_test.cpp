// The persistent-record store on object storage: a store root in a bucket of
// the S3 test server, where a record file is held whole in memory while it is
// open and stored as one object when it is closed.
#include "persistent_fs_manager.h"

#include "persistent_fs_obj.h"
#include "s3_bucket_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using TXC::PersistentFSManager;
using TXC::PersistentFSObj;
using TXC::SharedStorageObj;

class PersistentStoreS3Test : public S3BucketFixture {
protected:
    void SetUp() override
    {
        S3BucketFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        RegisterStorageUnit();
        m_store = std::make_unique<PersistentFSManager>(m_params.bucketFullName + "/containers", true,
                                                        m_params.bucketFullName, OBJECT_CACHE_DATA);
    }
    void TearDown() override
    {
        m_store.reset();
        S3BucketFixture::TearDown();
    }

    size_t Write(const std::string& record)
    {
        bool useVpp = false;
        return m_store->Get("01obj.md", 0)->Write(record.data(), record.size(), useVpp);
    }
    std::string Read(PFVersion version)
    {
        const SharedStorageObj object = m_store->Get("01obj.md", 0);
        std::dynamic_pointer_cast<PersistentFSObj>(object)->SetVersion(version);
        std::string buffer(200, '\0');
        bool useVpp = false;
        buffer.resize(object->Read(buffer.data(), buffer.size(), useVpp));
        return buffer;
    }
    static TXC::PersistenceFileHeader SlotOf(const std::string& object, int slot)
    {
        TXC::PersistenceFileHeader header;
        std::memcpy(&header, object.data() + slot * sizeof(header), sizeof(header));
        return header;
    }

    const std::string m_key = "containers/01/01obj.md";
    std::unique_ptr<PersistentFSManager> m_store;
};

TEST_F(PersistentStoreS3Test, ObjectHoldsTheSameLayoutAsAFile)
{
    struct Step {
        size_t size;
        uint64_t position;
        int slot;
        size_t length;
    };
    std::string previous;
    uint64_t version = 0;
    for (const Step& step : {Step{100, 1024, 1, 1124}, Step{150, 1124, 0, 1274}, Step{90, 1024, 1, 1274},
                             Step{120, 1114, 0, 1234}}) {
        SCOPED_TRACE(step.size);
        ++version;
        const std::string record(step.size, static_cast<char>('a' + version));
        ASSERT_EQ(Write(record), step.size);
        const std::string object = Fetch(m_key);
        EXPECT_EQ(object.size(), step.length);
        const TXC::PersistenceFileHeader header = SlotOf(object, step.slot);
        EXPECT_EQ(header.version, version);
        EXPECT_EQ(header.position, step.position);
        EXPECT_EQ(Read(LATEST_VERSION), record);
        if (!previous.empty()) {
            EXPECT_EQ(Read(OLDEST_VERSION), previous);
        }
        previous = record;
    }
}

TEST_F(PersistentStoreS3Test, DamagedHeaderInTheObjectLeavesTheOtherVersion)
{
    ASSERT_EQ(Write("first"), 5u);
    ASSERT_EQ(Write("second"), 6u);
    std::string object = Fetch(m_key);
    object[32] ^= 1;  // the CRC of version 2 in slot 0
    Store(m_key, object);
    EXPECT_EQ(Read(LATEST_VERSION), "first");
    EXPECT_EQ(Read(OLDEST_VERSION), "first");
    EXPECT_EQ(TaskDetail(), "CRC mismatch.");
}

// A read opens the record file for reading only: its close stores nothing.
TEST_F(PersistentStoreS3Test, ReadStoresNothing)
{
    ASSERT_EQ(Write("first"), 5u);
    ASSERT_EQ(Write("second"), 6u);
    kyx_test_reset();
    EXPECT_EQ(Read(LATEST_VERSION), "second");
    EXPECT_EQ(Read(OLDEST_VERSION), "first");
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 2u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 0u);
}

// An object of 513 bytes whose one whole header names a tebibyte-long
// record: the object held in memory is never stretched to that record's end.
// A read finds no record, and a write starts the object over.
TEST_F(PersistentStoreS3Test, HeaderPastTheObjectStretchesNothing)
{
    TXC::PersistenceFileHeader header;
    header.position = 1024;
    header.size = 1ULL << 40;
    header.version = 2;
    header.crc = TXC::PersistenceFile::HeaderCrc(header);
    const std::string object = std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + "x";
    Store(m_key, object);
    EXPECT_EQ(Read(LATEST_VERSION), "");
    EXPECT_EQ(Fetch(m_key), object);

    ASSERT_EQ(Write("next"), 4u);
    EXPECT_EQ(Fetch(m_key).size(), 1028u);
    EXPECT_EQ(Read(LATEST_VERSION), "next");
}

TEST_F(PersistentStoreS3Test, FailedUploadOfTheObjectFailsTheWrite)
{
    ASSERT_EQ(Write("first"), 5u);
    // The object is stored, in one request, only when the record file is closed.
    kyx_test_reset();
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 1, KYX_STATUS_InternalError);
    EXPECT_EQ(Write("second"), 0u);
    bool logged = false;
    for (const std::string& message : Messages("ERR", "ObjectStore")) {
        logged = logged || message.find(" CloseError, path=" + m_params.bucketFullName + "/" + m_key) == 0;
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 1u);
}

}  // namespace
