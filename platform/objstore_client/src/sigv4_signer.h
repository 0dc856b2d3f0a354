// AWS Signature Version 4 of one HTTP request: the canonical request, the
// string to sign, the HMAC-SHA256 key chain and the Authorization header.
//
// A service that checks signatures rebuilds the canonical request from the
// request it received, so the signature must cover exactly the header lines
// that go on the wire, each under its lower-case name, sorted by name alone.
#ifndef KYX_SIGV4_SIGNER_H
#define KYX_SIGV4_SIGNER_H

#include <ctime>
#include <string>
#include <string_view>

#include "endpoint.h"
#include "request_headers.h"

namespace kyx {

// Who signs, and for which region and service.
struct SigningCredentials {
    std::string_view access_key;
    std::string_view secret_key;
    std::string_view region;   // "us-east-1"
    std::string_view service;  // "s3"
};

// A request as it goes on the wire, less its signature.
struct SigningRequest {
    std::string_view method;        // "GET"
    std::string_view path;          // URI-encoded as sent, e.g. "/bucket/a%20b"; S3 does not encode it twice
    const QueryParams& query;       // names and values as they are, not yet encoded
    const HeaderList& headers;      // every "Name: value" line sent, Host and x-amz-date among them
    std::string_view payload_hash;  // hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
};

// The x-amz-date form of a time: "20130524T000000Z".
std::string AmzDate(std::time_t when);

// The canonical request; `signed_headers` gets the names it covers, as in
// "host;range;x-amz-date".
std::string CanonicalRequest(const SigningRequest& request, std::string* signed_headers);

// "AWS4-HMAC-SHA256", the time, the scope "20130524/us-east-1/s3/aws4_request"
// and the hex SHA-256 of the canonical request, one a line.
std::string StringToSign(std::string_view amz_date, std::string_view scope, std::string_view canonical_request);

// The key that signs for one day, region and service:
// HMAC(HMAC(HMAC(HMAC("AWS4" + secret, date), region), service), "aws4_request").
std::string SigningKey(std::string_view secret_key, std::string_view date, std::string_view region,
                       std::string_view service);

// The Authorization header's value for a request whose x-amz-date header is `amz_date`.
std::string Authorization(const SigningRequest& request, const SigningCredentials& credentials,
                          std::string_view amz_date);

// Signs a request sent at `now`: adds its x-amz-date and Authorization lines
// to `headers`, which hold every other line the request sends (Host among them).
void SignRequest(std::string_view method, std::string_view path, const QueryParams& query,
                 std::string_view payload_hash, const SigningCredentials& credentials, std::time_t now,
                 HeaderList* headers);

}  // namespace kyx

#endif  // KYX_SIGV4_SIGNER_H
