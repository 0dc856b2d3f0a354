// The object requests of the request layer: ranged get, put, HEAD, paged
// listing and delete of one object.
#include "s3_base.h"

#include "config_constants.h"
#include "config_reader.h"
#include "log_proxy.h"
#include "s3_key_text.h"
#include "securec.h"
#include "timer.h"

namespace {

// Configuration key read from the backup node section; a value above zero grants the bucket owner
// full control of each object put.
const std::string kBucketFullControl = "S3BucketFullControl";

// Gives false when the suffix is longer than the text, so the subtraction below cannot wrap
// around.
bool FileEndWith(const std::string& full, const std::string& suffix)
{
    return full.size() >= suffix.size() && full.compare(full.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// A missing bucket, a missing key and a plain HTTP 404 all count as not found.
bool S3StatusIsNotFound(kyx_status status)
{
    return status == KYX_STATUS_NoSuchBucket || status == KYX_STATUS_NoSuchKey ||
           status == KYX_STATUS_HttpErrorNotFound;
}

// Zeroes the object info and the get conditions, then points the info at m_objKey. Returns false
// if either memset_s fails.
bool S3Base::AllocForS3Variables(kyx_object_info& info, kyx_get_conditions& conditions)
{
    if (memset_s(&info, sizeof(info), 0, sizeof(info)) != BC_EOK) {
        DVK_LOG(ERR, Libs3IOModule) << "memset_s failed";
        return false;
    }
    info.key = m_objKey;
    info.version_id = nullptr;
    if (memset_s(&conditions, sizeof(conditions), 0, sizeof(conditions)) != BC_EOK) {
        DVK_LOG(ERR, Libs3IOModule) << "memset_s failed";
        return false;
    }
    return true;
}

// Library defaults come first. The configuration value is read again on every call.
void S3Base::InitPutProperties(kyx_put_properties* properties)
{
    init_put_properties(properties);
    if (ConfigReader::getInt(MS_CFG_BACKUPNODE_SECTION, kBucketFullControl, true) > 0) {
        properties->canned_acl = KYX_CANNED_ACL_BUCKET_OWNER_FULL_CONTROL;
    }
}

// Makes one pass of a read or a write. With the accelerator on, the first try goes through
// m_accelerator_proxy, and a direct try follows only if that status is retryable. With the
// accelerator off, only the direct try runs. m_useVpp records which route made the last try.
void S3Base::TransferPass(S3BucketContextProxy& options, bool forRead, const std::function<void()>& transfer)
{
    kyx_request_options& request = options.request_options;
    bool direct = true;
    if (S3_is_accelerator()) {
        RWRetry(forRead);
        request.proxy_host = m_accelerator_proxy.c_str();
        request.bbr_switch = KYX_BBR_CLOSE;
        transfer();
        m_useVpp = true;
        // Takes back the caller's own proxy address, proxy user and BBR choice, wherever they are
        // set.
        if (!options.GetProxyAddress().empty()) {
            request.proxy_host = options.GetProxyAddress().c_str();
        }
        if (!options.GetProxyUser().empty()) {
            request.proxy_auth = options.GetProxyUser().c_str();
        }
        request.bbr_switch = options.GetBbrSwitch() == 1 ? KYX_BBR_OPEN : KYX_BBR_CLOSE;
        direct = S3_status_is_retryable();
        // When the status is retryable, the direct try runs with no proxy and with BBR off.
        if (direct) {
            request.proxy_host = nullptr;
            request.proxy_auth = nullptr;
            request.bbr_switch = KYX_BBR_CLOSE;
            if (forRead) {
                DVK_LOG(WARN, Libs3IOModule) << "get_object failed. object name=" << m_objectName
                                             << ", m_completedStatus=" << static_cast<int>(m_completedStatus);
            }
        }
    }
    if (direct) {
        m_useVpp = false;
        RWRetry(forRead);
        transfer();
    }
}

// Reads length bytes of the object named by m_objKey, starting at offset; the bytes reach the
// subclass through GetObjectDataCallback. Each loop round is one TransferPass, repeated while the
// status is retryable and should_retry still allows it from budget. A failure is only logged; the
// caller learns of it from the status.
void S3Base::ReadDataFromS3(S3BucketContextProxy& options, size_t offset, size_t length)
{
    kyx_get_object_handler handler = {{ResponseCallback, CompleteCallback}, GetObjectDataCallback};
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    const SseCustomerKey sse(Base64Encode());
    kyx_object_info info;
    kyx_get_conditions conditions;
    if (!AllocForS3Variables(info, conditions)) {
        DVK_LOG(ERR, Libs3IOModule) << "AllocForS3Variables failed";
    }
    init_get_properties(&conditions);
    // For example, offset 4096 and length 1024 ask for bytes 4096 to 5119.
    conditions.start_byte = offset;
    conditions.byte_count = length;

    m_completedStatus = KYX_STATUS_ErrorUnknown;
    SetObjectName(m_objKey);  // the key always fits: it was taken whole
    const TXC::Timer timer;
    RWBegin();
    do {
        TransferPass(options, true, [&] {
            get_object(&options, &info, &conditions, sse.Params(), &handler, AsCallbackData());
        });
    } while (S3_status_is_retryable() && should_retry(budget) != 0);

    if (!CheckStatus()) {
        PrintStatusErr("RecvData");
        DVK_LOG(ERR, Libs3IOModule) << "get_object object failed name=" << m_objectName << ", request ID:"
                                    << m_requestID << ",duration = " << timer.Duration();
        return;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "get_object object name=" << m_objectName << ", request ID:" << m_requestID
                                  << ",duration = " << timer.Duration();
}

// Puts the object with the default handler, whose data callback pulls the body from the subclass.
size_t S3Base::WriteDataToS3(S3BucketContextProxy& options, const std::string& key, size_t length)
{
    kyx_put_object_handler handler = {{ResponseCallback, CompleteCallback}, PutObjectDataCallback, nullptr};
    return WriteDataToS3(options, handler, key, length);
}

// Returns length on success and 0 on failure, never a partial count.
size_t S3Base::WriteDataToS3(S3BucketContextProxy& options, kyx_put_object_handler& handler, const std::string& key,
                             size_t length)
{
    const SseCustomerKey sse(Base64Encode());
    kyx_put_properties properties;
    InitPutProperties(&properties);
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    SetObjectName(m_objKey);
    RWBegin();
    const TXC::Timer timer;
    do {
        TransferPass(options, false, [&] {
            put_object(&options, key.c_str(), length, &properties, sse.Params(), &handler, AsCallbackData());
        });
    } while (S3_status_is_retryable() && should_retry(budget) != 0);

    size_t result = 0;
    if (!CheckStatus()) {
        PrintStatusErr("SendData");
        DVK_LOG(ERR, Libs3IOModule) << "SendData failed,accessKeyId: " << TextOf(options.bucket_options.access_key)
                                    << ", duration=" << timer.Duration();
    } else {
        result = length;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "sendSize: " << result << ". WriteDataToS3 End, object name=" << m_objectName
                                  << ", request ID:" << m_requestID << ", duration = " << timer.Duration();
    return result;
}

// Gives a three-way answer: true when HEAD succeeds, false for a not-found status, and
// indeterminate when the request could not be made or failed in some other way. Names ending in
// db-wal or db-journal are reported absent without any request.
boost::logic::tribool S3Base::FileExists(S3BucketContextProxy& options, const std::string& name)
{
    DVK_LOG(TRACE, Libs3IOModule) << "fileName = " << name;
    if (FileEndWith(name, "db-wal") || FileEndWith(name, "db-journal")) {
        DVK_LOG(TRACE, Libs3IOModule) << "fileName: " << name << "is invalid sqlite file, not exist.";
        return false;
    }
    const TXC::Timer timer;
    // False here means the key was refused and no request ran.
    if (!HeadObject(options, name)) {
        PrintStatusErr("FileExists");
        return boost::logic::indeterminate;
    }
    if (CheckStatus()) {
        DVK_LOG(DEBUG, Libs3IOModule) << "FileExists successfully ,request ID : " << m_requestID
                                      << ",duration = " << timer.Duration();
        return true;
    }
    PrintStatusErr("FileExists");
    if (S3StatusIsNotFound(m_completedStatus)) {
        DVK_LOG(DEBUG, Libs3IOModule) << "File of " << name << " is not exists,request ID : " << m_requestID
                                      << ",duration = " << timer.Duration();
        return false;
    }
    return boost::logic::indeterminate;
}

// Returns true once a request has run, whatever its outcome; the caller reads the result from
// m_completedStatus.
bool S3Base::HeadObject(S3BucketContextProxy& options, const std::string& name)
{
    kyx_response_handler handler = {ResponseCallback, CompleteCallback};
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    if (!SetObjectName(name)) {
        return false;
    }
    const SseCustomerKey sse(Base64Encode());
    const kyx_object_info info = {name.c_str(), nullptr};
    RetryRequest(RequestKind::Head, budget, [&] {
        get_object_metadata(&options, &info, sse.Params(), &handler, AsCallbackData());
    });
    return true;
}

bool S3Base::ListBucket(const S3IOParams& params, const std::string& prefix, const char* marker,
                        const char* delimiter, int maxkeys)
{
    S3BucketContextProxy options(params);
    return ListBucket(options, prefix, marker, delimiter, maxkeys);
}

// Lists keys under prefix, starting from marker, into m_objectInfoList, m_matchObjList and
// m_matchDirList. It follows truncated pages to the end or, when maxkeys is not 0, until keyCount
// reaches maxkeys. The lists are emptied first, so they hold only this call's results.
bool S3Base::ListBucket(S3BucketContextProxy& options, const std::string& prefix, const char* marker,
                        const char* delimiter, int maxkeys)
{
    m_matchObjList.clear();
    m_matchDirList.clear();
    m_objectInfoList.clear();
    kyx_list_objects_handler handler = {{ResponseCallback, CompleteCallback}, ListBucketCallback};
    DVK_LOG(DEBUG, Libs3IOModule) << "prefix = " << prefix;
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    if (!SetObjectName(prefix)) {
        PrintStatusErr("ListBucket");
        return false;
    }
    // A marker that does not fit would start the listing over from the first key.
    if (sprintf_s(m_ListBucketInfo.nextMarker, sizeof(m_ListBucketInfo.nextMarker), "%s", TextOf(marker).c_str()) < 0) {
        DVK_LOG(ERR, Libs3IOModule) << "sprintf_s failed";
        PrintStatusErr("ListBucket");
        return false;
    }
    // Reset once per call, not once per page, so the maxkeys bound in the loop condition covers
    // the whole listing.
    m_ListBucketInfo.keyCount = 0;
    // A maxkeys of 0 sets no bound: pages are followed until one comes back untruncated.
    do {
        m_ListBucketInfo.isTruncated = 0;
        // A failed attempt may have taken its page already: every attempt
        // starts from the state before the page, so that the lists hold each
        // page once and, after a failure, only the pages read before it.
        const list_bucket_callback_data pageStart = m_ListBucketInfo;
        const size_t objects = m_objectInfoList.size();
        const size_t names = m_matchObjList.size();
        const size_t dirs = m_matchDirList.size();
        const auto backToPageStart = [&] {
            m_ListBucketInfo = pageStart;
            m_objectInfoList.resize(objects);
            m_matchObjList.resize(names);
            m_matchDirList.resize(dirs);
        };
        const TXC::Timer timer;
        RetryRequest(RequestKind::Ordinary, budget, [&] {
            backToPageStart();
            list_bucket_objects(&options, prefix.c_str(), m_ListBucketInfo.nextMarker, delimiter, maxkeys, &handler,
                                AsCallbackData());
        });
        DVK_LOG(DEBUG, Libs3IOModule) << "ListObjects in bucket End, bucket name="
                                      << TextOf(options.bucket_options.bucket_name) << ", prefix=" << m_objectName
                                      << ", duration=" << timer.Duration();
        if (!CheckStatus()) {
            backToPageStart();
            PrintStatusErr("ListBucket");
            return false;
        }
    } while (m_ListBucketInfo.isTruncated != 0 && (maxkeys == 0 || m_ListBucketInfo.keyCount < maxkeys));
    DVK_LOG(TRACE, Libs3IOModule) << "S3 list bucket exit successfully.";
    return true;
}

// Deletes one object. A not-found status also returns true, so deleting an absent key succeeds. A
// key that SetObjectName refuses returns false without any request.
bool S3Base::RemoveFile(S3BucketContextProxy& options, const std::string& name)
{
    kyx_response_handler handler = {ResponseCallback, CompleteCallback};
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    const kyx_object_info info = {name.c_str(), nullptr};
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    if (!SetObjectName(name)) {
        PrintStatusErr("RemoveFile");
        return false;
    }
    RetryRequest(RequestKind::Ordinary, budget,
                 [&] { delete_object(&options, &info, &handler, AsCallbackData()); });
    if (CheckStatus()) {
        return true;
    }
    PrintStatusErr("RemoveFile");
    return S3StatusIsNotFound(m_completedStatus);
}
