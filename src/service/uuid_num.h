// New UUIDs as text of 32 upper-case hexadecimal digits without hyphens,
// for service names that need a unique token. (Images and disks are named by
// the canonical 36-character lower-case text instead.)
#ifndef DVK_SERVICE_UUID_NUM_H
#define DVK_SERVICE_UUID_NUM_H

#include "mp_types.h"

#include <uuid/uuid.h>

using mp_uuid = uuid_t;

class CUuidNum {
public:
    CUuidNum() = delete;

    // Appends the text of a new random UUID to `strUuid` (what it held
    // stays in front); 0, or -1 when the text cannot be made.
    static mp_int32 GetUuidNumber(mp_string& strUuid);

private:
    // Appends the 16 bytes as two "%02X" digits each, in order; 0 or -1.
    static mp_int32 FormatUuid(const unsigned char* uuid, mp_string& strUuid);
};

#endif  // DVK_SERVICE_UUID_NUM_H
