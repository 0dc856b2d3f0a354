// Test helpers of the exported functions: a search of the log's records, and
// a valid description of an object-storage repository to vary.
#ifndef DVK_API_API_TEST_UTIL_H
#define DVK_API_API_TEST_UTIL_H

#include "api_defs.h"
#include "dvksdk.h"
#include "test_log_fixture.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Whether one of the records is a "vadozu" line of the level word whose
// whole message is `message`, written with the given request id.
inline bool HasLine(const std::vector<LogRecord>& records, const std::string& levelWord, const std::string& message,
                    unsigned long long requestId)
{
    return std::any_of(records.begin(), records.end(), [&](const LogRecord& record) {
        return record.module == VadozuModule && record.level == levelWord && record.message == message &&
               record.requestId == (requestId & 0xFFFFFFFFULL);
    });
}

class SnapStore;

// A snapshot store whose presence is all a test needs: SnapStore is not
// complete here, so the pointer shares the lifetime of `owner` instead.
inline std::shared_ptr<SnapStore> PresentSnapStore(const std::shared_ptr<int>& owner)
{
    return std::shared_ptr<SnapStore>(owner, reinterpret_cast<SnapStore*>(owner.get()));
}

// An object-storage description every check accepts: HTTP, no key, no
// certificate.
inline dvkBackendStorageInfo ValidStorageInfo()
{
    dvkBackendStorageInfo info;
    memset(&info, 0, sizeof(info));
    info.backendStorageType = DVK_STORAGE_TYPE_S3;
    dvkS3StorageInfo& s3 = info.storageInfo.s3StorageInfo;
    strcpy(s3.ip, "127.0.0.1:9000");
    strcpy(s3.ak, "access-key");
    strcpy(s3.sk, "secret-key");
    return info;
}

// Fills a character field with `length` characters 'x', terminated when the
// field has room for it.
template <size_t N>
void FillField(char (&field)[N], size_t length)
{
    memset(field, 'x', length);
    if (length < N) {
        field[length] = '\0';
    }
}

#endif  // DVK_API_API_TEST_UTIL_H
