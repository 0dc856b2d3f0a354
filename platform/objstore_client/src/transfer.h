// One HTTP exchange with the service: URL, signing, headers, body and answer.
#ifndef KYX_TRANSFER_H
#define KYX_TRANSFER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "endpoint.h"
#include "kyx_test_hooks.h"
#include "request_headers.h"
#include "xml_response.h"

namespace kyx {

// What one HTTP request sends.
struct HttpRequest {
    HttpRequest(const kyx_options* request_options, kyx_test_call kind, const char* http_method)
        : options(request_options), call(kind), method(http_method) {}
    ~HttpRequest();  // wipes the headers: they may carry a customer key
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    const kyx_options* options;
    kyx_test_call call;           // the call it serves, for the test hooks
    const char* method;           // "GET", "PUT", "HEAD", "DELETE", ...
    std::string key;              // empty: the bucket itself
    QueryParams query;
    HeaderList headers;           // besides those every request carries
    bool upload = false;          // sends a body of upload_length bytes from the sink
    uint64_t upload_length = 0;
    std::optional<std::string> body;  // a body held in memory, sent instead
    bool ranged = false;          // the headers ask for a byte range
    bool report_progress = false;
};

// Receives what the exchange delivers, on the calling thread.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;

    // Headers of a final response are complete; a failed response carries
    // only its request id. For a successful response, another status than
    // KYX_STATUS_OK stops the exchange with it.
    virtual kyx_status OnProperties(const kyx_response_properties& properties) = 0;

    // Body bytes of a successful response; another status than KYX_STATUS_OK
    // stops the exchange with it.
    virtual kyx_status OnData(const char* data, size_t size);

    // Places up to `size` bytes of the request body; returns their count, or
    // -1 to abort.
    virtual int OnUpload(char* buffer, int size);

    virtual void OnProgress(uint64_t bytes_done, uint64_t bytes_total);
};

struct HttpResult {
    kyx_status status = KYX_STATUS_OK;
    bool has_error_document = false;
    ErrorDocument error;  // the service's explanation of a failure
};

// Checks the options, sends the request and waits for its answer.
HttpResult Exchange(const HttpRequest& request, ResponseSink* sink);

}  // namespace kyx

#endif  // KYX_TRANSFER_H
