// Checks what goes on the wire against an independent Signature Version 4
// computation: a recording HTTP server on loopback receives the library's
// requests, and the test recomputes each signature from the request as received.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kyx_client.h"
#include "s3_test_server.h"

namespace {

// The example credentials for every test. ExpectSignedCorrectly requires the Credential field to
// start with kAccessKey and "/", derives its signing key from kSecretKey, and checks that the
// secret never appears in the raw bytes received.
constexpr const char* kAccessKey = "AKIDEXAMPLE";
constexpr const char* kSecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// One request as the server parsed it. TakeRequest fills it, and the tests read it through
// TakeRequests.
struct ReceivedRequest {
    std::string raw;  // everything received for it
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;

    // Returns the first header whose stored, lower-cased name equals name exactly, so callers must
    // pass lower-case names. A missing header yields "", the same as a header sent empty; the
    // tests that expect "" depend on this.
    std::string Header(const std::string& name) const {
        for (const auto& [n, v] : headers) {
            if (n == name) {
                return v;
            }
        }
        return std::string();
    }
};

// Accepts connections on 127.0.0.1 and answers every request with "200 OK" and
// a fixed body (empty unless set), keeping what it received.
class RecordingServer {
public:
    // m_thread is declared last, so it is constructed last and Serve starts only after the
    // listener, the flag, the mutex and the record exist.
    RecordingServer() : m_thread([this] { Serve(); }) {}

    // Serve checks m_stop at least once per 50 ms poll timeout, so the join returns within about
    // one timeout. Serve also closes every open socket before it returns.
    ~RecordingServer() {
        m_stop = true;
        m_thread.join();
    }

    // SetUp builds the client's host name from this port.
    int port() const { return m_listener.port(); }

    void SetResponseBody(const std::string& body) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_body = body;
    }

    // Moves the record out under the lock. Tests call it to read the requests seen so far, and
    // between rounds to discard them.
    std::vector<ReceivedRequest> TakeRequests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_requests);
    }

private:
    // A single-threaded poll loop. Entry 0 of fds is the listener and entry i is connections[i -
    // 1]. Bytes read are appended to that connection's pending buffer, and each complete request
    // in the buffer gets one answer.
    void Serve() {
        std::vector<std::pair<int, std::string>> connections;  // socket, bytes not yet parsed
        while (!m_stop) {
            // Rebuilt on each pass because connections change between passes.
            std::vector<pollfd> fds{{m_listener.fd(), POLLIN, 0}};
            for (const auto& c : connections) {
                fds.push_back({c.first, POLLIN, 0});
            }
            // A return of 0 (timeout) or an error goes straight back to the m_stop check; the 50
            // ms bound is what keeps the destructor's wait short.
            if (poll(fds.data(), fds.size(), 50) <= 0) {
                continue;
            }
            if (fds[0].revents & POLLIN) {
                // The new socket is appended after fds was built, so it is first polled on the
                // next pass and connections[i - 1] still lines up with fds[i] in this one.
                connections.emplace_back(accept(m_listener.fd(), nullptr, nullptr), std::string());
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                // POLLHUP is included so a peer that closed reaches read, which then returns 0 and
                // the socket is closed.
                if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) {
                    continue;
                }
                auto& [fd, pending] = connections[i - 1];
                char buffer[65536];
                const ssize_t n = read(fd, buffer, sizeof(buffer));
                if (n <= 0) {
                    close(fd);
                    fd = -1;
                    continue;
                }
                pending.append(buffer, static_cast<size_t>(n));
                // One read may hold several pipelined requests or only part of one. This loop
                // answers each complete request in order, and a partial one stays in pending until
                // more bytes arrive.
                while (TakeRequest(&pending)) {
                    const std::string answer = Answer();
                    if (write(fd, answer.data(), answer.size()) < 0) {
                        break;
                    }
                }
            }
            // Drops the connections marked closed above.
            connections.erase(std::remove_if(connections.begin(), connections.end(),
                                             [](const auto& c) { return c.first < 0; }),
                              connections.end());
        }
        for (const auto& c : connections) {
            close(c.first);
        }
    }

    // Reads m_body under the lock, so a body set by SetResponseBody applies to every later
    // request. An empty body gives "Content-Length: 0" and nothing after the blank line.
    std::string Answer() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) + "\r\n\r\n" + m_body;
    }

    // Moves one complete request out of `pending` into the record.
    bool TakeRequest(std::string* pending) {
        // Returns false and leaves pending untouched until both the header block and the full
        // Content-Length body have arrived. The headers are then parsed again on the next call.
        const size_t end = pending->find("\r\n\r\n");
        if (end == std::string::npos) {
            return false;
        }
        ReceivedRequest request;
        size_t line_start = 0;
        size_t line_end = pending->find("\r\n");
        const std::string first = pending->substr(0, line_end);
        request.method = first.substr(0, first.find(' '));
        // The text between the first and last space of the request line: "GET /bkt?x HTTP/1.1"
        // gives "/bkt?x".
        request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
        // The last header line ends at the "\r\n" that starts the blank line, so line_end reaches
        // end exactly there. With no headers the request line already ends at end and the loop
        // does not run.
        while (line_end < end) {
            line_start = line_end + 2;
            line_end = pending->find("\r\n", line_start);
            const std::string line = pending->substr(line_start, line_end - line_start);
            std::string name = line.substr(0, line.find(':'));
            // Lower-casing lets Header and the signed-header comparison ignore the case the client
            // used.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::string value = line.substr(line.find(':') + 1);
            // Only leading spaces are stripped. The canonical headers are built from this value.
            value.erase(0, value.find_first_not_of(' '));
            request.headers.emplace_back(name, value);
        }
        // The "0" prefix turns a missing Content-Length ("") into 0; a value of "5" becomes "05",
        // which is 5.
        const size_t body_length = std::stoul("0" + request.Header("content-length"));
        if (pending->size() < end + 4 + body_length) {
            return false;
        }
        request.body = pending->substr(end + 4, body_length);
        // raw covers the request line, headers and body; the secret-key check searches all of it.
        request.raw = pending->substr(0, end + 4 + body_length);
        pending->erase(0, end + 4 + body_length);
        // Parsing happens outside the lock; only the push is guarded.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(std::move(request));
        return true;
    }

    TXC::test::LoopbackListener m_listener;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;  // guards the two below
    std::string m_body;
    std::vector<ReceivedRequest> m_requests;
    std::thread m_thread;  // last: starts once the members it uses exist
};

// ---- The reference computation ---------------------------------------------

std::string Hex(const unsigned char* bytes, size_t length) {
    // Two lower-case digits per byte, high nibble first: 0x3a becomes "3a".
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The hex form is what goes into the string to sign as the hash of the canonical request.
std::string Sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return Hex(digest, length);
}

// Returns raw digest bytes, not hex, because each step of the key chain uses the previous output
// as its key.
std::string HmacSha256(const std::string& key, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Turns "%2F" into "/". A "%" without two characters after it is copied unchanged.
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The encoding the AWS documentation prescribes for query names and values.
std::string AwsEncode(const std::string& text) {
    // Keeps letters, digits and "-_.~" and writes any other byte as "%XX" in upper case.
    // Multi-byte UTF-8 therefore gets one escape per byte, so "ü" (bytes C3 BC) becomes "%C3%BC"
    // and a space becomes "%20".
    std::string out;
    // Room for "%XX" and the terminating NUL that snprintf writes.
    char hex[4];
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Decodes each name and value, then re-encodes it, so the result does not depend on how the client
// escaped. Pairs are sorted by name, then value. A parameter without "=" gets an empty value:
// "prefix=p%20q&delete" becomes "delete=&prefix=p%20q".
std::string CanonicalQuery(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> params;
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        end = end == std::string::npos ? query.size() : end;
        const std::string param = query.substr(start, end - start);
        const size_t equal = param.find('=');
        params.emplace_back(AwsEncode(PercentDecode(param.substr(0, equal))),
                            equal == std::string::npos ? "" : AwsEncode(PercentDecode(param.substr(equal + 1))));
        start = end + 1;
    }
    std::sort(params.begin(), params.end());
    std::string out;
    for (const auto& [name, value] : params) {
        out += (out.empty() ? "" : "&") + name + "=" + value;
    }
    return out;
}

// Finds "name=" anywhere in the header and returns the text up to the next comma or the end. With
// "SignedHeaders" and "...SignedHeaders=host;x-amz-date, Signature=ab" it returns
// "host;x-amz-date".
std::string Field(const std::string& authorization, const std::string& name) {
    const size_t start = authorization.find(name + "=");
    if (start == std::string::npos) {
        return std::string();
    }
    const size_t end = authorization.find(',', start);
    return authorization.substr(start + name.size() + 1,
                                end == std::string::npos ? std::string::npos : end - start - name.size() - 1);
}

// Checks the request's signature and that it covers every x-amz- header.
void ExpectSignedCorrectly(const ReceivedRequest& request) {
    // Labels every failure below with the request it came from.
    SCOPED_TRACE(request.method + " " + request.target);
    const std::string authorization = request.Header("authorization");
    // rfind(prefix, 0) == 0 is a starts-with test; the same idiom appears below.
    ASSERT_EQ(authorization.rfind("AWS4-HMAC-SHA256 ", 0), 0u) << authorization;
    const std::string credential = Field(authorization, "Credential");
    const std::string signed_headers = Field(authorization, "SignedHeaders");
    const std::string signature = Field(authorization, "Signature");
    ASSERT_EQ(credential.rfind(std::string(kAccessKey) + "/", 0), 0u) << credential;
    const std::string scope = credential.substr(std::strlen(kAccessKey) + 1);  // date/region/s3/aws4_request
    const std::string date = scope.substr(0, scope.find('/'));
    // The scope's second segment: for a scope "D/R/s3/aws4_request", date is "D" and region is
    // "R".
    const std::string region = scope.substr(date.size() + 1, scope.find('/', date.size() + 1) - date.size() - 1);

    std::vector<std::string> names;
    // Splits on ";". "<=" lets the final segment after the last ";" be taken: "host;x-amz-date"
    // gives {"host", "x-amz-date"}.
    for (size_t start = 0; start <= signed_headers.size();) {
        size_t end = signed_headers.find(';', start);
        end = end == std::string::npos ? signed_headers.size() : end;
        names.push_back(signed_headers.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "host"), names.end());
    for (const auto& [name, value] : request.headers) {
        if (name.rfind("x-amz-", 0) == 0) {
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " is not signed";
        }
    }
    // A service rebuilds the list from what it received, sorted by name: a
    // header signed but not sent, or out of order, fails the signature there.
    for (const std::string& name : names) {
        const bool sent = std::any_of(request.headers.begin(), request.headers.end(),
                                      [&](const auto& header) { return header.first == name; });
        EXPECT_TRUE(sent) << name << " is signed but not sent";
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << signed_headers;
    std::string canonical_headers;
    for (const std::string& name : names) {
        // One "name:value\n" line per signed name, in the listed order, using the value as
        // received.
        canonical_headers += name + ":" + request.Header(name) + "\n";
    }
    const size_t question = request.target.find('?');
    // The path is used exactly as it arrived, without re-encoding, so the signature is checked
    // against the bytes the client actually sent.
    const std::string path = request.target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : request.target.substr(question + 1);
    // The payload is not hashed. The client must declare it unsigned, which makes that literal the
    // last line of the canonical request.
    EXPECT_EQ(request.Header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
    const std::string canonical_request = request.method + "\n" + path + "\n" + CanonicalQuery(query) + "\n" +
                                          canonical_headers + "\n" + signed_headers + "\n" + "UNSIGNED-PAYLOAD";
    const std::string string_to_sign = "AWS4-HMAC-SHA256\n" + request.Header("x-amz-date") + "\n" + scope + "\n" +
                                       Sha256Hex(canonical_request);
    // The signing key chain: the secret prefixed with "AWS4" keys an HMAC of the date, and that
    // result keys the region, then "s3", then "aws4_request".
    std::string key = HmacSha256(std::string("AWS4") + kSecretKey, date);
    key = HmacSha256(key, region);
    key = HmacSha256(key, "s3");
    key = HmacSha256(key, "aws4_request");
    const std::string expected = HmacSha256(key, string_to_sign);
    // On a mismatch the canonical request is printed so it can be compared with the client's.
    EXPECT_EQ(signature, Hex(reinterpret_cast<const unsigned char*>(expected.data()), expected.size()))
        << canonical_request;
    EXPECT_EQ(request.raw.find(kSecretKey), std::string::npos) << "the secret key went on the wire";
}

// ---- The requests ---------------------------------------------------------

class Wire : public ::testing::Test {
protected:
    // Points the client at the recording server over plain HTTP with path-style URIs. host_name
    // receives m_host.c_str(), so m_host must stay unchanged while m_options is in use.
    void SetUp() override {
        m_host = "127.0.0.1:" + std::to_string(m_server.port());
        init_kyx_options(&m_options);
        m_options.bucket_options.host_name = m_host.c_str();
        m_options.bucket_options.bucket_name = "bkt";
        m_options.bucket_options.protocol = KYX_PROTOCOL_HTTP;
        m_options.bucket_options.uri_style = KYX_URI_STYLE_PATH;
        m_options.bucket_options.access_key = kAccessKey;
        m_options.bucket_options.secret_access_key = kSecretKey;
        m_options.request_options.max_connected_time = 10;
    }

    // Declared first, so the server and its port exist before SetUp runs.
    RecordingServer m_server;
    std::string m_host;
    kyx_options m_options;
};

// Callbacks that accept whatever they are given, for calls whose data the tests do not inspect.
kyx_status IgnoreData(int, const char*, void*) { return KYX_STATUS_OK; }

// Each call fills at most min(size, 5) bytes with 'x' and returns that count. The put below
// declares 5 bytes and expects the body "xxxxx".
int FiveBytes(int size, char* buffer, void*) {
    const int n = std::min(size, 5);
    std::memset(buffer, 'x', static_cast<size_t>(n));
    return n;
}

kyx_status IgnoreResults(int, const kyx_delete_objects*, void*) { return KYX_STATUS_OK; }

kyx_status IgnorePage(int, const char*, int, const kyx_list_objects_content*, int, const char**, void*) {
    return KYX_STATUS_OK;
}

// Makes eight calls, each expected to send one request, in this order: get, list, put, metadata,
// delete, head bucket, batch delete, copy. Every request is checked against the reference
// signature, then specific targets and headers are checked by index.
TEST_F(Wire, EveryCallSignsWhatItSends) {
    const server_side_encryption_params sse{KYX_ENCRYPTION_SSEC, "AES256",
                                            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="};
    const kyx_get_object_handler get_handler{{nullptr, nullptr}, IgnoreData};
    const kyx_object_info odd_key{"d/a b+c~\xc3\xbc=&?#%*", nullptr};
    // Start 100 and length 50 are expected as "bytes=100-149": the last byte is 100 + 50 - 1.
    const kyx_get_conditions range{100, 50};
    get_object(&m_options, &odd_key, &range, &sse, &get_handler, nullptr);

    const kyx_list_objects_handler list_handler{{nullptr, nullptr}, IgnorePage};
    list_bucket_objects(&m_options, "p q/+", "m~1/*", "/", 1000, &list_handler, nullptr);

    // The token is set only around the put, so only request 2 is expected to carry
    // x-amz-security-token.
    m_options.bucket_options.token = "session/token+=";
    kyx_put_properties properties;
    init_put_properties(&properties);
    properties.content_type = "text/plain";
    properties.md5 = "nmLT/I1kbgubDm9bS2KGjg==";
    properties.canned_acl = KYX_CANNED_ACL_BUCKET_OWNER_FULL_CONTROL;
    const kyx_put_object_handler put_handler{{nullptr, nullptr}, FiveBytes, nullptr};
    put_object(&m_options, "k", 5, &properties, nullptr, &put_handler, nullptr);
    m_options.bucket_options.token = nullptr;

    const kyx_object_info versioned{"k", "3/L4kqtJlcpXroDTDmJ+rmSpXd3dIbrHY+MTRCxf3vjVBH40Nr8X8gdRQBpUMLUo"};
    const kyx_response_handler handler{nullptr, nullptr};
    get_object_metadata(&m_options, &versioned, nullptr, &handler, nullptr);
    delete_object(&m_options, &versioned, &handler, nullptr);
    kyx_head_bucket(&m_options, &handler, nullptr);

    const kyx_object_info keys[] = {{"a/1", nullptr}, {"a&2", nullptr}};
    const kyx_delete_object_info delete_info{2, 0};
    const kyx_delete_object_handler delete_handler{{nullptr, nullptr}, IgnoreResults};
    batch_delete_objects(&m_options, keys, &delete_info, &properties, &delete_handler, nullptr);

    const kyx_copy_destination_object_info destination{nullptr, "new key", nullptr, nullptr, 0, nullptr};
    copy_object(&m_options, "old key+", nullptr, &destination, 1, nullptr, &sse, &handler, nullptr);

    const std::vector<ReceivedRequest> requests = m_server.TakeRequests();
    // ASSERT stops the test before the indexing below when the count differs.
    ASSERT_EQ(requests.size(), 8u);
    for (const ReceivedRequest& request : requests) {
        ExpectSignedCorrectly(request);
    }
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/bkt/d/a%20b%2Bc~%C3%BC%3D%26%3F%23%25%2A");
    EXPECT_EQ(requests[0].Header("range"), "bytes=100-149");
    // Parameters appear sorted by name, with "/", "*", "+" and space escaped and "~" kept.
    EXPECT_EQ(requests[1].target, "/bkt?delimiter=%2F&marker=m~1%2F%2A&max-keys=1000&prefix=p%20q%2F%2B");
    EXPECT_EQ(requests[2].method, "PUT");
    EXPECT_EQ(requests[2].body, "xxxxx");
    EXPECT_EQ(requests[2].Header("x-amz-security-token"), "session/token+=");
    EXPECT_EQ(requests[2].Header("x-amz-acl"), "bucket-owner-full-control");
    EXPECT_EQ(requests[2].Header("content-md5"), "nmLT/I1kbgubDm9bS2KGjg==");
    // Header returns "" for a missing header, so this requires no Expect header.
    EXPECT_EQ(requests[2].Header("expect"), "");
    EXPECT_EQ(requests[3].method, "HEAD");
    EXPECT_EQ(requests[3].target,
              "/bkt/k?versionId=3%2FL4kqtJlcpXroDTDmJ%2BrmSpXd3dIbrHY%2BMTRCxf3vjVBH40Nr8X8gdRQBpUMLUo");
    EXPECT_EQ(requests[4].method, "DELETE");
    EXPECT_EQ(requests[5].target, "/bkt");
    EXPECT_EQ(requests[6].method, "POST");
    EXPECT_EQ(requests[6].target, "/bkt?delete");
    EXPECT_EQ(requests[6].body,
              "<Delete><Object><Key>a/1</Key></Object><Object><Key>a&amp;2</Key></Object></Delete>");
    EXPECT_EQ(requests[6].Header("content-md5"), "297k/6bJDSjt/HXGdwTjfg==");  // of the body sent
    EXPECT_EQ(requests[6].Header("content-type"), "text/plain");
    EXPECT_EQ(requests[7].method, "PUT");
    EXPECT_EQ(requests[7].target, "/bkt/new%20key");
    EXPECT_EQ(requests[7].Header("x-amz-copy-source"), "/bkt/old%20key%2B");
    EXPECT_EQ(requests[7].Header("x-amz-copy-source-server-side-encryption-customer-key-md5"),
              "tP/LI3N87DFaSk0aoqYgzg==");
    // Requires the copy to send no metadata directive header.
    EXPECT_EQ(requests[7].Header("x-amz-metadata-directive"), "");
    EXPECT_EQ(requests[7].body, "");
}

// The recording server answers "200 OK" with no body even to a ranged GET:
// the whole object instead of the range, which must not pass for the range.
TEST_F(Wire, RangeThatTheServerIgnoredIsAFailure) {
    // Starts from a value neither expected outcome uses, so the checks show that the callback ran
    // and what it reported.
    kyx_status status = KYX_STATUS_BUTT;
    // The completion callback stores the status through the data pointer, which is &status here.
    const kyx_get_object_handler handler{
        {nullptr, [](kyx_status s, const kyx_error_details*, void* data) { *static_cast<kyx_status*>(data) = s; }},
        IgnoreData};
    const kyx_object_info key{"k", nullptr};
    const kyx_get_conditions range{10, 5};
    get_object(&m_options, &key, &range, nullptr, &handler, &status);
    EXPECT_EQ(status, KYX_STATUS_ErrorUnknown);
    get_object(&m_options, &key, nullptr, nullptr, &handler, &status);
    EXPECT_EQ(status, KYX_STATUS_OK);
    EXPECT_EQ(m_server.TakeRequests().size(), 2u);
}

// A service whose truncated page names no way on must not keep the walk over
// the bucket going forever.
TEST_F(Wire, StorageInfoStopsAtAPageThatLeadsNowhere) {
    const kyx_response_handler handler{
        nullptr, [](kyx_status s, const kyx_error_details*, void* data) { *static_cast<kyx_status*>(data) = s; }};
    // Each page is truncated but gives no usable continuation: no NextMarker, an empty NextMarker,
    // or a NextMarker "b" that sorts before the page's last key "z". Each is expected to end in
    // KYX_STATUS_XmlParseFailure.
    for (const char* page : {
             "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>",
             "<ListBucketResult><IsTruncated>true</IsTruncated><NextMarker></NextMarker></ListBucketResult>",
             "<ListBucketResult><IsTruncated>true</IsTruncated><NextMarker>b</NextMarker>"
             "<Contents><Key>z</Key><Size>1</Size></Contents></ListBucketResult>",
         }) {
        m_server.SetResponseBody(page);
        kyx_status status = KYX_STATUS_BUTT;
        char used[64];
        char count[64];
        get_bucket_storage_info(&m_options, sizeof(used), used, sizeof(count), count, &handler, &status);
        EXPECT_EQ(status, KYX_STATUS_XmlParseFailure) << page;
        // Discards this round's requests so they do not mix with the next round's.
        m_server.TakeRequests();
    }
    // A page naming a marker beyond the last one is followed.
    m_server.SetResponseBody(
        "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>k</Key><Size>7</Size></Contents>"
        "</ListBucketResult>");
    // A single non-truncated page with one 7-byte object gives "7" used and "1" object, written as
    // text into the 64-byte buffers.
    kyx_status status = KYX_STATUS_BUTT;
    char used[64];
    char count[64];
    get_bucket_storage_info(&m_options, sizeof(used), used, sizeof(count), count, &handler, &status);
    EXPECT_EQ(status, KYX_STATUS_OK);
    EXPECT_STREQ(used, "7");
    EXPECT_STREQ(count, "1");
}

// In virtual-host style the bucket moves from the path into the host: the host is expected as
// "bkt.localhost:PORT" and the target as "/dir/k", without "/bkt". The signature check then uses
// that received host header.
TEST_F(Wire, VirtualHostStyleNamesTheBucketInTheHost) {
    const std::string host = "localhost:" + std::to_string(m_server.port());
    m_options.bucket_options.host_name = host.c_str();
    m_options.bucket_options.uri_style = KYX_URI_STYLE_VIRTUALHOST;
    const kyx_response_handler handler{nullptr, nullptr};
    const kyx_object_info key{"dir/k", nullptr};
    get_object_metadata(&m_options, &key, nullptr, &handler, nullptr);
    const std::vector<ReceivedRequest> requests = m_server.TakeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("host"), "bkt." + host);
    EXPECT_EQ(requests[0].target, "/dir/k");
    ExpectSignedCorrectly(requests[0]);
}

}  // namespace
