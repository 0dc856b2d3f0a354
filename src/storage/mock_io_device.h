// Test helper: an IO device whose every operation is a gmock method.
#ifndef DVK_STORAGE_MOCK_IO_DEVICE_H
#define DVK_STORAGE_MOCK_IO_DEVICE_H

#include "io_device.h"
#include "io_device_manager.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Records every call made to it; a strict mock fails the test on any call
// that was not expected.
class MockIODevice : public IODevice {
public:
    // Each MOCK_METHOD overrides one IODevice virtual. A call with no ON_CALL or EXPECT_CALL
    // action returns the default value of its type: an empty string, false, or 0.
    MOCK_METHOD(std::string, GetErrorInfo, (), (override));
    MOCK_METHOD(bool, GetNotExistError, (), (override));
    MOCK_METHOD(bool, Open, (const char*, const char*, DVKFileHandle*), (override));
    MOCK_METHOD(bool, Close, (FileCloseStatus), (override));
    MOCK_METHOD(void, SetDek, (const std::string&), (override));
    MOCK_METHOD(size_t, Write, (const void*, size_t, size_t), (override));
    MOCK_METHOD(size_t, Append, (const void*, size_t), (override));
    MOCK_METHOD(size_t, Read, (void*, size_t, size_t), (override));
    MOCK_METHOD(bool, UseVpp, (), (override));
    MOCK_METHOD(int, Seek, (long, int), (override));
    MOCK_METHOD(long, Tell, (), (override));
    MOCK_METHOD(bool, FileSize, (const char*, uintmax_t&), (override));
    MOCK_METHOD(int, Truncate, (long), (override));
    MOCK_METHOD(int, Flush, (bool), (override));
    MOCK_METHOD(bool, Loaded, (), (override));
    MOCK_METHOD(bool, Exists, (const char*), (override));
    MOCK_METHOD(bool, Remove, (const char*), (override));
    MOCK_METHOD(bool, RemoveAll, (const char*), (override));
    MOCK_METHOD(bool, Rename, (const char*, const char*), (override));
    MOCK_METHOD(bool, CreateDirectory, (const char*), (override));
    MOCK_METHOD(bool, SyncDirectory, (const char*), (override));
    MOCK_METHOD(bool, IsDirectory, (const char*), (override));
    MOCK_METHOD(void, Reset, (const char*, const char*), (override));
    MOCK_METHOD(bool, Copy, (const char*, const char*), (override));
    // The list parameters are outputs; a test fills them with an action such as SetArgReferee,
    // otherwise they stay as passed.
    MOCK_METHOD(bool, GetDirectoryList, (const char*, std::vector<std::string>&), (override));
    MOCK_METHOD(bool, GetFileListInDirectory, (const char*, std::vector<std::string>&), (override));
    MOCK_METHOD(bool, GetCommonPrefixList, (const char*, const std::string&, std::vector<std::string>&),
                (override));
    MOCK_METHOD(bool, TestConnect, (const char*, int), (override));
    MOCK_METHOD(bool, TestSubBucketIsNotExisted, (const char*, int), (override));
    MOCK_METHOD(bool, GetBucketObjNum, (const char*, int64_t&), (override));
    MOCK_METHOD(bool, GetSpaceInfo, (const char*, uint64_t&, uint64_t&), (override));
    MOCK_METHOD(bool, CopyDirectory, (const char*, const char*), (override));
    MOCK_METHOD(long, DirSize, (const char*), (override));
    // Without an action this returns a default-constructed tribool, which is false, so the file
    // reads as absent rather than indeterminate.
    MOCK_METHOD(boost::logic::tribool, FileExists, (const char*), (override));
    MOCK_METHOD(bool, FilePrefixExists, (const char*, std::vector<std::string>&), (override));
    MOCK_METHOD(bool, ReadNoCache, (const char*, const std::string&, size_t, char*, size_t, size_t&), (override));
    MOCK_METHOD(bool, RemoveObjs,
                (const std::vector<std::string>&, const std::vector<std::string>&, uintmax_t&, const uint8_t&),
                (override));
    MOCK_METHOD(bool, DownloadFile, (const std::string&, const std::string&), (override));
    MOCK_METHOD(bool, NormalFileUpload, (const std::string&, const std::string&), (override));
    MOCK_METHOD(void, SetCacheDataType, (int), (override));
    MOCK_METHOD(int, GetCacheDataType, (), (override));
    MOCK_METHOD(bool, TestSubBucketExisted, (const char*), (override));
    MOCK_METHOD(bool, TestBucketExisted, (const char*), (override));
};

// Registers, for its lifetime, a storage unit whose every device is `device`.
class MockStorageUnit {
public:
    // The factory ignores the device info and object type and hands out the same shared device
    // each time; the lambda holds its own copy of the shared_ptr, keeping the device alive as long
    // as the lambda exists.
    MockStorageUnit(std::string prefix, std::shared_ptr<IODevice> device) : m_prefix(std::move(prefix))
    {
        IODeviceInfo unit;
        unit.path_prefix = m_prefix;
        IODeviceManager::GetInstance().RegisterIODevice(
            unit, [device](const IODeviceInfo&, OBJECT_TYPE) { return device; });
    }
    // Unregisters by prefix alone, so later lookups under that prefix no longer reach the mock.
    ~MockStorageUnit()
    {
        IODeviceManager::GetInstance().UnregisterIODevice(m_prefix);
    }
    // Copies would each unregister the same prefix when destroyed.
    MockStorageUnit(const MockStorageUnit&) = delete;
    MockStorageUnit& operator=(const MockStorageUnit&) = delete;

private:
    // Kept only to unregister in the destructor.
    std::string m_prefix;
};

#endif  // DVK_STORAGE_MOCK_IO_DEVICE_H
