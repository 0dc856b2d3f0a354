// The request body of a batch delete.
#ifndef KYX_DELETE_BODY_H
#define KYX_DELETE_BODY_H

#include <cstdint>
#include <string>

#include "kyx_client.h"

namespace kyx {

// S3's limit on the keys of one batch delete.
constexpr uint32_t kMaxDeleteKeys = 1000;

// "<Delete>[<Quiet>true</Quiet>]<Object><Key>k</Key>[<VersionId>v</VersionId>]</Object>...</Delete>"
// without declaration or blanks, keys and versions XML-escaped. Refuses keys
// that XML could not carry unchanged (control characters), which would make
// the service delete other keys than the ones asked for.
kyx_status BuildDeleteBody(const kyx_object_info* objects, uint32_t count, bool quiet, std::string* body);

}  // namespace kyx

#endif  // KYX_DELETE_BODY_H
