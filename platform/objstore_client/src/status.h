// How the answers of the service and of the transport become kyx_status values.
#ifndef KYX_STATUS_MAP_H
#define KYX_STATUS_MAP_H

#include <curl/curl.h>

#include <string_view>

#include "kyx_client.h"

namespace kyx {

// The status named by an S3 error code such as "NoSuchKey"; KYX_STATUS_BUTT for
// a code the library does not know.
kyx_status StatusFromErrorCode(std::string_view code);

// The status of a failed HTTP response whose body named no known error code.
kyx_status StatusFromHttpCode(long http_code);

// The status of a transfer that libcurl could not complete. `request_sent`
// tells a timeout while connecting from one while waiting for the answer.
kyx_status StatusFromCurlCode(CURLcode code, bool request_sent);

}  // namespace kyx

#endif  // KYX_STATUS_MAP_H
