// The names under which failure reports give object-storage statuses.
#ifndef DVK_IO_DEVICE_S3_STATUS_NAMES_H
#define DVK_IO_DEVICE_S3_STATUS_NAMES_H

#include "kyx_client.h"

#include <string>

// "KYX_STATUS_" and the status's enumerator name ("KYX_STATUS_NoSuchKey" for
// 96); "KYX_STATUS_" and the number for a value that is no status.
std::string S3StatusText(kyx_status status);

#endif  // DVK_IO_DEVICE_S3_STATUS_NAMES_H
