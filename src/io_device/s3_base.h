// The request layer of the object-storage device: the state of one request
// at a time, the callbacks through which the client library reports into it,
// the retry policy every request loop follows, the failure report, the
// customer key for server-side encryption, and masking of log text.
//
// A request loop, as every request operation runs it:
//
//     kyx_response_handler handler = {ResponseCallback, CompleteCallback};
//     int budget = getS3RetryTimeAndSetConnectTImeOut();
//     m_completedStatus = KYX_STATUS_ErrorUnknown;
//     if (!SetObjectName(key)) { ...fail... }
//     S3BucketContextProxy options(params);
//     RetryRequest(RequestKind::Ordinary, budget, [&] {
//         delete_object(&options, &info, &handler, AsCallbackData());
//     });
//     if (!CheckStatus()) { PrintStatusErr("RemoveFile"); ... }
#ifndef DVK_IO_DEVICE_S3_BASE_H
#define DVK_IO_DEVICE_S3_BASE_H

#include "kyx_client.h"
#include "s3_object_content.h"
#include "s3_params.h"

#include <boost/logic/tribool.hpp>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The service's longest object key, in bytes. Key and name buffers hold one
// more byte for the terminating NUL.
constexpr size_t S3_MAX_KEY_LENGTH = 1024;
// Algorithm of the customer key for server-side encryption.
inline constexpr char ALGORITHM[] = "AES256";
// The capacity reported for a bucket without a readable quota: 2^60 bytes.
constexpr uint64_t S3_BRICK_DEFAULT_SIZE = 1ULL << 60;
// Key limit of the listing of a recursive removal.
constexpr int MAX_S3_KEYS_SIZE = 10000;

// Paging state of a listing.
struct list_bucket_callback_data {
    int isTruncated = 0;
    char nextMarker[S3_MAX_KEY_LENGTH + 1] = {};  // where the next page starts
    int keyCount = 0;                             // keys listed so far
};

// The local file of a multipart upload and how much of it is still to go.
struct upload_callback_data {
    FILE* fp = nullptr;                 // open for reading while parts are sent
    uint64_t originalContentLength = 0;  // the file's size
    uint64_t contentLength = 0;          // bytes not yet handed to the client library
    uint64_t currentReadLength = 0;
    int uploadpartNum = 0;  // the file size divided by the segment size, rounded up
};

// One part of a multipart upload as the service lists it.
struct singlePart {
    uint64_t partNumber = 0;
    std::string eTag;
    int64_t lastModified = 0;
    uint64_t partSzie = 0;  // bytes
};

// The parts of a multipart upload listed so far.
struct list_parts_callback_data {
    int isTruncated = 0;  // the last page said more parts follow
    char initiatorId[1024] = {};
    char initiatorDisplayName[1024] = {};
    char ownerId[1024] = {};
    char ownerDisplayName[1024] = {};
    char nextPartNumberMarker[256] = {};  // where the next page starts, decimal
    char storageClass[64] = {};
    int keyCount = 0;
    int allDetails = 0;
    int partsCount = 0;                     // parts listed so far
    std::map<int, singlePart> partMap;      // by their ordinal in the listing, from 1
};

// The customer-key record of one request, passed to the library whether or
// not a key is set: zero-filled without a key, else server-side encryption
// with a customer key, "AES256" and the encoded key. It owns the encoded key
// it points to and overwrites it when the request is over:
//
//     SseCustomerKey sse(Base64Encode());
//     get_object(&options, &info, &conditions, sse.Params(), &handler, AsCallbackData());
class SseCustomerKey {
public:
    explicit SseCustomerKey(std::string encodedKey);
    ~SseCustomerKey();
    SseCustomerKey(const SseCustomerKey&) = delete;
    SseCustomerKey& operator=(const SseCustomerKey&) = delete;

    const server_side_encryption_params* Params() const
    {
        return &m_params;
    }

private:
    std::string m_encodedKey;
    server_side_encryption_params m_params{};
};

// One request at a time, on one thread at a time. Subclasses supply the data
// of gets and puts through the Callback* operations and save and restore
// their buffer position around attempts through RWBegin and RWRetry.
class S3Base {
public:
    S3Base() = default;
    // Overwrites the data-encryption key.
    virtual ~S3Base();
    S3Base(const S3Base&) = delete;
    S3Base& operator=(const S3Base&) = delete;

    // Failure report of the last request: a WARN line (ERR when the library
    // has no name for the status) and the calling thread's task error detail
    // " Opeation Name: <funName>, Request ID: <id>, Error Code: KYX_STATUS_<name>".
    // The arrears status also raises the process-wide arrears flag.
    virtual void PrintStatusErr(const std::string& funName);
    // One step of the retry budget: 0 when it is spent (it is then -1), else
    // sleeps S3RetryTimeout seconds, takes one off and answers 1.
    virtual int should_retry(int& retryTimes);
    // Retry test of every request but HEAD: HttpErrorNotFound, then as for HEAD.
    virtual bool S3_status_is_retryable();
    // Retry test of object and bucket HEAD requests: InternalError,
    // ServiceUnavailable and SlowDown, then the library's verdict.
    virtual bool S3_head_status_is_retryable();
    // The retry budget: item S3RetryTimes.
    virtual int getS3RetryTimeAndSetConnectTImeOut();
    // The data-encryption key in base64 without line breaks, for the request
    // header; empty without a key.
    virtual std::string Base64Encode();
    // The base64 text of the key's MD5 digest; empty without a key.
    virtual std::string DekToMd5();

    // Reports of the client library, reached through the C callbacks below.
    virtual void CallbackComplete(kyx_status status);
    // Keeps the first 32 characters of the request id and the content length.
    virtual void CallbackResponse(const kyx_response_properties* properties);
    // Data of a get: bytes stored. A count below `size` aborts the get.
    virtual ssize_t CallbackWrite(const char* data, size_t size);
    // Data of a put: bytes placed into `buffer`.
    virtual size_t CallbackRead(char* buffer, size_t size);
    // Data of the concatenating upload of part objects.
    virtual size_t PartCallbackRead(char* buffer, size_t size);
    // Data of a multipart upload, from GetUploadFileData; 0 without a buffer.
    virtual int CallbackUploadData(int size, char* buffer);
    // Takes one page of a listing into the listing state and result lists.
    // A page that needs a next marker which does not fit ends the listing
    // with KYX_STATUS_AbortedByCallback, so that it never starts over.
    virtual kyx_status ListBucketCallbackInternal(int isTruncated, const char* nextMarker, int contentsCount,
                                                  const kyx_list_objects_content* contents,
                                                  int commonPrefixesCount, const char** commonPrefixes);
    // ---- Multipart upload ----
    // One upload at a time: its bookkeeping lives here. Initiate, send the
    // parts of a local file (libs3IO::BigFileUpload), list them, complete;
    // or abort. Every step answers false after a log line when it fails; an
    // initiated upload stays on the service until it is completed or aborted.

    // Starts an upload of object `key` and gives its id. With a
    // data-encryption key the service stores the parts encrypted under it:
    // the initiate and every part carry the key, the completion and the
    // abort need none.
    virtual bool BigFileUploadInit(S3BucketContextProxy& options, const std::string& key, std::string& uploadId);
    // Sends part `partNum` (from 1) of the open local file, the bytes from
    // (partNum - 1) * segmentSize on, each attempt from the part's first byte.
    virtual bool BigFileUploadPart(S3BucketContextProxy& options, const std::string& key,
                                   const std::string& uploadId, uint64_t partNum, uint64_t segmentSize);
    // Lists the stored parts of the upload, page by page, into
    // m_ListPartsInfo, which starts empty.
    virtual bool BeginListParts(S3BucketContextProxy& options, const std::string& key, const std::string& uploadId);
    // Takes one page of parts into m_ListPartsInfo; always KYX_STATUS_OK.
    virtual kyx_status CallbackListParts(int isTruncated, int count, const kyx_list_parts* parts);
    // Makes the object of the listed parts, which must be parts 1 to the
    // part count of the local file, each once: a listing with a gap or
    // without the last parts is refused without a request.
    virtual bool BeginCompleteMultipartUpload(S3BucketContextProxy& options, const std::string& key,
                                              const std::string& uploadId);
    // Drops the upload; one the service no longer knows counts as dropped.
    virtual bool BigFileUploadCancel(S3BucketContextProxy& options, const std::string& key,
                                     const std::string& uploadId);

    // Whether object `name` exists, by a HEAD request: indeterminate when the
    // service gave no answer. Names of a local SQLite database's side files
    // ("...db-wal", "...db-journal") are never in the bucket: false without
    // a request.
    virtual boost::logic::tribool FileExists(S3BucketContextProxy& options, const std::string& name);

    // A copy of `text` fit for a log line: backslashes removed, passwords and
    // certificates masked.
    static std::string WipeSensitiveDataForLog(const std::string& text);

protected:
    // Kinds of requests that differ in their retry test.
    enum class RequestKind {
        Ordinary,  // S3_status_is_retryable
        Head,      // S3_head_status_is_retryable
    };

    virtual void AppendObjectList(const std::vector<kyx_list_objects_content>& contents);
    virtual void AppendObjName(const std::string& name);
    virtual void AppendDirName(const std::string& name);
    // The last request ended with KYX_STATUS_OK.
    virtual bool CheckStatus();
    // Called once before the attempts of a get or put, to note the position.
    virtual void RWBegin() = 0;
    // Called before every attempt (the first included), to return to it;
    // `reset` is true for gets and false for puts.
    virtual void RWRetry(bool reset) = 0;
    virtual bool BeginUpload();
    virtual bool RetryUpload(uint64_t segmentNum, uint64_t segmentSize) = 0;
    virtual size_t GetUploadFileData(char* buffer, int size) = 0;
    // Whether the next attempt goes through the local accelerator proxy, whose
    // address it then leaves in m_accelerator_proxy. Sets the status to
    // KYX_STATUS_HttpErrorNotFound first, whatever the answer.
    virtual bool S3_is_accelerator();

    // Object requests. Each runs its attempts under the retry policy and ends
    // a final failure with the failure report; a name or prefix longer than
    // S3_MAX_KEY_LENGTH is refused without a request, as a failure.
    //
    // Listing of the keys that begin with `prefix` into m_matchObjList,
    // m_matchDirList (common prefixes up to `delimiter`) and m_objectInfoList.
    // `marker` and `delimiter` may be null; `maxkeys` 0 reads every page,
    // otherwise the listing stops once that many keys were listed. True when
    // every page was read; after a failure the lists keep the earlier pages.
    virtual bool ListBucket(const S3IOParams& params, const std::string& prefix, const char* marker,
                            const char* delimiter, int maxkeys);
    virtual bool ListBucket(S3BucketContextProxy& options, const std::string& prefix, const char* marker,
                            const char* delimiter, int maxkeys);
    // One HEAD request for object `name`, with the customer key, under the
    // retry policy of HEAD requests; the outcome is m_completedStatus and, on
    // success, m_contentLength. False, without a request, for a name longer
    // than S3_MAX_KEY_LENGTH.
    bool HeadObject(S3BucketContextProxy& options, const std::string& name);
    // True when object `name` is gone afterwards, also when it was never there.
    virtual bool RemoveFile(S3BucketContextProxy& options, const std::string& name);
    // Gets `length` bytes (0: the rest) of object m_objKey from `offset`
    // into CallbackWrite, in order. The outcome is m_completedStatus.
    virtual void ReadDataFromS3(S3BucketContextProxy& options, size_t offset, size_t length);
    // Fills the records of a get of m_objKey.
    virtual bool AllocForS3Variables(kyx_object_info& info, kyx_get_conditions& conditions);
    // Puts object `key` of `length` bytes pulled from CallbackRead (or from
    // the given handler's data callback): `length`, or 0 on failure.
    virtual size_t WriteDataToS3(S3BucketContextProxy& options, const std::string& key, size_t length);
    virtual size_t WriteDataToS3(S3BucketContextProxy& options, kyx_put_object_handler& handler,
                                 const std::string& key, size_t length);
    // Library defaults, with the bucket owner's full control when
    // S3BucketFullControl asks for it.
    void InitPutProperties(kyx_put_properties* properties);

    // The key this instance works on, and the name of the request in progress
    // for messages. A text longer than S3_MAX_KEY_LENGTH is refused with an
    // ERR line and false, leaving the kept text empty: it is never cut.
    [[nodiscard]] bool SetObjectKey(const std::string& key);
    bool SetObjectName(const std::string& name);

    // The status calls for another attempt under the retry test of `kind`.
    bool StatusIsRetryable(RequestKind kind);
    // Makes the attempt, and again while its status is retryable for `kind`
    // and should_retry grants another from `budget`.
    template <class Attempt>
    void RetryRequest(RequestKind kind, int& budget, Attempt&& attempt);
    // One pass of a get (forRead) or put: an attempt through the local
    // accelerator when it is on, then a direct one when there was none or it
    // ended with a retryable status. RWRetry precedes every attempt.
    void TransferPass(S3BucketContextProxy& options, bool forRead, const std::function<void()>& transfer);

    // This request layer as the callback data of a library call. Subclasses
    // pass this, never their own `this`: the callbacks take it as an S3Base.
    void* AsCallbackData()
    {
        return this;
    }

    kyx_status m_completedStatus = KYX_STATUS_ErrorUnknown;  // set by the complete callback
    uint64_t m_contentLength = 0;                            // of the last response properties
    char m_requestID[64] = {};                               // at most 32 characters
    char m_objectName[S3_MAX_KEY_LENGTH + 1] = {};           // key or prefix of the request, for messages
    char m_objKey[S3_MAX_KEY_LENGTH + 1] = {};               // the key this instance works on
    std::string m_dek;  // raw customer key; empty: no server-side encryption with a customer key
    list_bucket_callback_data m_ListBucketInfo;
    std::vector<S3ObjectContent> m_objectInfoList;  // entries of the last listing
    std::vector<std::string> m_matchObjList;        // keys of the last listing
    std::vector<std::string> m_matchDirList;        // common prefixes of the last listing
    std::string m_accelerator_proxy;                // "127.0.0.1:port" of the local accelerator
    bool m_useVpp = false;                          // the last attempt went through the accelerator
    upload_callback_data m_UploadPartInfo;          // the multipart upload's local file
    list_parts_callback_data m_ListPartsInfo;       // its listed parts

    // Closes the multipart upload's local file, if one is open.
    void CloseUploadFile();

private:
    friend kyx_status listPartsCallback(const kyx_uploaded_parts_total_info* totalInfo,
                                        const kyx_list_parts* parts, void* callbackData);
};

kyx_status listPartsCallback(const kyx_uploaded_parts_total_info* totalInfo, const kyx_list_parts* parts,
                             void* callbackData);

template <class Attempt>
void S3Base::RetryRequest(RequestKind kind, int& budget, Attempt&& attempt)
{
    do {
        attempt();
    } while (StatusIsRetryable(kind) && should_retry(budget) != 0);
}

// Statuses that say that nothing is there: no such bucket, no such key, 404.
bool S3StatusIsNotFound(kyx_status status);

// Standard base64 with '=' fill and no line breaks of the MD5 digest of the
// bytes, as the Content-MD5 header carries it: 24 characters, or empty when
// the digest cannot be had.
std::string Md5Base64(const void* data, size_t length);

// Callbacks handed to the client library; the callback data is always the
// S3Base of the request (AsCallbackData). Without callback data each logs CRIT
// and answers as noted.
//
// Response properties: CallbackResponse; always KYX_STATUS_OK.
kyx_status ResponseCallback(const kyx_response_properties* properties, void* callbackData);
// End of a request: logs the details, then CallbackComplete.
void CompleteCallback(kyx_status status, const kyx_error_details* errorDetails, void* callbackData);
// Where a put-data callback takes its bytes from: places up to `size` bytes
// into `buffer` and answers their count, or -1 when the source failed, which
// ends the put without success.
using PutDataSource = ssize_t (*)(S3Base& layer, char* buffer, size_t size);
// The one body of the put-data callbacks: the count `source` placed, with an
// ERR line when it is not bufferSize; -1 without callback data, for a
// negative bufferSize, and when the source failed.
int PutDataCallback(int bufferSize, char* buffer, void* callbackData, PutDataSource source);
// Put data: the count CallbackRead placed; -1 without callback data.
int PutObjectDataCallback(int bufferSize, char* buffer, void* callbackData);
// Get data: KYX_STATUS_OK when CallbackWrite stored all of it, else (and
// without callback data) KYX_STATUS_AbortedByCallback.
kyx_status GetObjectDataCallback(int bufferSize, const char* buffer, void* callbackData);
// A page of a listing: ListBucketCallbackInternal; KYX_STATUS_AbortedByCallback
// without callback data.
kyx_status ListBucketCallback(int isTruncated, const char* nextMarker, int contentsCount,
                              const kyx_list_objects_content* contents, int commonPrefixesCount,
                              const char** commonPrefixes, void* callbackData);
// Data of a part of a multipart upload: CallbackUploadData; -1 without
// callback data.
int uploadDataCallback(int bufferSize, char* buffer, void* callbackData);
// A page of a part listing (declared above): CallbackListParts, after keeping
// the page's next part number marker; KYX_STATUS_AbortedByCallback without
// callback data.
// The object a completed upload made, logged; always KYX_STATUS_OK.
kyx_status CompleteMultipartUploadCallback(const char* location, const char* bucket, const char* key,
                                           const char* eTag, void* callbackData);

#endif  // DVK_IO_DEVICE_S3_BASE_H
