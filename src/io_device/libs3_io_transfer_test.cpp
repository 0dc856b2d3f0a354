// Whole-file transfers of the object-as-file engine between local files in a
// temporary directory and the S3 test server.
#include "libs3_io.h"

#include "libs3_io_test_util.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

enum class Direction { Upload, Download };

// One row of the table gives the state before the transfer, the call made to fail once, and the
// retry setting. It also gives the result, the state after and the count of puts or gets expected.
struct TransferCase {
    const char* label;
    Direction direction;
    const char* local;   // the local file's content before; null: no such file
    const char* object;  // the object's content before; null: no such object
    kyx_test_call failingCall;  // its first call ends with ServiceUnavailable; KYX_TEST_CALL_COUNT: none
    int retryTimes;
    bool result;
    const char* localAfter;   // null: no such file
    const char* objectAfter;  // null: no such object
    uint64_t attempts;        // puts or gets
    const char* message;      // an ERR line; null: none checked
};

// gtest prints a failing row through this hook, so the row shows its label instead of raw bytes.
void PrintTo(const TransferCase& c, std::ostream* os)
{
    *os << c.label;
}

// With retryTimes 1 and one injected failure, 2 attempts succeed. "upload of a missing file" makes
// no put because stat fails first. "download of a missing object" leaves the old local file empty,
// because each attempt truncates the file before its get.
const TransferCase kTransferCases[] = {
    {"upload", Direction::Upload, "local bytes", nullptr, KYX_TEST_CALL_COUNT, 0, true, "local bytes", "local bytes", 1,
     nullptr},
    {"upload over an object", Direction::Upload, "new", "older and longer", KYX_TEST_CALL_COUNT, 0, true, "new", "new",
     1, nullptr},
    {"upload of an empty file", Direction::Upload, "", nullptr, KYX_TEST_CALL_COUNT, 0, true, "", "", 1, nullptr},
    {"upload of a missing file", Direction::Upload, nullptr, nullptr, KYX_TEST_CALL_COUNT, 0, false, nullptr, nullptr,
     0, "Invoke stat failed."},
    {"upload retried from the first byte", Direction::Upload, "resent whole", nullptr, KYX_TEST_CALL_PUT_OBJECT, 1,
     true, "resent whole", "resent whole", 2, nullptr},
    // The injected failure comes after the service took the bytes.
    {"upload that fails", Direction::Upload, "sent", nullptr, KYX_TEST_CALL_PUT_OBJECT, 0, false, "sent", "sent", 1,
     nullptr},
    {"download into a new file", Direction::Download, nullptr, "object bytes", KYX_TEST_CALL_COUNT, 0, true,
     "object bytes", "object bytes", 1, nullptr},
    {"download into a longer file", Direction::Download, "a much longer local file", "short", KYX_TEST_CALL_COUNT, 0,
     true, "short", "short", 1, nullptr},
    {"download of an empty object", Direction::Download, "old", "", KYX_TEST_CALL_COUNT, 0, true, "", "", 1, nullptr},
    {"download retried from the first byte", Direction::Download, nullptr, "sent twice", KYX_TEST_CALL_GET_OBJECT, 1,
     true, "sent twice", "sent twice", 2, nullptr},
    {"download of a missing object", Direction::Download, "old", nullptr, KYX_TEST_CALL_COUNT, 0, false, "", nullptr, 1,
     nullptr},
};

class TransferFixture : public EngineFixture {
protected:
    std::string LocalPath() const
    {
        return m_dir.Path() + "/local";
    }

    // Each test gets its own directory, so the local files of one test never meet another's.
    TempDir m_dir;
};

class TransferTable : public TransferFixture, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferTable, Transfers)
{
    const TransferCase& c = GetParam();
    // With retryTimes 0 only one attempt is made, so one injected failure is final.
    ConfigureWith("", c.retryTimes);
    if (c.local != nullptr) {
        std::ofstream(LocalPath(), std::ios::binary) << c.local;
    }
    if (c.object != nullptr) {
        ASSERT_NO_FATAL_FAILURE(Store("t/obj", c.object));
    }
    if (c.failingCall != KYX_TEST_CALL_COUNT) {
        // Only the first call of that kind fails, so a budget of one retry lets the second attempt
        // succeed.
        kyx_test_inject_status(c.failingCall, 0, 1, KYX_STATUS_ServiceUnavailable);
    }
    // A buffering mode other than file data shows at the end that the transfer put the engine's
    // mode back.
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    const bool result = c.direction == Direction::Upload ? engine.UploadFile(LocalPath(), "t/obj")
                                                         : engine.DownloadFile("t/obj", LocalPath());
    EXPECT_EQ(result, c.result);
    struct stat status {};
    if (c.localAfter == nullptr) {
        // A failed stat shows that the transfer made no file.
        EXPECT_NE(stat(LocalPath().c_str(), &status), 0);
    } else {
        EXPECT_EQ(ReadWholeFile(LocalPath()), c.localAfter);
    }
    if (c.objectAfter == nullptr) {
        EXPECT_FALSE(Present("t/obj"));
    } else {
        EXPECT_EQ(Fetch("t/obj"), c.objectAfter);
    }
    // Only the call of the row's direction is counted, so a download's metadata or listing
    // requests do not change the number.
    EXPECT_EQ(Calls(c.direction == Direction::Upload ? KYX_TEST_CALL_PUT_OBJECT : KYX_TEST_CALL_GET_OBJECT),
              c.attempts);
    if (c.message != nullptr) {
        EXPECT_TRUE(Logged("ERR", c.message));
    }
    // The engine buffers its objects as before.
    EXPECT_EQ(engine.GetCacheDataType(), OBJECT_CACHE_DATA);
}

INSTANTIATE_TEST_SUITE_P(Files, TransferTable, ::testing::ValuesIn(kTransferCases), CaseName<TransferCase>);

TEST_F(TransferFixture, LargeFilesBothWays)
{
    // The size is past 3 MiB with 7 more bytes, and the bytes vary with their position, so a lost,
    // doubled or shifted chunk shows up in the comparisons.
    std::string data(3 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 131 % 251);
    }
    std::ofstream(LocalPath(), std::ios::binary) << data;
    libs3IO engine(m_params, OBJECT_NO_CACHE_DATA);
    ASSERT_TRUE(engine.UploadFile(LocalPath(), "big"));
    EXPECT_TRUE(Fetch("big") == data);
    const std::string copy = m_dir.Path() + "/copy";
    ASSERT_TRUE(engine.DownloadFile("big", copy));
    EXPECT_TRUE(ReadWholeFile(copy) == data);
    struct stat status {};
    ASSERT_EQ(stat(copy.c_str(), &status), 0);
    // The download creates the file with mode 0600.
    EXPECT_EQ(status.st_mode & 0777, 0600u);  // made by the download
    // Both transfers put the engine's buffering mode back after they end.
    EXPECT_EQ(engine.GetCacheDataType(), OBJECT_NO_CACHE_DATA);
}

TEST_F(TransferFixture, LocalFilesThatCannotBeOpened)
{
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    // Opening a file under directories that do not exist fails even with O_CREAT.
    const std::string nowhere = m_dir.Path() + "/no/such/dir/file";
    EXPECT_FALSE(engine.DownloadFile("t/obj", nowhere));
    EXPECT_TRUE(Logged("ERR", "Open file[" + nowhere + "] failed."));
    // A socket has a status but cannot be opened, whoever asks.
    const std::string socketPath = m_dir.Path() + "/socket";
    // Binding the socket makes a file-system entry at socketPath that stat accepts.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    // The path is copied without its terminator; the zeroed address and the size check keep it
    // terminated.
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_FALSE(engine.UploadFile(socketPath, "t/obj"));
    close(fd);
    EXPECT_TRUE(Logged("ERR", "Open file[" + socketPath + "] failed."));
    // Both transfers stop before any request reaches the service.
    EXPECT_EQ(ObjectRequests(), 0u);
}

}  // namespace
