// The object-as-file engine up to the close: construction, keys, open, data
// access, direct reads, object sizes and the data callbacks.
#include "libs3_io.h"

#include "log_proxy.h"
#include "no_cache_buffer.h"
#include "object_cache.h"
#include "sensitive_info.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Value of one hexadecimal digit in either case, or -1 for any other character: 'B' gives 11, 'g'
// gives -1. IsCustomerKeyText and ConvertHex2ASCII both treat a negative result as invalid.
int HexValue(char ch)
{
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

// Hexadecimal digits of an AES-256 key.
constexpr size_t kCustomerKeyDigits = 64;

}  // namespace

bool IsCustomerKeyText(std::string_view hexKey)
{
    // Only checks the form and decodes nothing: 64 digits pass, while 63 digits or any
    // non-hexadecimal character fail.
    return hexKey.size() == kCustomerKeyDigits &&
           std::all_of(hexKey.begin(), hexKey.end(), [](char digit) { return HexValue(digit) >= 0; });
}

libs3IO::libs3IO(const S3IOParams& params, int objType) : m_S3IOInfo(params), m_objType(objType)
{
    // Only this object type gets a direct buffer, so m_direct stays null for every other type. The
    // direct buffer is built on the member copy of the parameters, not on `params`.
    if (objType == OBJECT_NO_CACHE_DATA) {
        auto direct = std::make_unique<NoCacheBuffer>(m_S3IOInfo);
        // The raw pointer is taken before ownership moves into m_cache, so it still points at the
        // object that m_cache now owns.
        m_direct = direct.get();
        m_cache = std::move(direct);
    } else {
        m_cache = std::make_unique<Cache>();
    }
}

std::string libs3IO::GetObjectKey(const std::string& name) const
{
    const std::string& prefix = m_S3IOInfo.bucketFullName;
    // The name must be longer than the prefix plus one separator character. Example: prefix
    // "host:/bucket" and name "host:/bucket/dir/meta" give "dir/meta". A name equal to the prefix,
    // or to the prefix and one character, is returned unchanged.
    if (name.size() > prefix.size() + 1 && name.compare(0, prefix.size(), prefix) == 0) {
        return name.substr(prefix.size() + 1);
    }
    return name;
}

bool libs3IO::DekUsable() const
{
    if (m_dekInvalid) {
        DVK_LOG(ERR, Libs3IOModule) << "The data encryption key is invalid, no request is sent.";
        return false;
    }
    return true;
}

bool libs3IO::Open(const char* name, const char* mode, DVKFileHandle* handle)
{
    if (name == nullptr || mode == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "param is error!";
        return false;
    }
    if (m_dataLoaded) {
        DVK_LOG(ERR, Libs3IOModule) << name << " has been opened before.";
        return false;
    }
    m_mode = mode;
    const std::string key = GetObjectKey(name);
    // A key that does not fit whole would address another object.
    if (!DekUsable() || !SetObjectKey(key)) {
        return false;
    }
    // The buffer learns the key only after SetObjectKey accepted it.
    m_cache->SetObjectKey(key);
    DVK_LOG(DEBUG, Libs3IOModule) << "Open file name: " << name << ", mode: " << m_mode
                                  << ", object type: " << m_objType
                                  << ", part number: " << (handle != nullptr ? handle->partNum : 0);
    const bool result = OpenSub(handle);
    DVK_LOG(DEBUG, Libs3IOModule) << "Open file size: " << m_cache->Size() << ", result: " << result;
    return result;
}

bool libs3IO::OpenSub(DVKFileHandle* handle)
{
    // Write modes load nothing and count as open at once, whatever the object type.
    if (m_mode == "w" || m_mode == "w+" || m_mode == "t") {
        m_dataLoaded = true;
        return true;
    }
    if (m_mode != "r" && m_mode != "r+" && m_mode != "a") {
        DVK_LOG(ERR, Libs3IOModule) << "Unsupport mode. mode is:" << m_mode;
        return false;
    }
    if (m_objType == OBJECT_NO_CACHE_DATA) {
        // A missing object is empty; reads find out about other failures.
        S3BucketContextProxy options(m_S3IOInfo);
        // A failed HEAD leaves the size at 0. The status is then forced to OK so that the
        // CheckStatus below accepts the open.
        uint64_t size = 0;
        (void)FileSize(options, m_objKey, size);
        m_cache->SetSize(size);
        m_completedStatus = KYX_STATUS_OK;
    } else if (m_objType == OBJECT_CACHE_DATA) {
        RecvData();
    }
    // With OBJECT_FILE_DATA nothing is loaded: the status of the last request
    // decides.
    m_dataLoaded = CheckStatus() || (m_mode == "a" && m_completedStatus == KYX_STATUS_NoSuchKey);
    if (m_dataLoaded && m_mode == "a") {
        // Appending starts at the current end. The caller's handle is kept for later Append calls,
        // and the open succeeds only if the buffer can create its handle.
        m_cache->SetOffset(static_cast<long>(m_cache->Size()));
        m_fileHandle = handle;
        m_dataLoaded = m_cache->CreateHandle(handle);
    }
    return m_dataLoaded;
}

size_t libs3IO::Read(char* buffer, size_t size)
{
    // Only "w" refuses reads; "w+" may read back what it wrote.
    if (m_mode == "w" || buffer == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "mode 'w' can't read.";
        return 0;
    }
    return DekUsable() ? m_cache->Read(buffer, size) : 0;
}

size_t libs3IO::Write(const char* buffer, size_t size)
{
    if (m_mode == "r" || buffer == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "mode 'r' can't write.";
        return 0;
    }
    return DekUsable() ? m_cache->Write(buffer, size) : 0;
}

size_t libs3IO::Append(const char* buffer, size_t size)
{
    if (m_mode != "a" || buffer == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "mode is not 'a or buffer is empty'.";
        return 0;
    }
    return DekUsable() ? m_cache->Append(m_fileHandle, buffer, size) : 0;
}

// Example with size 100, position 40 and mode "r": Seek(70,1) gives 110 > 100 and is refused;
// Seek(-10,2) moves to 90; Seek(5,2) is refused in "r" but moves to 105 in "w". Sums that overflow
// a long are refused, and any other origin keeps `refused` true.
int libs3IO::Seek(long offset, int origin)
{
    const long position = static_cast<long>(m_cache->Offset());
    const long size = static_cast<long>(m_cache->Size());
    const bool readOnly = m_mode == "r";
    long target = 0;
    bool refused = true;
    switch (origin) {
        case 0:
            target = offset;
            refused = offset < 0 || (readOnly && offset > size);
            break;
        case 1:
            refused = __builtin_add_overflow(position, offset, &target) || target < 0 || (readOnly && target > size);
            break;
        case 2:
            refused = __builtin_add_overflow(size, offset, &target) || target < 0 || (readOnly && offset > 0);
            break;
        default:
            break;
    }
    if (refused) {
        DVK_LOG(ERR, Libs3IOModule) << "Seek failed";
        return -1;
    }
    m_cache->SetOffset(target);
    return 0;
}

long libs3IO::Tell() const
{
    return static_cast<long>(m_cache->Offset());
}

int libs3IO::Truncate(long position)
{
    // The capacity test comes first, so a buffer holding nothing fails in every mode.
    if (m_cache->Capacity() == 0 || position < 0) {
        DVK_LOG(ERR, Libs3IOModule) << "param invalid";
        return -1;
    }
    if (m_mode == "r") {
        DVK_LOG(ERR, Libs3IOModule) << "opened in mode 'r'.";
        return -1;
    }
    m_cache->Truncate(position);
    return 0;
}

int libs3IO::Flush(bool /*sync*/)
{
    return 0;
}

bool libs3IO::Loaded() const
{
    return m_dataLoaded;
}

void libs3IO::SetDek(const std::string& hexKey)
{
    if (!hexKey.empty()) {
        // The text is decoded into a local string. The old key is wiped before it is cleared, and
        // a valid new key is swapped in without another copy. Bytes decoded from malformed text
        // are wiped and m_dek stays empty. The buffer is given m_dek in every case, so empty text
        // passes the previous key on again.
        std::string key;
        const bool valid = ConvertHex2ASCII(hexKey, key);
        cleanMemoryPwd(m_dek);
        m_dek.clear();
        if (valid) {
            m_dek.swap(key);
        } else {
            cleanMemoryPwd(key);
        }
        m_dekInvalid = !valid;
    }
    m_cache->SetDEK(m_dek);
}

// Example: "0aFF" gives the two bytes 0x0A and 0xFF. An odd length leaves `out` empty. A bad pair
// stops decoding, and the zero bytes assigned in advance remain after the bytes already decoded.
// The working copy is wiped once it has been copied to `out`.
bool libs3IO::ConvertHex2ASCII(const std::string& in, std::string& out)
{
    const uint32_t size = static_cast<uint32_t>(in.size());
    DVK_LOG(DEBUG, Libs3IOModule) << "ConvertHex2ASCII start.";
    DVK_LOG(DEBUG, Libs3IOModule) << "Input size:" << size;
    std::string bytes;
    bool valid = size % 2 == 0;
    if (!valid) {
        DVK_LOG(ERR, Libs3IOModule) << "dek size is not correct.";
    } else {
        bytes.assign(size / 2, '\0');
        for (uint32_t i = 0; i < size / 2; ++i) {
            const int high = HexValue(in[2 * i]);
            const int low = HexValue(in[2 * i + 1]);
            if (high < 0 || low < 0) {
                DVK_LOG(ERR, Libs3IOModule) << "ConvertHex2ASCII failed.";
                valid = false;
                break;
            }
            bytes[i] = static_cast<char>((high << 4) | low);
        }
    }
    out = bytes;
    cleanMemoryPwd(bytes);
    DVK_LOG(DEBUG, Libs3IOModule) << "Output size:" << out.size();
    DVK_LOG(DEBUG, Libs3IOModule) << "ConvertHex2ASCII end.";
    return valid;
}

void libs3IO::RecvData()
{
    S3BucketContextProxy options(m_S3IOInfo);
    const size_t before = m_cache->Size();
    // The flag is true only during this request, so CallbackResponse reserves room only for
    // whole-object loads.
    m_loadingWhole = true;
    ReadDataFromS3(options, 0, 0);
    m_loadingWhole = false;
    DVK_LOG(DEBUG, Libs3IOModule) << "Receive data size: " << m_cache->Size() - before;
}

void libs3IO::RecvDataNoCache(size_t start, size_t count)
{
    S3BucketContextProxy options(m_S3IOInfo);
    ReadDataFromS3(options, start, count);
    // Logs the requested count when the status is OK, not the number of bytes that actually
    // arrived.
    DVK_LOG(DEBUG, Libs3IOModule) << "Receive data size: " << (CheckStatus() ? count : 0);
}

bool libs3IO::ReadNoCache(const std::string& name, const std::string& hexKey, size_t offset, char* buffer,
                          size_t length, size_t& bytesRead)
{
    bytesRead = 0;
    if (m_direct == nullptr) {
        // A cache would take the bytes instead of the caller's memory.
        DVK_LOG(ERR, Libs3IOModule) << "The device has no direct buffer, can't read " << name;
        return false;
    }
    // The caller's memory becomes the buffer, so the get callbacks write straight into `buffer`,
    // up to `length` bytes. The buffer's size after the get is the number of bytes read.
    m_objType = OBJECT_NO_CACHE_DATA;
    m_cache->Init(buffer, length);
    SetDek(hexKey);
    const std::string key = GetObjectKey(name);
    if (!DekUsable() || !SetObjectKey(key)) {
        return false;
    }
    m_cache->SetObjectKey(key);
    RecvDataNoCache(offset, length);
    if (!CheckStatus()) {
        PrintStatusErr("ReadNoCache");
        return false;
    }
    bytesRead = m_cache->Size();
    return true;
}

bool libs3IO::FileSize(const char* path, uint64_t& size)
{
    if (path == nullptr || path[0] == '\0') {
        DVK_LOG(DEBUG, Libs3IOModule) << "File name is empty.";
        size = m_cache->Size();
        return true;
    }
    S3BucketContextProxy options(m_S3IOInfo);
    uint64_t found = 0;
    // The inner overload reports an absent object as success with size 0. The extra not-found test
    // turns that case into false here.
    if (!FileSize(options, GetObjectKey(path), found) || S3StatusIsNotFound(m_completedStatus)) {
        return false;
    }
    size = found;
    return true;
}

bool libs3IO::FileSize(S3BucketContextProxy& options, const std::string& key, uint64_t& size)
{
    if (!DekUsable()) {
        return false;
    }
    // HEAD request. An OK status yields the content length, not found yields 0 and true, and any
    // other status yields false.
    if (!HeadObject(options, key)) {
        PrintStatusErr("FileSize");
        return false;
    }
    if (CheckStatus()) {
        size = m_contentLength;
        return true;
    }
    if (S3StatusIsNotFound(m_completedStatus)) {
        DVK_LOG(DEBUG, Libs3IOModule) << key << " is not exists no need to get size,request ID : " << m_requestID;
        size = 0;
        return true;
    }
    PrintStatusErr("FileSize");
    return false;
}

boost::logic::tribool libs3IO::FileExists(S3BucketContextProxy& options, const std::string& key)
{
    // With a malformed key no HEAD is sent, so the answer stays unknown.
    if (!DekUsable()) {
        return boost::logic::indeterminate;
    }
    return S3Base::FileExists(options, key);
}

bool libs3IO::UseVpp() const
{
    // With a direct buffer, that buffer reports on the last transfer; otherwise the engine's own
    // flag does.
    if (m_objType == OBJECT_NO_CACHE_DATA && m_direct != nullptr) {
        return m_direct->UseVpp();
    }
    return m_useVpp;
}

std::string libs3IO::GetErrorInfo() const
{
    const char* name = kyx_get_status_name(m_completedStatus);
    // A successful last request also yields "S3 Unknown Error".
    if (name != nullptr && m_completedStatus != KYX_STATUS_OK) {
        return std::string("S3 return ") + name;
    }
    return "S3 Unknown Error";
}

bool libs3IO::GetNotExistError() const
{
    return S3StatusIsNotFound(m_completedStatus);
}

void libs3IO::SetCacheDataType(int type)
{
    m_objType = type;
}

int libs3IO::GetCacheDataType() const
{
    return m_objType;
}

ssize_t libs3IO::CallbackWrite(const char* data, size_t size)
{
    // For the cache and direct types, data go to the buffer. For OBJECT_FILE_DATA they go to the
    // local file, and without one 0 is returned.
    if (m_objType != OBJECT_FILE_DATA) {
        return static_cast<ssize_t>(m_cache->WriteSegement(data, size));
    }
    if (m_localFile == nullptr) {
        return 0;
    }
    // A short count aborts the get, so the whole piece is written.
    size_t written = 0;
    while (written < size) {
        const ssize_t count = write(*m_localFile, data + written, size - written);
        // Interrupted writes are retried. Any other error or a zero count stops the loop, and the
        // shorter total returned reports the failure.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            DVK_LOG(ERR, Libs3IOModule) << "Write local file failed, errno:" << errno;
            break;
        }
        written += static_cast<size_t>(count);
    }
    return static_cast<ssize_t>(written);
}

size_t libs3IO::CallbackRead(char* buffer, size_t size)
{
    if (m_objType != OBJECT_FILE_DATA) {
        return m_cache->ReadSegement(buffer, size);
    }
    if (m_localFile == nullptr) {
        return 0;
    }
    // A single read per call; end of file and errors both return 0.
    const ssize_t count = read(*m_localFile, buffer, size);
    return count > 0 ? static_cast<size_t>(count) : 0;
}

void libs3IO::CallbackResponse(const kyx_response_properties* properties)
{
    // The base class handles the properties first. The Reserve result is ignored, because the data
    // are still written piece by piece if the reservation fails.
    S3Base::CallbackResponse(properties);
    if (m_loadingWhole && properties != nullptr) {
        // One allocation for the whole object instead of one per 4 MiB.
        (void)m_cache->Reserve(properties->content_length);
    }
}

void libs3IO::RWBegin()
{
    // Records the position before a transfer so that RWRetry can rewind to it.
    m_cache->SaveOffset();
}

void libs3IO::RWRetry(bool reset)
{
    // Every retry rewinds to the saved position. With `reset` the buffer content is also dropped
    // before the request is repeated.
    m_cache->RecoverOffset();
    if (reset) {
        m_cache->Reset();
    }
}

