/*
 * Builds the XML bodies of a batch delete and of a multipart completion as single strings,
 * escaping every key, version and ETag through one shared helper. Each builder assembles its text
 * in a local string and writes the caller's output only after every entry has passed. Any refusal
 * therefore leaves the output as it was. The delete builder keeps the caller's order. The
 * completion builder sorts pointers to the parts by number and refuses duplicates on the sorted
 * list.
 */
#include "request_body.h"

#include <algorithm>
#include <vector>

#include "endpoint.h"

namespace kyx {
namespace {

// Appends escaped text to out as it goes, so on false out holds a partial copy. The builders
// discard it by returning before they assign their result.
bool AppendEscaped(const char* text, std::string* out) {
    for (; *text != '\0'; ++text) {
        switch (*text) {
            case '&':
                *out += "&amp;";
                break;
            case '<':
                *out += "&lt;";
                break;
            case '>':
                *out += "&gt;";
                break;
            case '"':
                *out += "&quot;";
                break;
            case '\'':
                *out += "&apos;";
                break;
            default:
                // XML 1.0 has no form for most of them, and rewrites CR and TAB.
                if (static_cast<unsigned char>(*text) < 0x20) {
                    return false;
                }
                *out += *text;
        }
    }
    return true;
}

}  // namespace

kyx_status BuildDeleteBody(const kyx_object_info* objects, uint32_t count, bool quiet, std::string* body) {
    std::string text = quiet ? "<Delete><Quiet>true</Quiet>" : "<Delete>";
    for (uint32_t i = 0; i < count; ++i) {
        // CheckKey runs before any escaping. A refused key ends the whole batch, not just its own
        // entry.
        const kyx_status status = CheckKey(objects[i].key);
        if (status != KYX_STATUS_OK) {
            return status;
        }
        text += "<Object><Key>";
        if (!AppendEscaped(objects[i].key, &text)) {
            return KYX_STATUS_InvalidParameter;
        }
        text += "</Key>";
        // A NULL or empty version leaves the VersionId element out entirely.
        if (objects[i].version_id != nullptr && *objects[i].version_id != '\0') {
            text += "<VersionId>";
            if (!AppendEscaped(objects[i].version_id, &text)) {
                return KYX_STATUS_InvalidParameter;
            }
            text += "</VersionId>";
        }
        text += "</Object>";
    }
    *body = text + "</Delete>";
    return KYX_STATUS_OK;
}


kyx_status BuildCompleteBody(const kyx_complete_upload_Info* parts, int count, std::string* body) {
    if (parts == nullptr || count <= 0) {
        return KYX_STATUS_InvalidParameter;
    }
    std::vector<const kyx_complete_upload_Info*> ordered;
    ordered.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (parts[i].part_number == 0 || parts[i].part_number > KYX_MAX_PART_NUMBER || parts[i].etag == nullptr ||
            *parts[i].etag == '\0') {
            return KYX_STATUS_InvalidParameter;
        }
        ordered.push_back(&parts[i]);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto* a, const auto* b) { return a->part_number < b->part_number; });
    std::string text = "<CompleteMultipartUpload>";
    // Starts at 0, which no validated part number can equal, so the first part never trips the
    // duplicate check. Example: numbers 3, 1, 3 sort to 1, 3, 3, and the second 3 is refused.
    uint32_t previous = 0;
    for (const kyx_complete_upload_Info* part : ordered) {
        // One number twice would make the service pick one of two parts.
        if (part->part_number == previous) {
            return KYX_STATUS_InvalidParameter;
        }
        previous = part->part_number;
        text += "<Part><PartNumber>" + std::to_string(part->part_number) + "</PartNumber><ETag>";
        if (!AppendEscaped(part->etag, &text)) {
            return KYX_STATUS_InvalidParameter;
        }
        text += "</ETag></Part>";
    }
    *body = text + "</CompleteMultipartUpload>";
    return KYX_STATUS_OK;
}

}  // namespace kyx
