// Calls on one object: GET, PUT, HEAD, DELETE and server-side copy.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "call.h"

namespace kyx {
namespace {

// Copies the key into the request and, only when a non-empty version id is given, adds it as the
// versionId query parameter, so an empty version id addresses the object with no versionId at all.
// A null info, or a key that CheckKey refuses, returns that status and leaves the request's key
// unset.
kyx_status SetObject(const kyx_object_info* info, HttpRequest* request) {
    if (info == nullptr) {
        return KYX_STATUS_InvalidParameter;
    }
    const kyx_status status = CheckKey(info->key);
    if (status != KYX_STATUS_OK) {
        return status;
    }
    request->key = info->key;
    if (info->version_id != nullptr && *info->version_id != '\0') {
        request->query["versionId"] = info->version_id;
    }
    return KYX_STATUS_OK;
}

// Hands each block of body bytes to the caller's get callback. Properties and completion go
// through the HandlerSink base, which is given the handler's response_handler.
class GetSink : public HandlerSink {
public:
    GetSink(const kyx_get_object_handler& handler, void* callback_data)
        : HandlerSink(&handler.response_handler, callback_data), m_data(handler.get_object_data_callback) {}

    kyx_status OnData(const char* data, size_t size) override {
        // The size is passed as int, as the callback takes it, and the callback's status is
        // returned as is; the tests show a non-OK status ending the call with that same status.
        return m_data(static_cast<int>(size), data, callback_data());
    }

private:
    // Never null here, since get_object refuses a handler without a data callback before a sink is
    // built.
    kyx_get_object_data_callback* m_data;
};

// The customer key headers again, for the source of a copy.
void AppendCopySourceEncryptionHeaders(HeaderList* headers) {
    static constexpr std::string_view kPrefix = "x-amz-server-side-encryption-customer-";
    // The count is taken before the loop so that only the headers present on entry are scanned;
    // lines appended during the loop sit past count and are not matched again.
    const size_t count = headers->size();
    for (size_t i = 0; i < count; ++i) {
        const std::string& line = (*headers)[i];
        if (line.compare(0, kPrefix.size(), kPrefix) == 0) {
            // The prefix match is case-sensitive. For example,
            // "x-amz-server-side-encryption-customer-key: K" loses its first 6 characters
            // ("x-amz-") and becomes "x-amz-copy-source-server-side-encryption-customer-key: K".
            headers->push_back("x-amz-copy-source-" + line.substr(std::strlen("x-amz-")));
        }
    }
}

// Writes the ETag truncated to etag_return_size - 1 bytes, followed by a NUL. copy_object refuses
// a buffer whose size is zero or less, so the subtraction cannot wrap. For example, a size of 5
// and a 34-byte tag give n = 4: four bytes, then the NUL. The last-modified time is written only
// when the caller gave somewhere to put it.
void ReturnCopyResult(const CopyResult& copy, const kyx_copy_destination_object_info& destination) {
    if (destination.etag_return != nullptr) {
        const size_t n = std::min(copy.etag.size(), static_cast<size_t>(destination.etag_return_size) - 1);
        std::memcpy(destination.etag_return, copy.etag.data(), n);
        destination.etag_return[n] = '\0';
    }
    if (destination.last_modified_return != nullptr) {
        *destination.last_modified_return = copy.last_modified;
    }
}

}  // namespace
}  // namespace kyx

using namespace kyx;

// The CallFrame is made before any check, and each return path calls Complete once, so refused
// parameters also reach the completion callback. A null handler is passed to the frame as null.
void get_object(const kyx_options* options, const kyx_object_info* object_info, const kyx_get_conditions* conditions,
                const server_side_encryption_params* encryption_params, const kyx_get_object_handler* handler,
                void* callback_data) {
    CallFrame call(KYX_TEST_CALL_GET_OBJECT, handler != nullptr ? &handler->response_handler : nullptr,
                   callback_data);
    if (handler == nullptr || handler->get_object_data_callback == nullptr) {
        return call.Complete(KYX_STATUS_InvalidParameter);
    }
    HttpRequest request(options, KYX_TEST_CALL_GET_OBJECT, "GET");
    request.ranged = WantsRange(conditions);
    // Each step runs only while status is still OK, so the first failure is the one reported, and
    // nothing is sent.
    kyx_status status = SetObject(object_info, &request);
    if (status == KYX_STATUS_OK) {
        status = AppendRangeHeader(conditions, &request.headers);
    }
    if (status == KYX_STATUS_OK) {
        status = AppendEncryptionHeaders(encryption_params, &request.headers);
    }
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    GetSink sink(*handler, callback_data);
    call.Complete(Exchange(request, &sink));
}

void put_object(const kyx_options* options, const char* key, uint64_t content_length,
                const kyx_put_properties* put_properties, const server_side_encryption_params* encryption_params,
                const kyx_put_object_handler* handler, void* callback_data) {
    CallFrame call(KYX_TEST_CALL_PUT_OBJECT, handler != nullptr ? &handler->response_handler : nullptr,
                   callback_data);
    // A zero-length body may be sent without a data callback; any other length needs one to supply
    // the bytes.
    if (handler == nullptr || (content_length > 0 && handler->put_object_data_callback == nullptr)) {
        return call.Complete(KYX_STATUS_InvalidParameter);
    }
    HttpRequest request(options, KYX_TEST_CALL_PUT_OBJECT, "PUT");
    kyx_status status = SetNewObject(key, put_properties, encryption_params, &request);
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    request.upload = true;
    request.upload_length = content_length;
    // Progress is reported only when the caller supplied a progress callback, which the sink then
    // receives along with the data callback.
    request.report_progress = handler->progress_callback != nullptr;
    UploadSink sink(&handler->response_handler, handler->put_object_data_callback, handler->progress_callback,
                    callback_data);
    call.Complete(Exchange(request, &sink));
}

void get_object_metadata(const kyx_options* options, const kyx_object_info* object_info,
                         const server_side_encryption_params* encryption_params, const kyx_response_handler* handler,
                         void* callback_data) {
    CallFrame call(KYX_TEST_CALL_GET_OBJECT_METADATA, handler, callback_data);
    // A HEAD has no body, so a plain HandlerSink suffices and delivers only properties and
    // completion. The customer-key headers are still needed, since the service refuses a HEAD of a
    // customer-keyed object without them.
    HttpRequest request(options, KYX_TEST_CALL_GET_OBJECT_METADATA, "HEAD");
    kyx_status status = SetObject(object_info, &request);
    if (status == KYX_STATUS_OK) {
        status = AppendEncryptionHeaders(encryption_params, &request.headers);
    }
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    HandlerSink sink(handler, callback_data);
    call.Complete(Exchange(request, &sink));
}

void delete_object(const kyx_options* options, const kyx_object_info* object_info, const kyx_response_handler* handler,
                   void* callback_data) {
    CallFrame call(KYX_TEST_CALL_DELETE_OBJECT, handler, callback_data);
    HttpRequest request(options, KYX_TEST_CALL_DELETE_OBJECT, "DELETE");
    const kyx_status status = SetObject(object_info, &request);
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    HandlerSink sink(handler, callback_data);
    call.Complete(Exchange(request, &sink));
}

// Sends a PUT to the destination key with an x-amz-copy-source header naming the source bucket and
// key, so the service copies the bytes itself. The ETag and time are parsed from the response
// document and written to the caller's buffers only on success.
void copy_object(const kyx_options* options, const char* key, const char* version_id,
                 const kyx_copy_destination_object_info* destination, int is_key_different,
                 const kyx_put_properties* put_properties, const server_side_encryption_params* encryption_params,
                 const kyx_response_handler* handler, void* callback_data) {
    CallFrame call(KYX_TEST_CALL_COPY_OBJECT, handler, callback_data);
    // A null ETag buffer means the caller wants no ETag back; a non-null one must have room at
    // least for the terminating NUL.
    if (destination == nullptr || (destination->etag_return != nullptr && destination->etag_return_size <= 0)) {
        return call.Complete(KYX_STATUS_InvalidParameter);
    }
    kyx_status status = CheckOptions(options);  // of the source; Exchange checks the copy's
    if (status == KYX_STATUS_OK) {
        status = CheckKey(key);
    }
    if (status == KYX_STATUS_OK) {
        status = CheckKey(destination->destination_key);
    }
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    // The copy of the options lets the destination use another bucket while options still names
    // the source's bucket for the copy-source header. A null or empty destination_bucket keeps the
    // same bucket.
    kyx_options target = *options;
    if (destination->destination_bucket != nullptr && *destination->destination_bucket != '\0') {
        target.bucket_options.bucket_name = destination->destination_bucket;
    }
    HttpRequest request(&target, KYX_TEST_CALL_COPY_OBJECT, "PUT");
    request.key = destination->destination_key;
    // A copy carries no object bytes of its own; the service reads them from the source.
    request.body = std::string();
    // For example, bucket b, key k and version v give "x-amz-copy-source: /b/k?versionId=v"; the
    // key and the version are encoded with different second arguments to UriEncode.
    std::string source = "x-amz-copy-source: /" + std::string(options->bucket_options.bucket_name) + "/" +
                         UriEncode(key, true);
    if (version_id != nullptr && *version_id != '\0') {
        source += "?versionId=" + UriEncode(version_id, false);
    }
    request.headers.push_back(source);
    if (is_key_different == 0) {
        // S3 copies an object onto itself only when told to rewrite its metadata.
        request.headers.push_back("x-amz-metadata-directive: REPLACE");
    }
    // The order matters: the copy-source lines are made by duplicating the customer-key lines that
    // AppendEncryptionHeaders has just added.
    status = AppendPutHeaders(put_properties, &request.headers);
    if (status == KYX_STATUS_OK) {
        status = AppendEncryptionHeaders(encryption_params, &request.headers);
        AppendCopySourceEncryptionHeaders(&request.headers);
    }
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    // The sink keeps the whole response document, because the outcome of a copy is read from the
    // document rather than from the status line alone.
    DocumentSink sink(handler, callback_data);
    HttpResult result = Exchange(request, &sink);
    // A copy may fail after the service answered "200 OK": the document tells.
    if (result.status != KYX_STATUS_OK || LateError(sink.document(), &result)) {
        // When LateError returns true, the result it was handed is what completes the call.
        return call.Complete(result);
    }
    CopyResult copy;
    // On any failure up to here, the caller's ETag buffer and time are left as they were.
    status = ParseCopyResult(sink.document(), &copy);
    if (status == KYX_STATUS_OK) {
        ReturnCopyResult(copy, *destination);
    }
    call.Complete(status);
}
