/*
 * Tests GeneralMetaDataHandler, which hands out numbered handles for opened metadata files and
 * serves reads, writes, stats, removals and existence checks through a handle or by path.
 * Real-file cases work in the per-test repository directory from ServiceFixture. Mock cases
 * register a MockIODevice under kMockPrefix, so each device answer the handler reacts to can be
 * scripted. Most cases check three things together: the returned status, the error detail read
 * through Detail() and the logged line. Each fixture builds a fresh handler, so the handle numbers
 * a test expects always start at 1.
 */
#include "md_object_handler.h"

#include "backend_test_util.h"
#include "fault_io_device.h"
#include "mock_io_device.h"
#include "repo_layout.h"
#include "system_util.h"
#include "test_case_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::_;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::Throw;

// The module name every expected log line of the handler carries.
const char kHandlerModule[] = "GeneralMetaDataHandler";
// Logged whenever a read or write names a handle the handler does not hold.
const char kNotOpen[] = "MD file handle is not EXIST.";
const char kMockPrefix[] = "mdmock:/";
// Built under the snaps directory of a repository behind kMockPrefix, so every handler call on it
// reaches the mock device.
const std::string kMockFile = RepoLayout::DirPath("mdmock:/unit", RepoLayout::kSnapsDir) + "/a.snap";

class MDHandlerTest : public ServiceFixture {
protected:
    // The error message is a singleton, so it is cleared here; otherwise a detail left by an
    // earlier test would show up in Detail(). The repository directory is created for
    // WriteWholeFile and the handler's paths.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        std::filesystem::create_directories(Repo());
        TaskErrMessage::GetInstance()->CleanErrorMessage();
    }
    std::string File(const std::string& name) const
    {
        return Repo() + "/" + name;
    }
    // Reports a failed open through EXPECT rather than ASSERT, so the test goes on and sees handle
    // 0.
    uint32_t OpenOk(const std::string& path, const char* mode)
    {
        uint32_t handle = 0;
        EXPECT_EQ(m_handler.Open(path, mode, &handle, nullptr), ENGINE_STATUS_SUCCESS) << path;
        return handle;
    }

    // A fresh handler per test, so its handle counter starts from zero.
    GeneralMetaDataHandler m_handler;
};

// A device behind kMockPrefix that has the directory and opens every file;
// each test adds the answers it is about.
class MDHandlerMockTest : public MDHandlerTest {
protected:
    // NiceMock keeps unscripted calls quiet. The defaults let opens, closes and directory creation
    // succeed, and GetErrorInfo gives a fixed text that tests match as the recorded detail.
    MDHandlerMockTest() : m_device(std::make_shared<NiceMock<MockIODevice>>()), m_unit(kMockPrefix, m_device)
    {
        ON_CALL(*m_device, CreateDirectory(_)).WillByDefault(Return(true));
        ON_CALL(*m_device, Open(_, _, _)).WillByDefault(Return(true));
        ON_CALL(*m_device, Loaded()).WillByDefault(Return(true));
        ON_CALL(*m_device, Close(_)).WillByDefault(Return(true));
        ON_CALL(*m_device, GetErrorInfo()).WillByDefault(Return("device trouble"));
    }

    std::shared_ptr<NiceMock<MockIODevice>> m_device;
    MockStorageUnit m_unit;
};

TEST(MDHandleNumber, SkipsZeroWhenTheCounterWraps)
{
    uint32_t index = 0;
    EXPECT_EQ(NextMDHandle(index), 1u);
    EXPECT_EQ(NextMDHandle(index), 2u);
    // Worked trace: from max-1 the next number is max; the following increment wraps to 0, which
    // is skipped, so 1 is returned while index is left at 0.
    index = std::numeric_limits<uint32_t>::max() - 1;
    EXPECT_EQ(NextMDHandle(index), std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(NextMDHandle(index), 1u);  // 0 is never handed out; the counter stays at 0
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(NextMDHandle(index), 1u);  // so 1 comes twice in a row
    EXPECT_EQ(index, 1u);
}

// A failed open leaves the caller's handle untouched and takes no number, so "b" still gets 2.
// Closing 1 does not free it for reuse.
TEST_F(MDHandlerTest, HandlesCountFromOneAndAFailedOpenUsesNoNumber)
{
    WriteWholeFile(File("a"), "a");
    EXPECT_EQ(OpenOk(File("a"), "r"), 1u);
    uint32_t handle = 99;
    EXPECT_EQ(m_handler.Open(File("missing"), "r", &handle, nullptr), ENGINE_STATUS_NOT_EXIST);
    EXPECT_EQ(handle, 99u);
    EXPECT_EQ(OpenOk(File("b"), "w"), 2u);
    EXPECT_EQ(m_handler.Close(1, FILE_CLOSE_STATUS_FINISH), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(OpenOk(File("a"), "r"), 3u);  // a closed number is not taken again
    // A null output pointer is refused before a number is drawn, since the next open still gets 4.
    EXPECT_EQ(m_handler.Open(File("a"), "r", nullptr, nullptr), ENGINE_STATUS_FAILURE);
    EXPECT_TRUE(Logged("ERR", kHandlerModule, "Parameter pMDHandle is NULL."));
    EXPECT_EQ(OpenOk(File("a"), "r"), 4u);
}

// Close of a number never handed out, or closed twice, reports success. Read and Write on such a
// number give NOT_EXIST and leave the read count as it was.
TEST_F(MDHandlerTest, ClosingWhatIsNotOpenSucceedsAndAClosedHandleIsGone)
{
    EXPECT_EQ(m_handler.Close(0, FILE_CLOSE_STATUS_FINISH), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_handler.Close(42, FILE_CLOSE_STATUS_FINISH), ENGINE_STATUS_SUCCESS);

    const uint32_t handle = OpenOk(File("a"), "w");
    EXPECT_EQ(m_handler.Close(handle, FILE_CLOSE_STATUS_FINISH), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_handler.Close(handle, FILE_CLOSE_STATUS_FINISH), ENGINE_STATUS_SUCCESS);
    char buffer[4] = {};
    size_t read = 7;
    EXPECT_EQ(m_handler.Read(buffer, 1, 4, handle, read), ENGINE_STATUS_NOT_EXIST);
    EXPECT_EQ(read, 7u);
    EXPECT_EQ(m_handler.Write("data", 1, 4, handle), ENGINE_STATUS_NOT_EXIST);
    EXPECT_TRUE(Logged("ERR", kHandlerModule, kNotOpen));
    EXPECT_EQ(Detail(), "");  // an unknown number records no detail
}

// Three elements of 4 bytes are 12 bytes. They are already in the file while the handle is still
// open, because each write flushes. A count of zero is accepted for both write and read.
TEST_F(MDHandlerTest, WrittenElementsReachTheFileBeforeItIsClosed)
{
    const uint32_t handle = OpenOk(File("snap"), "w");
    const char records[] = "0123456789AB";
    EXPECT_EQ(m_handler.Write(records, 4, 3, handle), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(File("snap")), "0123456789AB");  // flushed by the write
    EXPECT_EQ(m_handler.Write(records, 4, 0, handle), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_handler.Close(handle, FILE_CLOSE_STATUS_FINISH), ENGINE_STATUS_SUCCESS);

    const uint32_t reader = OpenOk(File("snap"), "r");
    char buffer[12] = {};
    size_t read = 0;
    // Read reports whole elements, so the count is 3, not 12.
    EXPECT_EQ(m_handler.Read(buffer, 4, 3, reader, read), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(std::string(buffer, 12), "0123456789AB");
    EXPECT_EQ(m_handler.Read(buffer, 4, 0, reader, read), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(read, 0u);
}

TEST_F(MDHandlerTest, ReadingPastTheEndGives5WithThePartialCount)
{
    WriteWholeFile(File("snap"), "0123456789");
    const uint32_t handle = OpenOk(File("snap"), "r");
    char buffer[12];
    memset(buffer, '-', sizeof buffer);
    size_t read = 0;
    // The 10-byte file holds two whole 4-byte elements and a partial third that is not counted. So
    // read is 2, the status is EOF_REACHED, and the line is logged at DEBUG without a detail.
    EXPECT_EQ(m_handler.Read(buffer, 4, 3, handle, read), ENGINE_STATUS_EOF_REACHED);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(std::string(buffer, 8), "01234567");
    EXPECT_TRUE(Logged("DEBUG", kHandlerModule, "fread - eof reached"));
    EXPECT_EQ(Detail(), "");
}

// A sync that fails once, on real files: the kernel may have dropped the
// data it could not write, and a second sync would succeed. The write that
// asked for the sync fails, and so do every later write and the close.
TEST_F(MDHandlerTest, AFailedSyncFailsTheWriteAndTheClose)
{
    // FaultStorageUnit over the repository makes a sync of a.snap fail. The write that flushed
    // reports FAILURE with the EIO text as detail. The handle stays failed afterwards: the next
    // write and the close fail as well.
    const auto faults = std::make_shared<IOFaults>();
    const FaultStorageUnit unit(Repo(), faults);
    faults->FailNth(IOFaults::kSync, "/a.snap");
    const uint32_t handle = OpenOk(File("a.snap"), "w");
    EXPECT_EQ(m_handler.Write("0123", 1, 4, handle), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(Detail(), txc_strerror(EIO));
    EXPECT_TRUE(Logged("ERR", kHandlerModule, "guardedFile flush failed after 4 elements of 1 bytes"));
    EXPECT_EQ(m_handler.Write("4567", 1, 4, handle), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(m_handler.Close(handle, FILE_CLOSE_STATUS_FINISH), ENGINE_STATUS_FAILURE);
    EXPECT_TRUE(Logged("ERR", kHandlerModule, "file close failed."));
}

// Even a read-mode open of a missing file creates the missing parent directory before reporting
// NOT_EXIST with the errno text as detail.
TEST_F(MDHandlerTest, OpenCreatesTheParentDirectoryForEveryMode)
{
    const std::string missing = File(std::string(RepoLayout::kSnapsDir) + "/sub/x.snap");
    uint32_t handle = 0;
    EXPECT_EQ(m_handler.Open(missing, "r", &handle, nullptr), ENGINE_STATUS_NOT_EXIST);
    EXPECT_TRUE(std::filesystem::is_directory(File(std::string(RepoLayout::kSnapsDir) + "/sub")));
    EXPECT_EQ(Detail(), "No such file or directory");
    EXPECT_TRUE(Logged("DEBUG", kHandlerModule, "file does not exist. path: " + missing));

    // Nested missing directories are made for a write-mode open. The number is 1 because the
    // failed open above drew none.
    EXPECT_EQ(OpenOk(File("new/dir/y.snap"), "w"), 1u);
    EXPECT_TRUE(std::filesystem::exists(File("new/dir/y.snap")));
}

// Failures other than absence map to FAILURE, not NOT_EXIST: a directory opened for writing, and a
// path whose parent is a plain file (create_directories fails with a WARN line).
TEST_F(MDHandlerTest, OpenFailuresThatAreNotAbsence)
{
    // A directory cannot be opened for writing.
    std::filesystem::create_directories(File("dir"));
    uint32_t handle = 0;
    EXPECT_EQ(m_handler.Open(File("dir"), "w", &handle, nullptr), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(Detail(), "Is a directory");
    EXPECT_TRUE(Logged("ERR", kHandlerModule, "cant open file. path: " + File("dir") + " errno Is a directory"));

    // A parent that is a file cannot be made a directory.
    WriteWholeFile(File("plain"), "x");
    EXPECT_EQ(m_handler.Open(File("plain/x.snap"), "r", &handle, nullptr), ENGINE_STATUS_FAILURE);
    EXPECT_TRUE(Logged("WARN", kHandlerModule, "create_directories failed: " + File("plain")));
    EXPECT_EQ(OpenOk(File("plain"), "r"), 1u);  // neither failure used a number
}

// The 0xA5 fill marks every byte, so the memcmp proves that only st_size was written. A missing
// file leaves the struct untouched, and a null struct is refused.
TEST_F(MDHandlerTest, StatSetsOnlyTheSize)
{
    WriteWholeFile(File("snap"), std::string(1234, 'x'));
    struct stat before;
    memset(&before, 0xA5, sizeof before);
    struct stat st = before;
    EXPECT_EQ(m_handler.Stat(File("snap"), &st), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(st.st_size, 1234);
    st.st_size = before.st_size;
    EXPECT_EQ(memcmp(&st, &before, sizeof st), 0);

    EXPECT_EQ(m_handler.Stat(File("missing"), &st), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(memcmp(&st, &before, sizeof st), 0);
    EXPECT_TRUE(Logged("ERR", kHandlerModule, "error when get file size"));
    EXPECT_EQ(m_handler.Stat(File("snap"), nullptr), ENGINE_STATUS_FAILURE);
}

// The chain database path is the snaps directory plus kChainDbName. Only the directory is created.
// When that creation fails, the output string is left holding the directory path.
TEST_F(MDHandlerTest, ChainDatabasePathCreatesItsDirectory)
{
    std::string chainDB;
    EXPECT_EQ(m_handler.GetDBConnectionString(Repo(), chainDB), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(chainDB, RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/" + RepoLayout::kChainDbName);
    EXPECT_TRUE(std::filesystem::is_directory(RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir)));
    EXPECT_FALSE(std::filesystem::exists(chainDB));  // only the name is made

    WriteWholeFile(File("plain"), "x");
    EXPECT_EQ(m_handler.GetDBConnectionString(File("plain"), chainDB), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(chainDB, RepoLayout::DirPath(File("plain"), RepoLayout::kSnapsDir));
    EXPECT_TRUE(Logged("WARN", kHandlerModule,
                       "create_directories failed: " + RepoLayout::DirPath(File("plain"), RepoLayout::kSnapsDir)));
}

// ReadNoCache reads by path and offset without a handle. Worked: offset 7 of a 10-byte file with
// an 8-byte buffer gives the last 3 bytes and SUCCESS, not EOF.
TEST_F(MDHandlerTest, UncachedReadNeedsNoHandle)
{
    WriteWholeFile(File("snap"), "0123456789");
    char buffer[8] = {};
    size_t read = 0;
    EXPECT_EQ(m_handler.ReadNoCache(File("snap").c_str(), 3, buffer, 4, read), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(m_handler.ReadNoCache(File("snap").c_str(), 7, buffer, 8, read), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(read, 3u);  // the rest of the file
    EXPECT_EQ(std::string(buffer, 3), "789");

    // A missing file gives NOT_EXIST with a WARN line. A zero-size buffer or a null path give
    // FAILURE. None of these record a detail.
    EXPECT_EQ(m_handler.ReadNoCache(File("missing").c_str(), 0, buffer, 8, read), ENGINE_STATUS_NOT_EXIST);
    EXPECT_TRUE(Logged("WARN", kHandlerModule, "file " + File("missing") + " does not exist"));
    EXPECT_EQ(m_handler.ReadNoCache(File("snap").c_str(), 0, buffer, 0, read), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(m_handler.ReadNoCache(nullptr, 0, buffer, 8, read), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(Detail(), "");  // uncached reads record no detail
    EXPECT_EQ(OpenOk(File("snap"), "r"), 1u);  // and use no number
}

TEST_F(MDHandlerTest, RemoveDeletesTheFile)
{
    WriteWholeFile(File("snap"), "x");
    // Removing a file that is already gone still reports success.
    EXPECT_EQ(m_handler.Remove(File("snap")), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(File("snap")));
    EXPECT_EQ(m_handler.Remove(File("snap")), ENGINE_STATUS_SUCCESS);  // absent counts as removed
}

// 4 threads of 25 opens each must yield 100 distinct numbers spanning exactly 1..100, so numbers
// are neither repeated nor skipped under concurrent opens.
TEST_F(MDHandlerTest, ConcurrentOpensGetDistinctNumbers)
{
    WriteWholeFile(File("snap"), "x");
    constexpr int kThreads = 4;
    constexpr int kOpens = 25;
    std::mutex mutex;
    std::set<uint32_t> handles;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kOpens; ++i) {
                uint32_t handle = 0;
                if (m_handler.Open(File("snap"), "r", &handle, nullptr) == ENGINE_STATUS_SUCCESS) {
                    std::lock_guard<std::mutex> lock(mutex);
                    handles.insert(handle);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(handles.size(), size_t{kThreads * kOpens});
    EXPECT_EQ(*handles.begin(), 1u);
    EXPECT_EQ(*handles.rbegin(), uint32_t{kThreads * kOpens});
}

// FileExists answers by the guarded file's three-valued answer.
struct ExistsCase {
    const char* label;
    int answer;  // 1 true, 0 false, -1 indeterminate, 2 an exception
    EngineRetCode result;
    const char* detail;
};

// Lets gtest print a case by its label instead of its raw bytes.
void PrintTo(const ExistsCase& c, std::ostream* os)
{
    *os << c.label;
}

class MDFileExistsTest : public MDHandlerMockTest, public ::testing::WithParamInterface<ExistsCase> {};

// Each case scripts a single FileExists answer for kMockFile. Indeterminate gives FAILURE without
// a detail; a thrown exception gives FAILURE with its message as the detail.
TEST_P(MDFileExistsTest, MapsTheAnswer)
{
    const ExistsCase& c = GetParam();
    auto& call = EXPECT_CALL(*m_device, FileExists(testing::StrEq(kMockFile)));
    switch (c.answer) {
    case 1:
        call.WillOnce(Return(boost::logic::tribool(true)));
        break;
    case 0:
        call.WillOnce(Return(boost::logic::tribool(false)));
        break;
    case -1:
        call.WillOnce(Return(boost::logic::tribool(boost::logic::indeterminate)));
        break;
    default:
        call.WillOnce(Throw(std::runtime_error("listing broke")));
    }
    EXPECT_EQ(m_handler.FileExists(kMockFile), c.result);
    EXPECT_EQ(Detail(), c.detail);
}

// CaseName is the name generator for the instantiated tests.
INSTANTIATE_TEST_SUITE_P(Answers, MDFileExistsTest,
                         ::testing::Values(ExistsCase{"present", 1, ENGINE_STATUS_SUCCESS, ""},
                                           ExistsCase{"absent", 0, ENGINE_STATUS_NOT_EXIST, ""},
                                           ExistsCase{"no answer", -1, ENGINE_STATUS_FAILURE, ""},
                                           ExistsCase{"exception", 2, ENGINE_STATUS_FAILURE, "listing broke"}),
                         CaseName<ExistsCase>);

// The same mapping on real files, where an absent file also logs a DEBUG line.
TEST_F(MDHandlerTest, FileExistsOnTheFileSystem)
{
    WriteWholeFile(File("snap"), "x");
    EXPECT_EQ(m_handler.FileExists(File("snap")), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_handler.FileExists(File("missing")), ENGINE_STATUS_NOT_EXIST);
    EXPECT_TRUE(Logged("DEBUG", kHandlerModule, "FileExists[" + File("missing") + "] not exist."));
}

// How short reads and writes, failed closes and failed removals are told apart.
TEST_F(MDHandlerMockTest, ShortReadsAreToldApartByPositionAndAbsence)
{
    // Every device read returns 1 element of the 8 asked for. The file size (100) and position
    // (40) show the end was not reached, so GetNotExistError decides the status: false gives
    // FAILURE, true gives NOT_EXIST. Both record the device's error text.
    const uint32_t handle = OpenOk(kMockFile, "r");
    char buffer[8];
    size_t read = 0;
    ON_CALL(*m_device, Read(_, _, _)).WillByDefault(Return(1));
    ON_CALL(*m_device, FileSize(testing::StrEq(""), _))
        .WillByDefault(testing::DoAll(testing::SetArgReferee<1>(100), Return(true)));
    ON_CALL(*m_device, Tell()).WillByDefault(Return(40));

    EXPECT_CALL(*m_device, GetNotExistError()).WillOnce(Return(false)).WillOnce(Return(true));
    EXPECT_EQ(m_handler.Read(buffer, 1, 8, handle, read), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(Detail(), "device trouble");
    EXPECT_TRUE(Logged("ERR", kHandlerModule, "fread failed. nElemsRead = 1 instead of 8, errno: device trouble"));
    TaskErrMessage::GetInstance()->CleanErrorMessage();
    EXPECT_EQ(m_handler.Read(buffer, 1, 8, handle, read), ENGINE_STATUS_NOT_EXIST);
    EXPECT_EQ(Detail(), "device trouble");

    // If the file size cannot be had, the short read is reported as FAILURE without a NOT_EXIST
    // check.
    EXPECT_CALL(*m_device, FileSize(testing::StrEq(""), _)).WillOnce(Return(false));
    EXPECT_EQ(m_handler.Read(buffer, 1, 8, handle, read), ENGINE_STATUS_FAILURE);
    EXPECT_TRUE(Logged("ERR", kHandlerModule, "error when get file size"));
}

// A write of 2 of 3 elements fails at once, and no flush is attempted for the partial data.
TEST_F(MDHandlerMockTest, ShortWriteGives2WithoutFlush)
{
    const uint32_t handle = OpenOk(kMockFile, "w");
    EXPECT_CALL(*m_device, Write(_, 4, 3)).WillOnce(Return(2));
    EXPECT_CALL(*m_device, Flush(_)).Times(0);
    EXPECT_EQ(m_handler.Write("0123456789AB", 4, 3, handle), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(Detail(), "device trouble");
    EXPECT_TRUE(Logged("ERR", kHandlerModule, "guardedFile write failed. ret = 2 instead of 3, errno: device trouble"));
}

// A complete write is followed by Flush(true), and only its success makes the write succeed.
TEST_F(MDHandlerMockTest, FullWriteIsFlushedToStableStorage)
{
    const uint32_t handle = OpenOk(kMockFile, "w");
    EXPECT_CALL(*m_device, Write(_, 4, 3)).WillOnce(Return(3));
    EXPECT_CALL(*m_device, Flush(true)).WillOnce(Return(0));
    EXPECT_EQ(m_handler.Write("0123456789AB", 4, 3, handle), ENGINE_STATUS_SUCCESS);
}

// A flush returning -1 fails a write whose elements were all accepted.
TEST_F(MDHandlerMockTest, FailedFlushFailsTheWrite)
{
    const uint32_t handle = OpenOk(kMockFile, "w");
    EXPECT_CALL(*m_device, Write(_, 4, 3)).WillOnce(Return(3));
    EXPECT_CALL(*m_device, Flush(true)).WillOnce(Return(-1));
    EXPECT_EQ(m_handler.Write("0123456789AB", 4, 3, handle), ENGINE_STATUS_FAILURE);
    EXPECT_TRUE(Logged("ERR", kHandlerModule, "guardedFile flush failed after 3 elements of 4 bytes"));
}

// InSequence fixes the order: the requested PAUSE close fails first, then the handler releases the
// file with a FINISH close. The handle is dropped even though the close failed, so a later write
// gives NOT_EXIST.
TEST_F(MDHandlerMockTest, FailedCloseStillRemovesTheHandle)
{
    const uint32_t handle = OpenOk(kMockFile, "w");
    {
        InSequence order;
        EXPECT_CALL(*m_device, Close(FILE_CLOSE_STATUS_PAUSE)).WillOnce(Return(false));
        EXPECT_CALL(*m_device, Close(FILE_CLOSE_STATUS_FINISH)).WillOnce(Return(true));  // the release
    }
    EXPECT_EQ(m_handler.Close(handle, FILE_CLOSE_STATUS_PAUSE), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(Detail(), "device trouble");
    EXPECT_TRUE(Logged("ERR", kHandlerModule, "file close failed. errno: device trouble"));
    EXPECT_EQ(m_handler.Write("x", 1, 1, handle), ENGINE_STATUS_NOT_EXIST);
}

// Destroying a handler closes every file still open with FINISH. The expectations are verified
// right away, before the fixture's own handler and device go.
TEST_F(MDHandlerMockTest, DestroyingTheHandlerClosesOpenFilesAsFinished)
{
    auto handler = std::make_unique<GeneralMetaDataHandler>();
    uint32_t handle = 0;
    ASSERT_EQ(handler->Open(kMockFile, "w", &handle, nullptr), ENGINE_STATUS_SUCCESS);
    EXPECT_CALL(*m_device, Close(FILE_CLOSE_STATUS_FINISH)).Times(1);
    handler.reset();
    testing::Mock::VerifyAndClearExpectations(m_device.get());
}

// A failed removal asks GetNotExistError: true gives NOT_EXIST, false gives FAILURE with an ERR
// line. Both record the device's error text.
TEST_F(MDHandlerMockTest, FailedRemovalIsAbsenceOrFailure)
{
    EXPECT_CALL(*m_device, Remove(_)).WillRepeatedly(Return(false));
    EXPECT_CALL(*m_device, GetNotExistError()).WillOnce(Return(true)).WillOnce(Return(false));
    EXPECT_EQ(m_handler.Remove(kMockFile), ENGINE_STATUS_NOT_EXIST);
    EXPECT_EQ(Detail(), "device trouble");
    TaskErrMessage::GetInstance()->CleanErrorMessage();
    EXPECT_EQ(m_handler.Remove(kMockFile), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(Detail(), "device trouble");
    EXPECT_TRUE(Logged("ERR", kHandlerModule, std::string("remove file failed. path: ") + kMockFile));
}

}  // namespace
