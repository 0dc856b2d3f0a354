/*
 * Signs requests with AWS Signature Version 4. SignRequest stamps an x-amz-date header, then
 * computes and appends an Authorization header over the method, path, query, headers and payload
 * hash. Authorization builds the canonical request, hashes it into the string to sign, derives a
 * per-day signing key from the secret through a chain of HMACs, and signs with that key. Header
 * lines are canonicalised by lower-casing names, collapsing blanks in values, sorting by name and
 * merging repeats.
 */
#include "sigv4_signer.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "crypto.h"

namespace kyx {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kTerminator = "aws4_request";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// A header value as signed: without blanks at either end, and each run of
// blanks inside it one space.
std::string TrimAll(std::string_view value) {
    std::string out;
    bool blank = false;
    for (const char c : value) {
        if (IsBlank(c)) {
            // A blank marks a pending space only once text has been emitted, and the space is
            // written only before the next non-blank, so leading and trailing blanks vanish.
            // Example: " a \t b " gives "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
        }
        out += c;
    }
    return out;
}

// The header lines as (lower-case name, trimmed value), sorted by name alone:
// "x-amz-...-customer-key" comes before "x-amz-...-customer-key-md5". Lines
// of one name keep their order and are joined with commas.
std::vector<std::pair<std::string, std::string>> CanonicalHeaders(const HeaderList& headers) {
    std::vector<std::pair<std::string, std::string>> canonical;
    for (const std::string& line : headers) {
        const size_t colon = line.find(':');
        // A line without a colon becomes a name with an empty value, since substr(0, npos) takes
        // the whole line.
        canonical.emplace_back(LowerCase(TrimAll(std::string_view(line).substr(0, colon))),
                               colon == std::string::npos ? std::string() : TrimAll(line.substr(colon + 1)));
    }
    // A stable sort on the name alone keeps repeated headers in the caller's order. That order
    // fixes the sequence of their comma-joined values in the signature.
    std::stable_sort(canonical.begin(), canonical.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, std::string>> merged;
    for (auto& header : canonical) {
        if (!merged.empty() && merged.back().first == header.first) {
            merged.back().second += "," + header.second;
        } else {
            merged.push_back(std::move(header));
        }
    }
    return merged;
}

// Names and values encoded, sorted by encoded name, then value; a name
// without a value (a subresource such as "uploads") as "uploads=".
std::string CanonicalQuery(const QueryParams& query) {
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto& [name, value] : query) {
        encoded.emplace_back(UriEncode(name, false), UriEncode(value, false));
    }
    // Sorting after encoding orders by the encoded bytes: name first, then value for repeated
    // names.
    std::sort(encoded.begin(), encoded.end());
    std::string text;
    for (const auto& [name, value] : encoded) {
        text.append(text.empty() ? "" : "&").append(name).append("=").append(value);
    }
    return text;
}

}  // namespace

std::string AmzDate(std::time_t when) {
    std::tm utc{};
    // Sized from a sample of the format, 16 characters plus the terminator. On failure the result
    // is an empty string.
    char text[sizeof("20130524T000000Z")] = {};
    if (gmtime_r(&when, &utc) == nullptr || std::strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &utc) == 0) {
        return std::string();
    }
    return text;
}

std::string CanonicalRequest(const SigningRequest& request, std::string* signed_headers) {
    std::string canonical;
    canonical.append(request.method).append("\n");
    canonical.append(request.path).append("\n");
    canonical.append(CanonicalQuery(request.query)).append("\n");
    signed_headers->clear();
    for (const auto& [name, value] : CanonicalHeaders(request.headers)) {
        canonical.append(name).append(":").append(value).append("\n");
        signed_headers->append(signed_headers->empty() ? "" : ";").append(name);
    }
    // The empty line after the header lines, and the signed-header list, are both part of the
    // canonical form. The service rebuilds the same text, so any change here changes the
    // signature.
    canonical.append("\n").append(*signed_headers).append("\n");
    canonical.append(request.payload_hash);
    return canonical;
}

std::string StringToSign(std::string_view amz_date, std::string_view scope, std::string_view canonical_request) {
    std::string text(kAlgorithm);
    text.append("\n").append(amz_date).append("\n").append(scope).append("\n");
    text.append(HexEncode(Sha256(canonical_request)));
    return text;
}

std::string SigningKey(std::string_view secret_key, std::string_view date, std::string_view region,
                       std::string_view service) {
    std::string key = "AWS4";
    key.append(secret_key);
    // Each link of the chain is as secret as the key it came from.
    for (const std::string_view part : {date, region, service, kTerminator}) {
        std::string next = HmacSha256(key, part);
        Wipe(&key);
        key = std::move(next);
    }
    return key;
}

std::string Authorization(const SigningRequest& request, const SigningCredentials& credentials,
                          std::string_view amz_date) {
    // The first eight characters of the amz date, its year, month and day, name the day of both
    // the scope and the signing key.
    const std::string_view date = amz_date.substr(0, 8);
    std::string scope(date);
    scope.append("/").append(credentials.region).append("/").append(credentials.service).append("/");
    scope.append(kTerminator);
    std::string signed_headers;
    const std::string canonical = CanonicalRequest(request, &signed_headers);
    std::string key = SigningKey(credentials.secret_key, date, credentials.region, credentials.service);
    const std::string signature = HexEncode(HmacSha256(key, StringToSign(amz_date, scope, canonical)));
    Wipe(&key);
    std::string value(kAlgorithm);
    value.append(" Credential=").append(credentials.access_key).append("/").append(scope);
    value.append(", SignedHeaders=").append(signed_headers);
    value.append(", Signature=").append(signature);
    return value;
}

void SignRequest(std::string_view method, std::string_view path, const QueryParams& query,
                 std::string_view payload_hash, const SigningCredentials& credentials, std::time_t now,
                 HeaderList* headers) {
    // x-amz-date is appended before the headers are captured, so it is signed. Authorization is
    // computed in full before it is appended, so it is never part of what it signs.
    const std::string amz_date = AmzDate(now);
    headers->push_back("x-amz-date: " + amz_date);
    const SigningRequest request{method, path, query, *headers, payload_hash};
    headers->push_back("Authorization: " + Authorization(request, credentials, amz_date));
}

}  // namespace kyx
