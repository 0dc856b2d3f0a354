// Test helpers of the exported functions: the logger writing at TRACE level
// into a fresh directory, searches of its lines, and a valid description of
// an object-storage repository to vary.
#ifndef DVK_API_API_TEST_UTIL_H
#define DVK_API_API_TEST_UTIL_H

#include "api_defs.h"
#include "dvksdk.h"
#include "test_log_fixture.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

// Whether one of the lines is a "vadozu" line of the level word whose whole
// message is `message`, written with the given request id.
inline bool HasLine(const std::vector<std::string>& lines, const std::string& levelWord, const std::string& message,
                    unsigned long long requestId)
{
    char id[32];
    snprintf(id, sizeof(id), "%08llx", requestId & 0xFFFFFFFFULL);
    const std::regex pattern(R"(\]\[0x)" + std::string(id) + R"(\]\[)" + RegexQuote(levelWord) + R"(\]\[)" +
                             VadozuModule + R"(\]\[[^\]]*\])" + RegexQuote(message) + "$");
    for (const std::string& line : lines) {
        if (std::regex_search(line, pattern)) {
            return true;
        }
    }
    return false;
}

class ApiLogTest : public LogFixture {
protected:
    // The lines written since the last call.
    std::vector<std::string> NewLines()
    {
        std::vector<std::string> lines = Lines();
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(m_seen), lines.end());
        m_seen = lines.size();
        return fresh;
    }

private:
    size_t m_seen = 0;
};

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
