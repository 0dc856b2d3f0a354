// The object-as-file engine's close: storing the buffered object with one put,
// the destructor's close, and the integrity check of a chain database before
// it is stored again.
#include "libs3_io.h"

#include "config_constants.h"
#include "config_reader.h"
#include "config_source.h"
#include "log_proxy.h"
#include "path.h"
#include "repo_layout.h"
#include "request_id.h"
#include "securec.h"
#include "system_util.h"
#include "thread_local.h"
#include "timer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// Key of the backup node section: when it reads 0 the chain database check is skipped, and any
// other value keeps it on.
const std::string kCheckChainDbIntegrity = "CheckLocalChainDBIntegrity";

// Removes a temporary file when the check is over, whichever way it ends.
class TempFile {
public:
    explicit TempFile(std::string path) : m_path(std::move(path)) {}
    // The file is unlinked whichever way the check returns; if the path is already gone, unlink
    // fails and the failure is ignored.
    ~TempFile()
    {
        (void)unlink(m_path.c_str());
    }
    // Copying is deleted so that only one object unlinks the path.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const
    {
        return m_path;
    }

private:
    std::string m_path;
};

// Creates a file of its own (mode 0600) whose name begins with `prefix`, so
// that checks of the same key never share a copy: "" when it cannot.
std::string CreateUniqueFile(const std::string& prefix)
{
    // mkostemp needs a writable, NUL-terminated template that ends in six X characters, which it
    // overwrites in place. For example, prefix "p" becomes "p.XXXXXX" and then a name such as
    // "p.a1B2c3".
    std::vector<char> name(prefix.begin(), prefix.end());
    const std::string pattern = ".XXXXXX";
    name.insert(name.end(), pattern.begin(), pattern.end());
    name.push_back('\0');
    // O_CLOEXEC keeps the descriptor from passing to programs started by exec.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        DVK_LOG(ERR, Libs3IOModule) << "Create tmp file failed. fileName=" << prefix
                                    << ", reason:" << txc_strerror(errno);
        return std::string();
    }
    (void)close(fd);
    return std::string(name.data());
}

// Callback for sqlite3_exec, called once per result row. It appends the row's first column, or ""
// for a NULL or missing column, to the vector passed in `rows`. Returning 0 lets sqlite3_exec go
// on to the next row.
int CollectRow(void* rows, int columns, char** values, char** /*names*/)
{
    static_cast<std::vector<std::string>*>(rows)->push_back(columns > 0 && values[0] != nullptr ? values[0] : "");
    return 0;
}

// SQLite's integrity check of the database file at `path`. It passes only
// when the check answers with the single row "ok": every other row names a
// problem of the database.
bool PassesIntegrityCheck(const std::string& path)
{
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open(path.c_str(), &handle);
    // The handle is closed on every path, also after a failed open.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(handle, &sqlite3_close);
    if (opened != SQLITE_OK) {
        DVK_LOG(ERR, Libs3IOModule) << " open database failed." << " fileName=" << path;
        return false;
    }
    std::vector<std::string> rows;
    char* error = nullptr;
    // Every result row lands in `rows`. `error` may receive a message allocated by SQLite, which
    // errorText frees on every return below.
    const int checked = sqlite3_exec(db.get(), "PRAGMA integrity_check;", CollectRow, &rows, &error);
    const std::unique_ptr<char, decltype(&sqlite3_free)> errorText(error, &sqlite3_free);
    if (checked != SQLITE_OK) {
        DVK_LOG(WARN, Libs3IOModule) << " check database failed." << " fileName=" << path << " "
                                     << (error != nullptr ? error : "");
        return false;
    }
    // Both an empty result and several rows fail, as does a single row other than "ok".
    if (rows.size() != 1 || rows[0] != "ok") {
        DVK_LOG(WARN, Libs3IOModule) << " check database failed." << " fileName=" << path
                                     << " result=" << (rows.empty() ? std::string() : rows[0]);
        return false;
    }
    return true;
}

}  // namespace

// Prints std::hash of the key as zero-padded upper-case hex digits (at least 16), followed by
// ".ChainDB". The result ties the temporary copy's name to the key. It returns "" when snprintf_s
// reports no characters written.
std::string GetFileName(const std::string& key)
{
    char digits[513] = {};
    const int length = snprintf_s(digits, sizeof(digits), sizeof(digits) - 1, "%016llX",
                                  static_cast<unsigned long long>(std::hash<std::string>()(key)));
    if (length <= 0) {
        DVK_LOG(ERR, Libs3IOModule) << "snprintf_s failed, return len = " << length;
        return std::string();
    }
    return std::string(digits) + ".ChainDB";
}

libs3IO::~libs3IO()
{
    DVK_LOG(DEBUG, Libs3IOModule) << "Enter disconstruct...";
    // Only a loaded engine is closed here, as finished, so an object still open for writing is
    // stored. After a Close, MarkClosed has already cleared m_dataLoaded, so there is no second
    // close.
    if (m_dataLoaded) {
        (void)Close(FILE_CLOSE_STATUS_FINISH);
    }
    m_cache->Reset();
}

// Every exit of Close ends here. Clearing m_dataLoaded keeps the destructor from closing again.
// The unknown status means GetErrorInfo reports no request afterwards, and the reset cache makes
// the next Open start empty.
void libs3IO::MarkClosed()
{
    m_dataLoaded = false;
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    m_cache->Reset();
}

bool libs3IO::Close(FileCloseStatus status)
{
    // The chain database check runs before the mode test, so a failed check drops the image and
    // returns false even for read modes.
    if (!CheckChaindb()) {
        DVK_LOG(ERR, Libs3IOModule) << "Thread check chaindb failed, no need upload to S3.";
        MarkClosed();
        return false;
    }
    if (m_mode == "r" || m_mode == "t") {
        MarkClosed();
        return true;
    }
    // Rewinds to the image's first byte whatever the last Seek was, so the put, and any retry of
    // it, sends the whole object.
    m_cache->SetOffset(0);
    bool result = true;
    if (m_mode == "a") {
        // In append mode a failed Finish, or an unusable DEK, makes Close return false, but the
        // store below is still attempted.
        result = DekUsable() && m_cache->Finish(m_fileHandle, status);
    }
    // Only a loaded cached data object is put; an engine opened with the direct buffer stores
    // nothing here.
    if (m_dataLoaded && m_objType == OBJECT_CACHE_DATA) {
        if (m_cache->Broken()) {
            // What is left of the image would replace the whole object.
            DVK_LOG(ERR, Libs3IOModule) << "The object image is lost, it is not stored. object name=" << m_objKey;
            result = false;
        } else if (!DekUsable()) {
            result = false;
        } else if (!SendData()) {
            PrintStatusErr("Close");
            result = false;
        }
    }
    MarkClosed();
    return result;
}

// One put carries the whole cache. Success is read from CheckStatus, the status of the last
// request, not from WriteDataToS3's return. `count` only feeds the log lines and is forced to 0 on
// failure.
bool libs3IO::SendData()
{
    S3BucketContextProxy options(m_S3IOInfo);
    const TXC::Timer timer;
    (void)WriteDataToS3(options, m_objKey, m_cache->Size());
    size_t count = m_cache->Size();
    if (!CheckStatus()) {
        count = 0;
        DVK_LOG(ERR, Libs3IOModule) << "SendData failed,accessKeyId: " << m_S3IOInfo.userName
                                    << ". PutObjectWithServerSideEncryption End, object name=" << m_objectName
                                    << ", duration=" << timer.Duration();
    }
    if (count == 0) {
        DVK_LOG(WARN, Libs3IOModule) << "sendSize 0 btye ,key= " << m_objKey;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "sendSize: " << count << ", object name=" << m_objectName
                                  << ", request ID:" << m_requestID << ", duration=" << timer.Duration();
    return CheckStatus();
}

bool libs3IO::IsChaindbFile() const
{
    const std::string key = m_objKey;
    const std::string_view name = RepoLayout::kChainDbName;
    // find returns the first occurrence, so the key must end with that occurrence. "a/" + name
    // passes; name + ".bak" fails; name + name fails because the first match sits at 0.
    const size_t at = key.find(name);
    return at != std::string::npos && at + name.size() == key.size();
}

bool libs3IO::CheckChaindb()
{
    if (!IsChaindbFile() || !m_dataLoaded) {
        return true;
    }
    // The mark is looked up by the thread's request id in decimal, in a thread-local map, so marks
    // set on another thread do not count. A marked request skips the integrity check and its copy
    // entirely.
    const mp_uint64 requestId = *TSP_RequestID.get();
    const std::map<std::string, std::string>& marked = TSP_CHAINDB_CHKERR.value();
    if (marked.find(std::to_string(requestId)) == marked.end() && CheckLocalChainDBIntegrity()) {
        return true;
    }
    // Dropping the image here stops Close from storing it and the destructor from closing again.
    m_dataLoaded = false;
    m_cache->Reset();
    char id[16] = {};
    (void)snprintf(id, sizeof(id), "0x%08x", static_cast<unsigned int>(requestId & 0xFFFFFFFFu));
    DVK_LOG(WARN, Libs3IOModule) << id << " thread check chaindb failed,set the dataload to false.";
    return false;
}

bool libs3IO::CheckLocalChainDBIntegrity()
{
    if (ConfigReader::getInt(MS_CFG_BACKUPNODE_SECTION, kCheckChainDbIntegrity, true) == 0) {
        DVK_LOG(DEBUG, Libs3IOModule) << " Ignore CheckLocalChainDBIntegrity.";
        return true;
    }
    // The copy's name joins the temporary path, the service name, the hashed key and a unique
    // suffix, so concurrent checks of one key never share a file. Creation fails if the temporary
    // directory is missing.
    const std::string fileName = GetFileName(m_objKey);
    if (fileName.empty()) {
        DVK_LOG(ERR, Libs3IOModule) << " failed to get tmp file name.";
        return false;
    }
    const std::string prefix = CPath::GetInstance().GetTmpPath() + "/" +
                               ConfigReader::getString(MS_CFG_GENERAL_SECTION, CONFIG_KEY_MICROSERVICE_NAME, true) + fileName;
    const std::string path = CreateUniqueFile(prefix);
    if (path.empty()) {
        DVK_LOG(ERR, Libs3IOModule) << " dump chaindb file to local failed.";
        return false;
    }
    const TempFile copy(path);
    // From here on the copy is unlinked on every return. A cache that cannot dump its image fails
    // the check, so the object is not stored.
    if (!m_cache->DumpToLocalFile(copy.Path())) {
        DVK_LOG(ERR, Libs3IOModule) << " dump chaindb file to local failed.";
        return false;
    }
    if (!PassesIntegrityCheck(copy.Path())) {
        return false;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "CheckLocalChainDBIntegrity Success." << " fileName=" << copy.Path();
    return true;
}
