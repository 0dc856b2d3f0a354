/*
 * Creates a UUID with libuuid and appends it to a string as 32 upper-case hex digits. It logs an
 * ERR line on failure and a DEBUG line with the result.
 */
#include "uuid_num.h"

#include "logger.h"
#include "securec.h"

mp_int32 CUuidNum::GetUuidNumber(mp_string& strUuid)
{
    mp_uuid uuid;
    uuid_generate(uuid);
    // Any nonzero result from FormatUuid is reported to the caller as -1.
    const mp_int32 iRet = FormatUuid(uuid, strUuid);
    if (iRet != 0) {
        CLogger::GetInstance().Log(ERR, __LINE__, LOG_ID_ERR, __FILE__, "Formate uuid failed, iRet is %d", iRet);
        return -1;
    }
    return 0;
}

mp_int32 CUuidNum::FormatUuid(const unsigned char* uuid, mp_string& strUuid)
{
    const unsigned char* ucUuid = uuid;
    for (size_t i = 0; i < sizeof(mp_uuid); ++i, ++ucUuid) {
        // Three bytes hold two digits plus the terminator; for example, the byte 0x0A becomes
        // "0A".
        mp_char cTmp[3] = {0};
        const int ret = sprintf_s(cTmp, sizeof(cTmp), "%02X", *ucUuid);
        if (ret == -1) {
            CLogger::GetInstance().Log(ERR, __LINE__, LOG_ID_ERR, __FILE__, "Call %s failed, ret %d.",
                                       "sprintf_s(cTmp, sizeof(cTmp), \"%02X\", *ucUuid)", ret);
            return -1;
        }
        // If formatting fails partway, the digits already appended stay in `strUuid`.
        strUuid += cTmp;
    }
    CLogger::GetInstance().Log(DEBUG, __LINE__, LOG_ID_DEBUG, __FILE__, "FormatUuid succ, uuid is %s",
                               strUuid.c_str());
    return 0;
}
