// Calls on the bucket: listing, HEAD, batch delete, and the statistics that
// plain S3 lacks, emulated from what it offers.
#include <cstdio>
#include <string>

#include "call.h"
#include "crypto.h"
#include "request_body.h"
#include "test_hook_state.h"

namespace kyx {
namespace {

// S3's own largest page, used when the library walks a whole bucket.
constexpr int kFullPage = 1000;

// A null or empty value leaves the parameter off entirely, so a null or "" prefix, marker or
// delimiter adds nothing to the query.
void AddQueryText(const char* name, const char* value, QueryParams* query) {
    if (value != nullptr && *value != '\0') {
        (*query)[name] = value;
    }
}

// Fetches and parses one ListObjects page.
HttpResult ListOnePage(const kyx_options* options, kyx_test_call call, const char* prefix, const char* marker,
                       const char* delimiter, int max_keys, const kyx_response_handler* handler, void* callback_data,
                       ListPage* page) {
    // The caller's kind is handed to the request, so the pages fetched by the storage walk are
    // made under KYX_TEST_CALL_GET_BUCKET_STORAGE_INFO, not under the listing kind.
    HttpRequest request(options, call, "GET");
    AddQueryText("prefix", prefix, &request.query);
    AddQueryText("marker", marker, &request.query);
    AddQueryText("delimiter", delimiter, &request.query);
    // With 0 no max-keys goes out and the service picks its own page size; list_bucket_objects
    // refuses negative values before this point.
    if (max_keys > 0) {
        request.query["max-keys"] = std::to_string(max_keys);
    }
    // The sink buffers the whole body in memory, and the body is parsed only after a successful
    // exchange. A parse failure then replaces the OK status, while the rest of the result is kept.
    DocumentSink sink(handler, callback_data);
    HttpResult result = Exchange(request, &sink);
    if (result.status == KYX_STATUS_OK) {
        result.status = page->Parse(sink.document());
    }
    return result;
}

// Walks every page of the bucket, adding up the objects and their sizes.
HttpResult SumBucket(const kyx_options* options, const kyx_response_handler* handler, void* callback_data,
                     uint64_t* bytes, uint64_t* objects) {
    *bytes = 0;
    *objects = 0;
    // Starts empty, so the first page goes out with no marker parameter, because AddQueryText
    // drops "".
    std::string marker;
    for (;;) {
        ListPage page;
        // Pages of kFullPage keep the number of requests low: 2500 objects take 3 pages.
        HttpResult result = ListOnePage(options, KYX_TEST_CALL_GET_BUCKET_STORAGE_INFO, nullptr, marker.c_str(),
                                        nullptr, kFullPage, handler, callback_data, &page);
        if (result.status != KYX_STATUS_OK) {
            return result;
        }
        for (const kyx_list_objects_content& entry : page.contents()) {
            *bytes += entry.size;
        }
        *objects += page.contents().size();
        // A page that is not truncated ends the walk with the totals summed so far and an OK
        // result.
        if (!page.truncated()) {
            return result;
        }
        // S3 names no next marker when there is no delimiter, so the page's last key stands in for
        // it, just as a caller walking the listing would do.
        const char* next = page.next_marker();
        if ((next == nullptr || *next == '\0') && !page.contents().empty()) {
            next = page.contents().back().key;
        }
        // A truncated page must lead past its own start, or the walk would never end.
        if (next == nullptr || std::string(next) <= marker) {
            // The comparison is bytewise on std::string. A truncated page that repeats the marker,
            // or that has neither a next marker nor any contents, ends the walk here with a parse
            // failure.
            result.status = KYX_STATUS_XmlParseFailure;
            return result;
        }
        // Copied into the string before page is destroyed at the end of the loop body, because
        // next points into page's storage.
        marker = next;
    }
}

// snprintf returns the full length the text needs, so n < size means the text and its NUL fit.
// "30" with size 2 gives n = 2, which is false, although the buffer then holds the cut text "3".
bool WriteText(const std::string& value, char* text, int size) {
    const int n = std::snprintf(text, static_cast<size_t>(size), "%s", value.c_str());
    return n >= 0 && n < size;
}

}  // namespace
}  // namespace kyx

using namespace kyx;

// The CallFrame comes first, so even a refused call is counted and completed exactly once.
void list_bucket_objects(const kyx_options* options, const char* prefix, const char* marker, const char* delimiter,
                         int max_keys, const kyx_list_objects_handler* handler, void* callback_data) {
    CallFrame call(KYX_TEST_CALL_LIST_BUCKET_OBJECTS, handler != nullptr ? &handler->response_handler : nullptr,
                   callback_data);
    // A max_keys of 0 is allowed and means the service's own page size; only negative values are
    // refused.
    if (handler == nullptr || handler->list_objects_callback == nullptr || max_keys < 0) {
        return call.Complete(KYX_STATUS_InvalidParameter);
    }
    // page is a local, so the contents and prefix arrays handed to the callback are valid only
    // while the callback runs.
    ListPage page;
    const HttpResult result = ListOnePage(options, KYX_TEST_CALL_LIST_BUCKET_OBJECTS, prefix, marker, delimiter,
                                          max_keys, &handler->response_handler, callback_data, &page);
    if (result.status != KYX_STATUS_OK) {
        return call.Complete(result);
    }
    const auto& contents = page.contents();
    const auto& prefixes = page.common_prefixes();
    // Whatever status the list callback returns becomes the completion status, so a callback can
    // fail the call after the page was fetched.
    call.Complete(handler->list_objects_callback(
        page.truncated() ? 1 : 0, page.next_marker(), static_cast<int>(contents.size()), contents.data(),
        static_cast<int>(prefixes.size()), const_cast<const char**>(prefixes.data()), callback_data));
}

// Nothing here refuses input; the exchange's status and any error document go straight to the
// completion.
void kyx_head_bucket(const kyx_options* options, const kyx_response_handler* handler, void* callback_data) {
    CallFrame call(KYX_TEST_CALL_HEAD_BUCKET, handler, callback_data);
    HttpRequest request(options, KYX_TEST_CALL_HEAD_BUCKET, "HEAD");
    HandlerSink sink(handler, callback_data);
    call.Complete(Exchange(request, &sink));
}

void get_bucket_storage_info(const kyx_options* options, int used_bytes_size, char* used_bytes,
                             int object_count_size, char* object_count, const kyx_response_handler* handler,
                             void* callback_data) {
    CallFrame call(KYX_TEST_CALL_GET_BUCKET_STORAGE_INFO, handler, callback_data);
    // The buffers are checked before any request is sent, and they stay untouched on every failure
    // up to the write below.
    if (used_bytes == nullptr || used_bytes_size <= 0 || object_count == nullptr || object_count_size <= 0) {
        return call.Complete(KYX_STATUS_InvalidParameter);
    }
    uint64_t bytes = 0;
    uint64_t objects = 0;
    const HttpResult result = SumBucket(options, handler, callback_data, &bytes, &objects);
    if (result.status != KYX_STATUS_OK) {
        return call.Complete(result);
    }
    std::string used_text = std::to_string(bytes);
    std::string count_text = std::to_string(objects);
    // The hooks may replace the counted texts, so the size check below applies to whatever text
    // will actually be written.
    hooks::BucketStorageInfo(&used_text, &count_text);
    // When the used bytes fit and the count does not, used_bytes has already been written when the
    // call fails.
    if (!WriteText(used_text, used_bytes, used_bytes_size) || !WriteText(count_text, object_count, object_count_size)) {
        return call.Complete(KYX_STATUS_InvalidParameter);
    }
    call.Complete(KYX_STATUS_OK);
}

void get_bucket_quota(const kyx_options* options, uint64_t* bucket_quota, const kyx_response_handler* handler,
                      void* callback_data) {
    CallFrame call(KYX_TEST_CALL_GET_BUCKET_QUOTA, handler, callback_data);
    // A null output pointer is refused before the HEAD request is sent.
    if (bucket_quota == nullptr) {
        return call.Complete(KYX_STATUS_InvalidParameter);
    }
    // Plain S3 keeps no quota: the bucket is asked for, and the quota is the
    // one the test hooks set (0, none, unless a test says otherwise).
    HttpRequest request(options, KYX_TEST_CALL_GET_BUCKET_QUOTA, "HEAD");
    HandlerSink sink(handler, callback_data);
    const HttpResult result = Exchange(request, &sink);
    // The quota is written only on success, so a failed HEAD leaves the caller's value as it was.
    if (result.status == KYX_STATUS_OK) {
        *bucket_quota = hooks::BucketQuota();
    }
    call.Complete(result);
}

void batch_delete_objects(const kyx_options* options, const kyx_object_info* objects,
                          const kyx_delete_object_info* delete_info, const kyx_put_properties* put_properties,
                          const kyx_delete_object_handler* handler, void* callback_data) {
    CallFrame call(KYX_TEST_CALL_BATCH_DELETE_OBJECTS, handler != nullptr ? &handler->response_handler : nullptr,
                   callback_data);
    // objects must hold delete_info->keys_number entries, because only that count is read. Counts
    // of 0, or above kMaxDeleteKeys, are refused before anything is built.
    if (handler == nullptr || handler->delete_object_data_callback == nullptr || objects == nullptr ||
        delete_info == nullptr || delete_info->keys_number == 0 || delete_info->keys_number > kMaxDeleteKeys) {
        return call.Complete(KYX_STATUS_InvalidParameter);
    }
    std::string body;
    // Keys that BuildDeleteBody refuses fail the call at the status check below, before any
    // exchange, so no request is sent for them.
    kyx_status status = BuildDeleteBody(objects, delete_info->keys_number, delete_info->quiet != 0, &body);
    HttpRequest request(options, KYX_TEST_CALL_BATCH_DELETE_OBJECTS, "POST");
    if (status == KYX_STATUS_OK && put_properties != nullptr) {
        // The Content-MD5 must be that of the body actually sent: the library's own.
        kyx_put_properties properties = *put_properties;
        // Only the local copy is changed, so the caller's properties keep their md5.
        properties.md5 = nullptr;
        status = AppendPutHeaders(&properties, &request.headers);
    }
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    // Set directly rather than through AddQueryText, which would drop the empty value.
    request.query["delete"] = "";
    // The digest must be taken here, because the next line moves the body out of this string.
    request.headers.push_back("Content-MD5: " + Base64Encode(Md5(body)));
    request.body = std::move(body);
    DocumentSink sink(&handler->response_handler, callback_data);
    HttpResult result = Exchange(request, &sink);
    if (result.status != KYX_STATUS_OK) {
        return call.Complete(result);
    }
    DeleteResult deleted;
    status = deleted.Parse(sink.document());
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    // results() hands out each entry as a modifiable reference, so an injected code overwrites the
    // service's code for its key before the callback sees it.
    for (kyx_delete_objects& one : deleted.results()) {
        hooks::InjectedDeleteCode(one.key, &one.code);
    }
    // The data callback's return value becomes the completion status.
    call.Complete(handler->delete_object_data_callback(static_cast<int>(deleted.results().size()),
                                                       deleted.results().data(), callback_data));
}
