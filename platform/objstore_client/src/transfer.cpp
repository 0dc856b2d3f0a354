/*
 * Carries out one signed S3-style HTTP exchange on a libcurl easy handle. Exchange checks the
 * options, makes sure global setup has run and borrows a handle. A Transfer then builds the target
 * and its signed header lines, records them for the test hooks, sets the handle's options and runs
 * the request. During the run, libcurl calls Header, Write, Read and the progress callback, which
 * pass properties, body bytes, upload bytes and progress to the caller's ResponseSink. Finish
 * turns the outcome into one status.
 */
#include "transfer.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>

#include "easy_handle_cache.h"
#include "global_init.h"
#include "sigv4_signer.h"
#include "status.h"
#include "test_hook_state.h"

namespace kyx {
namespace {

// Any region signs for S3-compatible services that have none of their own.
constexpr std::string_view kSigningRegion = "us-east-1";
constexpr std::string_view kSigningService = "s3";
// The body is not part of the signature: a streamed body cannot be hashed
// before it is sent.
constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
// Larger receive and send buffers mean fewer data callbacks per object.
constexpr long kReceiveBufferSize = 512 * 1024;
constexpr long kUploadBufferSize = 2 * 1024 * 1024;
// Error documents are small; anything beyond this is not kept.
constexpr size_t kMaxErrorBody = 64 * 1024;

// Only 2xx counts: 206 Partial Content is a success, a 3xx redirect is not.
bool IsSuccess(long http_code) { return http_code >= 200 && http_code < 300; }

// The name must be followed at once by a colon and is compared case-insensitively, so
// "content-type: x" matches "Content-Type" but "ETagX: x" does not match "ETag".
bool HeaderIs(std::string_view line, std::string_view name) {
    return line.size() > name.size() && line[name.size()] == ':' &&
           strncasecmp(line.data(), name.data(), name.size()) == 0;
}

// Called only on lines that passed HeaderIs, so the colon is there. The value loses leading spaces
// and tabs and the trailing CRLF libcurl delivers, so the line ETag: "a1" with its CRLF yields
// "a1" with its quotes kept.
std::string_view HeaderValue(std::string_view line) {
    line.remove_prefix(line.find(':') + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    return line;
}

// A curl_slist of header lines, wiped before it is freed.
class CurlHeaderList {
public:
    CurlHeaderList() = default;
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;
    // curl_slist_append stores its own copies of the lines, which carry the signature and possibly
    // a customer key, so each copy is overwritten before the list is freed.
    ~CurlHeaderList() {
        for (curl_slist* node = m_list; node != nullptr; node = node->next) {
            OPENSSL_cleanse(node->data, std::strlen(node->data));
        }
        curl_slist_free_all(m_list);
    }

    // On failure the list stays as it was, so the nodes already added are still wiped and freed by
    // the destructor.
    bool Append(const std::string& line) {
        curl_slist* list = curl_slist_append(m_list, line.c_str());
        if (list == nullptr) {
            return false;
        }
        m_list = list;
        return true;
    }

    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

// The state of one exchange on one easy handle.
class Transfer {
public:
    // The request is held by reference and must outlive the Transfer; Exchange builds and runs one
    // in a single expression. An in-memory body sets the length by its size instead of
    // upload_length.
    Transfer(CURL* curl, const HttpRequest& request, ResponseSink* sink)
        : m_curl(curl),
          m_request(request),
          m_sink(sink),
          m_upload(request.upload || request.body.has_value()),
          m_uploadLeft(request.body.has_value() ? request.body->size() : request.upload_length) {}

    HttpResult Run();

private:
    kyx_status Configure(const RequestTarget& target, const HeaderList& headers);
    HeaderList SignedHeaders(const RequestTarget& target) const;
    void ClearResponse();
    kyx_status EndOfHeaders();
    size_t Header(std::string_view line);
    size_t Write(const char* data, size_t size);
    size_t Read(char* buffer, size_t size);
    HttpResult Finish(CURLcode code);

    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->Header(std::string_view(data, size * count));
    }
    static size_t WriteCallback(char* data, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->Write(data, size * count);
    }
    static size_t ReadCallback(char* buffer, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->Read(buffer, size * count);
    }
    // Always returns 0, so progress never stops the transfer; an upload reports bytes sent, any
    // other request bytes received.
    static int ProgressCallback(void* self, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total,
                                curl_off_t ul_now) {
        auto* transfer = static_cast<Transfer*>(self);
        if (transfer->m_upload) {
            transfer->m_sink->OnProgress(static_cast<uint64_t>(ul_now), static_cast<uint64_t>(ul_total));
        } else {
            transfer->m_sink->OnProgress(static_cast<uint64_t>(dl_now), static_cast<uint64_t>(dl_total));
        }
        return 0;
    }

    CURL* m_curl;
    const HttpRequest& m_request;
    ResponseSink* m_sink;
    // Must live until curl_easy_perform returns, because CURLOPT_HTTPHEADER keeps a pointer to the
    // list rather than a copy.
    CurlHeaderList m_headerList;
    const bool m_upload;
    // Bytes of the body still to send; for an in-memory body it also gives Read its position.
    uint64_t m_uploadLeft;
    // Set when a callback of the caller stopped the exchange.
    kyx_status m_abortStatus = KYX_STATUS_OK;

    // The response being received.
    long m_httpCode = 0;
    bool m_headersDone = false;
    std::string m_requestId;
    std::string m_contentType;
    std::string m_etag;
    uint64_t m_contentLength = 0;
    // -1: no readable Last-Modified header.
    int64_t m_lastModified = -1;
    std::string m_errorBody;
};

HttpResult Transfer::Run() {
    const RequestTarget target = MakeTarget(*m_request.options, m_request.key, m_request.query);
    HeaderList headers = SignedHeaders(target);
    // Recorded before the handle is configured, so a test sees the request even when configuration
    // fails.
    hooks::RecordRequest(m_request.call, std::string(m_request.method) + " " + target.Target(), headers,
                         m_request.body.has_value() ? &*m_request.body : nullptr);
    HttpResult result;
    result.status = Configure(target, headers);
    if (result.status == KYX_STATUS_OK) {
        result = Finish(curl_easy_perform(m_curl));
    }
    // The signed lines are wiped on every path, whether or not the request was sent.
    WipeHeaders(&headers);
    return result;
}

// Every header line the request sends, and its signature over them. A
// signature that covered a header not sent, or missed one that is, would be
// refused by every service that checks it.
HeaderList Transfer::SignedHeaders(const RequestTarget& target) const {
    // Host and x-amz-content-sha256 are added before signing so the signature covers them; a
    // session token is added only when a non-empty one is given.
    HeaderList headers = m_request.headers;
    headers.push_back("Host: " + target.host);
    headers.push_back("x-amz-content-sha256: " + std::string(kUnsignedPayload));
    const kyx_bucket_options& bucket = m_request.options->bucket_options;
    if (bucket.token != nullptr && *bucket.token != '\0') {
        headers.push_back(std::string("x-amz-security-token: ") + bucket.token);
    }
    const SigningCredentials credentials{bucket.access_key, bucket.secret_access_key, kSigningRegion,
                                         kSigningService};
    // Signs with the current wall-clock time; SignRequest works on `headers` in place.
    SignRequest(m_request.method, target.path, m_request.query, kUnsignedPayload, credentials, std::time(nullptr),
                &headers);
    return headers;
}

kyx_status Transfer::Configure(const RequestTarget& target, const HeaderList& headers) {
    // An allocation failure while copying the lines ends with OutOfMemory before any option is
    // set.
    for (const std::string& line : headers) {
        if (!m_headerList.Append(line)) {
            return KYX_STATUS_OutOfMemory;
        }
    }
    // Saves a round trip per upload: the body follows the headers at once.
    // The line only tells libcurl not to send its "Expect: 100-continue"; no
    // Expect header goes out, so none is signed.
    if (m_upload && !m_headerList.Append("Expect:")) {
        return KYX_STATUS_OutOfMemory;
    }
    const kyx_bucket_options& bucket = m_request.options->bucket_options;
    const kyx_request_options& request = m_request.options->request_options;
    const std::string url = target.Url();
    // Every option must be accepted; the chain stops at the first refusal, and the request then
    // reports KYX_STATUS_FailedToIInitializeRequest. NOSIGNAL keeps libcurl from using signals for
    // timeouts. The connect timeout is in milliseconds, the overall one in seconds.
    // CURL_HTTP_VERSION_2TLS asks for HTTP/2 only over TLS.
    bool ok = curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              // Keys such as "a/../b" name objects, not paths to normalise.
              curl_easy_setopt(m_curl, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headerList.get()) == CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_HTTP_VERSION,
                               static_cast<long>(request.http2_switch == KYX_HTTP2_OPEN ? CURL_HTTP_VERSION_2TLS
                                                                                        : CURL_HTTP_VERSION_1_1)) ==
                  CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_time)) ==
                  CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, static_cast<long>(request.max_connected_time)) == CURLE_OK &&
              // Only the options choose a proxy, never the environment.
              curl_easy_setopt(m_curl, CURLOPT_PROXY, request.proxy_host != nullptr ? request.proxy_host : "") ==
                  CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, HeaderCallback) == CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, this) == CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, WriteCallback) == CURLE_OK &&
              curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this) == CURLE_OK;
    if (ok && request.proxy_auth != nullptr && *request.proxy_auth != '\0') {
        ok = curl_easy_setopt(m_curl, CURLOPT_PROXYUSERPWD, request.proxy_auth) == CURLE_OK;
    }
    if (ok && bucket.certificate_info != nullptr && *bucket.certificate_info != '\0') {
        // CURL_BLOB_COPY makes libcurl keep its own copy, so the local blob may go out of scope
        // after the call.
        curl_blob blob{const_cast<char*>(bucket.certificate_info), std::strlen(bucket.certificate_info),
                       CURL_BLOB_COPY};
        ok = curl_easy_setopt(m_curl, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    }
    const std::string_view method = m_request.method;
    // HEAD needs NOBODY so libcurl waits for no body. GET and PUT set no method here; PUT follows
    // from CURLOPT_UPLOAD. Any other method, such as POST or DELETE, is sent as written, with a
    // body if it has one.
    if (ok && method == "HEAD") {
        ok = curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else if (ok && method != "GET" && method != "PUT") {
        ok = curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, m_request.method) == CURLE_OK;
    }
    if (ok && m_upload) {
        // The known length goes out as Content-Length, so Read has to deliver exactly m_uploadLeft
        // bytes.
        ok = curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
             curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_uploadLeft)) == CURLE_OK &&
             curl_easy_setopt(m_curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize) == CURLE_OK &&
             curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, ReadCallback) == CURLE_OK &&
             curl_easy_setopt(m_curl, CURLOPT_READDATA, this) == CURLE_OK;
    }
    if (ok && m_request.report_progress) {
        ok = curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
             curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, ProgressCallback) == CURLE_OK &&
             curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this) == CURLE_OK;
    }
    return ok ? KYX_STATUS_OK : KYX_STATUS_FailedToIInitializeRequest;
}

// Called at each status line so the headers of an interim response do not carry into the final
// one.
void Transfer::ClearResponse() {
    m_httpCode = 0;
    m_headersDone = false;
    m_requestId.clear();
    m_contentType.clear();
    m_etag.clear();
    m_contentLength = 0;
    m_lastModified = -1;
    m_errorBody.clear();
}

// Returning anything other than the line's length makes libcurl stop with an error; Finish then
// reports m_abortStatus instead of that error.
size_t Transfer::Header(std::string_view line) {
    if (line.substr(0, 5) == "HTTP/") {
        ClearResponse();  // a new response: an interim "100 Continue" went before
    } else if (line == "\r\n" || line == "\n") {
        const kyx_status status = EndOfHeaders();
        if (status != KYX_STATUS_OK) {
            m_abortStatus = status;
            return 0;
        }
    } else if (HeaderIs(line, "x-amz-request-id")) {
        m_requestId = HeaderValue(line);
    } else if (HeaderIs(line, "Content-Type")) {
        m_contentType = HeaderValue(line);
    } else if (HeaderIs(line, "Content-Length")) {
        // Only leading digits count: a missing or non-numeric value reads as 0.
        m_contentLength = std::strtoull(std::string(HeaderValue(line)).c_str(), nullptr, 10);
    } else if (HeaderIs(line, "ETag")) {
        m_etag = HeaderValue(line);
    } else if (HeaderIs(line, "Last-Modified")) {
        // curl_getdate gives -1 for a date it cannot read, and that is kept as -1.
        const time_t when = curl_getdate(std::string(HeaderValue(line)).c_str(), nullptr);
        m_lastModified = when < 0 ? -1 : static_cast<int64_t>(when);
    }
    return line.size();
}

kyx_status Transfer::EndOfHeaders() {
    // A 1xx code such as 100 Continue leaves the headers unfinished, so no body bytes go to the
    // sink yet.
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &m_httpCode);
    if (m_httpCode < 200) {
        return KYX_STATUS_OK;  // an interim response; the final one follows
    }
    m_headersDone = true;
    const bool success = IsSuccess(m_httpCode);
    kyx_response_properties properties{};
    properties.request_id = m_requestId.empty() ? nullptr : m_requestId.c_str();
    properties.last_modified = -1;
    // The rest of a failed response describes its error document, not the object.
    if (success) {
        properties.content_type = m_contentType.empty() ? nullptr : m_contentType.c_str();
        properties.content_length = m_contentLength;
        properties.etag = m_etag.empty() ? nullptr : m_etag.c_str();
        properties.last_modified = m_lastModified;
    }
    // The sink hears of every final response. For a failed one only the request id is set, and
    // whatever the sink returns is dropped below.
    const kyx_status status = m_sink->OnProperties(properties);
    if (!success) {
        return KYX_STATUS_OK;  // the service's own error is what the call reports
    }
    // The range check comes after the sink and overrides its status: a ranged request answered
    // with 200 fails even if the sink accepted its properties.
    if (m_request.ranged && m_httpCode != 206) {
        // A server that ignored the range would hand over the wrong bytes.
        return KYX_STATUS_ErrorUnknown;
    }
    return status;
}

size_t Transfer::Write(const char* data, size_t size) {
    // Bytes of an error response, or any arriving before the final headers, are kept for
    // ParseErrorDocument up to kMaxErrorBody. The full size is still returned so libcurl keeps
    // reading. Example: with 60 KiB kept, a 10 KiB chunk adds only 4 KiB; the inner min keeps the
    // subtraction from wrapping once the cap is reached.
    if (!m_headersDone || !IsSuccess(m_httpCode)) {
        m_errorBody.append(data, std::min(size, kMaxErrorBody - std::min(kMaxErrorBody, m_errorBody.size())));
        return size;
    }
    const kyx_status status = m_sink->OnData(data, size);
    if (status != KYX_STATUS_OK) {
        m_abortStatus = status;
        return 0;
    }
    return size;
}

size_t Transfer::Read(char* buffer, size_t size) {
    // Example: a 10-byte body with 4 bytes left is copied from offset 6. A return of 0 tells
    // libcurl the body is complete.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, m_uploadLeft));
    if (wanted == 0) {
        return 0;
    }
    if (m_request.body.has_value()) {
        std::memcpy(buffer, m_request.body->data() + (m_request.body->size() - m_uploadLeft), wanted);
        m_uploadLeft -= wanted;
        return wanted;
    }
    // The sink is asked for at most the remaining length. It may place fewer bytes than asked and
    // is then called again for the rest.
    const int placed = m_sink->OnUpload(buffer, static_cast<int>(wanted));
    if (placed <= 0 || static_cast<size_t>(placed) > wanted) {
        // Less than the promised length, or more than asked: the body would be wrong.
        m_abortStatus = KYX_STATUS_AbortedByCallback;
        return CURL_READFUNC_ABORT;
    }
    m_uploadLeft -= static_cast<uint64_t>(placed);
    return static_cast<size_t>(placed);
}

HttpResult Transfer::Finish(CURLcode code) {
    // Connections are counted for the test hooks even when the exchange failed.
    long connects = 0;
    if (curl_easy_getinfo(m_curl, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
        hooks::CountConnections(connects);
    }
    HttpResult result;
    // A stop by one of the caller's callbacks comes first, since libcurl then reports only a
    // generic write or read error. Next comes libcurl's own error, then the HTTP outcome.
    if (m_abortStatus != KYX_STATUS_OK) {
        result.status = m_abortStatus;
    } else if (code != CURLE_OK) {
        long request_size = 0;
        curl_easy_getinfo(m_curl, CURLINFO_REQUEST_SIZE, &request_size);
        // Passes whether any request bytes were sent, as counted by CURLINFO_REQUEST_SIZE.
        result.status = StatusFromCurlCode(code, request_size > 0);
    } else if (IsSuccess(m_httpCode)) {
        result.status = KYX_STATUS_OK;
    } else {
        result.has_error_document = ParseErrorDocument(m_errorBody, &result.error);
        // KYX_STATUS_BUTT marks an error code with no status of its own. In that case, or when
        // there is no readable document, the HTTP code decides.
        const kyx_status named = result.has_error_document ? StatusFromErrorCode(result.error.code) : KYX_STATUS_BUTT;
        result.status = named != KYX_STATUS_BUTT ? named : StatusFromHttpCode(m_httpCode);
    }
    return result;
}

}  // namespace

HttpRequest::~HttpRequest() { WipeHeaders(&headers); }

// By default the body is dropped and the exchange goes on.
kyx_status ResponseSink::OnData(const char*, size_t) { return KYX_STATUS_OK; }

// By default no upload body is given: Read treats -1 as an abort with
// KYX_STATUS_AbortedByCallback, so a sink for a request with `upload` set needs its own OnUpload.
int ResponseSink::OnUpload(char*, int) { return -1; }

void ResponseSink::OnProgress(uint64_t, uint64_t) {}

// Options are checked before global setup, so bad options are reported before any setup runs. The
// handle stays held only while the Transfer runs.
HttpResult Exchange(const HttpRequest& request, ResponseSink* sink) {
    HttpResult result;
    result.status = CheckOptions(request.options);
    if (result.status == KYX_STATUS_OK) {
        result.status = EnsureInitialized();
    }
    if (result.status != KYX_STATUS_OK) {
        return result;
    }
    BorrowedEasyHandle handle;
    // If no handle is available, the exchange ends with KYX_STATUS_InitCurlFailed.
    if (handle.get() == nullptr) {
        result.status = KYX_STATUS_InitCurlFailed;
        return result;
    }
    return Transfer(handle.get(), request, sink).Run();
}

}  // namespace kyx
