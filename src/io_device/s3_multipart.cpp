// The requests of a multipart upload: initiate, one part, the part listing,
// complete and abort. The parts' bytes come from the subclass's
// GetUploadFileData, positioned by its RetryUpload.
#include "s3_base.h"

#include "log_proxy.h"
#include "s3_key_text.h"
#include "securec.h"
#include "timer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// Content type of the requests of a multipart upload.
constexpr char kMultipartContentType[] = "text/plain";
// The upload id buffer: the service's id and a NUL.
constexpr int kUploadIdSize = 256;

}  // namespace

// Clears the handle after closing it, so a second call, or the reset that starts a new upload,
// does not close the same file twice.
void S3Base::CloseUploadFile()
{
    if (m_UploadPartInfo.fp != nullptr) {
        (void)fclose(m_UploadPartInfo.fp);
        m_UploadPartInfo.fp = nullptr;
    }
}

// Starts the upload and hands back the service's id for it. Any file left open by an earlier
// upload is closed and the part state reset first, so each upload starts from fresh part state. On
// failure uploadId is left as it was.
bool S3Base::BigFileUploadInit(S3BucketContextProxy& options, const std::string& key, std::string& uploadId)
{
    DVK_LOG(DEBUG, Libs3IOModule) << "enter BigFileUploadInit";
    char id[kUploadIdSize] = {};
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    CloseUploadFile();
    m_UploadPartInfo = upload_callback_data();
    kyx_put_properties properties;
    InitPutProperties(&properties);
    properties.content_type = kMultipartContentType;
    // The service encrypts the parts under the key the upload was initiated
    // with; every part then carries that key too.
    const SseCustomerKey sse(Base64Encode());
    const kyx_response_handler handler = {ResponseCallback, CompleteCallback};
    // Preset to a failure. When SetObjectName refuses the key no request runs, nothing else sets
    // the status, and CheckStatus must not see a success.
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    const TXC::Timer timer;
    if (SetObjectName(key)) {
        RetryRequest(RequestKind::Ordinary, budget, [&] {
            initiate_multi_part_upload(&options, key.c_str(), sizeof(id), id, &properties, sse.Params(), &handler,
                                       AsCallbackData());
        });
    }
    if (!CheckStatus()) {
        PrintStatusErr("InitiateMultipartUpload");
        DVK_LOG(ERR, Libs3IOModule) << "InitiateMultipartUpload End, object name=" << key
                                    << ", duration=" << timer.Duration();
        return false;
    }
    DVK_LOG(INFO, Libs3IOModule) << "InitiateMultipartUpload successfully."
                                 << " object name=" << key << ", duration=" << timer.Duration();
    // Copied only on success, so the caller's id stays untouched when initiation fails.
    uploadId = id;
    return true;
}

// Uploads part partNum, numbered from 1, of the open file: at most segmentSize bytes, starting at
// (partNum-1)*segmentSize. For example, with a 10 MiB file and 4 MiB segments, part 3 starts at 8
// MiB and its length is min(4, 10-8) = 2 MiB.
bool S3Base::BigFileUploadPart(S3BucketContextProxy& options, const std::string& key, const std::string& uploadId,
                               uint64_t partNum, uint64_t segmentSize)
{
    const kyx_upload_handler handler = {{ResponseCallback, CompleteCallback}, uploadDataCallback};
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    // Returns false without any request if the key is refused or BeginUpload fails.
    if (!SetObjectName(key) || !BeginUpload()) {
        return false;
    }
    kyx_upload_part_info part;
    if (memset_s(&part, sizeof(part), 0, sizeof(part)) != BC_EOK) {
        DVK_LOG(ERR, Libs3IOModule) << "memset_s failed";
        return false;
    }
    part.part_number = static_cast<uint32_t>(partNum);
    part.upload_id = uploadId.c_str();
    const uint64_t fileSize = m_UploadPartInfo.originalContentLength;
    // A part number of 0 is treated like part 1 and starts at byte 0.
    const uint64_t start = partNum > 0 ? (partNum - 1) * segmentSize : 0;
    // A start at or past the end of the file gives a zero-length part. This avoids an unsigned
    // length that wraps around.
    const uint64_t length = start < fileSize ? std::min(segmentSize, fileSize - start) : 0;
    const SseCustomerKey sse(Base64Encode());
    RetryRequest(RequestKind::Ordinary, budget, [&] {
        // Every attempt sends the part from its first byte.
        if (!RetryUpload(partNum, segmentSize)) {
            DVK_LOG(ERR, Libs3IOModule) << "Retry upload segement failed.";
            // A failed reposition ends this attempt unsent, leaving OpenFileFailed as its status.
            m_completedStatus = KYX_STATUS_OpenFileFailed;
            return;
        }
        upload_part(&options, key.c_str(), &part, length, nullptr, sse.Params(), &handler, AsCallbackData());
    });
    return CheckStatus();
}

// Lists every part the service holds for the upload, page by page, into m_ListPartsInfo.partMap.
// The map is keyed 1, 2, 3, and so on, in the order the parts arrive. The first page starts at
// marker 0, and each truncated page supplies the marker of the next one.
// BeginCompleteMultipartUpload relies on this listing.
bool S3Base::BeginListParts(S3BucketContextProxy& options, const std::string& key, const std::string& uploadId)
{
    DVK_LOG(TRACE, Libs3IOModule) << "enter BeginListParts";
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    // Everything is cleared first so one listing never mixes with an earlier one;
    // CallbackListParts numbers its map keys from partsCount.
    m_ListPartsInfo.keyCount = 0;
    m_ListPartsInfo.allDetails = 0;
    m_ListPartsInfo.isTruncated = 0;
    m_ListPartsInfo.partsCount = 0;
    m_ListPartsInfo.partMap.clear();
    m_ListPartsInfo.nextPartNumberMarker[0] = '\0';
    const kyx_list_parts_handler handler = {{ResponseCallback, CompleteCallback}, listPartsCallback};
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    if (!SetObjectName(key)) {
        PrintStatusErr("ListParts");
        DVK_LOG(ERR, Libs3IOModule) << "ListParts failed!";
        return false;
    }
    uint64_t marker = 0;
    do {
        const std::string markerText = std::to_string(marker);
        const list_part_info info = {uploadId.c_str(), 0, markerText.c_str()};
        // The count before this page. A retried attempt rolls both counters back to it, so each
        // page is numbered from the same place.
        const int partsBefore = m_ListPartsInfo.partsCount;
        const TXC::Timer timer;
        RetryRequest(RequestKind::Ordinary, budget, [&] {
            // A page read again takes the keys it took before, not new ones.
            m_ListPartsInfo.partsCount = partsBefore;
            m_ListPartsInfo.keyCount = partsBefore;
            m_ListPartsInfo.isTruncated = 0;
            list_parts(&options, key.c_str(), &info, &handler, AsCallbackData());
        });
        DVK_LOG(DEBUG, Libs3IOModule) << "ListParts End, object name=" << key << ", duration=" << timer.Duration();
        if (!CheckStatus()) {
            PrintStatusErr("ListParts");
            DVK_LOG(ERR, Libs3IOModule) << "ListParts failed!";
            return false;
        }
        if (m_ListPartsInfo.isTruncated != 0) {
            // A truncated page must lead past its own start, or the listing
            // would never end.
            char* end = nullptr;
            // Base 10, and the whole text must parse. After marker 0, "5" moves on to 5; "", "5x"
            // or "0" end the listing as a failure.
            const uint64_t next = std::strtoull(m_ListPartsInfo.nextPartNumberMarker, &end, 10);
            if (end == m_ListPartsInfo.nextPartNumberMarker || *end != '\0' || next <= marker) {
                DVK_LOG(ERR, Libs3IOModule) << "ListParts failed!";
                return false;
            }
            marker = next;
        }
    } while (m_ListPartsInfo.isTruncated != 0);
    DVK_LOG(DEBUG, Libs3IOModule) << "ListParts success!";
    return true;
}

// Takes one page from listPartsCallback. It records whether more pages follow, stores each part
// under map key partsCount+1 onward, then advances both counters by the page's count. For example,
// after 5 parts, a page of 3 gets keys 6, 7 and 8, and partsCount becomes 8. A null parts array or
// a negative count is taken as an empty page.
kyx_status S3Base::CallbackListParts(int isTruncated, int count, const kyx_list_parts* parts)
{
    count = parts != nullptr ? std::max(count, 0) : 0;
    m_ListPartsInfo.isTruncated = isTruncated;
    DVK_LOG(DEBUG, Libs3IOModule) << "isTruncated = " << isTruncated << ", partsCount = " << count;
    DVK_LOG(INFO, Libs3IOModule) << "ListParts page: isTruncated = " << isTruncated << ", partsCount = " << count
                                 << ", total partsCount = " << m_ListPartsInfo.partsCount + count;
    for (int i = 0; i < count; ++i) {
        singlePart part;
        part.partNumber = parts[i].part_number;
        part.eTag = TextOf(parts[i].etag);
        part.partSzie = parts[i].size;
        part.lastModified = parts[i].last_modified;
        // Keys follow arrival order, not partNumber; BeginCompleteMultipartUpload checks that the
        // two agree.
        m_ListPartsInfo.partMap.emplace(m_ListPartsInfo.partsCount + i + 1, std::move(part));
    }
    m_ListPartsInfo.keyCount += count;
    m_ListPartsInfo.partsCount += count;
    return KYX_STATUS_OK;
}

// Completes the upload from the listing that BeginListParts left in m_ListPartsInfo, so that call
// must come first. It returns false before any request in three cases: the map size and the
// counter disagree, a part number is out of sequence, or the listing does not hold as many parts
// as the file was cut into.
bool S3Base::BeginCompleteMultipartUpload(S3BucketContextProxy& options, const std::string& key,
                                          const std::string& uploadId)
{
    DVK_LOG(TRACE, Libs3IOModule) << "enter BeginCompleteMultipartUpload";
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    kyx_put_properties properties;
    InitPutProperties(&properties);
    properties.content_type = kMultipartContentType;
    const int count = m_ListPartsInfo.partsCount;
    // A map whose size differs from the counter means the pages were not taken cleanly, so the
    // list cannot be trusted.
    if (count < 0 || m_ListPartsInfo.partMap.size() != static_cast<size_t>(count)) {
        DVK_LOG(ERR, Libs3IOModule) << "begin complete multipart upload failed!";
        return false;
    }
    // Allocated with nothrow, so a failed allocation returns false instead of throwing.
    const std::unique_ptr<kyx_complete_upload_Info[]> entries(new (std::nothrow)
                                                                  kyx_complete_upload_Info[static_cast<size_t>(count)]);
    if (entries == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "begin complete multipart upload failed!";
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // Entry i is looked up under map key i+1, as CallbackListParts stored it.
        const auto found = m_ListPartsInfo.partMap.find(i + 1);
        if (found == m_ListPartsInfo.partMap.end()) {
            DVK_LOG(ERR, Libs3IOModule) << "find part from map failed!";
            return false;
        }
        // The service joins whatever numbers it is given: a part missing
        // from the list would silently cut its bytes out of the object.
        if (found->second.partNumber != static_cast<uint64_t>(i) + 1) {
            DVK_LOG(ERR, Libs3IOModule) << "part list has a gap: part " << i + 1 << " is missing, object name="
                                        << key;
            return false;
        }
        entries[i].part_number = static_cast<uint32_t>(found->second.partNumber);
        // Points into the map's string, so the map must stay unchanged until the request below
        // ends.
        entries[i].etag = found->second.eTag.c_str();
    }
    // A listing that lacks the last parts has no gap, yet would complete an
    // object cut short.
    if (count != m_UploadPartInfo.uploadpartNum) {
        // For example, a file cut into 5 parts whose listing returned parts 1 to 4 passes the gap
        // check and stops here.
        DVK_LOG(ERR, Libs3IOModule) << "part list holds " << count << " of the " << m_UploadPartInfo.uploadpartNum
                                    << " parts of the file, object name=" << key;
        return false;
    }
    const kyx_complete_multi_part_upload_handler handler = {{ResponseCallback, CompleteCallback},
                                                            CompleteMultipartUploadCallback};
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    const TXC::Timer timer;
    // If the key is refused no request runs, and the preset status makes CheckStatus fail.
    if (SetObjectName(key)) {
        RetryRequest(RequestKind::Ordinary, budget, [&] {
            complete_multi_part_upload(&options, key.c_str(), uploadId.c_str(), count, entries.get(), &properties,
                                       &handler, AsCallbackData());
        });
    }
    if (!CheckStatus()) {
        PrintStatusErr("CompleteMultipartUpload");
        DVK_LOG(DEBUG, Libs3IOModule) << "CompleteMultipartUpload End, object name=" << key
                                      << ", duration=" << timer.Duration();
        return false;
    }
    DVK_LOG(INFO, Libs3IOModule) << "CompleteMultipartUpload successfully."
                                 << " object name=" << key << ", duration=" << timer.Duration();
    return true;
}

// Aborts the upload. A NoSuchUpload status counts as success, so aborting twice, or aborting an
// upload the service no longer holds, returns true.
bool S3Base::BigFileUploadCancel(S3BucketContextProxy& options, const std::string& key, const std::string& uploadId)
{
    DVK_LOG(DEBUG, Libs3IOModule) << "enter BigFileUploadCancel";
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    const kyx_response_handler handler = {ResponseCallback, CompleteCallback};
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    if (SetObjectName(key)) {
        RetryRequest(RequestKind::Ordinary, budget, [&] {
            abort_multi_part_upload(&options, key.c_str(), uploadId.c_str(), &handler, AsCallbackData());
        });
    }
    if (m_completedStatus != KYX_STATUS_OK && m_completedStatus != KYX_STATUS_NoSuchUpload) {
        PrintStatusErr("AbortMultipartUpload");
        DVK_LOG(ERR, Libs3IOModule) << "AbortMultipartUpload faied!";
        return false;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "AbortMultipartUpload success!!";
    return true;
}

// C callback through which the library pulls the next bytes of a part. It forwards to the S3Base
// passed as callback data, and returns -1 without reading anything when that data is null.
int uploadDataCallback(int bufferSize, char* buffer, void* callbackData)
{
    if (callbackData == nullptr) {
        DVK_LOG(CRIT, Libs3IOModule) << "uploadDataCallback failed. ";
        return -1;
    }
    return static_cast<S3Base*>(callbackData)->CallbackUploadData(bufferSize, buffer);
}

// Copies the page's next marker into the layer before handing the parts on, so BeginListParts can
// read the marker once the request ends. Null callback data or null totals abort the request.
kyx_status listPartsCallback(const kyx_uploaded_parts_total_info* totalInfo, const kyx_list_parts* parts,
                             void* callbackData)
{
    if (callbackData == nullptr || totalInfo == nullptr) {
        DVK_LOG(CRIT, Libs3IOModule) << "listPartsCallback failed. ";
        return KYX_STATUS_AbortedByCallback;
    }
    auto* layer = static_cast<S3Base*>(callbackData);
    // A reference to the array keeps its size visible to sprintf_s below.
    char (&marker)[sizeof(layer->m_ListPartsInfo.nextPartNumberMarker)] = layer->m_ListPartsInfo.nextPartNumberMarker;
    // A null marker becomes an empty string; sprintf_s gives a negative result if the text does
    // not fit the buffer.
    if (sprintf_s(marker, sizeof(marker), "%s", TextOf(totalInfo->nextpart_number_marker).c_str()) < 0) {
        marker[0] = '\0';  // a truncated page then ends the listing as a failure
    }
    return layer->CallbackListParts(totalInfo->is_truncated, totalInfo->parts_count, parts);
}

// Only logs what the service returned for the finished object. Nothing is kept, and the status
// returned is always OK.
kyx_status CompleteMultipartUploadCallback(const char* location, const char* bucket, const char* key,
                                           const char* eTag, void* /*callbackData*/)
{
    DVK_LOG(TRACE, Libs3IOModule) << "location: " << TextOf(location) << ", bucket: " << TextOf(bucket)
                                  << ", key: " << TextOf(key) << ", eTag: " << TextOf(eTag);
    return KYX_STATUS_OK;
}
