/*
 * Wraps one IO device that is made on first need and forwards file, directory and bucket
 * operations to it, turning a null argument or a missing device into a logged failure value.
 * Operations that name a path go through OnPath, which rejects null arguments before PathDevice
 * asks the registry for a device chosen by that path. Operations on the open file go through
 * OnDevice and Device, which never make a device. The first device made is kept for the object's
 * whole life and receives the key stored by SetDek at that moment. The destructor closes that
 * device as finished and then hands the stored key to cleanMemoryPwd.
 */
#include "guarded_file.h"

#include "io_device_manager.h"
#include "log_module.h"
#include "log_proxy.h"
#include "sensitive_info.h"

namespace TXC {

namespace {

// Logged by CreateDevice when the registry returns no device for a path. PathDevice logs it a
// second time by default, so a failed path operation usually leaves two such lines.
const char kNoDevice[] = "No io device instance been created. ";
// Logged both for rejected buffer or name arguments and for operations on the open file when no
// device exists, so the same text covers both causes.
const char kNullPointer[] = "Null pointer.";

}  // namespace

// Only records the type. The device is made later, by the first operation that names a path, and
// is asked for with this type.
GuardedFile::GuardedFile(OBJECT_TYPE type) : m_FileType(type)
{
    DVK_LOG(TRACE, LogModule::kGuardedFile) << "Constructor of GuardedFile.";
}

GuardedFile::~GuardedFile()
{
    DVK_LOG(TRACE, LogModule::kGuardedFile) << "Destructor of GuardedFile.";
    // Closing what is already closed is harmless; a file left open is finished.
    if (m_IODevice) {
        m_IODevice->Close(FILE_CLOSE_STATUS_FINISH);
    }
    // Reached on every destruction, also when no device was ever made, and only after the device
    // has been closed.
    cleanMemoryPwd(m_dek);
}

void GuardedFile::CreateDevice(const char* path)
{
    // A device, once made, is never replaced. Later paths, even those of other units, are served
    // by it, and the path argument is then ignored here.
    if (m_IODevice) {
        return;
    }
    // The registry picks the device from the path and the type given at construction. A null
    // result leaves m_IODevice empty, so the next path operation asks again.
    m_IODevice = IODeviceManager::GetInstance().CreateIODeviceByPath(path, m_FileType);
    if (!m_IODevice) {
        DVK_LOG(ERR, LogModule::kGuardedFile) << kNoDevice;
        return;
    }
    // The key is handed over only here, at creation. A later SetDek changes the stored copy but
    // never reaches this device.
    m_IODevice->SetDek(m_dek);
}

// Used by every operation that names a path. The caller's `missing` text is logged after the
// kNoDevice line from CreateDevice. With the default, a refused device therefore yields two ERR
// lines, while FileSize passes kNullPointer to get one of each.
IODevice* GuardedFile::PathDevice(const char* path, const char* missing)
{
    CreateDevice(path);
    if (!m_IODevice) {
        DVK_LOG(ERR, LogModule::kGuardedFile) << missing;
    }
    return m_IODevice.get();
}

IODevice* GuardedFile::PathDevice(const char* path)
{
    return PathDevice(path, kNoDevice);
}

// Used by operations on the already open file. It never consults the registry, so such calls on a
// fresh object fail without making a device. The level lets Write log its failure at WARN while
// the others log at ERR.
IODevice* GuardedFile::Device(int level)
{
    if (!m_IODevice) {
        DVK_LOG(level, LogModule::kGuardedFile) << kNullPointer;
    }
    return m_IODevice.get();
}

IODevice* GuardedFile::Device()
{
    return Device(ERR);
}

template <class Result, class Call>
Result GuardedFile::OnPath(bool nullArgument, const char* path, const char* nullLine, Result failure, Call call)
{
    // The null test comes first, so a null argument is refused without asking the registry or
    // calling an existing device. `path` is the argument that selects the device; for two-name
    // operations such as Rename or Copy, it is the first one.
    if (nullArgument) {
        DVK_LOG(ERR, LogModule::kGuardedFile) << nullLine;
        return failure;
    }
    IODevice* device = PathDevice(path);
    return device != nullptr ? call(*device) : failure;
}

template <class Result, class Call>
Result GuardedFile::OnDevice(Result failure, Call call)
{
    // Always logs at ERR through Device(). Write calls Device(WARN) directly instead of coming
    // through here.
    IODevice* device = Device();
    return device != nullptr ? call(*device) : failure;
}

void GuardedFile::SetDek(const std::string& key)
{
    // The previous key is cleaned before it is overwritten. The new key takes effect only while no
    // device exists yet, for example after a refused path; an existing device keeps the key it got
    // at creation.
    cleanMemoryPwd(m_dek);
    m_dek = key;
}

std::string GuardedFile::GetErrorInfo()
{
    return OnDevice(std::string("Unknown Error"), [&](IODevice& device) { return device.GetErrorInfo(); });
}

bool GuardedFile::GetNotExistError()
{
    return OnDevice(false, [&](IODevice& device) { return device.GetNotExistError(); });
}

bool GuardedFile::Open(const char* name, const char* mode, DVKFileHandle* handle)
{
    // A null name or a null mode refuses. The name both selects the device and is opened on it.
    return OnPath(name == nullptr || mode == nullptr, name, "Open Param Null pointer.", false,
                  [&](IODevice& device) { return device.Open(name, mode, handle); });
}

bool GuardedFile::Close(FileCloseStatus status)
{
    return OnDevice(false, [&](IODevice& device) { return device.Close(status); });
}

void GuardedFile::Reset(const char* name, const char* mode)
{
    // A null name does not ask the registry. With no device it only logs at WARN; with one it
    // finishes the current file and keeps the device for the next Reset or Open.
    if (name == nullptr) {
        DVK_LOG(WARN, LogModule::kGuardedFile) << "Reset Param Null pointer.";
        if (m_IODevice) {
            m_IODevice->Close(FILE_CLOSE_STATUS_FINISH);
        }
        return;
    }
    IODevice* device = PathDevice(name);
    if (device != nullptr) {
        device->Reset(name, mode);
    }
}

size_t GuardedFile::Write(const void* buffer, size_t size, size_t count)
{
    // Only the item count is tested for zero; a size of zero passes through to the device. These
    // checks log at WARN, the same level given to Device below.
    if (buffer == nullptr || count == 0) {
        DVK_LOG(WARN, LogModule::kGuardedFile) << kNullPointer;
        return 0;
    }
    IODevice* device = Device(WARN);
    return device != nullptr ? device->Write(buffer, size, count) : 0;
}

bool GuardedFile::UseVpp()
{
    return OnDevice(false, [&](IODevice& device) { return device.UseVpp(); });
}

size_t GuardedFile::Append(const void* buffer, size_t length)
{
    // Zero bytes are refused here, before the device check, and logged at ERR.
    if (buffer == nullptr || length == 0) {
        DVK_LOG(ERR, LogModule::kGuardedFile) << kNullPointer;
        return 0;
    }
    IODevice* device = Device();
    return device != nullptr ? device->Append(buffer, length) : 0;
}

size_t GuardedFile::Read(void* buffer, size_t size, size_t count)
{
    if (buffer == nullptr || count == 0) {
        DVK_LOG(ERR, LogModule::kGuardedFile) << kNullPointer;
        return 0;
    }
    IODevice* device = Device();
    return device != nullptr ? device->Read(buffer, size, count) : 0;
}

int GuardedFile::Seek(long offset, int whence)
{
    // Both Seek and Tell answer -1 when there is no device.
    return OnDevice(-1, [&](IODevice& device) { return device.Seek(offset, whence); });
}

long GuardedFile::Tell()
{
    return OnDevice(-1, [&](IODevice& device) { return device.Tell(); });
}

bool GuardedFile::FileSize(uintmax_t& size, const char* name)
{
    if (name == nullptr) {
        DVK_LOG(ERR, LogModule::kGuardedFile) << kNullPointer;
        return false;
    }
    // An empty name means the device's current file, so it uses Device() and never makes a device.
    // Any other name goes through PathDevice with kNullPointer as its second line. Either way the
    // name is passed on unchanged, so the device receives "" for the current file.
    IODevice* device = name[0] == '\0' ? Device() : PathDevice(name, kNullPointer);
    if (device == nullptr) {
        return false;
    }
    // Only a device that answers false reaches this log line. The null-name and missing-device
    // branches return false with their own lines, and none of them writes `size` here.
    if (!device->FileSize(name, size)) {
        DVK_LOG(ERR, LogModule::kGuardedFile) << "error when get file size";
        return false;
    }
    return true;
}

long GuardedFile::DirSize(const char* name)
{
    if (name == nullptr) {
        DVK_LOG(ERR, LogModule::kGuardedFile) << kNullPointer;
        return 0;
    }
    // Same split as FileSize, but a refused path logs kNoDevice twice. A null name, a missing
    // device and a device answer of 0 all return 0.
    IODevice* device = name[0] == '\0' ? Device() : PathDevice(name);
    return device != nullptr ? device->DirSize(name) : 0;
}

int GuardedFile::Truncate(long length)
{
    return OnDevice(-1, [&](IODevice& device) { return device.Truncate(length); });
}

int GuardedFile::Flush(bool sync)
{
    return OnDevice(-1, [&](IODevice& device) { return device.Flush(sync); });
}

bool GuardedFile::Loaded()
{
    return OnDevice(false, [&](IODevice& device) { return device.Loaded(); });
}

boost::logic::tribool GuardedFile::FileExists(const char* name)
{
    // A null name and a missing device both give indeterminate rather than false, which keeps them
    // apart from a device's definite answer. The null line has the same text that Exists logs.
    return OnPath(name == nullptr, name, "Exists Null pointer.", boost::logic::tribool(boost::logic::indeterminate),
                  [&](IODevice& device) { return device.FileExists(name); });
}

bool GuardedFile::FilePrefixExists(const char* prefix, std::vector<std::string>& suffixes)
{
    return OnPath(prefix == nullptr, prefix, "FilePrefixExists Null pointer.", false,
                  [&](IODevice& device) { return device.FilePrefixExists(prefix, suffixes); });
}

bool GuardedFile::Exists(const char* name)
{
    return OnPath(name == nullptr, name, "Exists Null pointer.", false,
                  [&](IODevice& device) { return device.Exists(name); });
}

bool GuardedFile::Remove(const char* name)
{
    return OnPath(name == nullptr, name, "Remove Null pointer.", false,
                  [&](IODevice& device) { return device.Remove(name); });
}

bool GuardedFile::RemoveAll(const char* directory)
{
    return OnPath(directory == nullptr, directory, "RemoveAll Null pointer.", false,
                  [&](IODevice& device) { return device.RemoveAll(directory); });
}

bool GuardedFile::Rename(const char* oldName, const char* newName)
{
    // The old name selects the device, which then receives both names. The new name is never used
    // to choose a device.
    return OnPath(oldName == nullptr || newName == nullptr, oldName, "Rename Param Null pointer.", false,
                  [&](IODevice& device) { return device.Rename(oldName, newName); });
}

bool GuardedFile::CreateDirectory(const char* directory)
{
    return OnPath(directory == nullptr, directory, "CreateDirectory Param Null pointer.", false,
                  [&](IODevice& device) { return device.CreateDirectory(directory); });
}

bool GuardedFile::IsDirectory(const char* directory)
{
    return OnPath(directory == nullptr, directory, "IsDirectory Param Null pointer.", false,
                  [&](IODevice& device) { return device.IsDirectory(directory); });
}

bool GuardedFile::SyncDirectory(const char* directory)
{
    return OnPath(directory == nullptr, directory, "SyncDirectory Param Null pointer.", false,
                  [&](IODevice& device) { return device.SyncDirectory(directory); });
}

bool GuardedFile::Copy(const char* source, const char* destination)
{
    // Its null line carries no operation name, unlike the others, and the source name selects the
    // device.
    return OnPath(source == nullptr || destination == nullptr, source, "Param Null pointer.", false,
                  [&](IODevice& device) { return device.Copy(source, destination); });
}

bool GuardedFile::CopyDirectory(const char* source, const char* destination)
{
    return OnPath(source == nullptr || destination == nullptr, source, "CopyDirectory Param Null pointer.", false,
                  [&](IODevice& device) { return device.CopyDirectory(source, destination); });
}

bool GuardedFile::GetDirectoryList(const char* directory, std::vector<std::string>& list)
{
    return OnPath(directory == nullptr, directory, "GetDirectoryList Param Null pointer.", false,
                  [&](IODevice& device) { return device.GetDirectoryList(directory, list); });
}

bool GuardedFile::GetFileListInDirectory(const char* directory, std::vector<std::string>& list)
{
    return OnPath(directory == nullptr, directory, "GetFileListInDirectory Param Null pointer.", false,
                  [&](IODevice& device) { return device.GetFileListInDirectory(directory, list); });
}

bool GuardedFile::GetCommonPrefixList(const char* directory, const std::string& delimiter,
                                      std::vector<std::string>& list)
{
    return OnPath(directory == nullptr, directory, "GetCommonPrefixList Param Null pointer.", false,
                  [&](IODevice& device) { return device.GetCommonPrefixList(directory, delimiter, list); });
}

bool GuardedFile::TestConnect(const char* bucket, int retryTimes)
{
    return OnPath(bucket == nullptr, bucket, "TestConnect Param Null pointer.", false,
                  [&](IODevice& device) { return device.TestConnect(bucket, retryTimes); });
}

bool GuardedFile::GetSpaceInfo(const char* path, uint64_t& capacity, uint64_t& free)
{
    return OnPath(path == nullptr, path, "GetSpaceInfo Param Null pointer.", false,
                  [&](IODevice& device) { return device.GetSpaceInfo(path, capacity, free); });
}

bool GuardedFile::TestSubBucketIsNotExisted(const char* bucket, int retryTimes)
{
    return OnPath(bucket == nullptr, bucket, "TestSubBucketIsNotExisted Param Null pointer.", false,
                  [&](IODevice& device) { return device.TestSubBucketIsNotExisted(bucket, retryTimes); });
}

bool GuardedFile::GetBucketObjNum(const char* bucket, int64_t& count)
{
    return OnPath(bucket == nullptr, bucket, "GetBucketObjNum Param Null pointer.", false,
                  [&](IODevice& device) { return device.GetBucketObjNum(bucket, count); });
}

// Only the two pointers are tested; offset and length go to the device as given.
bool GuardedFile::ReadNoCache(const char* name, const std::string& key, size_t offset, char* buffer, size_t length,
                              size_t& bytesRead)
{
    // A null buffer is refused here too: not every device checks it.
    return OnPath(name == nullptr || buffer == nullptr, name, "ReadNoCache Param Null pointer.", false,
                  [&](IODevice& device) { return device.ReadNoCache(name, key, offset, buffer, length, bytesRead); });
}

bool GuardedFile::TestSubBucketExisted(const char* bucket)
{
    return OnPath(bucket == nullptr, bucket, "TestSubBucketExisted Param Null pointer.", false,
                  [&](IODevice& device) { return device.TestSubBucketExisted(bucket); });
}

bool GuardedFile::TestBucketExisted(const char* bucket)
{
    return OnPath(bucket == nullptr, bucket, "TestBucketExisted Param Null pointer.", false,
                  [&](IODevice& device) { return device.TestBucketExisted(bucket); });
}

bool GuardedFile::RemoveObjs(const std::vector<std::string>& directories, const std::vector<std::string>& objects,
                             uintmax_t& totalSize, const uint8_t& snapVersion)
{
    // An empty list is refused before any registry call, because the first directory is what
    // selects the device.
    if (directories.empty()) {
        DVK_LOG(ERR, LogModule::kGuardedFile) << "directoryNames size = 0. ";
        return false;
    }
    // Only the first directory picks the device. The whole lists, including later directories of
    // other units, go to that one device.
    IODevice* device = PathDevice(directories.front().c_str());
    if (device == nullptr) {
        return false;
    }
    DVK_LOG(DEBUG, LogModule::kGuardedFile) << "begin remove objs";
    return device->RemoveObjs(directories, objects, totalSize, snapVersion);
}

template <class Transfer>
bool GuardedFile::WithFileData(IODevice& device, Transfer transfer)
{
    // Saves the device's own current type, not m_FileType, and writes it back after the transfer
    // whatever it returned. For example, a device at OBJECT_CACHE_DATA is switched to
    // OBJECT_FILE_DATA for the upload and then set back to OBJECT_CACHE_DATA.
    const int type = device.GetCacheDataType();
    device.SetCacheDataType(OBJECT_FILE_DATA);
    const bool result = transfer(device);
    device.SetCacheDataType(type);
    return result;
}

bool GuardedFile::DownloadFile(const std::string& storagePath, const std::string& objectName,
                               const std::string& destinationFile)
{
    IODevice* device = PathDevice(storagePath.c_str());
    // The && stops at a missing device, so the cache type is then neither read nor changed.
    // storagePath only selects the device and is not passed to the transfer.
    return device != nullptr && WithFileData(*device, [&](IODevice& target) {
               return target.DownloadFile(objectName, destinationFile);
           });
}

bool GuardedFile::NormalFileUpload(const std::string& storagePath, const std::string& localFile,
                                   const std::string& remoteFile)
{
    // As in DownloadFile, the storage path serves only to choose the device; the local and remote
    // names go to the device unchanged.
    IODevice* device = PathDevice(storagePath.c_str());
    return device != nullptr && WithFileData(*device, [&](IODevice& target) {
               return target.NormalFileUpload(localFile, remoteFile);
           });
}

}  // namespace TXC
