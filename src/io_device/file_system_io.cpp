#include "file_system_io.h"

#include "log_proxy.h"
#include "read_no_cache_args.h"
#include "system_util.h"
#include "task_err_message.h"
#include "timer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct StreamCloser {
    void operator()(FILE* fp) const
    {
        fclose(fp);
    }
};
using UniqueStream = std::unique_ptr<FILE, StreamCloser>;

}  // namespace

std::shared_ptr<IODevice> FileSystemIO::CreateInstance(const IODeviceInfo& info)
{
    try {
        return std::make_shared<FileSystemIO>(info);
    } catch (const std::bad_alloc&) {
        DVK_LOG(ERR, IODeviceModule) << "new FileSystemIO failed.";
        return nullptr;
    }
}

FileSystemIO::FileSystemIO(const IODeviceInfo& info) : m_ownerOnly(info.owner_only)
{
    DVK_LOG(TRACE, IODeviceModule) << "Constructor.";
}

FileSystemIO::~FileSystemIO()
{
    if (m_fp != nullptr) {
        Close(FILE_CLOSE_STATUS_FINISH);
    }
    DVK_LOG(TRACE, IODeviceModule) << "Destructor.";
}

void FileSystemIO::RecordTaskDetail(const std::string& text)
{
    TaskErrMessage* taskErr = TaskErrMessage::GetInstance();
    if (taskErr != nullptr) {
        taskErr->SetTaskDetail(ErrObject(text, "", ""));
    }
}

std::string FileSystemIO::GetErrorInfo()
{
    return txc_strerror(m_errno);
}

bool FileSystemIO::GetNotExistError()
{
    return m_errno == ENOENT;
}

bool FileSystemIO::Open(const char* name, const char* mode, DVKFileHandle* handle)
{
    m_errno = 0;
    TXC::Timer timer;
    if (name == nullptr || mode == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "param invalid";
        m_errno = EINVAL;
        return false;
    }
    // A stream still open would otherwise be lost with its buffered data.
    if (m_fp != nullptr) {
        Close(FILE_CLOSE_STATUS_FINISH);
    }
    m_fp = OpenStream(name, mode);
    const int openErrno = errno;
    m_fileName = name;
    m_mode = mode;
    if (m_fp != nullptr) {
        return FinishOpen(handle);
    }
    // Only the plain writing modes create a missing parent directory.
    if (openErrno != ENOENT || (m_mode != "w" && m_mode != "a")) {
        m_errno = openErrno;
        DVK_LOG(ERR, IODeviceModule) << "Open file " << name << " failed,mode=" << mode << ",errno=" << m_errno
                                     << ". fopen End, duration=" << timer.Duration();
        return false;
    }
    return CreateParentAndOpen(name, mode, handle);
}

bool FileSystemIO::CreateParentAndOpen(const char* name, const char* mode, DVKFileHandle* handle)
{
    TXC::Timer mkdirTimer;
    std::error_code ec;
    const fs::path parent = fs::absolute(name, ec).parent_path();
    std::vector<fs::path> created;
    if (!ec) {
        CreateDirectories(parent, created, ec);
    }
    if (ec) {
        DVK_LOG(ERR, IODeviceModule) << "boost::filesystem::create_directories failed,error: " << ec.message()
                                     << " directoryName: " << parent.string();
        return false;
    }
    // The caller learns nothing of the directories: a file it syncs in them
    // must not vanish with their names in a crash.
    for (const fs::path& directory : created) {
        if (!SyncDirectory(directory.parent_path().c_str())) {
            return false;
        }
    }
    DVK_LOG(WARN, IODeviceModule) << "mkdir " << parent.string() << ", duration=" << mkdirTimer.Duration();

    TXC::Timer openTimer;
    m_fp = OpenStream(name, mode);
    if (m_fp == nullptr) {
        m_errno = errno;
        DVK_LOG(DEBUG, IODeviceModule) << "Open file: " << static_cast<const void*>(&m_fp)
                                       << ". fopen End, file name=" << name << ", duration=" << openTimer.Duration();
        return false;
    }
    return FinishOpen(handle);
}

FILE* FileSystemIO::OpenStream(const char* name, const char* mode) const
{
    // Only "w" and "a" create; the other modes find the file or fail.
    if (!m_ownerOnly || (mode[0] != 'w' && mode[0] != 'a')) {
        return fopen(name, mode);
    }
    // The flags fopen would use: "+" reads too, "x" needs a new file, "e"
    // closes on exec, "b" means nothing here.
    const char* const flagsText = mode + 1;
    int flags = O_CREAT | (mode[0] == 'w' ? O_TRUNC : O_APPEND);
    flags |= std::strchr(flagsText, '+') != nullptr ? O_RDWR : O_WRONLY;
    flags |= std::strchr(flagsText, 'x') != nullptr ? O_EXCL : 0;
    flags |= std::strchr(flagsText, 'e') != nullptr ? O_CLOEXEC : 0;
    const int fd = open(name, flags, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return nullptr;
    }
    FILE* fp = fdopen(fd, mode);
    if (fp == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return fp;
}

bool FileSystemIO::FinishOpen(DVKFileHandle* handle)
{
    DVK_LOG(DEBUG, IODeviceModule) << "Open file: " << static_cast<const void*>(&m_fp);
    // "w" and "a" create the file or empty it; "r" and "r+" change nothing yet.
    m_unsynced = m_mode[0] == 'w' || m_mode[0] == 'a';
    if (processAppend(handle)) {
        return true;
    }
    fclose(m_fp);
    m_fp = nullptr;
    return false;
}

bool FileSystemIO::processAppend(DVKFileHandle* handle)
{
    if (m_mode != "a") {
        return true;
    }
    // The stream writes at the end whatever its position; a resumed append
    // places it at the handle's offset so that Tell reports that offset.
    const bool resume = handle != nullptr && handle->fileOffset != 0;
    const int rc = resume ? Seek(static_cast<long>(handle->fileOffset), SEEK_SET) : Seek(0, SEEK_END);
    if (rc != 0) {
        DVK_LOG(ERR, IODeviceModule) << "File seek failed.errno:" << errno;
        return false;
    }
    return true;
}

bool FileSystemIO::Close(FileCloseStatus)
{
    if (m_fp == nullptr) {
        return true;
    }
    // Success means the data is durable: a flush or sync that fails now, or
    // failed before, fails the close.
    const bool flushed = Flush(true) == 0;
    int closeErrno = flushed ? 0 : errno;
    TXC::Timer timer;
    const bool closed = fclose(m_fp) == 0;
    if (!closed && flushed) {
        closeErrno = errno;
    }
    m_fp = nullptr;
    m_flushErrno = 0;  // reported by this close; the next file starts clean
    DVK_LOG(DEBUG, IODeviceModule) << "fclose End, file name=" << m_fileName << ", duration=" << timer.Duration();
    errno = closeErrno;
    return flushed && closed;
}

void FileSystemIO::SetDek(const std::string&) {}

size_t FileSystemIO::Write(const void* data, size_t size, size_t count)
{
    if (m_fp == nullptr) {
        return 0;
    }
    TXC::Timer timer;
    m_unsynced = true;
    const size_t written = fwrite(data, size, count, m_fp);
    DVK_LOG(DEBUG, IODeviceModule) << "fwrite End, file name=" << m_fileName << ", duration=" << timer.Duration();
    return written;
}

size_t FileSystemIO::Append(const void* data, size_t length)
{
    if (m_fp == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << " file fd is null.";
        return 0;
    }
    if (m_mode != "a") {
        DVK_LOG(ERR, IODeviceModule) << "Open mode is incorrect.m_mode:" << m_mode;
        return 0;
    }
    TXC::Timer timer;
    m_unsynced = true;
    const size_t written = fwrite(data, 1, length, m_fp);
    DVK_LOG(DEBUG, IODeviceModule) << "file Append End, file name=" << m_fileName
                                   << ", duration=" << timer.Duration();
    return written;
}

size_t FileSystemIO::Read(void* buffer, size_t size, size_t count)
{
    m_errno = 0;
    if (m_fp == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << " file fd is null.";
        return 0;
    }
    TXC::Timer timer;
    // Cleared first, so that a plain end of file leaves no older error behind.
    errno = 0;
    const size_t itemsRead = fread(buffer, size, count, m_fp);
    if (itemsRead < count) {
        m_errno = errno;
        DVK_LOG(DEBUG, IODeviceModule) << "Read failed,rc=" << itemsRead << ", size=" << size << ", count=" << count
                                       << ",error=" << txc_strerror(m_errno) << ", duration=" << timer.Duration();
    }
    return itemsRead;
}

bool FileSystemIO::UseVpp()
{
    return false;
}

int FileSystemIO::Seek(long offset, int origin)
{
    return m_fp == nullptr ? -1 : fseek(m_fp, offset, origin);
}

long FileSystemIO::Tell()
{
    return m_fp == nullptr ? -1 : ftell(m_fp);
}

bool FileSystemIO::FileSize(const char* name, uintmax_t& size)
{
    if (name == nullptr || *name == '\0') {
        return OpenFileSize(size);
    }
    TXC::Timer timer;
    std::error_code ec;
    size = fs::file_size(name, ec);
    DVK_LOG(DEBUG, IODeviceModule) << "get file size End, file name=" << name << ", duration=" << timer.Duration();
    if (ec) {
        DVK_LOG(ERR, IODeviceModule) << "boost::filesystem::FileSize() reported failure as: " << ec.message()
                                     << "file name: " << name << ", duration=" << timer.Duration();
        RecordTaskDetail(ec.message());
        return false;
    }
    return true;
}

bool FileSystemIO::OpenFileSize(uintmax_t& size)
{
    if (m_fp == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << " file fd is null.";
        return false;
    }
    const long position = ftell(m_fp);
    if (position < 0 || fseek(m_fp, 0, SEEK_END) != 0) {
        return false;
    }
    const long end = ftell(m_fp);
    if (fseek(m_fp, position, SEEK_SET) != 0 || end < 0) {
        return false;
    }
    size = static_cast<uintmax_t>(end);
    return true;
}

int FileSystemIO::Truncate(long length)
{
    if (m_fp == nullptr) {
        return -1;
    }
    m_unsynced = true;
    return ftruncate(fileno(m_fp), length);
}

int FileSystemIO::Flush(bool sync)
{
    if (m_fp == nullptr) {
        return -1;
    }
    // A failed write-out may have dropped the data it could not write (the
    // C library its buffer, the kernel its dirty pages), and trying again
    // then reports success: the file stays failed until it is closed.
    if (m_flushErrno != 0) {
        return FlushFailed(" flush failed before, errno=", m_flushErrno, 0);
    }
    TXC::Timer timer;
    if (fflush(m_fp) != 0) {
        const int error = errno;
        return FlushFailed(" fflush failed, errno=", error, timer.Duration());
    }
    TXC::Timer syncTimer;
    if (sync && m_unsynced) {
        if (SyncFile() != 0) {
            const int error = errno;
            return FlushFailed(" fsync failed, errno=", error, syncTimer.Duration());
        }
        m_unsynced = false;
    }
    DVK_LOG(DEBUG, IODeviceModule) << "file flush End, file name=" << m_fileName << ", duration=" << timer.Duration()
                                   << ". fsync End, duration=" << syncTimer.Duration();
    return 0;
}

int FileSystemIO::SyncFile()
{
    return fsync(fileno(m_fp));
}

int FileSystemIO::FlushFailed(const char* step, int error, int64_t durationMs)
{
    m_flushErrno = error != 0 ? error : EIO;
    const std::string text = txc_strerror(m_flushErrno);
    DVK_LOG(ERR, IODeviceModule) << step << text << ". file name=" << m_fileName << ", duration=" << durationMs;
    RecordTaskDetail(text);
    errno = m_flushErrno;
    return -1;
}

bool FileSystemIO::Loaded()
{
    return m_fp != nullptr;
}

void FileSystemIO::Reset(const char* name, const char* mode)
{
    if (m_fp != nullptr && !Close(FILE_CLOSE_STATUS_FINISH)) {
        const std::string text = txc_strerror(errno);
        DVK_LOG(ERR, IODeviceModule) << " fclose failed, errno=" << text;
        RecordTaskDetail(text);
    }
    Open(name, mode, nullptr);
}

bool FileSystemIO::ReadNoCache(const char* name, const std::string&, size_t offset, char* buffer, size_t length,
                               size_t& bytesRead)
{
    m_errno = 0;
    if (!ReadNoCacheArgumentsValid(name, buffer, offset, length)) {
        return false;
    }

    // A stream of its own: the current file, if any, is neither used nor moved.
    UniqueStream stream(fopen(name, "re"));
    if (!stream) {
        m_errno = errno;
        DVK_LOG(ERR, IODeviceModule) << "Open file[" << name << "] failed. errno: " << txc_strerror(m_errno);
        return false;
    }
    // Unbuffered: the bytes go straight into the caller's buffer.
    setvbuf(stream.get(), nullptr, _IONBF, 0);
    if (fseeko(stream.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        m_errno = errno;
        DVK_LOG(ERR, IODeviceModule) << "seek file[" << name << "] failed. errno: " << txc_strerror(m_errno)
                                     << ", offset is " << offset;
        return false;
    }
    errno = 0;
    bytesRead = fread(buffer, 1, length, stream.get());
    if (ferror(stream.get()) != 0) {
        // An error is not an end of file: the caller must not take the short count for the file's end.
        m_errno = errno;
        DVK_LOG(ERR, IODeviceModule) << "Read file[" << name << "] failed. errno: " << txc_strerror(m_errno)
                                     << ", offset is " << offset;
        return false;
    }
    if (bytesRead == 0) {
        m_errno = errno;
        DVK_LOG(WARN, IODeviceModule) << "Read failed,rc=" << bytesRead << ", size=" << length << ", count=" << 1
                                      << ",error=" << txc_strerror(m_errno);
    }
    return true;
}

bool FileSystemIO::DownloadFile(const std::string&, const std::string&)
{
    return true;
}

bool FileSystemIO::NormalFileUpload(const std::string&, const std::string&)
{
    return true;
}

void FileSystemIO::SetCacheDataType(int) {}

int FileSystemIO::GetCacheDataType()
{
    // Meaningless here: its only caller hands it back to SetCacheDataType.
    return OBJECT_CACHE_DATA;
}

int FileSystemIO::Lock(int)
{
    return 0;
}

int FileSystemIO::Unlock(int)
{
    return 0;
}
