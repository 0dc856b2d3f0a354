// The layout of the full store on storage: its subdirectories, its numbered
// sub-buckets, the recalculation of its size, and batch removal.
#include "full_file_system_manager.h"

#include "config_reader.h"
#include "guarded_file.h"
#include "log_module.h"
#include "log_proxy.h"
#include "object_path.h"
#include "securec.h"
#include "task_detail_ready.h"
#include "task_err_message.h"
#include "timer.h"

#include <exception>

namespace TXC {

namespace {

// Used as the failure text when CreateDirectory returns false instead of throwing, so both kinds
// of failure are logged and reported the same way.
const char kCreateDirectoriesFailed[] = "Not a directory, create directories failed!";
// One subdirectory per two-digit hex name; both creation and size calculation walk all of them.
constexpr unsigned kSubDirCount = 256;
// The highest sub-bucket number probed or accepted; it fits in a uint8_t, which RegeneratePath
// relies on when it casts for BucketSuffix.
constexpr uint32_t kMaxBucketNum = 255;

// The name of subdirectory i, "00" to "FF"; the snprintf_s result.
int SubDirName(unsigned i, char (&name)[5])
{
    // The count limit is 4 characters, and "%02X" always gives two for 0..255 (10 gives "0A", 255
    // gives "FF"), so success returns 2; callers treat any result below 1 as failure.
    return snprintf_s(name, sizeof(name), sizeof(name) - 1, "%02X", i);
}

}  // namespace

bool FileSystemManager::CreateSubDirs()
{
    // When TaskDetailReady reports false, no directory is made and the call still counts as
    // success.
    if (!TaskDetailReady(LogModule::kObjectStore)) {
        return true;
    }
    // One handle serves every creation and the final directory sync.
    GuardedFile file(m_objType);
    for (unsigned i = 0; i < kSubDirCount; ++i) {
        char name[5] = {};
        if (SubDirName(i, name) < 1) {
            DVK_LOG(ERR, LogModule::kObjectStore) << "snprintf_s failed";
            break;
        }
        const std::string directory = m_path + "/" + name;
        std::string failure;
        // A thrown exception and a false return both end up as failure text: it is logged, set as
        // the task's error detail, and the loop stops, keeping the directories already made.
        try {
            if (!file.CreateDirectory(directory.c_str())) {
                failure = kCreateDirectoriesFailed;
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!failure.empty()) {
            DVK_LOG(ERR, LogModule::kObjectStore) << "what=" << failure << ", path=" << directory;
            SetTaskErrDetail(failure);
            break;
        }
    }
    // The sync runs even after the loop stopped early, so the directories made before the failure
    // are synced too.
    if (!file.SyncDirectory(m_path.c_str())) {
        const std::string error = file.GetErrorInfo();
        DVK_LOG(ERR, LogModule::kObjectStore) << "sync of the subdirectories failed, path=" << m_path
                                              << ", errno=" << error;
        SetTaskErrDetail(error);
        return false;
    }
    return true;
}

bool FileSystemManager::CalcStorageSize(Info& info)
{
    // The total is cleared first, so ms and bytes end up as the recalculated sums alone, not added
    // to the old figures.
    info.stats.total.Reset();
    const BucketsType type = GetBucketsType();
    DVK_LOG(DEBUG, LogModule::kObjectStore) << "BucketsType:" << type;
    switch (type) {
        case SINGLE_BUCKET:
            DVK_LOG(DEBUG, LogModule::kObjectStore) << "begin calulate one bucket";
            return CalcOneBucketStorageSize(m_path, info);
        case MULTI_BUCKETS: {
            DVK_LOG(DEBUG, LogModule::kObjectStore) << "begin calulate multi bucket";
            // Bucket 0 is the store path itself; the multi-bucket routine appends sub-buckets 1,
            // 2, … after it.
            std::vector<std::string> bucketPaths{m_path};
            return CalcMultiBucketsStorageSize(bucketPaths, info);
        }
        // Falls through to the error log below, and the size stays cleared.
        case INTERNAL_ERR:
            break;
    }
    DVK_LOG(ERR, LogModule::kObjectStore) << "check buckets type internal error, path=" << m_path;
    return false;
}

BucketsType FileSystemManager::GetBucketsType()
{
    // A brick store keeps everything in one bucket.
    if (m_path.find("bricks") != std::string::npos) {
        return SINGLE_BUCKET;
    }
    uint32_t pos = 0;
    if (!GetMainPathPos(m_path, pos)) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "no main bucket path found, path=" << m_path;
        return INTERNAL_ERR;
    }
    // The probe uses the prefix of m_path up to and including the character at pos; the answer for
    // sub-bucket 1 alone decides the layout.
    const boost::logic::tribool first = CheckS3BucketsAvailable(m_path.substr(0, pos + 1), 1);
    if (boost::logic::indeterminate(first)) {
        DVK_LOG(DEBUG, LogModule::kObjectStore) << " after test first sub bucket network failed ";
        return INTERNAL_ERR;
    }
    if (first) {
        DVK_LOG(DEBUG, LogModule::kObjectStore) << " after test first sub bucket exist ";
        return MULTI_BUCKETS;
    }
    DVK_LOG(DEBUG, LogModule::kObjectStore) << " after test first sub bucket not exist ";
    return SINGLE_BUCKET;
}

bool FileSystemManager::GetMainPathPos(const std::string& path, uint32_t& pos)
{
    // npos from BucketNameEnd means the path has no recognisable bucket name; the position is
    // narrowed to 32 bits.
    const size_t end = BucketNameEnd(path);
    if (end == std::string::npos) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "GetMainPathPos, path format err, path=" << path;
        return false;
    }
    pos = static_cast<uint32_t>(end);
    return true;
}

bool FileSystemManager::RegeneratePath(std::string& path, uint32_t bucketNum)
{
    // Bucket 0 leaves the path unchanged and succeeds; numbers above 255, or a path without a
    // bucket name, fail and leave it unchanged.
    if (bucketNum != 0) {
        uint32_t pos = 0;
        if (bucketNum > kMaxBucketNum || !GetMainPathPos(path, pos)) {
            return false;
        }
        path.insert(pos, BucketSuffix(static_cast<uint8_t>(bucketNum)));
    }
    DVK_LOG(DEBUG, LogModule::kObjectStore) << "RegeneratePath, path=" << path << ", bucketNum=" << bucketNum;
    return true;
}

boost::logic::tribool FileSystemManager::CheckS3BucketsAvailable(const std::string& mainPath, uint32_t bucketNum)
{
    std::string bucketPath = mainPath;
    // A path that cannot be built counts as an absent bucket (false), not as a storage failure.
    if (!RegeneratePath(bucketPath, bucketNum)) {
        DVK_LOG(ERR, LogModule::kObjectStore) << " error generating bucketPath, bucketNum is " << bucketNum;
        return false;
    }
    // The configured retry count is used for both the connection test and the existence test.
    const int retryTimes = ConfigReader::getInt("BackupNode", "S3RetryTimes", true);
    GuardedFile file(m_objType);
    if (file.TestConnect(bucketPath.c_str(), retryTimes)) {
        return true;
    }
    DVK_LOG(DEBUG, LogModule::kObjectStore) << "connection to bucket failed bucketPath is " << bucketPath;
    // A failed connection is taken as "absent" only when the storage says so; otherwise the answer
    // is indeterminate.
    if (file.TestSubBucketIsNotExisted(bucketPath.c_str(), retryTimes)) {
        DVK_LOG(DEBUG, LogModule::kObjectStore) << "sub bucket not exist" << bucketPath;
        return false;
    }
    DVK_LOG(ERR, LogModule::kObjectStore) << "sub bucket connect failed" << bucketPath;
    return boost::logic::indeterminate;
}

bool FileSystemManager::CalcMultiBucketsStorageSize(std::vector<std::string>& bucketPaths, Info& info)
{
    uint32_t pos = 0;
    if (!GetMainPathPos(m_path, pos)) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "CalcMultiBucketsStorageSize error get main bucketPath " << m_path;
        return false;
    }
    const std::string mainPath = m_path.substr(0, pos + 1);
    // Sub-buckets are probed in order and the scan stops at the first absent one. If buckets 1 and
    // 2 exist and 3 does not, bucketPaths becomes {m_path, m_path+suffix(1), m_path+suffix(2)}.
    // Any indeterminate answer aborts the whole calculation.
    for (uint32_t bucketNum = 1; bucketNum <= kMaxBucketNum; ++bucketNum) {
        const boost::logic::tribool available = CheckS3BucketsAvailable(mainPath, bucketNum);
        if (boost::logic::indeterminate(available)) {
            DVK_LOG(ERR, LogModule::kObjectStore)
                << "connection to sub bucket error, sub bucket Index is:" << bucketNum;
            return false;
        }
        if (!available) {
            DVK_LOG(DEBUG, LogModule::kObjectStore) << "find last exist bucket, last sub bucket Index is:" << bucketNum;
            break;
        }
        // Sub-bucket paths are built from the full m_path, not from mainPath, so each one keeps
        // the store's path below the bucket.
        std::string bucketPath = m_path;
        if (!RegeneratePath(bucketPath, bucketNum)) {
            DVK_LOG(ERR, LogModule::kObjectStore)
                << "CalcMultiBucketsStorageSize error regenerate sub bucketPath" << bucketPath;
            return false;
        }
        bucketPaths.push_back(bucketPath);
    }
    // With an empty list the result stays false; CalcStorageSize always passes at least m_path.
    bool result = false;
    for (const std::string& bucketPath : bucketPaths) {
        // Each bucket adds to info, so a failure part-way leaves the buckets already summed in the
        // total.
        result = CalcOneBucketStorageSize(bucketPath, info);
        if (!result) {
            DVK_LOG(ERR, LogModule::kObjectStore)
                << "CalcOneBucketStorageSize error calulating one sub bucket, bucketPath is " << bucketPath;
            return false;
        }
    }
    return result;
}

bool FileSystemManager::CalcOneBucketStorageSize(const std::string& bucketPath, Info& info)
{
    const Timer timer;
    GuardedFile file(m_objType);
    int64_t sum = 0;
    for (unsigned i = 0; i < kSubDirCount; ++i) {
        char name[5] = {};
        const int length = SubDirName(i, name);
        if (length < 1) {
            DVK_LOG(ERR, LogModule::kObjectStore) << "snprintf_s failed, return len" << length;
            return false;
        }
        const std::string directory = bucketPath + "/" + name;
        // DirSize reports an error as -1; any other value is added, and one failure aborts the
        // bucket.
        const long size = file.DirSize(directory.c_str());
        if (size == -1) {
            DVK_LOG(ERR, LogModule::kObjectStore) << "Get dir size error, path is:" << directory;
            return false;
        }
        sum += size;
    }
    // info is touched only after all 256 subdirectories were sized, so a failed bucket adds
    // neither time nor bytes.
    info.stats.total.ms += static_cast<uint64_t>(timer.Duration());
    info.stats.total.bytes += sum;
    DVK_LOG(INFO, LogModule::kObjectStore) << " totalSize=" << sum;
    return true;
}

bool FileSystemManager::RemoveObjs(const std::vector<uint8_t>& bucketNums, std::vector<std::string>& objs,
                                   const uint8_t& snapVersion)
{
    const Timer timer;
    // A size mismatch fails before any path is built or any object is removed.
    if (bucketNums.size() != objs.size()) {
        DVK_LOG(ERR, LogModule::kObjectStore)
            << "bucket count " << bucketNums.size() << " differs from object count " << objs.size();
        return false;
    }
    // The devices refuse an empty directory list; removing nothing succeeds.
    if (objs.empty()) {
        return true;
    }
    GuardedFile file(m_objType);
    file.SetDek(m_dek);
    std::vector<std::string> directories;
    directories.reserve(bucketNums.size());
    for (const uint8_t bucketNum : bucketNums) {
        // Bucket 0 stands for the store path itself; other numbers get their suffix inserted after
        // the bucket name.
        if (bucketNum == 0) {
            directories.push_back(m_path);
            continue;
        }
        const size_t bucketEnd = BucketNameEnd(m_path);
        if (bucketEnd == std::string::npos) {
            DVK_LOG(ERR, LogModule::kObjectStore)
                << "path format err, path=" << m_path << ", bucketNum=" << static_cast<unsigned>(bucketNum);
            return false;
        }
        // The suffix is inserted into a copy, so m_path is not changed.
        directories.push_back(std::string(m_path).insert(bucketEnd, BucketSuffix(bucketNum)));
    }
    // The names are rewritten in the caller's vector, so the caller sees relative names even when
    // the removal below fails.
    for (std::string& obj : objs) {
        obj = RelativeObjectName(obj);
    }
    uintmax_t removedBytes = 0;
    if (!file.RemoveObjs(directories, objs, removedBytes, snapVersion)) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "error when remove objs";
        return false;
    }
    // From snap version 2 on the caller accounts for the sizes itself.
    if (snapVersion < 2) {
        // The delta counts the removed bytes as a removal and takes them off the total; 4096
        // removed bytes give remove.bytes 4096 and total.bytes -4096. The time covers the whole
        // call, path building included.
        IOStatsJson delta;
        delta.remove.ms = static_cast<uint64_t>(timer.Duration());
        delta.remove.bytes = static_cast<int64_t>(removedBytes);
        delta.total.bytes = -delta.remove.bytes;
        UpdateStats(delta, true);
    }
    DVK_LOG(DEBUG, LogModule::kObjectStore) << "end remove objs";
    return true;
}

}  // namespace TXC
