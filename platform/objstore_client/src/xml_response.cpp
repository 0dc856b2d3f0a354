/*
 * Turns the XML bodies the service answers with into the structs and page classes declared in the
 * header, using tinyxml2. Each parser first has ParseRoot check that the text parses and that the
 * root has the expected name; otherwise it returns KYX_STATUS_XmlParseFailure, or false for error
 * documents. ListPage, DeleteResult and PartsPage keep the parsed XMLDocument as a member and
 * store const char* pointers into it, so those texts live only as long as the page object. The
 * free functions parse into a local document and copy what they keep into std::string. Timestamps
 * go through ParseIsoTime and are -1 when missing or malformed.
 */
#include "xml_response.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "status.h"

namespace kyx {
namespace {

using tinyxml2::XMLElement;

// The text of a child element; "" for an empty one, NULL for a missing one.
const char* ChildText(const XMLElement* parent, const char* name) {
    // Only the first child with this name is looked at.
    const XMLElement* child = parent->FirstChildElement(name);
    if (child == nullptr) {
        return nullptr;
    }
    const char* text = child->GetText();
    // GetText returns null for an empty element, which is mapped to "" so callers can tell empty
    // from missing.
    return text != nullptr ? text : "";
}

// The root element of the document when the text parses and the root has
// that name; NULL otherwise.
const XMLElement* ParseRoot(const std::string& body, const char* name, tinyxml2::XMLDocument* document) {
    if (document->Parse(body.data(), body.size()) != tinyxml2::XML_SUCCESS) {
        return nullptr;
    }
    const XMLElement* root = document->RootElement();
    // The name comparison is exact and case-sensitive.
    return root != nullptr && std::strcmp(root->Name(), name) == 0 ? root : nullptr;
}

bool ParseUnsigned(const char* text, uint64_t* value) {
    // Requiring a leading digit rejects "", " 5", "+5" and "-1", all of which strtoull would
    // otherwise accept.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    // errno is cleared first so a value above the uint64_t range shows up as ERANGE.
    errno = 0;
    char* end = nullptr;
    *value = std::strtoull(text, &end, 10);
    // Trailing text fails: "12x" leaves end at "x".
    return errno == 0 && *end == '\0';
}

}  // namespace

// Returns false and leaves *error untouched when the root is not <Error>. Otherwise *error is
// reset first. Children other than Code, Message and Resource go to extra in document order, and a
// repeated Code keeps the last one.
bool ParseErrorDocument(const std::string& body, ErrorDocument* error) {
    tinyxml2::XMLDocument document;
    const XMLElement* root = ParseRoot(body, "Error", &document);
    if (root == nullptr) {
        return false;
    }
    *error = ErrorDocument();
    for (const XMLElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        const char* text = e->GetText() != nullptr ? e->GetText() : "";
        if (std::strcmp(e->Name(), "Code") == 0) {
            error->code = text;
        } else if (std::strcmp(e->Name(), "Message") == 0) {
            error->message = text;
        } else if (std::strcmp(e->Name(), "Resource") == 0) {
            error->resource = text;
        } else {
            error->extra.emplace_back(e->Name(), text);
        }
    }
    return true;
}

// Truncation counts only for the exact text "true". m_nextMarker is null when NextMarker is
// missing and "" when it is empty. Each Contents needs a Key and an unsigned Size; one bad entry
// fails the whole page.
kyx_status ListPage::Parse(const std::string& body) {
    const XMLElement* root = ParseRoot(body, "ListBucketResult", &m_document);
    if (root == nullptr) {
        return KYX_STATUS_XmlParseFailure;
    }
    const char* truncated = ChildText(root, "IsTruncated");
    m_truncated = truncated != nullptr && std::strcmp(truncated, "true") == 0;
    m_nextMarker = ChildText(root, "NextMarker");
    for (const XMLElement* e = root->FirstChildElement("Contents"); e != nullptr;
         e = e->NextSiblingElement("Contents")) {
        kyx_list_objects_content entry{};
        entry.key = ChildText(e, "Key");
        if (entry.key == nullptr || !ParseUnsigned(ChildText(e, "Size"), &entry.size)) {
            return KYX_STATUS_XmlParseFailure;
        }
        const char* modified = ChildText(e, "LastModified");
        // -1 when LastModified is missing or ParseIsoTime rejects it.
        entry.last_modified = modified != nullptr ? ParseIsoTime(modified) : -1;
        entry.etag = ChildText(e, "ETag");
        entry.storage_class = ChildText(e, "StorageClass");
        entry.type = ChildText(e, "Type");
        // Without an Owner element, owner_id and owner_display_name stay null from the
        // value-initialised entry.
        if (const XMLElement* owner = e->FirstChildElement("Owner")) {
            entry.owner_id = ChildText(owner, "ID");
            entry.owner_display_name = ChildText(owner, "DisplayName");
        }
        m_contents.push_back(entry);
    }
    for (const XMLElement* e = root->FirstChildElement("CommonPrefixes"); e != nullptr;
         e = e->NextSiblingElement("CommonPrefixes")) {
        const char* prefix = ChildText(e, "Prefix");
        if (prefix == nullptr) {
            return KYX_STATUS_XmlParseFailure;
        }
        m_commonPrefixes.push_back(prefix);
    }
    return KYX_STATUS_OK;
}

// Falls back to KYX_STATUS_ErrorUnknown whenever the code lookup yields KYX_STATUS_BUTT.
kyx_status StatusOfErrorDocument(const ErrorDocument& error) {
    const kyx_status status = StatusFromErrorCode(error.code);
    return status != KYX_STATUS_BUTT ? status : KYX_STATUS_ErrorUnknown;
}

// Missing ETag and LastModified become "" and -1, so a bare <CopyObjectResult/> still succeeds.
kyx_status ParseCopyResult(const std::string& body, CopyResult* result) {
    tinyxml2::XMLDocument document;
    const XMLElement* root = ParseRoot(body, "CopyObjectResult", &document);
    if (root == nullptr) {
        return KYX_STATUS_XmlParseFailure;
    }
    const char* etag = ChildText(root, "ETag");
    const char* modified = ChildText(root, "LastModified");
    result->etag = etag != nullptr ? etag : "";
    result->last_modified = modified != nullptr ? ParseIsoTime(modified) : -1;
    return KYX_STATUS_OK;
}

kyx_status DeleteResult::Parse(const std::string& body) {
    const XMLElement* root = ParseRoot(body, "DeleteResult", &m_document);
    if (root == nullptr) {
        return KYX_STATUS_XmlParseFailure;
    }
    // Children other than Deleted and Error are skipped. Each kept entry must name a Key or the
    // whole result fails.
    for (const XMLElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        const bool deleted = std::strcmp(e->Name(), "Deleted") == 0;
        if (!deleted && std::strcmp(e->Name(), "Error") != 0) {
            continue;
        }
        kyx_delete_objects result{};
        result.key = ChildText(e, "Key");
        if (result.key == nullptr) {
            return KYX_STATUS_XmlParseFailure;
        }
        if (deleted) {
            const char* marker = ChildText(e, "DeleteMarker");
            result.code = KYX_STATUS_OK;
            result.delete_marker = marker != nullptr && std::strcmp(marker, "true") == 0;
            result.delete_marker_version_id = ChildText(e, "DeleteMarkerVersionId");
        } else {
            const char* code = ChildText(e, "Code");
            ErrorDocument error;
            // A missing Code is looked up as "", and the result's status comes from
            // StatusOfErrorDocument.
            error.code = code != nullptr ? code : "";
            result.code = StatusOfErrorDocument(error);
            result.message = ChildText(e, "Message");
        }
        m_results.push_back(result);
    }
    return KYX_STATUS_OK;
}

kyx_status ParseInitiateResult(const std::string& body, std::string* upload_id) {
    tinyxml2::XMLDocument document;
    const XMLElement* root = ParseRoot(body, "InitiateMultipartUploadResult", &document);
    const char* id = root != nullptr ? ChildText(root, "UploadId") : nullptr;
    // An empty UploadId fails just like a missing one.
    if (id == nullptr || *id == '\0') {
        return KYX_STATUS_XmlParseFailure;
    }
    *upload_id = id;
    return KYX_STATUS_OK;
}

kyx_status PartsPage::Parse(const std::string& body) {
    const XMLElement* root = ParseRoot(body, "ListPartsResult", &m_document);
    if (root == nullptr) {
        return KYX_STATUS_XmlParseFailure;
    }
    const char* truncated = ChildText(root, "IsTruncated");
    m_truncated = truncated != nullptr && std::strcmp(truncated, "true") == 0;
    m_nextMarker = ChildText(root, "NextPartNumberMarker");
    for (const XMLElement* e = root->FirstChildElement("Part"); e != nullptr; e = e->NextSiblingElement("Part")) {
        kyx_list_parts part{};
        uint64_t number = 0;
        // The part number must be in 1..KYX_MAX_PART_NUMBER before it is narrowed to uint32_t
        // below.
        if (!ParseUnsigned(ChildText(e, "PartNumber"), &number) || number == 0 || number > KYX_MAX_PART_NUMBER ||
            !ParseUnsigned(ChildText(e, "Size"), &part.size)) {
            return KYX_STATUS_XmlParseFailure;
        }
        part.part_number = static_cast<uint32_t>(number);
        const char* modified = ChildText(e, "LastModified");
        part.last_modified = modified != nullptr ? ParseIsoTime(modified) : -1;
        part.etag = ChildText(e, "ETag");
        m_parts.push_back(part);
    }
    return KYX_STATUS_OK;
}

kyx_status ParseCompleteResult(const std::string& body, CompleteResult* result) {
    tinyxml2::XMLDocument document;
    const XMLElement* root = ParseRoot(body, "CompleteMultipartUploadResult", &document);
    if (root == nullptr) {
        return KYX_STATUS_XmlParseFailure;
    }
    // Missing elements become "".
    const auto text = [root](const char* name) {
        const char* value = ChildText(root, name);
        return std::string(value != nullptr ? value : "");
    };
    result->location = text("Location");
    result->bucket = text("Bucket");
    result->key = text("Key");
    result->etag = text("ETag");
    return KYX_STATUS_OK;
}

int64_t ParseIsoTime(const char* text) {
    std::tm tm{};
    int consumed = 0;
    // %n is not counted in the return value, so a full match returns 6. Requiring exactly 19
    // characters enforces the "YYYY-MM-DDTHH:MM:SS" width: a short year such as "5-01-01T00:00:00"
    // consumes 16 and is rejected. Text after the 19th character is not examined.
    if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &consumed) != 6 ||
        consumed != 19) {
        return -1;
    }
    // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&tm));
}

}  // namespace kyx
