// The XML documents that the service answers with.
#ifndef KYX_XML_RESPONSE_H
#define KYX_XML_RESPONSE_H

#include <tinyxml2.h>

#include <string>
#include <utility>
#include <vector>

#include "kyx_client.h"

namespace kyx {

// <Error><Code/><Message/><Resource/>...</Error>; further elements become
// extra details in document order.
struct ErrorDocument {
    std::string code;
    std::string message;
    std::string resource;
    std::vector<std::pair<std::string, std::string>> extra;
};

// False when the text is no S3 error document.
bool ParseErrorDocument(const std::string& body, ErrorDocument* error);

// One page of ListObjects (version 1). The texts point into the parsed
// document, which the page owns.
class ListPage {
public:
    // KYX_STATUS_XmlParseFailure for a text that is no ListBucketResult.
    kyx_status Parse(const std::string& body);

    bool truncated() const { return m_truncated; }
    const char* next_marker() const { return m_nextMarker; }  // NULL when not given
    const std::vector<kyx_list_objects_content>& contents() const { return m_contents; }
    const std::vector<const char*>& common_prefixes() const { return m_commonPrefixes; }

private:
    tinyxml2::XMLDocument m_document;
    bool m_truncated = false;
    const char* m_nextMarker = nullptr;
    std::vector<kyx_list_objects_content> m_contents;
    std::vector<const char*> m_commonPrefixes;
};

// The status an error document names: its code's, or KYX_STATUS_ErrorUnknown.
kyx_status StatusOfErrorDocument(const ErrorDocument& error);

// <CopyObjectResult><ETag/><LastModified/></CopyObjectResult>.
struct CopyResult {
    std::string etag;
    int64_t last_modified = -1;
};
kyx_status ParseCopyResult(const std::string& body, CopyResult* result);

// <DeleteResult> of a batch delete: one result per <Deleted> or <Error>, in
// document order. The texts point into the parsed document, which it owns.
class DeleteResult {
public:
    // KYX_STATUS_XmlParseFailure for a text that is no DeleteResult.
    kyx_status Parse(const std::string& body);

    std::vector<kyx_delete_objects>& results() { return m_results; }

private:
    tinyxml2::XMLDocument m_document;
    std::vector<kyx_delete_objects> m_results;
};

// <InitiateMultipartUploadResult> of a multipart upload's start: its <UploadId>.
kyx_status ParseInitiateResult(const std::string& body, std::string* upload_id);

// One page of ListParts. The texts point into the parsed document, which the
// page owns.
class PartsPage {
public:
    // KYX_STATUS_XmlParseFailure for a text that is no ListPartsResult.
    kyx_status Parse(const std::string& body);

    bool truncated() const { return m_truncated; }
    const char* next_marker() const { return m_nextMarker; }  // NULL when not given
    const std::vector<kyx_list_parts>& parts() const { return m_parts; }

private:
    tinyxml2::XMLDocument m_document;
    bool m_truncated = false;
    const char* m_nextMarker = nullptr;
    std::vector<kyx_list_parts> m_parts;
};

// <CompleteMultipartUploadResult> of a completed upload.
struct CompleteResult {
    std::string location;
    std::string bucket;
    std::string key;
    std::string etag;
};
kyx_status ParseCompleteResult(const std::string& body, CompleteResult* result);

// Seconds since the epoch of an ISO 8601 time such as "2024-01-31T12:00:00.000Z";
// -1 when the text is not one.
int64_t ParseIsoTime(const char* text);

}  // namespace kyx

#endif  // KYX_XML_RESPONSE_H
