// Lock files taken, tested and dropped on the storage of the test program,
// and the lock-directory and prefix answers that depend on it.
#include "redundant_file_matrix_test.h"

#include "config_test_util.h"
#include "fault_io_device.h"
#include "file_lock_mgt.h"
#include "kyx_test_hooks.h"

#include <gtest/gtest.h>

#include <boost/logic/tribool.hpp>

#include <memory>
#include <string>

namespace {

const uint64_t kRequestID = 0x5eed;

class LockFileTest : public ConfigFixture, public ::testing::WithParamInterface<StorageKind> {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        m_repository = GetParam().make();
        m_repository->Open(ConfDir());
    }
    void TearDown() override
    {
        m_silence.reset();
        kyx_test_reset();
        m_repository.reset();
        ConfigFixture::TearDown();
    }

    std::string PathOf(const std::string& name) const
    {
        return m_repository->PathOf(name);
    }
    // From now on the storage cannot tell whether a file exists: the server
    // fails every metadata request, or the file system's answer is lost.
    void SilenceExistence()
    {
        if (GetParam().objectStorage) {
            kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT_METADATA, 0, 1000, KYX_STATUS_InternalError);
            return;
        }
        auto faults = std::make_shared<IOFaults>();
        faults->SetFileExists([](const std::string&, boost::logic::tribool) { return boost::logic::indeterminate; });
        m_silence = std::make_unique<FaultStorageUnit>(PathOf(""), faults);
    }

    std::unique_ptr<TestRepository> m_repository;
    std::unique_ptr<FaultStorageUnit> m_silence;
    FileLockMgt m_locks{kRequestID};
};

enum LockCall { kCheck, kCreate, kRemove };

struct LockStateCase {
    const char* label;
    const char* before;  // content of "locks/job.lock" before the call; null: no such file
    const char* name;    // the lock the call names
    LockCall call;
    FileLockStatus result;
    const char* after;  // content of `name` afterwards; null: no such file
};

const LockStateCase kLockStateCases[] = {
    {"check held", "", "locks/job.lock", kCheck, FILELOCK_EXISTED, ""},
    {"check free", nullptr, "locks/job.lock", kCheck, FILELOCK_NOT_EXISTED, nullptr},
    {"create free", nullptr, "locks/job.lock", kCreate, FILELOCK_SUCCESS, ""},
    // A lock held by someone else stays exactly as it is.
    {"create held", "owner 17", "locks/job.lock", kCreate, FILELOCK_SUCCESS, "owner 17"},
    {"create below a missing parent", nullptr, "locks/new/deeper/job.lock", kCreate, FILELOCK_SUCCESS, ""},
    {"remove held", "owner 17", "locks/job.lock", kRemove, FILELOCK_SUCCESS, nullptr},
    {"remove free", nullptr, "locks/job.lock", kRemove, FILELOCK_SUCCESS, nullptr},
    {"remove another", "", "locks/other.lock", kRemove, FILELOCK_SUCCESS, nullptr},
};

class LockStateTest : public LockFileTest {};

TEST_P(LockStateTest, EachCallLeavesTheStateItReports)
{
    for (const LockStateCase& row : kLockStateCases) {
        SCOPED_TRACE(row.label);
        const std::string held = "locks/job.lock";
        const std::string name = std::string(row.name);
        if (row.before != nullptr) {
            m_repository->Put(held, row.before);
        }
        FileLockStatus result = FILELOCK_ERROR;
        switch (row.call) {
            case kCheck:
                result = m_locks.CheckIfFileLockExist(PathOf(name));
                break;
            case kCreate:
                result = m_locks.CreateFileLock(PathOf(name));
                break;
            case kRemove:
                result = m_locks.RemoveFileLock(PathOf(name));
                break;
        }
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(m_repository->Get(name), row.after != nullptr ? row.after : "<absent>");
        if (name != held) {
            // A call on one lock leaves every other lock alone.
            EXPECT_EQ(m_repository->Get(held), row.before != nullptr ? row.before : "<absent>");
        }
        m_locks.RemoveFileLock(PathOf(held));
        m_locks.RemoveFileLock(PathOf(name));
    }
}

TEST_P(LockStateTest, NoAnswerIsAnErrorNeverAFreeLock)
{
    m_repository->Put("locks/job.lock", "owner 17");
    SilenceExistence();

    EXPECT_EQ(m_locks.CheckIfFileLockExist(PathOf("locks/job.lock")), FILELOCK_ERROR);
    EXPECT_TRUE(Logged("ERR", FILE_LOCK_MGT, "can not access fileName: " + PathOf("locks/job.lock")));
    EXPECT_EQ(m_locks.CreateFileLock(PathOf("locks/job.lock")), FILELOCK_ERROR);
    EXPECT_EQ(m_locks.CreateFileLock(PathOf("locks/new.lock")), FILELOCK_ERROR);

    m_silence.reset();
    kyx_test_reset();
    // Nothing was written over the held lock, nor a new one taken.
    EXPECT_EQ(m_repository->Get("locks/job.lock"), "owner 17");
    EXPECT_EQ(m_repository->Get("locks/new.lock"), "<absent>");
}

// A lock whose store fails is not taken: on object storage the store is the
// close's put; on a file system the close flushes. A later call takes it.
TEST_P(LockStateTest, AFailedStoreTakesNoLock)
{
    if (GetParam().objectStorage) {
        kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 1000, KYX_STATUS_InternalError);
    } else {
        auto faults = std::make_shared<IOFaults>();
        faults->FailNth(IOFaults::kClose, "job.lock");
        m_silence = std::make_unique<FaultStorageUnit>(PathOf(""), faults);
    }
    EXPECT_EQ(m_locks.CreateFileLock(PathOf("locks/job.lock")), FILELOCK_ERROR);
    EXPECT_TRUE(Logged("ERR", FILE_LOCK_MGT, "cant open file. filename: " + PathOf("locks/job.lock")));

    m_silence.reset();
    kyx_test_reset();
    EXPECT_EQ(m_locks.CreateFileLock(PathOf("locks/job.lock")), FILELOCK_SUCCESS);
    EXPECT_EQ(m_repository->Get("locks/job.lock"), "");
}

TEST_P(LockStateTest, LinesCarryTheServicesRequestId)
{
    m_locks.CreateFileLock(PathOf("locks/job.lock"));
    m_locks.RemoveFileLock(PathOf("locks/job.lock"));
    m_locks.CheckIfFileLockExist(PathOf("locks/job.lock"));

    size_t lines = 0;
    for (const LogRecord& record : Records()) {
        if (record.module == FILE_LOCK_MGT) {
            EXPECT_EQ(record.requestId, kRequestID) << record.message;
            ++lines;
        }
    }
    EXPECT_GE(lines, 3u);
}

TEST_P(LockStateTest, PrefixListingAnswersOnlyOnObjectStorage)
{
    m_repository->Put("snaps/a1/reader.lock", "");
    m_repository->Put("snaps/b2/reader.lock", "");

    // A file system lists no common prefixes, whatever the directory holds.
    const FileLockStatus held = GetParam().objectStorage ? FILELOCK_EXISTED : FILELOCK_NOT_EXISTED;
    EXPECT_EQ(m_locks.CheckPrefixOrSuffixFileLockExist(PathOf("snaps"), "/"), held);
    EXPECT_EQ(m_locks.CheckPrefixOrSuffixFileLockExist(PathOf("empty"), "/"), FILELOCK_NOT_EXISTED);
}

TEST_P(LockStateTest, ObjectStorageKeepsNoLockDirectories)
{
    m_repository->Put("dir/reader.lock", "");

    EXPECT_EQ(m_locks.RemoveLockDirectory(BrickTypeS3, PathOf("nowhere")), FILELOCK_SUCCESS);
    EXPECT_EQ(m_locks.RemoveLockDirectory(BrickTypeS3, PathOf("dir")), FILELOCK_SUCCESS);
    EXPECT_TRUE(Logged("DEBUG", FILE_LOCK_MGT, "s3 need not remove lock directory."));
    EXPECT_EQ(m_repository->Get("dir/reader.lock"), "");
}

INSTANTIATE_TEST_SUITE_P(Storage, LockStateTest, ::testing::Values(kStorageUnderTest), StorageName);

}  // namespace
