// The raw libcurl client that the S3 benchmarks compare the library with:
// one easy handle (one kept-alive connection) to the service of S3Env,
// SigV4-signed, with the unsigned-payload header, no "Expect: 100-continue"
// and the transfer buffers of the library's object-storage client, so that
// the two differ by the library's own work alone.
#ifndef DVK_BENCH_RAW_S3_CURL_H
#define DVK_BENCH_RAW_S3_CURL_H

#include "s3_bench_env.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace bench {

using CurlHeaders = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// The header lines of every request; aborts when they cannot be made.
inline CurlHeaders RawS3Headers()
{
    CurlHeaders headers(curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD"), curl_slist_free_all);
    if (headers == nullptr || curl_slist_append(headers.get(), "Expect:") == nullptr) {
        fprintf(stderr, "raw S3 client: no header list\n");
        abort();
    }
    return headers;
}

// Sets the options above on `curl` with `headers`, which must outlive it;
// aborts without a handle. The caller sets the data callbacks.
inline void SetRawS3Options(CURL* curl, const curl_slist* headers, long timeoutSeconds)
{
    if (curl == nullptr) {
        fprintf(stderr, "raw S3 client: no curl handle\n");
        abort();
    }
    const S3Env& env = S3Env::Get();
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
    curl_easy_setopt(curl, CURLOPT_USERNAME, env.ak.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, env.sk.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);
}

// Sends one request for `target` (path and query) to the service of S3Env
// with what the caller set on `curl`; the HTTP status, or 0 when there was no
// answer.
inline long PerformRawS3(CURL* curl, const std::string& target)
{
    const std::string url = "http://" + S3Env::Get().endpoint + target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        return 0;
    }
    return status;
}

}  // namespace bench

#endif  // DVK_BENCH_RAW_S3_CURL_H
