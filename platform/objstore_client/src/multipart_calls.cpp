// Multipart upload: initiate, send parts, list them, complete or abort.
#include <cstring>
#include <string>

#include "call.h"
#include "request_body.h"
#include "test_hook_state.h"

namespace kyx {
namespace {

// Rejects both a null id and an empty id.
kyx_status CheckUploadId(const char* upload_id) {
    return upload_id != nullptr && *upload_id != '\0' ? KYX_STATUS_OK : KYX_STATUS_InvalidParameter;
}

// A request on the upload `upload_id` of object `key`.
kyx_status SetUpload(const char* key, const char* upload_id, HttpRequest* request) {
    // The key is checked first, so a request with both a bad key and a bad id reports the key's
    // status.
    kyx_status status = CheckKey(key);
    if (status == KYX_STATUS_OK) {
        status = CheckUploadId(upload_id);
    }
    // The request is changed only when both checks pass, so a refused call leaves it untouched.
    if (status == KYX_STATUS_OK) {
        request->key = key;
        request->query["uploadId"] = upload_id;
    }
    return status;
}

}  // namespace
}  // namespace kyx

using namespace kyx;

// Every exit goes through call.Complete, including the argument checks.
void initiate_multi_part_upload(const kyx_options* options, const char* key, int upload_id_return_size,
                                char* upload_id_return, const kyx_put_properties* put_properties,
                                const server_side_encryption_params* encryption_params,
                                const kyx_response_handler* handler, void* callback_data) {
    CallFrame call(KYX_TEST_CALL_INITIATE_MULTI_PART_UPLOAD, handler, callback_data);
    // Checked before any request is built, so a missing or zero-sized buffer sends nothing.
    if (upload_id_return == nullptr || upload_id_return_size <= 0) {
        return call.Complete(KYX_STATUS_InvalidParameter);
    }
    HttpRequest request(options, KYX_TEST_CALL_INITIATE_MULTI_PART_UPLOAD, "POST");
    kyx_status status = SetNewObject(key, put_properties, encryption_params, &request);
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    // An empty value; the tests expect the request line to end in "?uploads" with no "=".
    request.query["uploads"] = "";
    request.body = std::string();
    DocumentSink sink(handler, callback_data);
    HttpResult result = Exchange(request, &sink);
    // Passes the whole HttpResult rather than only its status.
    if (result.status != KYX_STATUS_OK) {
        return call.Complete(result);
    }
    std::string upload_id;
    status = ParseInitiateResult(sink.document(), &upload_id);
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    // A cut id would name another upload, or none.
    if (upload_id.size() >= static_cast<size_t>(upload_id_return_size)) {
        return call.Complete(KYX_STATUS_InternalError);
    }
    // Copies size() + 1 bytes so that the NUL is included.
    std::memcpy(upload_id_return, upload_id.c_str(), upload_id.size() + 1);
    call.Complete(KYX_STATUS_OK);
}

void upload_part(const kyx_options* options, const char* key, const kyx_upload_part_info* part_info,
                 uint64_t content_length, const kyx_put_properties* put_properties,
                 const server_side_encryption_params* encryption_params, const kyx_upload_handler* handler,
                 void* callback_data) {
    // A null handler is handed to the frame as null, so the invalid-parameter path below still
    // completes through it.
    CallFrame call(KYX_TEST_CALL_UPLOAD_PART, handler != nullptr ? &handler->response_handler : nullptr,
                   callback_data);
    // A data callback is required only when content_length > 0, so a zero-length part may have
    // none. Valid part numbers run from 1 to KYX_MAX_PART_NUMBER.
    if (handler == nullptr || (content_length > 0 && handler->upload_data_callback == nullptr) ||
        part_info == nullptr || part_info->part_number == 0 || part_info->part_number > KYX_MAX_PART_NUMBER) {
        return call.Complete(KYX_STATUS_InvalidParameter);
    }
    HttpRequest request(options, KYX_TEST_CALL_UPLOAD_PART, "PUT");
    kyx_status status = SetUpload(key, part_info->upload_id, &request);
    if (status == KYX_STATUS_OK && put_properties != nullptr) {
        // A part carries only its own digest: type and ACL belong to the upload.
        kyx_put_properties properties{};
        properties.md5 = put_properties->md5;
        status = AppendPutHeaders(&properties, &request.headers);
    }
    if (status == KYX_STATUS_OK) {
        status = AppendEncryptionHeaders(encryption_params, &request.headers);
    }
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    // Added only after every check has passed. Together with the uploadId set in SetUpload, this
    // identifies the part.
    request.query["partNumber"] = std::to_string(part_info->part_number);
    request.upload = true;
    request.upload_length = content_length;
    // The data comes from upload_data_callback through this sink, and the third argument is null.
    UploadSink sink(&handler->response_handler, handler->upload_data_callback, nullptr, callback_data);
    call.Complete(Exchange(request, &sink));
}

void list_parts(const kyx_options* options, const char* key, const list_part_info* list_info,
                const kyx_list_parts_handler* handler, void* callback_data) {
    CallFrame call(KYX_TEST_CALL_LIST_PARTS, handler != nullptr ? &handler->response_handler : nullptr,
                   callback_data);
    // max_parts == 0 is allowed and is handled below.
    if (handler == nullptr || handler->list_parts_callback == nullptr || list_info == nullptr ||
        list_info->max_parts < 0) {
        return call.Complete(KYX_STATUS_InvalidParameter);
    }
    HttpRequest request(options, KYX_TEST_CALL_LIST_PARTS, "GET");
    const kyx_status status = SetUpload(key, list_info->upload_id, &request);
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    // With 0, the test hook's page size is used. If that is also 0, max-parts is left out and the
    // service picks the page size. For example, after kyx_test_set_list_parts_page(2), a call with
    // max_parts 0 sends max-parts=2.
    const int max_parts = list_info->max_parts > 0 ? list_info->max_parts : hooks::ListPartsPage();
    if (max_parts > 0) {
        request.query["max-parts"] = std::to_string(max_parts);
    }
    const char* marker = list_info->part_number_marker;
    // A null, empty or "0" marker is treated as "from the start" and is not sent.
    if (marker != nullptr && *marker != '\0' && std::strcmp(marker, "0") != 0) {
        request.query["part-number-marker"] = marker;
    }
    DocumentSink sink(&handler->response_handler, callback_data);
    HttpResult result = Exchange(request, &sink);
    if (result.status != KYX_STATUS_OK) {
        return call.Complete(result);
    }
    PartsPage page;
    result.status = page.Parse(sink.document());
    if (result.status != KYX_STATUS_OK) {
        return call.Complete(result.status);
    }
    // The marker and the part array point into page, so they are valid only during the callback
    // below.
    kyx_uploaded_parts_total_info total{};
    total.is_truncated = page.truncated() ? 1 : 0;
    total.nextpart_number_marker = page.next_marker();
    total.parts_count = static_cast<int>(page.parts().size());
    // The callback's status becomes the call's final status.
    call.Complete(handler->list_parts_callback(&total, page.parts().data(), callback_data));
}

// put_properties is ignored, and handler may be null here: it is not checked, and each use tests
// it.
void complete_multi_part_upload(const kyx_options* options, const char* key, const char* upload_id, int part_count,
                                const kyx_complete_upload_Info* parts, const kyx_put_properties* /*put_properties*/,
                                const kyx_complete_multi_part_upload_handler* handler, void* callback_data) {
    CallFrame call(KYX_TEST_CALL_COMPLETE_MULTI_PART_UPLOAD,
                   handler != nullptr ? &handler->response_handler : nullptr, callback_data);
    HttpRequest request(options, KYX_TEST_CALL_COMPLETE_MULTI_PART_UPLOAD, "POST");
    std::string body;
    kyx_status status = SetUpload(key, upload_id, &request);
    if (status == KYX_STATUS_OK) {
        // The tests expect no request for an empty list, a part number of 0, a repeated number, a
        // null ETag or an ETag containing a control character. They also expect the body in
        // part-number order whatever order the parts are given in.
        status = BuildCompleteBody(parts, part_count, &body);
    }
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    // The tests expect the body to carry the part list as XML.
    request.headers.push_back("Content-Type: application/xml");
    request.body = std::move(body);
    DocumentSink sink(handler != nullptr ? &handler->response_handler : nullptr, callback_data);
    HttpResult result = Exchange(request, &sink);
    // A success status alone is not enough: the returned document is passed to LateError first,
    // and if it reports true, the call completes with the result as LateError leaves it.
    if (result.status != KYX_STATUS_OK || LateError(sink.document(), &result)) {
        return call.Complete(result);
    }
    CompleteResult completed;
    status = ParseCompleteResult(sink.document(), &completed);
    // A handler without a completion callback still gets the parse status as the final status.
    if (status == KYX_STATUS_OK && handler != nullptr && handler->complete_multipart_upload_callback != nullptr) {
        status = handler->complete_multipart_upload_callback(completed.location.c_str(), completed.bucket.c_str(),
                                                             completed.key.c_str(), completed.etag.c_str(),
                                                             callback_data);
    }
    call.Complete(status);
}

void abort_multi_part_upload(const kyx_options* options, const char* key, const char* upload_id,
                             const kyx_response_handler* handler, void* callback_data) {
    CallFrame call(KYX_TEST_CALL_ABORT_MULTI_PART_UPLOAD, handler, callback_data);
    HttpRequest request(options, KYX_TEST_CALL_ABORT_MULTI_PART_UPLOAD, "DELETE");
    const kyx_status status = SetUpload(key, upload_id, &request);
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    // No response document is parsed, only the handler's callbacks run.
    HandlerSink sink(handler, callback_data);
    call.Complete(Exchange(request, &sink));
}
