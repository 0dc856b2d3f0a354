/*
 * Every public call builds a CallFrame first, which counts the call and makes sure its completion
 * callback fires exactly once. Complete reports the first status and ignores later ones, and the
 * destructor reports KYX_STATUS_InternalError when no Complete ran. Before reporting,
 * hooks::Outcome may swap the status for an injected one; the service's error details are passed
 * on only when it does not. The sinks take an exchange's traffic: HandlerSink passes response
 * properties to the caller, UploadSink pulls request data and reports progress, and DocumentSink
 * buffers a response body in memory for parsing. SetNewObject and LateError are shared request and
 * response helpers.
 */
#include "call.h"

#include <vector>

#include "test_hook_state.h"

namespace kyx {

// Counting happens here, before any parameter check, so calls that are refused right away still
// show in kyx_test_call_count.
CallFrame::CallFrame(kyx_test_call call, const kyx_response_handler* handler, void* callback_data)
    : m_call(call), m_handler(handler), m_callbackData(callback_data) {
    hooks::CountCall(call);
}

// An early return that never reaches Complete still completes the call here, as
// KYX_STATUS_InternalError.
CallFrame::~CallFrame() {
    if (!m_completed) {
        Report(KYX_STATUS_InternalError, nullptr);
    }
}

void CallFrame::Complete(kyx_status status) { Report(status, nullptr); }

void CallFrame::Complete(const HttpResult& result) {
    Report(result.status, result.has_error_document ? &result.error : nullptr);
}

// m_completed makes every report after the first a no-op, whether it comes from Complete or from
// the destructor.
void CallFrame::Report(kyx_status status, const ErrorDocument* error) {
    if (m_completed) {
        return;
    }
    m_completed = true;
    // The outcome is taken before the handler check, so the hooks see calls that have no
    // completion callback as well.
    const kyx_status outcome = hooks::Outcome(m_call, status);
    if (m_handler == nullptr || m_handler->complete_callback == nullptr) {
        return;
    }
    // When an injected status replaced the real one, the service's error document no longer
    // describes the outcome, so no details go with it.
    if (error == nullptr || outcome != status) {
        m_handler->complete_callback(outcome, nullptr, m_callbackData);
        return;
    }
    // The name and value pointers point into the error document's strings; extra and details are
    // locals, so they are valid only during the callback.
    std::vector<kyx_name_value> extra;
    extra.reserve(error->extra.size());
    for (const auto& [name, value] : error->extra) {
        extra.push_back({name.c_str(), value.c_str()});
    }
    kyx_error_details details{};
    details.message = error->message.c_str();
    details.resource = error->resource.c_str();
    details.extra_details_count = static_cast<int>(extra.size());
    details.extra_details = extra.data();
    m_handler->complete_callback(outcome, &details, m_callbackData);
}

// Without a properties callback the exchange simply goes on.
kyx_status HandlerSink::OnProperties(const kyx_response_properties& properties) {
    if (m_handler == nullptr || m_handler->properties_callback == nullptr) {
        return KYX_STATUS_OK;
    }
    return m_handler->properties_callback(&properties, m_callbackData);
}

// The caller's callback takes the size before the buffer, and its return value is passed back
// unchanged.
int UploadSink::OnUpload(char* buffer, int size) { return m_data(size, buffer, callback_data()); }

void UploadSink::OnProgress(uint64_t bytes_done, uint64_t bytes_total) {
    if (m_progress != nullptr) {
        m_progress(bytes_done, bytes_total, callback_data());
    }
}

kyx_status DocumentSink::OnData(const char* data, size_t size) {
    // The largest answers, listing pages of 1000 keys, are about 300 KiB.
    constexpr size_t kMaxDocument = 64 * 1024 * 1024;
    // The limit is checked before appending, so a body of exactly 64 MiB is kept, and one more
    // byte ends the exchange with KYX_STATUS_XmlDocumentTooLarge.
    if (m_document.size() + size > kMaxDocument) {
        return KYX_STATUS_XmlDocumentTooLarge;
    }
    m_document.append(data, size);
    return KYX_STATUS_OK;
}

// Each step runs only if the ones before it succeeded, so the first failure is returned, and the
// key is set only after CheckKey accepts it.
kyx_status SetNewObject(const char* key, const kyx_put_properties* put_properties,
                        const server_side_encryption_params* encryption_params, HttpRequest* request) {
    kyx_status status = CheckKey(key);
    if (status == KYX_STATUS_OK) {
        request->key = key;
        status = AppendPutHeaders(put_properties, &request->headers);
    }
    if (status == KYX_STATUS_OK) {
        status = AppendEncryptionHeaders(encryption_params, &request->headers);
    }
    return status;
}

// Turns a buffered body into a failure when it parses as an error document, taking the status from
// that document; otherwise it returns false and leaves result untouched.
bool LateError(const std::string& document, HttpResult* result) {
    if (!ParseErrorDocument(document, &result->error)) {
        return false;
    }
    result->has_error_document = true;
    result->status = StatusOfErrorDocument(result->error);
    return true;
}

}  // namespace kyx
