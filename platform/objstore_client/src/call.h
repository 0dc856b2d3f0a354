// The frame of every request call: test-hook accounting, the caller's response
// handler, and the one complete callback.
#ifndef KYX_CALL_H
#define KYX_CALL_H

#include <string>

#include "transfer.h"

namespace kyx {

// Counts the call for the test hooks on construction; the first Complete()
// reports its status to the complete callback. A frame left without one
// reports KYX_STATUS_InternalError, so the callback runs exactly once.
class CallFrame {
public:
    CallFrame(kyx_test_call call, const kyx_response_handler* handler, void* callback_data);
    ~CallFrame();
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;

    void Complete(kyx_status status);
    void Complete(const HttpResult& result);

private:
    void Report(kyx_status status, const ErrorDocument* error);

    kyx_test_call m_call;
    const kyx_response_handler* m_handler;
    void* m_callbackData;
    bool m_completed = false;
};

// A sink that hands the response properties to the caller's handler.
class HandlerSink : public ResponseSink {
public:
    HandlerSink(const kyx_response_handler* handler, void* callback_data)
        : m_handler(handler), m_callbackData(callback_data) {}

    kyx_status OnProperties(const kyx_response_properties& properties) override;

protected:
    void* callback_data() const { return m_callbackData; }

private:
    const kyx_response_handler* m_handler;
    void* m_callbackData;
};

// A sink whose request body comes from the caller's data callback.
class UploadSink : public HandlerSink {
public:
    UploadSink(const kyx_response_handler* handler, kyx_put_object_data_callback* data,
               kyx_progress_callback* progress, void* callback_data)
        : HandlerSink(handler, callback_data), m_data(data), m_progress(progress) {}

    int OnUpload(char* buffer, int size) override;
    void OnProgress(uint64_t bytes_done, uint64_t bytes_total) override;

private:
    kyx_put_object_data_callback* m_data;
    kyx_progress_callback* m_progress;  // may be NULL
};

// Keeps the document of a successful response, such as a listing page.
class DocumentSink : public HandlerSink {
public:
    using HandlerSink::HandlerSink;

    kyx_status OnData(const char* data, size_t size) override;

    const std::string& document() const { return m_document; }

private:
    std::string m_document;
};

// The key and the headers of an object that the request writes: its content
// type, Content-MD5 and canned ACL, and its customer key.
kyx_status SetNewObject(const char* key, const kyx_put_properties* put_properties,
                        const server_side_encryption_params* encryption_params, HttpRequest* request);

// Whether a successful answer's document is an <Error> after all, as a copy
// or a completion reports a failure that came after its "200 OK"; the result
// then takes its status and details.
bool LateError(const std::string& document, HttpResult* result);

}  // namespace kyx

#endif  // KYX_CALL_H
