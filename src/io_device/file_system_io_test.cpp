/*
 * Tests the file half of FileSystemIO against real files in the fixture's data directory. Two
 * table-driven suites cover Open in each mode and ReadNoCache at each offset. The other tests
 * trace reads, writes, seeks, sizes, resumed appends and the durability contract of Flush and
 * Close. FIFOs, whose fsync fails with EINVAL, and /dev/full, whose writes fail with ENOSPC, make
 * it visible whether a sync or a flush was tried. A subclass that overrides SyncFile injects one
 * EIO, which shows that a failed write-out stays with the file until its close. Each check
 * compares the result, the stored error, the log and the task detail.
 */
#include "file_system_test_util.h"

#include "system_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>

namespace fs = std::filesystem;

namespace {

// One row of the Open table: what exists before the open, the open's arguments, and the result,
// error, file presence and log line that must follow.
struct OpenCase {
    const char* label;
    const char* existingFile;  // created with 100 bytes before the open; null for none
    const char* existingDir;   // created before the open; null for none
    const char* path;
    const char* mode;
    bool result;
    int error;         // GetErrorInfo/GetNotExistError afterwards
    bool fileExists;   // after the open
    const char* line;  // level word and message start expected in the log; null for none
    const char* message;
};

// gtest prints a parameter through PrintTo in failure messages and test names, so only the row's
// label appears there.
void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.label;
}

// Only the exact modes "w" and "a" reach CreateParentAndOpen, so "wb", "w+" and "a+" fail with
// ENOENT even though they write. Opening a directory fails with EISDIR, and fileExists stays true
// because the directory is still there. Below a plain file the error is ENOTDIR rather than
// ENOENT, so no mkdir is tried.
const OpenCase kOpenCases[] = {
    {"w creates missing parents", nullptr, nullptr, "p/q/f", "w", true, 0, true, "WARN", "mkdir "},
    {"a creates missing parents", nullptr, nullptr, "p/q/f", "a", true, 0, true, "WARN", "mkdir "},
    {"wb creates nothing", nullptr, nullptr, "p/q/f", "wb", false, ENOENT, false, "ERR", "Open file "},
    {"w+ creates nothing", nullptr, nullptr, "p/q/f", "w+", false, ENOENT, false, "ERR", "Open file "},
    {"a+ creates nothing", nullptr, nullptr, "p/q/f", "a+", false, ENOENT, false, "ERR", "Open file "},
    {"r of a missing file", nullptr, nullptr, "f", "r", false, ENOENT, false, "ERR", "Open file "},
    {"r+ of a missing file", nullptr, nullptr, "f", "r+", false, ENOENT, false, "ERR", "Open file "},
    {"r of an existing file", "f", nullptr, "f", "r", true, 0, true, nullptr, nullptr},
    {"w of a directory", nullptr, "d", "d", "w", false, EISDIR, true, "ERR", "Open file "},
    {"w below a plain file", "f", nullptr, "f/x", "w", false, ENOTDIR, false, "ERR", "Open file "},
    {"a below a plain file", "f", nullptr, "f/x", "a", false, ENOTDIR, false, "ERR", "Open file "},
};

class OpenTable : public FileSystemIOTest, public ::testing::WithParamInterface<OpenCase> {};

// One open per row, followed by checks of the device state, the error text, the file system and
// the log.
TEST_P(OpenTable, ResultErrorAndFile)
{
    const OpenCase& c = GetParam();
    if (c.existingFile != nullptr) {
        WriteWholeFile(Data(c.existingFile), std::string(100, 'x'));
    }
    if (c.existingDir != nullptr) {
        fs::create_directory(Data(c.existingDir));
    }
    const std::string path = Data(c.path);

    EXPECT_EQ(m_io.Open(path.c_str(), c.mode, nullptr), c.result);
    EXPECT_EQ(m_io.Loaded(), c.result);
    EXPECT_EQ(m_io.GetNotExistError(), c.error == ENOENT);
    // For a row with error 0 the text must be that of errno 0, because a successful Open clears
    // m_errno first.
    EXPECT_EQ(m_io.GetErrorInfo(), txc_strerror(c.error));
    EXPECT_EQ(fs::exists(path), c.fileExists);
    if (c.line != nullptr) {
        // A WARN row expects the mkdir line to name the parent of the opened path ("p/q"), since
        // CreateParentAndOpen logs the parent. An ERR row expects the full path.
        const std::string expected = std::string(c.message) + (c.line == std::string("WARN") ? Data("p/q") : path);
        EXPECT_TRUE(Logged(c.line, expected)) << expected;
    }
    // Close must succeed after a failed open too: with no stream it returns true at once. After an
    // "r" open it makes no fsync, because m_unsynced is false.
    EXPECT_TRUE(m_io.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_FALSE(m_io.Loaded());
}

INSTANTIATE_TEST_SUITE_P(FileSystemIO, OpenTable, ::testing::ValuesIn(kOpenCases),
                         CaseName<OpenCase>);

// The operations that need an open file, on a device without one.
TEST_F(FileSystemIOTest, WithoutOpenFileOperationsFail)
{
    char buffer[8] = {};
    // Starts at 7 so that the test can see that a failed FileSize leaves the output untouched.
    uintmax_t size = 7;
    EXPECT_TRUE(m_io.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_TRUE(m_io.Close(FILE_CLOSE_STATUS_PAUSE));
    EXPECT_EQ(m_io.Flush(true), -1);
    EXPECT_EQ(m_io.Seek(0, SEEK_SET), -1);
    EXPECT_EQ(m_io.Tell(), -1);
    EXPECT_EQ(m_io.Truncate(0), -1);
    EXPECT_EQ(m_io.Write("abc", 1, 3), 0u);
    EXPECT_EQ(m_io.Read(buffer, 1, 3), 0u);
    EXPECT_EQ(m_io.Append("abc", 3), 0u);
    // An empty or null name measures the open file through OpenFileSize, which fails before it
    // writes `size` when no stream exists.
    EXPECT_FALSE(m_io.FileSize("", size));
    EXPECT_FALSE(m_io.FileSize(nullptr, size));
    EXPECT_EQ(size, 7u);
    EXPECT_FALSE(m_io.Loaded());
    // Logged by Read, by Append or by OpenFileSize, each of which checks m_fp first.
    EXPECT_TRUE(Logged("ERR", " file fd is null."));
}

TEST_F(FileSystemIOTest, NullNameOrModeIsRefused)
{
    const std::string path = Data("f");
    // Null arguments fail with EINVAL before any stream is closed or any file is created.
    EXPECT_FALSE(m_io.Open(nullptr, "w", nullptr));
    EXPECT_FALSE(m_io.Open(path.c_str(), nullptr, nullptr));
    EXPECT_FALSE(m_io.Loaded());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileSystemIOTest, WriteSeekTellTruncateAndSize)
{
    const std::string path = Data("f");
    ASSERT_TRUE(m_io.Open(path.c_str(), "w+", nullptr));
    // Write counts items, not bytes: 5 items of 2 bytes are 10 bytes, and the result is 5.
    EXPECT_EQ(m_io.Write("0123456789", 2, 5), 5u);
    // A zero size or zero count writes nothing and returns 0, as fwrite does.
    EXPECT_EQ(m_io.Write("ab", 0, 2), 0u);
    EXPECT_EQ(m_io.Write("ab", 1, 0), 0u);
    EXPECT_EQ(m_io.Tell(), 10);
    EXPECT_EQ(m_io.Seek(3, SEEK_SET), 0);

    uintmax_t size = 0;
    // OpenFileSize seeks to the end and back, and that seek writes out the buffered 10 bytes, so
    // the size is 10 and the position is still 3.
    EXPECT_TRUE(m_io.FileSize("", size));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(m_io.Tell(), 3) << "measuring the open file keeps its position";

    char buffer[4] = {};
    // One item of 4 bytes from offset 3 of "0123456789" is "3456".
    EXPECT_EQ(m_io.Read(buffer, 4, 1), 1u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(m_io.Read(buffer, 0, 4), 0u);

    EXPECT_EQ(m_io.Flush(false), 0);
    EXPECT_EQ(m_io.Truncate(4), 0);
    EXPECT_TRUE(m_io.FileSize(path.c_str(), size));
    EXPECT_EQ(size, 4u);
    // A negative absolute position makes fseek fail, so Seek returns -1.
    EXPECT_EQ(m_io.Seek(-1, SEEK_SET), -1);
    EXPECT_TRUE(m_io.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(ReadWholeFile(path), "0123");
}

TEST_F(FileSystemIOTest, FileSizeOfMissingNameRecordsTaskDetail)
{
    const std::string path = Data("missing");
    uintmax_t size = 0;
    EXPECT_FALSE(m_io.FileSize(path.c_str(), size));
    // The error_code overload of std::filesystem::file_size returns static_cast<uintmax_t>(-1) on
    // failure, and FileSize passes that value through.
    EXPECT_EQ(size, UINTMAX_MAX);
    EXPECT_TRUE(Logged("ERR", "boost::filesystem::FileSize() reported failure as: " + txc_strerror(ENOENT)));
    EXPECT_EQ(TaskDetail(), txc_strerror(ENOENT));
}

// processAppend seeks to offset 4096, so Tell reports 4096. The stream still writes at the end, so
// the 10 bytes land after all 8192.
TEST_F(FileSystemIOTest, AppendResumesAtHandleOffsetAndWritesAtEnd)
{
    const std::string path = Data("f");
    WriteWholeFile(path, std::string(8192, 'x'));
    DVKFileHandle handle;
    handle.fileOffset = 4096;

    ASSERT_TRUE(m_io.Open(path.c_str(), "a", &handle));
    EXPECT_EQ(m_io.Tell(), 4096);
    EXPECT_EQ(m_io.Append("0123456789", 10), 10u);
    EXPECT_TRUE(m_io.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(ReadWholeFile(path), std::string(8192, 'x') + "0123456789");
    EXPECT_EQ(handle.fileOffset, 4096u) << "the device never writes into the handle";
}

TEST_F(FileSystemIOTest, AppendWithoutResumePointStartsAtEnd)
{
    const std::string path = Data("f");
    WriteWholeFile(path, std::string(100, 'x'));
    DVKFileHandle fresh;
    // A null handle and a default handle must both take the SEEK_END branch, which puts Tell at
    // the file's 100 bytes.
    for (DVKFileHandle* handle : {static_cast<DVKFileHandle*>(nullptr), &fresh}) {
        ASSERT_TRUE(m_io.Open(path.c_str(), "a", handle));
        EXPECT_EQ(m_io.Tell(), 100);
        EXPECT_TRUE(m_io.Close(FILE_CLOSE_STATUS_FINISH));
    }
}

TEST_F(FileSystemIOTest, AppendAtUnreachableOffsetFailsTheOpen)
{
    const std::string path = Data("f");
    WriteWholeFile(path, "abc");
    DVKFileHandle handle;
    handle.fileOffset = static_cast<uint64_t>(LONG_MAX) + 1;  // a negative position for the stream
    // The seek in processAppend fails, so FinishOpen closes the stream. Mode "a" never truncates,
    // so the file keeps "abc".
    EXPECT_FALSE(m_io.Open(path.c_str(), "a", &handle));
    EXPECT_FALSE(m_io.Loaded());
    EXPECT_TRUE(Logged("ERR", "File seek failed.errno:" + std::to_string(EINVAL)));
    EXPECT_EQ(ReadWholeFile(path), "abc");
}

TEST_F(FileSystemIOTest, AppendNeedsModeA)
{
    const std::string path = Data("f");
    ASSERT_TRUE(m_io.Open(path.c_str(), "w", nullptr));
    // Append refuses any mode other than "a". The file stays empty because opening it with "w"
    // truncated it.
    EXPECT_EQ(m_io.Append("0123456789", 10), 0u);
    EXPECT_TRUE(Logged("ERR", "Open mode is incorrect.m_mode:w"));
    EXPECT_TRUE(m_io.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(ReadWholeFile(path), "");
}

TEST_F(FileSystemIOTest, ShortReadAtEndIsNoError)
{
    const std::string path = Data("f");
    WriteWholeFile(path, "0123456789abcdefghij");
    ASSERT_TRUE(m_io.Open(path.c_str(), "r", nullptr));
    ASSERT_EQ(m_io.Seek(-8, SEEK_END), 0);
    char buffer[12] = {};
    errno = ENOENT;  // left over from some earlier call of the thread
    // From offset 12 of 20 bytes, 3 items of 4 bytes yield only 2 whole items (8 bytes). Read
    // clears errno before fread, so the short count stores 0, not the leftover ENOENT.
    EXPECT_EQ(m_io.Read(buffer, 4, 3), 2u);
    EXPECT_EQ(std::string(buffer, 8), "cdefghij");
    EXPECT_FALSE(m_io.GetNotExistError());
    EXPECT_TRUE(Logged("DEBUG", "Read failed,rc=2, size=4, count=3,error="));
}

// Close reports whether the data reached stable storage.
TEST_F(FileSystemIOTest, CloseFailsWhenSyncFails)
{
    const std::string fifo = Data("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Writing to the FIFO is buffered. At the close, Flush(true) writes the 3 bytes out, and fsync
    // of the FIFO then fails with EINVAL.
    ASSERT_TRUE(m_io.Open(fifo.c_str(), "r+", nullptr));  // read-write: the open does not wait for a peer
    EXPECT_EQ(m_io.Write("abc", 1, 3), 3u);
    EXPECT_FALSE(m_io.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_FALSE(m_io.Loaded()) << "the stream is closed all the same";
    EXPECT_TRUE(Logged("ERR", " fsync failed, errno=" + txc_strerror(EINVAL) + ". file name=" + fifo));
    EXPECT_EQ(TaskDetail(), txc_strerror(EINVAL));
    // The stream is already gone and m_flushErrno was reset, so a second Close returns true.
    EXPECT_TRUE(m_io.Close(FILE_CLOSE_STATUS_FINISH));
}

// A sync forces out what the device changed since its last sync, and only
// that: a FIFO, which refuses every sync, shows whether one was made.
TEST_F(FileSystemIOTest, SyncsOnlyWhatTheDeviceChanged)
{
    struct Case {
        const char* label;
        const char* mode;
        std::function<void(FileSystemIO&)> use;
        bool syncsAtClose;
    };
    // "emptied at the open" counts as a change only because of the 'w' mode letter: O_TRUNC does
    // nothing to a FIFO. Truncate sets m_unsynced before it calls ftruncate, so the result of
    // ftruncate on a FIFO does not matter. In the last row the refused sync stays in m_flushErrno,
    // so the close fails as well.
    const Case cases[] = {
        {"opened, nothing changed", "r+", [](FileSystemIO&) {}, false},
        {"emptied at the open", "w", [](FileSystemIO&) {}, true},
        {"written", "r+", [](FileSystemIO& io) { EXPECT_EQ(io.Write("abc", 1, 3), 3u); }, true},
        {"truncated", "r+", [](FileSystemIO& io) { (void)io.Truncate(0); }, true},
        {"written, sync refused", "r+",
         [](FileSystemIO& io) {
             EXPECT_EQ(io.Write("abc", 1, 3), 3u);
             EXPECT_EQ(io.Flush(true), -1);
         },
         true},
    };
    const std::string fifo = Data("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader, so that opening the FIFO for writing only does not wait.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const Case& c : cases) {
        ASSERT_TRUE(m_io.Open(fifo.c_str(), c.mode, nullptr)) << c.label;
        c.use(m_io);
        // Close fails exactly when it tries an fsync, which the FIFO refuses, so its result shows
        // whether the device counted the file as changed.
        EXPECT_EQ(m_io.Close(FILE_CLOSE_STATUS_FINISH), !c.syncsAtClose) << c.label;
    }
    close(reader);
}

TEST_F(FileSystemIOTest, CloseFailsWhenFlushFails)
{
    // Every write to /dev/full fails with ENOSPC once it leaves the stream's buffer.
    ASSERT_TRUE(m_io.Open("/dev/full", "w", nullptr));
    EXPECT_EQ(m_io.Write("abc", 1, 3), 3u);  // buffered
    EXPECT_EQ(m_io.Flush(false), -1);
    EXPECT_TRUE(m_io.Loaded()) << "a failed flush leaves the file open";
    EXPECT_EQ(TaskDetail(), txc_strerror(ENOSPC));
    // Write still only fills the buffer. The close fails through the stored ENOSPC and never tries
    // the write-out again.
    EXPECT_EQ(m_io.Write("abc", 1, 3), 3u);
    EXPECT_FALSE(m_io.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_FALSE(m_io.Loaded());
    EXPECT_TRUE(Logged("ERR", " fflush failed, errno=" + txc_strerror(ENOSPC)));
}

// A file-system device whose first sync, when `fail`, fails with EIO and
// forces nothing; the syncs after it succeed, as a second fsync does on
// Linux once the kernel has dropped the pages it could not write.
class SyncFailingOnceIO : public FileSystemIO {
public:
    // The rest of the device behaves as a plain FileSystemIO built from a default description.
    explicit SyncFailingOnceIO(bool fail) : FileSystemIO(IODeviceInfo()), m_fail(fail) {}

protected:
    // Flush calls this hook for the fsync, so one injected failure changes only the sync step.
    int SyncFile() override
    {
        if (m_fail) {
            m_fail = false;
            errno = EIO;
            return -1;
        }
        return FileSystemIO::SyncFile();
    }

private:
    bool m_fail;
};

// A failed write-out stays failed while the file is open: the C library
// drops a buffer it could not write and the kernel such pages, so that a
// second attempt would report success over the loss. Every later flush and
// the close fail with the first error; the next file starts clean.
TEST_F(FileSystemIOTest, AFailedFlushOrSyncFailsEveryLaterFlushAndTheClose)
{
    struct Case {
        const char* label;
        std::string path;
        bool sync;  // of the first flush, which fails
        int error;
        const char* logged;
    };
    // The sync row writes to a regular file and fails through the injected EIO. The flush row
    // passes fail as false, so fflush to /dev/full fails first and SyncFile is never reached.
    const Case cases[] = {
        {"sync", Data("f"), true, EIO, " fsync failed, errno="},
        {"flush of the buffer", "/dev/full", false, ENOSPC, " fflush failed, errno="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SyncFailingOnceIO io(c.sync);
        ASSERT_TRUE(io.Open(c.path.c_str(), "w", nullptr));
        EXPECT_EQ(io.Write("abc", 1, 3), 3u);
        EXPECT_EQ(io.Flush(c.sync), -1);
        EXPECT_TRUE(Logged("ERR", c.logged + txc_strerror(c.error) + ". file name=" + c.path));
        // Flush checks m_flushErrno before fflush, so even Flush(false) fails, and it fails with
        // the first errno, not a new one.
        for (const bool sync : {false, true}) {
            // The task detail is cleared first, so each later failure must record it again.
            TaskErrMessage::GetInstance()->CleanErrorMessage();
            errno = 0;
            EXPECT_EQ(io.Flush(sync), -1) << sync;
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(TaskDetail(), txc_strerror(c.error));
        }
        EXPECT_TRUE(Logged("ERR", " flush failed before, errno=" + txc_strerror(c.error) + ". file name=" + c.path));
        errno = 0;
        // The injected sync would now succeed, yet Close fails with the stored error and sets
        // errno to it.
        EXPECT_FALSE(io.Close(FILE_CLOSE_STATUS_FINISH));
        EXPECT_EQ(errno, c.error);
        EXPECT_FALSE(io.Loaded());

        const std::string next = Data("next");
        // Close reset m_flushErrno, so the next file on the same device flushes and syncs
        // normally. The one injected failure has already been used up.
        ASSERT_TRUE(io.Open(next.c_str(), "w", nullptr));
        EXPECT_EQ(io.Write("def", 1, 3), 3u);
        EXPECT_EQ(io.Flush(true), 0);
        EXPECT_TRUE(io.Close(FILE_CLOSE_STATUS_FINISH));
        EXPECT_EQ(ReadWholeFile(next), "def");
    }
}

TEST_F(FileSystemIOTest, OpenClosesTheFileStillOpen)
{
    const std::string first = Data("first");
    const std::string second = Data("second");
    ASSERT_TRUE(m_io.Open(first.c_str(), "w", nullptr));
    EXPECT_EQ(m_io.Write("abc", 1, 3), 3u);
    // The second Open first closes the first stream, which writes "abc" out.
    ASSERT_TRUE(m_io.Open(second.c_str(), "w", nullptr));
    EXPECT_EQ(ReadWholeFile(first), "abc");
    EXPECT_TRUE(m_io.Close(FILE_CLOSE_STATUS_FINISH));
}

TEST_F(FileSystemIOTest, DestructorClosesTheFile)
{
    const std::string path = Data("f");
    {
        // The destructor calls Close, so the buffered 3 bytes reach the file.
        FileSystemIO io{IODeviceInfo()};
        ASSERT_TRUE(io.Open(path.c_str(), "w", nullptr));
        EXPECT_EQ(io.Write("abc", 1, 3), 3u);
    }
    EXPECT_EQ(ReadWholeFile(path), "abc");
}

TEST_F(FileSystemIOTest, ResetClosesThenOpens)
{
    const std::string first = Data("first");
    const std::string second = Data("second");
    WriteWholeFile(second, "second");

    m_io.Reset(first.c_str(), "w");  // nothing open: only opens
    ASSERT_TRUE(m_io.Loaded());
    EXPECT_EQ(m_io.Write("abc", 1, 3), 3u);

    // Reset closes "first", which writes out "abc", then opens "second" with no handle, so reading
    // starts at offset 0.
    m_io.Reset(second.c_str(), "r");
    ASSERT_TRUE(m_io.Loaded());
    EXPECT_EQ(ReadWholeFile(first), "abc");
    char buffer[6] = {};
    EXPECT_EQ(m_io.Read(buffer, 1, 6), 6u) << "opened without an append handle, at the start";
    EXPECT_FALSE(Logged("ERR", " fclose failed"));
}

TEST_F(FileSystemIOTest, ResetReportsAFailedCloseAndStillOpens)
{
    const std::string next = Data("next");
    ASSERT_TRUE(m_io.Open("/dev/full", "w", nullptr));
    EXPECT_EQ(m_io.Write("abc", 1, 3), 3u);
    // The close of /dev/full fails with ENOSPC. Reset logs that error and records it as the task
    // detail, then opens "next" all the same.
    m_io.Reset(next.c_str(), "w");
    EXPECT_TRUE(Logged("ERR", " fclose failed, errno=" + txc_strerror(ENOSPC)));
    EXPECT_EQ(TaskDetail(), txc_strerror(ENOSPC));
    EXPECT_TRUE(m_io.Loaded());
}

// One row of the ReadNoCache table: the name, offset, length and buffer passed, and the result,
// bytes, error and log line expected.
struct ReadNoCacheCase {
    const char* label;
    const char* name;  // below the data directory, which holds "f" = "hello world" and the directory "d"
    size_t offset;
    size_t length;
    bool nullBuffer;
    bool result;
    const char* data;  // the bytes read
    int error;
    const char* line;
    const char* message;
};

void PrintTo(const ReadNoCacheCase& c, std::ostream* os)
{
    *os << c.label;
}

// "hello world" has 11 bytes, so offset 6 yields "world" and offset 11 or beyond yields nothing.
// Such a read still returns true and logs a WARN line. A directory opens, but fread then fails
// with EISDIR, which takes the ferror branch.
const ReadNoCacheCase kReadNoCacheCases[] = {
    {"from the start", "f", 0, 5, false, true, "hello", 0, nullptr, nullptr},
    {"short at the end", "f", 6, 100, false, true, "world", 0, nullptr, nullptr},
    {"at the end", "f", 11, 4, false, true, "", 0, "WARN", "Read failed,rc=0, size=4, count=1,error="},
    {"past the end", "f", 4096, 4, false, true, "", 0, "WARN", "Read failed,rc=0, size=4, count=1,error="},
    {"length 0", "f", 0, 0, false, false, "", 0, "ERR", "Buffer len is 0."},
    {"null buffer", "f", 0, 4, true, false, "", 0, "ERR", "Buffer is null."},
    {"missing file", "missing", 0, 4, false, false, "", ENOENT, "ERR", "Open file["},
    {"a directory", "d", 0, 4, false, false, "", EISDIR, "ERR", "Read file["},
};

class ReadNoCacheTable : public FileSystemIOTest, public ::testing::WithParamInterface<ReadNoCacheCase> {};

TEST_P(ReadNoCacheTable, ResultBytesAndError)
{
    const ReadNoCacheCase& c = GetParam();
    WriteWholeFile(Data("f"), "hello world");
    fs::create_directory(Data("d"));
    const std::string other = Data("other");
    WriteWholeFile(other, "0123456789");
    // A second file is open at offset 3, which shows that ReadNoCache reads through a stream of
    // its own.
    ASSERT_TRUE(m_io.Open(other.c_str(), "r", nullptr));
    ASSERT_EQ(m_io.Seek(3, SEEK_SET), 0);

    char buffer[128] = {};
    size_t bytesRead = 0;
    const std::string name = Data(c.name);
    EXPECT_EQ(m_io.ReadNoCache(name.c_str(), "key", c.offset, c.nullBuffer ? nullptr : buffer, c.length, bytesRead),
              c.result);
    // On a refused or failed call bytesRead stays 0, so the expected text is empty.
    EXPECT_EQ(std::string(buffer, bytesRead), c.data);
    EXPECT_EQ(m_io.GetNotExistError(), c.error == ENOENT);
    if (c.error != 0) {
        EXPECT_EQ(m_io.GetErrorInfo(), txc_strerror(c.error));
    }
    if (c.line != nullptr) {
        EXPECT_TRUE(Logged(c.line, c.message)) << c.message;
    }
    EXPECT_EQ(m_io.Tell(), 3) << "the open file is neither used nor moved";
}

INSTANTIATE_TEST_SUITE_P(FileSystemIO, ReadNoCacheTable, ::testing::ValuesIn(kReadNoCacheCases),
                         CaseName<ReadNoCacheCase>);

TEST_F(FileSystemIOTest, ReadNoCacheOfANullNameFails)
{
    char buffer[4];
    size_t bytesRead = 0;
    // A null name fails at the argument check, before any fopen.
    EXPECT_FALSE(m_io.ReadNoCache(nullptr, "", 0, buffer, sizeof(buffer), bytesRead));
    EXPECT_TRUE(Logged("ERR", "File name is null."));
}

TEST_F(FileSystemIOTest, FactoryAndFixedAnswers)
{
    const std::shared_ptr<IODevice> device = FileSystemIO::CreateInstance(IODeviceInfo());
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->Loaded());
    EXPECT_FALSE(device->UseVpp());
    // The key, the cache type, the transfers, Lock and Unlock are all no-ops on this device: the
    // cache type reads back as OBJECT_CACHE_DATA, and the transfers report success without
    // creating any file.
    device->SetDek("00112233");
    device->SetCacheDataType(OBJECT_NO_CACHE_DATA);
    EXPECT_EQ(device->GetCacheDataType(), OBJECT_CACHE_DATA);
    EXPECT_TRUE(device->DownloadFile(Data("object"), Data("local")));
    EXPECT_TRUE(device->NormalFileUpload(Data("local"), Data("object")));
    EXPECT_FALSE(fs::exists(Data("object")) || fs::exists(Data("local"))) << "nothing is transferred";
    EXPECT_EQ(m_io.Lock(1), 0);
    EXPECT_EQ(m_io.Unlock(1), 0);
}

}  // namespace
