// Fuzzes the readers of the XML answers of an S3 service.
//
// Input: one byte that picks the answer (error, object listing, copy result,
// batch delete result), then its body.
#include "xml_response.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] & 3) {
        case 0: {
            kyx::ErrorDocument error;
            if (kyx::ParseErrorDocument(body, &error)) {
                kyx::StatusOfErrorDocument(error);
            }
            break;
        }
        case 1: {
            kyx::ListPage page;
            page.Parse(body);
            break;
        }
        case 2: {
            kyx::CopyResult result;
            kyx::ParseCopyResult(body, &result);
            break;
        }
        default: {
            kyx::DeleteResult result;
            result.Parse(body);
            break;
        }
    }
    kyx::ParseIsoTime(body.c_str());
    return 0;
}
