/*
 * Builds the XML body of a batch delete from the caller's object list. Each key is checked with
 * CheckKey, and keys and version ids are escaped as they are appended. The body is built in a
 * local string and stored into `*body` only after every object has passed, so on the first failure
 * its status is returned and `*body` keeps what it held before.
 */
#include "delete_body.h"

#include "endpoint.h"

namespace kyx {
namespace {

// Appends `text` with the five XML special characters written as entities. A byte below 0x20 stops
// it with false and leaves `out` partly written, which the caller then discards. Bytes from 0x80
// up pass unchanged.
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
    // With `count` zero the body is just "<Delete></Delete>", or the same with the Quiet element.
    std::string text = quiet ? "<Delete><Quiet>true</Quiet>" : "<Delete>";
    for (uint32_t i = 0; i < count; ++i) {
        const kyx_status status = CheckKey(objects[i].key);
        if (status != KYX_STATUS_OK) {
            return status;
        }
        text += "<Object><Key>";
        if (!AppendEscaped(objects[i].key, &text)) {
            return KYX_STATUS_InvalidParameter;
        }
        text += "</Key>";
        // A null or empty version id leaves out the VersionId element, so the key's current
        // version is named.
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

}  // namespace kyx
