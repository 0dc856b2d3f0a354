// A fragment snap with its protected parts in reach of the tests.
#ifndef DVK_FRAGMENT_FRAGMENT_SNAP_TEST_UTIL_H
#define DVK_FRAGMENT_FRAGMENT_SNAP_TEST_UTIL_H

#include "fragment_snap.h"

#include <boost/uuid/string_generator.hpp>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

class TestFragmentSnap : public CFragmentSnapForVADOZU {
public:
    bool IsOpen() const
    {
        return m_snapIsOpen;
    }
    int32_t Handle() const
    {
        return m_handle;
    }
    boost::timed_mutex& OpenLock()
    {
        return m_openSnapMutex;
    }
    const std::string& SnapFileName() const
    {
        return m_snapFilename;
    }
    // The snap file as the write side keeps it open.
    void SetSnapFile(std::shared_ptr<TXC::GuardedFile> file)
    {
        m_writer.TEST_SetSnapFile(std::move(file));
    }
    TXC::GuardedFile* SnapFile() const
    {
        return m_writer.TEST_SnapFile();
    }
};

inline boost::uuids::uuid Uuid(const std::string& text)
{
    return boost::uuids::string_generator()(text);
}

// The disks of the test images, the task that writes them, and the nil id
// (no image, no task).
const boost::uuids::uuid kDisk = Uuid("10aa0000-0000-4000-8000-000000000001");
const boost::uuids::uuid kDiskB = Uuid("20bb0000-0000-4000-8000-000000000002");
const boost::uuids::uuid kOtherDisk = Uuid("30cc0000-0000-4000-8000-000000000003");
const boost::uuids::uuid kTask = Uuid("9f000000-0000-4000-8000-0000000000aa");
const boost::uuids::uuid kNil = {};

// Where the first disk's block map starts in a snap file of one disk.
constexpr uint64_t kHeadSize = sizeof(SnapHeadInfo) + sizeof(DiskHeadInfo);

// The CRC side file of `bytes` as stored: zlib's CRC-32, least significant
// byte first.
inline std::string CrcSideFileBytes(const std::string& bytes)
{
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    return std::string(reinterpret_cast<const char*>(&crc), sizeof(crc));
}

#endif  // DVK_FRAGMENT_FRAGMENT_SNAP_TEST_UTIL_H
