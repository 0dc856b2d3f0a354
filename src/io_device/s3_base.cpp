/*
 * Shared machinery of the request layer. The C callbacks take an S3Base as callback data and
 * forward to its virtual Callback* members. The status tests and the budget step drive
 * RetryRequest, and the failure report is built from the status, the request id and the operation
 * name. The callbacks write m_completedStatus, m_requestID and m_contentLength, so these hold the
 * outcome only after the library call returns, and a status that is not cleared carries over from
 * the last request. Listing pages add to m_ListBucketInfo and the three result lists, which the
 * destructor clears after wiping the key.
 */
#include "s3_base.h"

#include "config_constants.h"
#include "config_reader.h"
#include "enable_vpp.h"
#include "log_proxy.h"
#include "s3_key_text.h"
#include "s3_status_names.h"
#include "securec.h"
#include "sensitive_info.h"
#include "system_util.h"
#include "task_err_message.h"

#include <algorithm>

namespace {

const std::string kVppSection = "Vpp";
const std::string kIsVpp = "ISVPP";
const std::string kVppListenPort = "TCPListenPort";
const std::string kAcceleratorHost = "127.0.0.1:";

// Characters of the request id that are kept.
constexpr size_t kRequestIdLength = 32;

// The extra details of a failure, one "name value" line each.
std::string ErrorDetailsText(const kyx_error_details* details)
{
    std::string text;
    // No details or no extra details give an empty text, which is logged as is.
    if (details == nullptr || details->extra_details == nullptr) {
        return text;
    }
    for (int i = 0; i < details->extra_details_count; ++i) {
        text += TextOf(details->extra_details[i].name) + " " + TextOf(details->extra_details[i].value) + "\n";
    }
    return text;
}

// When there is no task error instance, the detail is dropped without a log line.
void RecordTaskDetail(const std::string& message)
{
    TaskErrMessage* taskErr = TaskErrMessage::GetInstance();
    if (taskErr != nullptr) {
        taskErr->SetTaskDetail(ErrObject(message, "", ""));
    }
}

// Copies `text` whole into a key-sized buffer; a longer text leaves it empty.
bool CopyKeyText(char (&buffer)[S3_MAX_KEY_LENGTH + 1], const std::string& text)
{
    // memcpy_s refuses a count above the capacity and clears the buffer.
    if (memcpy_s(buffer, S3_MAX_KEY_LENGTH, text.data(), text.size()) != BC_EOK) {
        buffer[0] = '\0';
        DVK_LOG(ERR, Libs3IOModule) << "memcpy_s failed";
        return false;
    }
    // A text of exactly S3_MAX_KEY_LENGTH bytes passes: its NUL goes into the extra byte at index
    // 1024.
    buffer[text.size()] = '\0';
    return true;
}

}  // namespace

S3Base::~S3Base()
{
    // Closes the upload file before wiping the key and clearing the listing results.
    CloseUploadFile();
    cleanMemoryPwd(m_dek);
    m_objectInfoList.clear();
    m_matchObjList.clear();
    m_matchDirList.clear();
}

void S3Base::PrintStatusErr(const std::string& funName)
{
    // A status without a library name takes the ERR branch below, whose task detail has no error
    // code.
    const char* name = kyx_get_status_name(m_completedStatus);
    if (name != nullptr) {
        DVK_LOG(WARN, Libs3IOModule) << funName << " failed,request object name:" << m_objectName
                                     << ",request ID:" << m_requestID << ",error message:" << name;
        RecordTaskDetail(" Opeation Name: " + funName + ", Request ID: " + m_requestID +
                         ", Error Code: " + S3StatusText(m_completedStatus));
        if (m_completedStatus == KYX_STATUS_InArrearOrInsufficientBalance) {
            TaskErrMessage* taskErr = TaskErrMessage::GetInstance();
            if (taskErr != nullptr) {
                taskErr->SetArrearOrInsufficientBalance(true);
            }
        }
        return;
    }
    DVK_LOG(ERR, Libs3IOModule) << funName << " failed,request object name:" << m_objectName
                                << ",request ID:" << m_requestID;
    RecordTaskDetail(" Opeation Name: " + funName + ", Request ID: " + m_requestID);
}

int S3Base::should_retry(int& retryTimes)
{
    DVK_LOG(INFO, Libs3IOModule) << "may will retry later, retryTimes: " << retryTimes;
    // Post-decrement: a budget of 2 grants two retries (2→1, then 1→0) and refuses the third,
    // leaving -1. RetryRequest therefore makes at most three attempts.
    if (retryTimes-- <= 0) {
        return 0;
    }
    const long timeout = ConfigReader::getInt(MS_CFG_BACKUPNODE_SECTION, MS_CFG_S3_RETRY_TIMEOUT, true);
    DVK_LOG(DEBUG, Libs3IOModule) << "Get retry timeout =" << timeout;
    txc_sleep(timeout);
    return 1;
}

bool S3Base::S3_status_is_retryable()
{
    // Only the ordinary test checks this status here. HEAD requests go straight to the head test.
    if (m_completedStatus == KYX_STATUS_HttpErrorNotFound) {
        DVK_LOG(WARN, Libs3IOModule) << "status:" << static_cast<int>(m_completedStatus) << " need retry.";
        return true;
    }
    return S3_head_status_is_retryable();
}

bool S3Base::S3_head_status_is_retryable()
{
    switch (m_completedStatus) {
        case KYX_STATUS_InternalError:
        case KYX_STATUS_ServiceUnavailable:
        case KYX_STATUS_SlowDown:
            DVK_LOG(WARN, Libs3IOModule) << "status:" << static_cast<int>(m_completedStatus) << " need retry.";
            return true;
        default:
            // Any status other than the three above is left to the library's own verdict.
            return kyx_status_is_retryable(m_completedStatus) != 0;
    }
}

int S3Base::getS3RetryTimeAndSetConnectTImeOut()
{
    // Only reads the budget from the config; nothing else is set here.
    return ConfigReader::getInt(MS_CFG_BACKUPNODE_SECTION, MS_CFG_S3_RETRY_TIMES, true);
}

bool S3Base::StatusIsRetryable(RequestKind kind)
{
    return kind == RequestKind::Head ? S3_head_status_is_retryable() : S3_status_is_retryable();
}

void S3Base::CallbackComplete(kyx_status status)
{
    // Overwrites whatever the request loop set before the attempt, so this is the only status the
    // loop sees afterwards.
    m_completedStatus = status;
    DVK_LOG(DEBUG, Libs3IOModule) << "m_completedStatus:" << static_cast<int>(status);
}

void S3Base::CallbackResponse(const kyx_response_properties* properties)
{
    if (properties == nullptr) {
        DVK_LOG(INFO, Libs3IOModule) << "properties is NULL.";
        return;
    }
    // A response without an id leaves the previous request's id in m_requestID.
    if (properties->request_id != nullptr) {
        // strncpy_s takes at most the count and clears the buffer on failure.
        (void)strncpy_s(m_requestID, sizeof(m_requestID), properties->request_id, kRequestIdLength);
        // Harmless when fewer characters were copied, because the NUL comes earlier. m_requestID
        // has 64 bytes, so index 32 is in range.
        m_requestID[kRequestIdLength] = '\0';
    }
    // Kept even when the response had no request id.
    m_contentLength = properties->content_length;
}

ssize_t S3Base::CallbackWrite(const char*, size_t)
{
    // The base version stores nothing, so GetObjectDataCallback aborts any get that carries data
    // unless a subclass overrides this.
    return 0;
}

size_t S3Base::CallbackRead(char*, size_t)
{
    // The base version places nothing, so PutDataCallback logs a mismatch for any nonzero request.
    return 0;
}

size_t S3Base::PartCallbackRead(char*, size_t)
{
    // Places nothing, the same as the base CallbackRead.
    return 0;
}

int S3Base::CallbackUploadData(int size, char* buffer)
{
    if (buffer == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "Param invalid.";
        return 0;
    }
    // GetUploadFileData's size_t count is narrowed back to int for the library.
    return static_cast<int>(GetUploadFileData(buffer, size));
}

kyx_status S3Base::ListBucketCallbackInternal(int isTruncated, const char* nextMarker, int contentsCount,
                                              const kyx_list_objects_content* contents, int commonPrefixesCount,
                                              const char** commonPrefixes)
{
    DVK_LOG(TRACE, Libs3IOModule) << "Enter ListBucketCallback .";
    // Null arrays or negative counts are treated as empty, so the copy and loops below never read
    // through them.
    contentsCount = contents != nullptr ? std::max(contentsCount, 0) : 0;
    commonPrefixesCount = commonPrefixes != nullptr ? std::max(commonPrefixesCount, 0) : 0;
    m_ListBucketInfo.isTruncated = isTruncated;

    // Services that give no next marker continue after the page's last key.
    const char* marker = nextMarker;
    if ((marker == nullptr || marker[0] == '\0') && contentsCount > 0) {
        // E.g. a page of "a/1" and "a/2" with no marker continues after "a/2".
        marker = contents[contentsCount - 1].key;
    }
    if (sprintf_s(m_ListBucketInfo.nextMarker, sizeof(m_ListBucketInfo.nextMarker), "%s",
                  marker != nullptr ? marker : "") < 0) {
        DVK_LOG(ERR, Libs3IOModule) << "sprintf_s failed";
        // Without its marker the next page would start the listing over.
        if (isTruncated != 0) {
            return KYX_STATUS_AbortedByCallback;
        }
    }

    // The page is copied before the loop; the names and the entries go into separate lists.
    std::vector<kyx_list_objects_content> page(contents, contents + contentsCount);
    for (int i = 0; i < contentsCount; ++i) {
        AppendObjName(TextOf(contents[i].key));
        DVK_LOG(TRACE, Libs3IOModule) << "i: " << i << ", contents[i].key: " << TextOf(contents[i].key);
    }
    AppendObjectList(page);
    // Counts keys over all pages of the listing, not only this one.
    m_ListBucketInfo.keyCount += contentsCount;

    // Common prefixes are not counted in keyCount.
    for (int i = 0; i < commonPrefixesCount; ++i) {
        AppendDirName(TextOf(commonPrefixes[i]));
        DVK_LOG(TRACE, Libs3IOModule) << "i: " << i << ",commonPrefixes[i]: " << TextOf(commonPrefixes[i]);
    }
    DVK_LOG(TRACE, Libs3IOModule) << "exit ListBucketCallback. isTruncated is :" << isTruncated;
    return KYX_STATUS_OK;
}

void S3Base::AppendObjectList(const std::vector<kyx_list_objects_content>& contents)
{
    // Appends to what earlier pages left; nothing here clears the list.
    m_objectInfoList.insert(m_objectInfoList.end(), contents.begin(), contents.end());
}

void S3Base::AppendObjName(const std::string& name)
{
    m_matchObjList.push_back(name);
}

void S3Base::AppendDirName(const std::string& name)
{
    m_matchDirList.push_back(name);
}

bool S3Base::CheckStatus()
{
    return m_completedStatus == KYX_STATUS_OK;
}

bool S3Base::BeginUpload()
{
    // The base version has nothing to prepare.
    return true;
}

bool S3Base::S3_is_accelerator()
{
    // HttpErrorNotFound is retryable under S3_status_is_retryable, so a status test right after
    // this call asks for another attempt whatever is answered.
    m_completedStatus = KYX_STATUS_HttpErrorNotFound;
    // A config value of zero or less turns the accelerator off before the admin switch is checked.
    if (ConfigReader::getInt(kVppSection, kIsVpp, true) <= 0) {
        DVK_LOG(TRACE, Libs3IOModule) << "not use vpp from config file.";
        return false;
    }
    if (!EnableVpp::GetInstance().GetEnableVppSpeedUp()) {
        DVK_LOG(TRACE, Libs3IOModule) << "not use vpp from adminNode.";
        return false;
    }
    const int port = ConfigReader::getInt(kVppSection, kVppListenPort, true);
    // Stored only on the true path; a false answer leaves the previous address in place.
    m_accelerator_proxy = kAcceleratorHost + std::to_string(port);
    DVK_LOG(TRACE, Libs3IOModule) << "use vpp speed up.";
    return true;
}

bool S3Base::SetObjectKey(const std::string& key)
{
    return CopyKeyText(m_objKey, key);
}

bool S3Base::SetObjectName(const std::string& name)
{
    return CopyKeyText(m_objectName, name);
}

kyx_status ResponseCallback(const kyx_response_properties* properties, void* callbackData)
{
    if (callbackData == nullptr) {
        DVK_LOG(CRIT, Libs3IOModule) << "ResponseCallback failed. ";
        // Answers OK even without callback data, so the request goes on and only the log shows it.
        return KYX_STATUS_OK;
    }
    static_cast<S3Base*>(callbackData)->CallbackResponse(properties);
    return KYX_STATUS_OK;
}

void CompleteCallback(kyx_status status, const kyx_error_details* errorDetails, void* callbackData)
{
    // The details are logged before the callback data is checked, so they appear even when no
    // S3Base receives the status.
    DVK_LOG(DEBUG, Libs3IOModule) << "errorDetailsG:" << ErrorDetailsText(errorDetails);
    const char* name = kyx_get_status_name(status);
    if (name != nullptr) {
        DVK_LOG(TRACE, Libs3IOModule) << "CompleteCallback status: " << name;
    }
    if (status != KYX_STATUS_OK) {
        DVK_LOG(WARN, Libs3IOModule) << "CompleteCallback error status: " << static_cast<int>(status);
    }
    if (callbackData == nullptr) {
        DVK_LOG(CRIT, Libs3IOModule) << "CompleteCallback failed. ";
        // The status then never reaches an S3Base, whose m_completedStatus keeps its earlier
        // value.
        return;
    }
    static_cast<S3Base*>(callbackData)->CallbackComplete(status);
}

int PutDataCallback(int bufferSize, char* buffer, void* callbackData, PutDataSource source)
{
    if (callbackData == nullptr) {
        DVK_LOG(CRIT, Libs3IOModule) << "PutObjectDataCallback failed. ";
        return -1;
    }
    // Checked before the cast to size_t, where a negative size would turn into a huge count.
    if (bufferSize < 0) {
        DVK_LOG(ERR, Libs3IOModule) << "the expect size if not the same read from buffer! ";
        return -1;
    }
    const ssize_t count = source(*static_cast<S3Base*>(callbackData), buffer, static_cast<size_t>(bufferSize));
    // A short count is logged but still returned, e.g. 100 of 4096, so the library gets the bytes
    // actually placed. A source's -1 passes through as well.
    if (count != bufferSize) {
        DVK_LOG(ERR, Libs3IOModule) << "the expect size if not the same read from buffer! ";
    }
    return static_cast<int>(count);
}

int PutObjectDataCallback(int bufferSize, char* buffer, void* callbackData)
{
    // The lambda captures nothing, so it converts to the PutDataSource function pointer.
    return PutDataCallback(bufferSize, buffer, callbackData, [](S3Base& layer, char* data, size_t size) {
        return static_cast<ssize_t>(layer.CallbackRead(data, size));
    });
}

kyx_status GetObjectDataCallback(int bufferSize, const char* buffer, void* callbackData)
{
    if (callbackData == nullptr) {
        DVK_LOG(CRIT, Libs3IOModule) << "GetObjectDataCallback failed. ";
        return KYX_STATUS_AbortedByCallback;
    }
    const ssize_t count =
        bufferSize >= 0 ? static_cast<S3Base*>(callbackData)->CallbackWrite(buffer, static_cast<size_t>(bufferSize))
                        : -1;
    // Any short store, e.g. 0 of 8192 from the base CallbackWrite, aborts the get.
    if (count != bufferSize) {
        DVK_LOG(ERR, Libs3IOModule) << "the expect size if not the same write to buffer!. ";
        return KYX_STATUS_AbortedByCallback;
    }
    return KYX_STATUS_OK;
}

kyx_status ListBucketCallback(int isTruncated, const char* nextMarker, int contentsCount,
                              const kyx_list_objects_content* contents, int commonPrefixesCount,
                              const char** commonPrefixes, void* callbackData)
{
    DVK_LOG(TRACE, Libs3IOModule) << "Enter ListBucketCallback .";
    if (callbackData == nullptr) {
        DVK_LOG(CRIT, Libs3IOModule) << "ListBucketCallback failed. ";
        return KYX_STATUS_AbortedByCallback;
    }
    // All page handling is in the virtual member, so subclasses can change it.
    return static_cast<S3Base*>(callbackData)
        ->ListBucketCallbackInternal(isTruncated, nextMarker, contentsCount, contents, commonPrefixesCount,
                                     commonPrefixes);
}
