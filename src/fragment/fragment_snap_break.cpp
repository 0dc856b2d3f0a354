// Resume breakpoints of interrupted fragment writes: after each appended
// segment the writing task saves, per disk, where the snap file's append
// stands. The breakpoint file is always written first and its backup copy
// made from the file as stored, so that one of the two holds a whole record.
// To resume, the task reopens the image (RedoWriteOpen) and its snap file at
// the recorded block (UpdateSnapOffsetAndPartNum).
#include "fragment_snap.h"
#include "fragment_snap_writer.h"

#include "block_map.h"
#include "break_point_info.h"
#include "guarded_file.h"
#include "json_helper.h"
#include "log_module.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

#include <memory>
#include <new>

namespace {

const char kSnapModule[] = "FragmentSnap";

}  // namespace

void BreakPointInfo::Serial(Json::Value& value, bool read)
{
    JsonHelper::SerialField(value, "partNum", partNum, read);
    JsonHelper::SerialField(value, "breakBlockId", breakBlockId, read);
    JsonHelper::SerialField(value, "taskSize", taskSize, read);
    JsonHelper::SerialField(value, "totalCBT", totalCBT, read);
}

std::string FragmentSnapDisk::GetBreakFileName(const std::string& path, const boost::uuids::uuid& diskId,
                                               const boost::uuids::uuid& taskId, int flag)
{
    return RepoLayout::BreakPointName(path, diskId, taskId, flag != BREAK_POINT);
}

BackEndRetCode FragmentSnapDisk::SaveBreakPointFile(const std::string& path, BreakPointInfo& breakInfo,
                                                    const boost::uuids::uuid& taskId)
{
    const std::string name = GetBreakFileName(path, m_diskHeader.diskUUID, taskId, BREAK_POINT);
    const std::string backup = GetBreakFileName(path, m_diskHeader.diskUUID, taskId, BREAK_POINT_BAK);
    DVK_LOG(DEBUG, LogModule::kFragmentSnapDisk) << "Enter save break info file name: " << name;
    std::string text;
    if (!JsonHelper::StructToJsonString(breakInfo, text)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "struct to json failed.";
        return BACKEND_FAILURE;
    }
    TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
    if (!file.Open(name.c_str(), "w", nullptr)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "can not open file: " << name;
        return BACKEND_FAILURE;
    }
    const bool written = file.Write(text.data(), 1, text.size()) == text.size();
    if (!written) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "write file: " << name << " failed.";
    }
    if (!file.Close(FILE_CLOSE_STATUS_FINISH) || !written) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "write or close file: " << name << " failed.";
        return BACKEND_FAILURE;
    }
    TXC::GuardedFile copier(OBJECT_NO_CACHE_DATA);
    if (!copier.Copy(name.c_str(), backup.c_str())) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "Copy failed. from: " << name << " to:" << backup;
        return BACKEND_FAILURE;
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnapDisk) << "End save break info file.";
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapDisk::GetBreakPointInfo(const std::string& path, BreakPointInfo& breakInfo, int flag,
                                                   const boost::uuids::uuid& taskId)
{
    if (flag != BREAK_POINT && flag != BREAK_POINT_BAK) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "flag is invalid.";
        return BACKEND_FAILURE;
    }
    const std::string name = GetBreakFileName(path, m_diskHeader.diskUUID, taskId, flag);
    DVK_LOG(DEBUG, LogModule::kFragmentSnapDisk) << "Enter get break info, file name: " << name;
    TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
    // Only a definite "no" ends the read here; without an answer it goes on.
    if (!file.FileExists(name.c_str())) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "file not exist, file name: " << name;
        return BACKEND_NOT_EXIST;
    }
    uintmax_t size = 0;
    if (!file.FileSize(size, name.c_str()) || size == 0) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "get size failed, file name: " << name;
        return BACKEND_FAILURE;
    }
    // The size comes from storage: a damaged file must not make the read
    // allocate and fetch more than a record can be. Such a file stays.
    if (size > kMaxBreakPointFileSize) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "break point file is too large: " << name << ", size " << size
                                                   << ", a record has at most " << kMaxBreakPointFileSize << " bytes.";
        return BACKEND_FAILURE;
    }
    if (!file.Open(name.c_str(), "r", nullptr)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "can not open file: " << name;
        return BACKEND_FAILURE;
    }
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]);
    if (buffer == nullptr) {
        SetTaskErrDetail("alloc memory failed");
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "Allocate buffer failed! with size: " << size << " bytes.";
        (void)file.Close(FILE_CLOSE_STATUS_FINISH);
        return BACKEND_FAILURE;
    }
    const bool read = file.Read(buffer.get(), 1, size) == size;
    if (!read) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "read file: " << name << " failed.";
        (void)file.Remove(name.c_str());
    }
    if (!file.Close(FILE_CLOSE_STATUS_FINISH) || !read) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "read or close file: " << name << " failed.";
        return BACKEND_FAILURE;
    }
    buffer[size] = '\0';
    Json::Value value;
    if (!JsonHelper::ParseJsonText(std::string(buffer.get(), size), value)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "parse break point info failed.";
        return BACKEND_FAILURE;
    }
    // Every field is set: a missing key reads 0. A refusal changes nothing.
    if (!JsonHelper::JsonValueToStruct(value, breakInfo)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "json value to struct failed.";
        return BACKEND_FAILURE;
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnapDisk)
        << "partNum: " << breakInfo.partNum << "breakBlockId: " << breakInfo.breakBlockId;
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapDisk::DeleteBreakPointFile(const std::string& path, const boost::uuids::uuid& taskId)
{
    return DeleteBreakPointFiles(path, m_diskHeader.diskUUID, taskId);
}

BackEndRetCode FragmentSnapDisk::DeleteBreakPointFiles(const std::string& path, const boost::uuids::uuid& diskId,
                                                       const boost::uuids::uuid& taskId)
{
    const std::string names[] = {GetBreakFileName(path, diskId, taskId, BREAK_POINT),
                                 GetBreakFileName(path, diskId, taskId, BREAK_POINT_BAK)};
    DVK_LOG(DEBUG, LogModule::kFragmentSnapDisk) << "Enter delete break info file name: " << names[0];
    for (const std::string& name : names) {
        TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
        if (!file.Remove(name.c_str()) && !file.GetNotExistError()) {
            const std::string error = file.GetErrorInfo();
            DVK_LOG(ERR, LogModule::kFragmentSnapDisk) << "remove file failed. path: " << name << " errno " << error;
            SetTaskErrDetail(error);
            return BACKEND_FAILURE;
        }
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnapDisk) << "End delete break info file.";
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::SaveBreakPointFile(const boost::uuids::uuid& diskId, BreakPointInfo& breakInfo,
                                                const boost::uuids::uuid& taskId)
{
    const std::shared_ptr<FragmentSnapDisk> disk = FindDisk(diskId, "disk id not found.");
    return disk != nullptr ? disk->SaveBreakPointFile(m_path, breakInfo, taskId) : BACKEND_FAILURE;
}

BackEndRetCode FragmentSnap::GetBreakPointInfo(const boost::uuids::uuid& diskId, BreakPointInfo& breakPointInfo,
                                               BackendFileFlag flag, const boost::uuids::uuid& taskId)
{
    const std::shared_ptr<FragmentSnapDisk> disk = FindDisk(diskId, "GetBreakPointInfo failed, disk id not found.");
    return disk != nullptr ? disk->GetBreakPointInfo(m_path, breakPointInfo, flag, taskId) : BACKEND_NOT_EXIST;
}

BackEndRetCode FragmentSnap::DeleteBreakPointFiles(const boost::uuids::uuid& taskId)
{
    const std::lock_guard<std::mutex> lock(m_disksMapMutex);
    for (const auto& [diskId, disk] : m_disksMap) {
        const BackEndRetCode result = disk->DeleteBreakPointFile(m_path, taskId);
        if (result != BACKEND_SUCCESS) {
            DVK_LOG(ERR, kSnapModule) << "delete disk: " << boost::uuids::to_string(diskId) << " break file failed.";
            return result;
        }
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::RedoWriteOpen(const boost::uuids::uuid& snapId, const std::string& path, BackendType type,
                                           const std::string& dek, const DiskInfo& diskInfo, bool doCRC,
                                           uint8_t preVersion, uint64_t snapVersion)
{
    const std::lock_guard<boost::timed_mutex> lock(m_openSnapMutex);
    if (m_snapIsOpen) {
        DVK_LOG(INFO, kSnapModule) << "Don't open snapid: " << snapId;
        return BACKEND_SUCCESS;
    }
    const auto version = static_cast<uint8_t>(snapVersion);
    DVK_LOG(DEBUG, kSnapModule) << "preVersion: " << static_cast<int>(preVersion)
                                << " ,cur version: " << static_cast<int>(version);
    const BackEndRetCode rc = OpenImageHandle(snapId, path, type, dek, true);
    if (rc != BACKEND_SUCCESS) {
        return rc;
    }
    m_snapFilename = GetFileName(path, snapId, SNAP);
    m_writer.Start(doCRC, preVersion);
    m_snapHeadInfo = SnapHeadInfo();
    m_snapHeadInfo.dataLayoutType = static_cast<uint16_t>(type);
    m_snapHeadInfo.diskNumber = 1;
    m_snapHeadInfo.elementSize = static_cast<uint8_t>(BlockMap::GetElementSize(version));
    m_snapHeadInfo.snapId = snapId;
    m_snapHeadInfo.snapVersion = version;
    const std::shared_ptr<FragmentSnapDisk> disk(new (std::nothrow) FragmentSnapDisk());
    if (disk == nullptr) {
        DVK_LOG(ERR, kSnapModule) << "new FragmentSnapDisk obj failed.";
        CloseBackendHandle();
        return BACKEND_FAILURE;
    }
    DiskHeadInfo diskHeader;
    diskHeader.blockCounts = diskInfo.m_numBlock;
    diskHeader.diskUUID = diskInfo.m_id;
    disk->SetDiskHeadInfo(diskHeader);
    {
        const std::lock_guard<std::mutex> disksLock(m_disksMapMutex);
        m_disksMap[diskInfo.m_id] = disk;
    }
    m_snapIsOpen = true;
    DVK_LOG(DEBUG, kSnapModule) << " redo open path: " << path << " success.";
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::UpdateSnapOffsetAndPartNum(const boost::uuids::uuid& diskId,
                                                        const BreakPointInfo& breakInfo)
{
    const std::shared_ptr<FragmentSnapDisk> disk =
        FindDisk(diskId, "disk is invalid: " + boost::uuids::to_string(diskId));
    return disk != nullptr ? m_writer.UpdateSnapOffsetAndPartNum(WriterImage(), disk->GetBlockCounts(), breakInfo)
                           : BACKEND_FAILURE;
}

BackEndRetCode FragmentSnapWriter::UpdateSnapOffsetAndPartNum(const Image& image, uint64_t blockCounts,
                                                              const BreakPointInfo& breakInfo)
{
    // The record comes from a stored file: a block past the disk would put
    // the append beyond the block map, and one inside a segment would cut
    // that segment in two.
    const uint64_t interval = BlockMap::SegmentInterval();
    if (breakInfo.breakBlockId > blockCounts ||
        ((interval == 0 || breakInfo.breakBlockId % interval != 0) && breakInfo.breakBlockId != blockCounts)) {
        DVK_LOG(ERR, kSnapModule) << "break block id is invalid: " << breakInfo.breakBlockId;
        return BACKEND_FAILURE;
    }
    const std::shared_ptr<TXC::GuardedFile> file(new (std::nothrow) TXC::GuardedFile(OBJECT_NO_CACHE_DATA));
    if (file == nullptr) {
        DVK_LOG(ERR, kSnapModule) << "new GuardedFile obj failed.";
        return BACKEND_FAILURE;
    }
    DVKFileHandle handle;
    handle.partNum = breakInfo.partNum;
    handle.fileOffset = kOneDiskElementsOffset + breakInfo.breakBlockId * image.head.elementSize;
    // A file that ends before the break lacks elements that the record says
    // were appended. One that goes on behind it holds a segment appended
    // after the record was saved, by a writer that ended before saving the
    // next one; a file appends at its end, so it is cut back to the break,
    // where that segment is appended again. A paused object on object
    // storage is still parts, numbered from the record's part on, and not
    // yet an object: neither can be seen or happen there.
    uintmax_t size = 0;
    bool sized = false;
    if (file->FileExists(image.snapFileName.c_str())) {
        sized = file->FileSize(size, image.snapFileName.c_str());
    }
    if (sized && size < handle.fileOffset) {
        DVK_LOG(ERR, kSnapModule) << "the snap file ends before the break: " << image.snapFileName << ", size " << size
                                  << ", break offset " << handle.fileOffset;
        return BACKEND_FAILURE;
    }
    m_snapGf = file;
    if (!m_snapGf->Open(image.snapFileName.c_str(), "a", &handle)) {
        DVK_LOG(ERR, kSnapModule) << "open file failed: " << image.snapFileName;
        return BACKEND_FAILURE;
    }
    if (sized && size > handle.fileOffset && m_snapGf->Truncate(static_cast<long>(handle.fileOffset)) != 0) {
        DVK_LOG(ERR, kSnapModule) << "cut file back to the break failed: " << image.snapFileName << ", size " << size
                                  << ", break offset " << handle.fileOffset;
        return BACKEND_FAILURE;
    }
    // The next segment map is the one that begins at the break.
    m_segmentStart = breakInfo.breakBlockId;
    m_writeBlockMap.reset();
    return BACKEND_SUCCESS;
}
