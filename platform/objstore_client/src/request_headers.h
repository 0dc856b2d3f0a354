// Header lines ("Name: value") that the callers' records ask for.
#ifndef KYX_REQUEST_HEADERS_H
#define KYX_REQUEST_HEADERS_H

#include <string>
#include <vector>

#include "kyx_client.h"

namespace kyx {

using HeaderList = std::vector<std::string>;

// Whether the conditions ask for less than the whole object.
bool WantsRange(const kyx_get_conditions* conditions);

// "Range" for a byte range; nothing for the whole object.
kyx_status AppendRangeHeader(const kyx_get_conditions* conditions, HeaderList* headers);

// Content type, Content-MD5 and canned ACL of an upload.
kyx_status AppendPutHeaders(const kyx_put_properties* properties, HeaderList* headers);

// Algorithm, key and key MD5 of server-side encryption with a customer key.
kyx_status AppendEncryptionHeaders(const server_side_encryption_params* params, HeaderList* headers);

// Overwrites the header lines before they are dropped: they may carry a
// customer key or a token.
void WipeHeaders(HeaderList* headers);

}  // namespace kyx

#endif  // KYX_REQUEST_HEADERS_H
