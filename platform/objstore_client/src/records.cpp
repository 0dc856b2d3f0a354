// Defaults of the records that callers fill before a request.
#include <cstring>

#include "kyx_client.h"

namespace {

constexpr int kDefaultConnectTimeMs = 60000;
constexpr int kDefaultMaxConnectedTimeS = 300;

}  // namespace

// Zeroes the record, then sets the defaults that are not zero. A NULL pointer is ignored and
// nothing is written.
void init_kyx_options(kyx_options* options) {
    if (options == nullptr) {
        return;
    }
    // The memset must come first so the assignments below survive it. Every field not assigned
    // here, pointers included, keeps all-zero bytes.
    std::memset(options, 0, sizeof(*options));
    options->bucket_options.protocol = KYX_PROTOCOL_HTTPS;
    options->bucket_options.uri_style = KYX_URI_STYLE_VIRTUALHOST;
    options->request_options.connect_time = kDefaultConnectTimeMs;
    options->request_options.max_connected_time = kDefaultMaxConnectedTimeS;
    options->request_options.http2_switch = KYX_HTTP2_CLOSE;
    options->request_options.bbr_switch = KYX_BBR_CLOSE;
}

// All-zero conditions ask for the whole object, because WantsRange treats start 0 and count 0 as
// no range.
void init_get_properties(kyx_get_conditions* conditions) {
    if (conditions != nullptr) {
        std::memset(conditions, 0, sizeof(*conditions));
    }
}

void init_put_properties(kyx_put_properties* properties) {
    if (properties == nullptr) {
        return;
    }
    std::memset(properties, 0, sizeof(*properties));
    // Private is the one ACL for which AppendPutHeaders sends no x-amz-acl header.
    properties->canned_acl = KYX_CANNED_ACL_PRIVATE;
}
