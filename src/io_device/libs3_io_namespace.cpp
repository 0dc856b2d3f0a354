// Namespace queries of the object-as-file engine: existence of objects,
// directories and name prefixes, the bytes under a key, and the
// subdirectories and files of a directory. A bucket has no directories: the
// directory "d" is the key prefix "d/" and exists while some key begins with
// it. Every query is one HEAD request or listing; nothing is remembered.
#include "libs3_io.h"

#include "log_proxy.h"
#include "s3_key_text.h"

namespace {

const char kDelimiter[] = "/";

}  // namespace

// A null path gives indeterminate rather than false, so a refused argument can be told apart from
// an absent object. An empty string is not refused here and goes on to the key overload.
boost::logic::tribool libs3IO::FileExists(const char* path)
{
    if (path == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "file name is empty. ";
        return boost::logic::indeterminate;
    }
    S3BucketContextProxy options(m_S3IOInfo);
    return FileExists(options, GetObjectKey(path));
}

// Unlike FileExists this answers in two values: a null or empty path and a failed listing both
// come out as false, the same as a missing object.
bool libs3IO::Exists(const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        DVK_LOG(ERR, Libs3IOModule) << "file name is empty. ";
        return false;
    }
    S3BucketContextProxy options(m_S3IOInfo);
    return Exists(options, GetObjectKey(path));
}

bool libs3IO::Exists(S3BucketContextProxy& options, const std::string& key)
{
    // The key itself sorts first among the keys it begins, so the first
    // listed key tells whether the object exists. A key that begins with
    // "<key>/" may sort behind others such as "<key>.1", so a directory of
    // that name needs a listing of its own unless the first key shows it.
    bool found = false;
    // The second ListBucket runs only after first has been compared, because it refills
    // m_matchObjList. Example: for "e/k" with keys "e/k.1" and "e/k/z", the first listed key is
    // "e/k.1", which is neither the key nor under "e/k/". The listing of "e/k/" then finds
    // "e/k/z", so the answer is true. For "p/snap" that second listing is empty and the answer is
    // false.
    if (ListBucket(options, key, nullptr, nullptr, 1) && !m_matchObjList.empty()) {
        const std::string& first = m_matchObjList.front();
        found = first == key || StartsWith(first, AsDirectory(key)) ||
                (ListBucket(options, AsDirectory(key), nullptr, nullptr, 1) && !m_matchObjList.empty());
    }
    if (found) {
        DVK_LOG(TRACE, Libs3IOModule) << "File or directory is exists, size is:" << m_objectInfoList.size();
        return true;
    }
    DVK_LOG(WARN, Libs3IOModule) << "File or directory of " << key << " is not exists.";
    return false;
}

// Lists at most one key under "<path>/". Any key there, however deep, makes the path a directory,
// so "d/s" holding only "d/s/g" counts while the object "d/f" does not. A failed listing is
// answered as false.
bool libs3IO::IsDirectory(const char* path)
{
    if (path == nullptr) {
        DVK_LOG(TRACE, Libs3IOModule) << "pathName is null";
        return false;
    }
    if (path[0] == '\0') {
        DVK_LOG(ERR, Libs3IOModule) << "Path name is empty. ";
        return false;
    }
    if (!ListBucket(m_S3IOInfo, GetObjectKey(AsDirectory(path)), nullptr, nullptr, 1)) {
        DVK_LOG(ERR, Libs3IOModule) << "list bucket error";
        return false;
    }
    if (m_objectInfoList.empty()) {
        DVK_LOG(DEBUG, Libs3IOModule) << "not a directory. ";
        return false;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "It is a directory. ";
    return true;
}

// Lists every key beginning with the bare prefix, with no "/" added, and appends what follows the
// prefix in each. For example "p/snap" gives ".1" and ".2", and a whole key gives an empty suffix.
// True means only that the listing succeeded, even when nothing matched, and the vector is never
// cleared.
bool libs3IO::FilePrefixExists(const char* prefixPath, std::vector<std::string>& suffixes)
{
    if (prefixPath == nullptr || prefixPath[0] == '\0') {
        DVK_LOG(ERR, Libs3IOModule) << "File Prefix name is empty.";
        return false;
    }
    const std::string prefix = GetObjectKey(prefixPath);
    S3BucketContextProxy options(m_S3IOInfo);
    if (!ListBucket(options, prefix, nullptr, nullptr, 0)) {
        DVK_LOG(ERR, Libs3IOModule) << "list bucket error, filePrefixName is:" << prefixPath;
        return false;
    }
    for (const std::string& key : m_matchObjList) {
        if (StartsWith(key, prefix)) {
            suffixes.push_back(key.substr(prefix.size()));
        }
    }
    return true;
}

// A null or empty path sends no request and answers with m_cache's Size instead of a bucket total.
int64_t libs3IO::DirSize(const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        DVK_LOG(DEBUG, Libs3IOModule) << "File name is null.";
        return static_cast<int64_t>(m_cache->Size());
    }
    S3BucketContextProxy options(m_S3IOInfo);
    return DirSize(options, GetObjectKey(path));
}

int64_t libs3IO::DirSize(S3BucketContextProxy& options, const std::string& key)
{
    // The object of that key and everything in the directory of that name;
    // never keys that merely begin the same ("x2/...", "xy" for "x").
    int64_t total = 0;
    // A key ending in "/" skips the object lookup, because its marker object already falls under
    // the prefix listed below and would otherwise be counted twice.
    if (!EndsWithSlash(key)) {
        if (!ListBucket(options, key, nullptr, nullptr, 1)) {
            DVK_LOG(ERR, Libs3IOModule) << "list bucket error, fileName is:" << key;
            return -1;
        }
        // Only an exact match counts: for "x" the first listed key is "x/1", whose size belongs to
        // the directory listing. So "x" totals 10 + 20 from "x/1" and "x/2/3", leaving out "x2/1"
        // and "xy".
        if (!m_objectInfoList.empty() && m_objectInfoList.front().m_ObjectName == key) {
            total += static_cast<int64_t>(m_objectInfoList.front().size);
        }
    }
    // Either listing failing gives -1, even when part of the total was already summed.
    if (!ListBucket(options, AsDirectory(key), nullptr, nullptr, 0)) {
        DVK_LOG(ERR, Libs3IOModule) << "list bucket error, fileName is:" << key;
        return -1;
    }
    for (const S3ObjectContent& entry : m_objectInfoList) {
        total += static_cast<int64_t>(entry.size);
    }
    return total;
}

bool libs3IO::GetDirectoryList(const char* path, std::vector<std::string>& list)
{
    return ListDirectoryAsPaths(path, list, [this](S3BucketContextProxy& options, const std::string& dirKey,
                                                   std::vector<std::string>& entries) {
        return GetDirectoryList(options, dirKey, entries);
    });
}

// Each grouped prefix from the "/"-delimited listing loses its trailing delimiter, so "d/a/" is
// reported as "d/a". Entries are appended to the vector.
bool libs3IO::GetDirectoryList(S3BucketContextProxy& options, const std::string& dirKey,
                               std::vector<std::string>& list)
{
    if (!ListBucket(options, dirKey, nullptr, kDelimiter, 0)) {
        DVK_LOG(ERR, Libs3IOModule) << "list bucket error";
        return false;
    }
    for (const std::string& prefix : m_matchDirList) {
        list.push_back(prefix.substr(0, prefix.size() - 1));
    }
    return true;
}

bool libs3IO::GetCommonPrefixList(const char* path, const std::string& delimiter, std::vector<std::string>& list)
{
    return ListDirectoryAsPaths(path, list, [this, &delimiter](S3BucketContextProxy& options,
                                                               const std::string& dirKey,
                                                               std::vector<std::string>& entries) {
        return GetCommonPrefixList(options, dirKey, delimiter, entries);
    });
}

// Like the directory list, but with the caller's delimiter and the prefixes kept whole, so "d/a/"
// stays "d/a/".
bool libs3IO::GetCommonPrefixList(S3BucketContextProxy& options, const std::string& dirKey,
                                  const std::string& delimiter, std::vector<std::string>& list)
{
    if (!ListBucket(options, dirKey, nullptr, delimiter.c_str(), 0)) {
        DVK_LOG(ERR, Libs3IOModule) << "list bucket error";
        return false;
    }
    list.insert(list.end(), m_matchDirList.begin(), m_matchDirList.end());
    return true;
}

bool libs3IO::GetFileListInDirectory(const char* path, std::vector<std::string>& list)
{
    return ListDirectoryAsPaths(path, list, [this](S3BucketContextProxy& options, const std::string& dirKey,
                                                   std::vector<std::string>& entries) {
        return GetFileListInDirectory(options, dirKey, entries);
    });
}

// Keys directly in the directory, without those below a further "/". For "d/" the listing yields
// "d/" and "d/f", and only "d/f" is kept.
bool libs3IO::GetFileListInDirectory(S3BucketContextProxy& options, const std::string& dirKey,
                                     std::vector<std::string>& list)
{
    if (!ListBucket(options, dirKey, nullptr, kDelimiter, 0)) {
        DVK_LOG(ERR, Libs3IOModule) << "ListBucket failed in GetFileListInDirectory.";
        return false;
    }
    for (const std::string& key : m_matchObjList) {
        if (key != dirKey) {  // the directory marker is no file of its own
            list.push_back(key);
        }
    }
    return true;
}

// Shared front of the three directory listings. It rejects a null or empty path before any
// request, turns the path into a key ending in "/", and lists into a local vector so that a failed
// listing adds nothing to the caller's list. Each entry then becomes a path by putting
// bucketFullName and "/" before it, so "d/f" becomes "<bucketFullName>/d/f".
bool libs3IO::ListDirectoryAsPaths(const char* path, std::vector<std::string>& list,
                                   const std::function<bool(S3BucketContextProxy&, const std::string&,
                                                            std::vector<std::string>&)>& listKeys)
{
    if (path == nullptr || path[0] == '\0') {
        DVK_LOG(DEBUG, Libs3IOModule) << "directory name is empty.";
        return false;
    }
    S3BucketContextProxy options(m_S3IOInfo);
    std::vector<std::string> entries;
    if (!listKeys(options, GetObjectKey(AsDirectory(path)), entries)) {
        DVK_LOG(ERR, Libs3IOModule) << "Get OVT directory failed.";
        return false;
    }
    for (const std::string& entry : entries) {
        list.push_back(m_S3IOInfo.bucketFullName + "/" + entry);
    }
    return true;
}

bool libs3IO::GetObjectContent(const std::string& path, S3ObjectContent& entry)
{
    if (path.empty()) {
        DVK_LOG(ERR, Libs3IOModule) << "file name is empty. ";
        return false;
    }
    S3BucketContextProxy options(m_S3IOInfo);
    return GetObjectContent(options, GetObjectKey(path), entry);
}

// The entry is the first key listed with the key as a prefix, not an exact match, so "o/" answers
// with the entry of "o/b". When no key is listed this returns false with a WARN line and leaves
// entry as it was.
bool libs3IO::GetObjectContent(S3BucketContextProxy& options, const std::string& key, S3ObjectContent& entry)
{
    if (!ListBucket(options, key, nullptr, nullptr, 1)) {
        DVK_LOG(ERR, Libs3IOModule) << "list bucket error";
        return false;
    }
    if (m_objectInfoList.empty()) {
        DVK_LOG(WARN, Libs3IOModule) << "File or directory of " << key << " is not exists.";
        return false;
    }
    entry = m_objectInfoList.front();
    return true;
}

// Sends no request and always succeeds.
bool libs3IO::CreateDirectory(const char* /*path*/)
{
    // A directory comes into being with its first object.
    return true;
}
