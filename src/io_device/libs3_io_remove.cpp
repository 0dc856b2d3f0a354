// Namespace changes of the object-as-file engine: removal of one object, of
// a directory tree, and of batches of block objects with the service's
// multi-object delete; server-side copy and rename; reopening.
#include "libs3_io.h"

#include "log_proxy.h"
#include "s3_key_text.h"
#include "securec.h"
#include "timer.h"

#include <algorithm>

namespace {

// Keys of one multi-object delete, the service's limit.
constexpr size_t kBatchDeleteKeys = 1000;

// The multi-object delete body: keys in table order, nothing else. The keys
// of this system need no XML escaping.
std::string BatchDeleteBody(const kyx_object_info* keys, uint32_t count)
{
    // Keys are appended as they stand, in table order; for "a/1" and "a/2" the body is
    // "<Delete><Object><Key>a/1</Key></Object><Object><Key>a/2</Key></Object></Delete>", and a
    // count of 0 gives "<Delete></Delete>".
    std::string body = "<Delete>";
    for (uint32_t i = 0; i < count; ++i) {
        body += "<Object><Key>";
        body += keys[i].key;
        body += "</Key></Object>";
    }
    return body + "</Delete>";
}

}  // namespace

// The returned properties keep a pointer into the caller's md5 buffer, so that buffer must stay
// alive until the batch request that uses them has ended. The digest is the base64 of the MD5 of
// the body built by BatchDeleteBody from the same table.
kyx_put_properties libs3IO::GetS3PutProperties(const kyx_object_info* keys, uint32_t count,
                                               char (&md5)[BATCH_DELETE_MD5_SIZE])
{
    // The buffer is zeroed first, so if the copy below fails, what properties.md5 points to is
    // still a terminated string.
    if (memset_s(md5, sizeof(md5), 0, sizeof(md5)) != BC_EOK) {
        DVK_LOG(ERR, Libs3IOModule) << "memset_s failed";
    }
    const std::string body = BatchDeleteBody(keys, count);
    const std::string digest = Md5Base64(body.data(), body.size());
    // One byte is held back for the terminator; the copy succeeds only when digest.size() is at
    // most sizeof(md5) - 1, so the index written below stays inside the buffer.
    if (memcpy_s(md5, sizeof(md5) - 1, digest.data(), digest.size()) != BC_EOK) {
        DVK_LOG(ERR, Libs3IOModule) << "memcpy_s failed";
    } else {
        md5[digest.size()] = '\0';
    }
    // Fields not set here, such as the canned ACL, keep what InitPutProperties gives them.
    kyx_put_properties properties;
    InitPutProperties(&properties);
    properties.content_type = "application/xml";
    properties.md5 = md5;
    return properties;
}

// Static entry point for the per-key results of a multi-object delete. Without callback data there
// is no engine to record into, so the request is aborted.
kyx_status S3DeleteObjectDataCB(int count, const kyx_delete_objects* results, void* callbackData)
{
    if (callbackData == nullptr) {
        DVK_LOG(CRIT, Libs3IOModule) << "S3DeleteObjectDataCB failed. ";
        return KYX_STATUS_AbortedByCallback;
    }
    // The callback data of every request is the engine's request layer.
    return static_cast<libs3IO*>(static_cast<S3Base*>(callbackData))->CallbackDeleteResults(count, results);
}

// Records only the first code that is neither OK nor not-found, in m_deleteFailure.
// SendBatchDelete resets that field before each attempt and reads it afterwards. Returning OK here
// lets the request run to its end even when a key failed.
kyx_status libs3IO::CallbackDeleteResults(int count, const kyx_delete_objects* results)
{
    for (int i = 0; i < count; ++i) {
        const kyx_delete_objects& result = results[i];
        DVK_LOG(INFO, Libs3IOModule) << "Remove fileName = " << (result.key != nullptr ? result.key : "")
                                     << ", code=" << static_cast<int>(result.code);
        // A key that is gone, or never was, is removed; any other code is not.
        if (result.code != KYX_STATUS_OK && !S3StatusIsNotFound(result.code) && m_deleteFailure == KYX_STATUS_OK) {
            m_deleteFailure = result.code;
        }
    }
    return KYX_STATUS_OK;
}

// Compares whole directory strings, so only identical directories count as the same. std::all_of
// is true on an empty vector, and front() is then never evaluated; RemoveObjs rejects an empty
// vector before this call anyway.
bool IsAllBlockInTheSameBucket(const std::vector<std::string>& directoryNames)
{
    return std::all_of(directoryNames.begin(), directoryNames.end(),
                       [&](const std::string& name) { return name == directoryNames.front(); });
}

// groups runs parallel to distinctNames, and each member is "directory/name" in input order. For
// directories {B, A, B}, names {1, 2, 3} and distinct {A, B}, the groups are {{"A/2"}, {"B/1",
// "B/3"}}. A directory missing from distinctNames is dropped. Each object needs a linear search.
void ClassifierObjs(const std::vector<std::string>& objectNames, const std::vector<std::string>& directoryNames,
                    const std::vector<std::string>& distinctNames, std::vector<std::vector<std::string>>& groups)
{
    groups.assign(distinctNames.size(), std::vector<std::string>());
    for (size_t i = 0; i < objectNames.size(); ++i) {
        const auto found = std::find(distinctNames.begin(), distinctNames.end(), directoryNames[i]);
        if (found != distinctNames.end()) {
            groups[static_cast<size_t>(found - distinctNames.begin())].push_back(directoryNames[i] + "/" +
                                                                                 objectNames[i]);
        }
    }
}

// The key comes from GetObjectKey. The tests expect true for an object that is already gone, and
// false for a refused delete.
bool libs3IO::Remove(const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        DVK_LOG(ERR, Libs3IOModule) << "file name is empty. ";
        return false;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "Remove fileName = " << path;
    S3BucketContextProxy options(m_S3IOInfo);
    return RemoveFile(options, GetObjectKey(path));
}

// Lists, deletes and lists again until the listing under the directory form of the key comes back
// empty. Only then is the bare key itself deleted.
bool libs3IO::RemoveAll(const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        DVK_LOG(ERR, Libs3IOModule) << "path name is empty. ";
        return false;
    }
    // The object of that key and everything in the directory of that name;
    // never keys that merely begin the same ("p/dir2/x", "p/dirfile" for "p/dir").
    const std::string key = GetObjectKey(path);
    S3BucketContextProxy options(m_S3IOInfo);
    // Each pass deletes at most MAX_S3_KEYS_SIZE listed keys. A pass with any failed delete ends
    // the loop with false, so a key the service keeps refusing cannot make it spin.
    for (;;) {
        if (!ListBucket(options, AsDirectory(key), nullptr, nullptr, MAX_S3_KEYS_SIZE)) {
            DVK_LOG(ERR, Libs3IOModule) << "list bucket error";
            return false;
        }
        if (m_matchObjList.empty()) {
            break;
        }
        if (!RemoveFilesMatched(options)) {
            return false;
        }
    }
    // A path that ends in "/" names only a directory, so the object of the bare name is left
    // alone. Otherwise the bare key is deleted last, after everything under it.
    return EndsWithSlash(key) || RemoveFile(options, key);
}

// Keeps going after a failure so that each key listed in this pass gets one delete; the result is
// false if any of them failed.
bool libs3IO::RemoveFilesMatched(S3BucketContextProxy& options)
{
    bool result = true;
    for (const std::string& key : m_matchObjList) {
        if (RemoveFile(options, key)) {
            DVK_LOG(DEBUG, Libs3IOModule) << "remove the object: " << key;
        } else {
            DVK_LOG(ERR, Libs3IOModule) << "failed to remove the object:" << key;
            result = false;
        }
    }
    return result;
}

// The names and directories are parallel vectors. bytes is added to and never reset; sizes are
// counted only when snapVersion is below 2, in DeleteGroups. All checks below run before any
// request is sent.
bool libs3IO::RemoveObjs(const std::vector<std::string>& directoryNames, const std::vector<std::string>& objectNames,
                         uint64_t& bytes, uint8_t snapVersion)
{
    if (directoryNames.empty()) {
        DVK_LOG(ERR, Libs3IOModule) << "directoryNames size is 0";
        return false;
    }
    if (directoryNames.size() != objectNames.size()) {
        DVK_LOG(ERR, Libs3IOModule) << "directoryNames size " << directoryNames.size()
                                    << " is not objectNames size " << objectNames.size();
        return false;
    }
    // An empty name would address the directory marker instead of an object.
    if (std::any_of(objectNames.begin(), objectNames.end(), [](const std::string& name) { return name.empty(); })) {
        DVK_LOG(ERR, Libs3IOModule) << "object name is empty.";
        return false;
    }
    const TXC::Timer timer;
    // The single path skips sorting and grouping when every directory string is the same; both
    // paths end in DeleteGroups.
    const bool result = IsAllBlockInTheSameBucket(directoryNames)
                            ? MultiBlocksDelete4Single(directoryNames, objectNames, bytes, snapVersion)
                            : MultiBlocksDelete4Multiple(directoryNames, objectNames, bytes, snapVersion);
    DVK_LOG(INFO, Libs3IOModule) << "performance, End, duration=" << timer.Duration();
    return result;
}

bool libs3IO::MultiBlocksDelete4Single(const std::vector<std::string>& directoryNames,
                                       const std::vector<std::string>& objectNames, uint64_t& bytes,
                                       uint8_t snapVersion)
{
    // One group whose members are in input order, so a single directory's batch body lists the
    // keys exactly as given.
    std::vector<std::vector<std::string>> members(1);
    for (size_t i = 0; i < objectNames.size(); ++i) {
        members[0].push_back(directoryNames[i] + "/" + objectNames[i]);
    }
    return DeleteGroups({directoryNames.front()}, members, bytes, snapVersion, "MultiBlocksDelete4Single");
}

bool libs3IO::MultiBlocksDelete4Multiple(const std::vector<std::string>& directoryNames,
                                         const std::vector<std::string>& objectNames, uint64_t& bytes,
                                         uint8_t snapVersion)
{
    // Sorting and unique give distinct directories in byte order, and groups are sent in that
    // order rather than input order. "{b}/d" sorts before "{b}01/d" because '/' comes before '0'.
    std::vector<std::string> distinctNames = directoryNames;
    std::sort(distinctNames.begin(), distinctNames.end());
    distinctNames.erase(std::unique(distinctNames.begin(), distinctNames.end()), distinctNames.end());
    std::vector<std::vector<std::string>> members;
    ClassifierObjs(objectNames, directoryNames, distinctNames, members);
    if (!DeleteGroups(distinctNames, members, bytes, snapVersion, "MultiBlocksDelete4Multiple")) {
        return false;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "remove objs success";
    return true;
}

// Turns a directory path into the bucket to address and the offset where object keys begin in
// "directory/name". With bucketFullName "host:/bkt", directory "host:/bkt/d" gives bucket
// m_S3IOInfo.bucket and keyStart 10, so "host:/bkt/d/1" becomes "d/1".
bool libs3IO::DirectoryTarget(const std::string& directory, std::string& bucket, size_t& keyStart) const
{
    // Objects of the engine's own bucket, whatever its name holds.
    const std::string& ownPrefix = m_S3IOInfo.bucketFullName;
    // Requiring the trailing "/" keeps "host:/bkt01/d" out of the own bucket "host:/bkt". A
    // directory equal to the prefix addresses the bucket root: "host:/bkt/r1" becomes "r1".
    if (directory == ownPrefix || StartsWith(directory, ownPrefix + "/")) {
        bucket = m_S3IOInfo.bucket;
        keyStart = ownPrefix.size() + 1;
        return true;
    }
    // Another bucket of the repository: "host:/bucket/dir", exactly so; the
    // bucket name may occur in the host as well.
    const size_t separator = directory.find(":/");
    if (separator == std::string::npos) {
        DVK_LOG(ERR, Libs3IOModule) << "directory path is invalid. path= " << directory;
        return false;
    }
    const size_t bucketStart = separator + 2;
    // With no "/" after the bucket, keyStart is size() + 1. That is still the start of the name
    // within "directory/name", so "h:/bkt01" plus "x" gives key "x".
    const size_t bucketEnd = std::min(directory.find('/', bucketStart), directory.size());
    bucket = directory.substr(bucketStart, bucketEnd - bucketStart);
    keyStart = bucketEnd + 1;
    if (bucket.empty()) {
        DVK_LOG(ERR, Libs3IOModule) << "directory path is invalid. path= " << directory;
        return false;
    }
    return true;
}

bool libs3IO::DeleteGroups(const std::vector<std::string>& directories,
                           const std::vector<std::vector<std::string>>& members, uint64_t& bytes,
                           uint8_t snapVersion, const std::string& funName)
{
    // Every group's bucket and keys first: a directory that names none
    // deletes nothing.
    std::vector<std::string> buckets(directories.size());
    std::vector<std::vector<std::string>> keys(directories.size());
    // Every directory is resolved before any request is sent, so one bad directory fails the whole
    // call with nothing sized or deleted.
    for (size_t group = 0; group < directories.size(); ++group) {
        size_t keyStart = 0;
        if (!DirectoryTarget(directories[group], buckets[group], keyStart)) {
            return false;
        }
        for (const std::string& member : members[group]) {
            keys[group].push_back(member.substr(keyStart));
        }
    }
    // One retry budget is used by every batch of every group, since it is passed by reference to
    // each SendBatchDelete.
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    // Images written before version 2 count the bytes they free; all sizes
    // are taken before anything is deleted, so a size that cannot be had
    // leaves every object in place.
    if (snapVersion < 2) {
        // On a failing size the call returns false with no deletes. bytes still holds the sizes
        // added before it: in the tests 3 is added, then the second size fails. The tests expect a
        // missing key to add nothing without failing.
        for (size_t group = 0; group < directories.size(); ++group) {
            S3BucketContextProxy options(m_S3IOInfo);
            options.SetBucketPath(buckets[group]);
            for (const std::string& key : keys[group]) {
                if (!CalcSize(options, key, bytes)) {
                    return false;
                }
            }
        }
    }
    // The engine's own settings stay as they are: each group addresses its
    // bucket through its own options.
    for (size_t group = 0; group < directories.size(); ++group) {
        // Each group sets its bucket on its own copy of the options, so m_S3IOInfo and later
        // requests of the engine still address the engine's own bucket.
        S3BucketContextProxy options(m_S3IOInfo);
        options.SetBucketPath(buckets[group]);
        // Keys go in slices of at most 1000. With 2500 keys, first takes 0, 1000 and 2000, and
        // count takes 1000, 1000 and 500. The first failing batch ends the call, and earlier
        // batches stay deleted.
        for (size_t first = 0; first < keys[group].size(); first += kBatchDeleteKeys) {
            const size_t count = std::min(kBatchDeleteKeys, keys[group].size() - first);
            if (!SendBatchDelete(options, &keys[group][first], count, budget, funName)) {
                return false;
            }
        }
    }
    return true;
}

// The table holds c_str() pointers into keys, which must outlive the request. count is at least 1
// here, because DeleteGroups calls only while first < size, and keys[0] is read below.
bool libs3IO::SendBatchDelete(S3BucketContextProxy& options, const std::string* keys, size_t count, int& budget,
                              const std::string& funName)
{
    std::vector<kyx_object_info> table(count);
    for (size_t i = 0; i < count; ++i) {
        table[i] = {keys[i].c_str(), nullptr};
    }
    const kyx_delete_object_info deleteInfo = {static_cast<uint32_t>(count), 0};
    char md5[BATCH_DELETE_MD5_SIZE];
    // md5 lives on this frame until the request ends, as the properties point into it.
    const kyx_put_properties properties = GetS3PutProperties(table.data(), deleteInfo.keys_number, md5);
    kyx_delete_object_handler handler = {{ResponseCallback, CompleteCallback}, S3DeleteObjectDataCB};
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    SetObjectName(keys[0]);
    const TXC::Timer timer;
    RetryRequest(RequestKind::Ordinary, budget, [&] {
        // Reset on every attempt, so a retried request is judged only by its own per-key results.
        m_deleteFailure = KYX_STATUS_OK;
        batch_delete_objects(&options, table.data(), &deleteInfo, &properties, &handler, AsCallbackData());
    });
    // A key the service kept fails the removal like a failed request.
    if (CheckStatus() && m_deleteFailure != KYX_STATUS_OK) {
        m_completedStatus = m_deleteFailure;
    }
    if (CheckStatus()) {
        DVK_LOG(DEBUG, Libs3IOModule) << "remove objs success,request ID : " << m_requestID
                                      << ",duration = " << timer.Duration();
        return true;
    }
    PrintStatusErr(funName);
    // A not-found status for the whole request, such as a missing bucket, counts as nothing to
    // remove. Per-key not-found codes were already passed over in CallbackDeleteResults.
    if (S3StatusIsNotFound(m_completedStatus)) {
        return true;
    }
    DVK_LOG(ERR, Libs3IOModule) << "remove objs failed,request ID : " << m_requestID
                                << ",duration = " << timer.Duration();
    return false;
}

// The size of a key is added to bytes only when FileSize succeeds; on failure bytes is left as it
// was.
bool libs3IO::CalcSize(S3BucketContextProxy& options, const std::string& key, uint64_t& bytes)
{
    uint64_t size = 0;
    if (!FileSize(options, key, size)) {
        DVK_LOG(ERR, Libs3IOModule) << "remove objs failed, check s3 network connect or your dek set or not";
        return false;
    }
    bytes += size;
    return true;
}

// Same as RemoveFile, but a failure is logged at INFO as an absent object instead of as an error.
bool libs3IO::RemoveBatchFile(S3BucketContextProxy& options, const std::string& key)
{
    const TXC::Timer timer;
    if (RemoveFile(options, key)) {
        return true;
    }
    DVK_LOG(INFO, Libs3IOModule) << "The file of " << key << " is not on storage,request ID : " << m_requestID
                                 << ",duration = " << timer.Duration();
    return false;
}

// A server-side copy within the engine's bucket. A missing source is a failure, and the tests
// expect GetNotExistError to report it afterwards.
bool libs3IO::Copy(const char* oldPath, const char* newPath)
{
    if (oldPath == nullptr || oldPath[0] == '\0' || newPath == nullptr || newPath[0] == '\0') {
        DVK_LOG(ERR, Libs3IOModule) << "name is empty. ";
        return false;
    }
    S3BucketContextProxy options(m_S3IOInfo);
    return Copy(options, GetObjectKey(oldPath), GetObjectKey(newPath));
}

// The destination bucket is the one in options, so source and target share a bucket. Failures are
// reported under the "Rename" label, because Rename uses this method too.
bool libs3IO::Copy(S3BucketContextProxy& options, const std::string& oldKey, const std::string& newKey)
{
    kyx_response_handler handler = {ResponseCallback, CompleteCallback};
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    // Ends before any request if the source key cannot be set as the object name.
    if (!SetObjectName(oldKey)) {
        PrintStatusErr("Rename");
        return false;
    }
    kyx_put_properties properties;
    InitPutProperties(&properties);
    properties.content_type = "text/plain";
    // Output space handed to copy_object through the destination record; nothing here reads it
    // after the call.
    char etag[256] = {};
    int64_t lastModified = 0;
    const kyx_copy_destination_object_info destination = {
        options.bucket_options.bucket_name, newKey.c_str(), nullptr, etag, sizeof(etag), &lastModified};
    const TXC::Timer timer;
    RetryRequest(RequestKind::Ordinary, budget, [&] {
        copy_object(&options, oldKey.c_str(), nullptr, &destination, oldKey != newKey ? 1 : 0, &properties, nullptr,
                    &handler, AsCallbackData());
    });
    if (!CheckStatus()) {
        PrintStatusErr("Rename");
        DVK_LOG(ERR, Libs3IOModule) << "CopyObject failed, old object name=" << oldKey << " newName=" << newKey
                                    << ", duration=" << timer.Duration() << ", request ID : " << m_requestID;
        return false;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "CopyObject success, old object name=" << oldKey << " newName=" << newKey
                                  << ", duration=" << timer.Duration() << ", request ID : " << m_requestID;
    return true;
}

bool libs3IO::Rename(const char* oldPath, const char* newPath)
{
    if (oldPath == nullptr || oldPath[0] == '\0' || newPath == nullptr || newPath[0] == '\0') {
        DVK_LOG(ERR, Libs3IOModule) << "name is empty. ";
        return false;
    }
    S3BucketContextProxy options(m_S3IOInfo);
    return Rename(options, GetObjectKey(oldPath), GetObjectKey(newPath));
}

// Copy first, then delete the old key. If the delete fails, false is returned while the copy under
// newKey is left in place.
bool libs3IO::Rename(S3BucketContextProxy& options, const std::string& oldKey, const std::string& newKey)
{
    if (!Copy(options, oldKey, newKey)) {
        DVK_LOG(ERR, Libs3IOModule) << "copy file failed: "
                                    << "oldName = " << oldKey << " newName = " << newKey;
        return false;
    }
    // A copy onto itself rewrote the object in place: deleting the old key
    // would delete the only copy.
    return oldKey == newKey || RemoveFile(options, oldKey);
}

// Empty arguments return before the open object is closed. Otherwise Open is tried only when Close
// succeeds, and the tests expect nothing loaded after an Open that failed.
void libs3IO::Reset(const char* path, const char* mode)
{
    if (path == nullptr || path[0] == '\0' || mode == nullptr || mode[0] == '\0') {
        DVK_LOG(ERR, Libs3IOModule) << "param is empty. ";
        return;
    }
    if (Close(FILE_CLOSE_STATUS_FINISH) && Open(path, mode, nullptr)) {
        DVK_LOG(DEBUG, Libs3IOModule) << "reset successfully.";
    } else {
        DVK_LOG(ERR, Libs3IOModule) << "reset failed.";
    }
}
