// The XML request bodies that the library writes itself: a batch delete and
// the part list of a multipart completion.
#ifndef KYX_REQUEST_BODY_H
#define KYX_REQUEST_BODY_H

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

// "<CompleteMultipartUpload><Part><PartNumber>n</PartNumber><ETag>e</ETag></Part>...</CompleteMultipartUpload>"
// with the parts in ascending number order, as S3 requires, whatever order
// they come in. Refuses an empty list, a number outside 1 to
// KYX_MAX_PART_NUMBER, a number given twice, and an ETag that is missing or
// that XML could not carry unchanged.
kyx_status BuildCompleteBody(const kyx_complete_upload_Info* parts, int count, std::string* body);

}  // namespace kyx

#endif  // KYX_REQUEST_BODY_H
