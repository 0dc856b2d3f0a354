// Whole-file transfers of the object-as-file engine: a local file stored as
// an object with one put, an object fetched into a local file with one get.
// The bytes pass between the client library and the file descriptor through
// the engine's data callbacks, which reach the local file only under
// OBJECT_FILE_DATA; no copy of the object is held in memory.
#include "libs3_io.h"

#include "log_proxy.h"
#include "timer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace {

void closeLocalFile(int* descriptor)
{
    DVK_LOG(DEBUG, Libs3IOModule) << "Enter close file.";
    if (descriptor == nullptr) {
        return;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "Close file,fd=" << *descriptor;
    if (*descriptor >= 0) {
        close(*descriptor);
    }
    delete descriptor;
}

// The descriptor of the file opened with `flags` (created with mode 0600),
// -1 when the open failed, held until the last holder goes; an empty holder
// when there is no memory for it.
std::shared_ptr<int> openLocalFile(const std::string& name, int flags)
{
    int* descriptor = new (std::nothrow) int(open(name.c_str(), flags | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (descriptor == nullptr) {
        return nullptr;
    }
    try {
        return std::shared_ptr<int>(descriptor, closeLocalFile);
    } catch (const std::bad_alloc&) {
        return nullptr;  // the holder closed the descriptor already
    }
}

// The engine moves the data of its requests to and from the local file for
// as long as the transfer runs, and as before afterwards.
class FileDataScope {
public:
    explicit FileDataScope(libs3IO& engine) : m_engine(engine), m_saved(engine.GetCacheDataType())
    {
        m_engine.SetCacheDataType(OBJECT_FILE_DATA);
    }
    ~FileDataScope()
    {
        m_engine.SetCacheDataType(m_saved);
    }
    FileDataScope(const FileDataScope&) = delete;
    FileDataScope& operator=(const FileDataScope&) = delete;

private:
    libs3IO& m_engine;
    const int m_saved;
};

}  // namespace

bool libs3IO::UploadFile(const std::string& localFile, const std::string& key)
{
    S3BucketContextProxy options(m_S3IOInfo);
    return NormalFileUpload(options, localFile, key);
}

bool libs3IO::NormalFileUpload(S3BucketContextProxy& options, const std::string& localFile, const std::string& key)
{
    struct stat status {};
    if (stat(localFile.c_str(), &status) != 0) {
        DVK_LOG(ERR, Libs3IOModule) << "Invoke stat failed.";
        return false;
    }
    m_localFile = openLocalFile(localFile, O_RDONLY);
    if (m_localFile == nullptr || *m_localFile < 0) {
        DVK_LOG(ERR, Libs3IOModule) << "Open file[" << localFile << "] failed.";
        return false;
    }
    kyx_put_object_handler handler = {{ResponseCallback, CompleteCallback}, PutObjectDataCallback, nullptr};
    m_localFileName = localFile;
    const uint64_t length = static_cast<uint64_t>(status.st_size);
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    kyx_put_properties properties;
    InitPutProperties(&properties);
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    if (!SetObjectName(key)) {
        PrintStatusErr("SendData");
        return false;
    }
    const FileDataScope fileData(*this);
    const TXC::Timer timer;
    RetryRequest(RequestKind::Ordinary, budget, [&] {
        // Every attempt sends the file from its first byte.
        if (lseek(*m_localFile, 0, SEEK_SET) != 0) {
            DVK_LOG(ERR, Libs3IOModule) << "Seek file[" << localFile << "] failed, errno:" << errno;
            m_completedStatus = KYX_STATUS_OpenFileFailed;
            return;
        }
        put_object(&options, key.c_str(), length, &properties, nullptr, &handler, AsCallbackData());
    });
    if (!CheckStatus()) {
        PrintStatusErr("SendData");
        DVK_LOG(ERR, Libs3IOModule) << "SendData failed,file: " << localFile
                                    << ". PutObject End , duration=" << timer.Duration();
        return false;
    }
    DVK_LOG(INFO, Libs3IOModule) << "upload file success."
                                 << " PutObject End, object name=" << m_objectName
                                 << ", duration=" << timer.Duration();
    return true;
}

bool libs3IO::DownloadFile(const std::string& key, const std::string& localFile)
{
    S3BucketContextProxy options(m_S3IOInfo);
    return FileDownload(options, key, localFile);
}

bool libs3IO::FileDownload(S3BucketContextProxy& options, const std::string& key, const std::string& localFile)
{
    m_localFile = openLocalFile(localFile, O_WRONLY | O_CREAT);
    if (m_localFile == nullptr || *m_localFile < 0) {
        DVK_LOG(ERR, Libs3IOModule) << "Open file[" << localFile << "] failed.";
        return false;
    }
    kyx_get_object_handler handler = {{ResponseCallback, CompleteCallback}, GetObjectDataCallback};
    const kyx_object_info info = {key.c_str(), nullptr};
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    m_localFileName = key;
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    if (!SetObjectName(key)) {
        PrintStatusErr("RecvData");
        return false;
    }
    const FileDataScope fileData(*this);
    const TXC::Timer timer;
    RetryRequest(RequestKind::Ordinary, budget, [&] {
        // Every attempt writes the object from the file's first byte, and
        // nothing of a longer file stays behind it.
        if (ftruncate(*m_localFile, 0) != 0 || lseek(*m_localFile, 0, SEEK_SET) != 0) {
            DVK_LOG(ERR, Libs3IOModule) << "Truncate file[" << localFile << "] failed, errno:" << errno;
            m_completedStatus = KYX_STATUS_OpenFileFailed;
            return;
        }
        get_object(&options, &info, nullptr, nullptr, &handler, AsCallbackData());
    });
    if (!CheckStatus()) {
        PrintStatusErr("RecvData");
        DVK_LOG(ERR, Libs3IOModule) << "GetObject End, object name=" << m_objectName
                                    << ", duration=" << timer.Duration();
        return false;
    }
    DVK_LOG(INFO, Libs3IOModule) << "Download file sucess,"
                                 << " objName=" << key << ", request ID:" << m_requestID
                                 << ",duration = " << timer.Duration();
    return true;
}
