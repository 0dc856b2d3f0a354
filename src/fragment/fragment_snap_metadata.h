// The metadata files of an image beside its snap file: the machine and disk
// description files, and the CRC side file that vouches for each metadata
// file. They are named from the caller's path and id alone and each goes
// through a guarded file of its own that lives for one call, so this keeps
// no state: one object serves any image, opened or not
// (fragment_snap_md.cpp, fragment_snap_ovf.cpp).
#ifndef DVK_FRAGMENT_FRAGMENT_SNAP_METADATA_H
#define DVK_FRAGMENT_FRAGMENT_SNAP_METADATA_H

#include "engine_ret_code.h"

#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

class FragmentSnapMetadata {
public:
    // A save writes the file whole, then its CRC side file from the stored
    // bytes.
    BackEndRetCode SaveSnapOvf(const std::string& path, const boost::uuids::uuid& snapId, const std::string& ovf) const;
    BackEndRetCode SaveDiskOvfList(const std::string& path, const boost::uuids::uuid& snapId,
                                   const std::list<std::string>& disksOvf, const std::string& vmName) const;
    // The text up to its first NUL byte.
    BackEndRetCode LoadSnapOvf(const std::string& path, const boost::uuids::uuid& snapId, std::string& ovf) const;
    // Appends the disk descriptions to `diskOvf`; a stored count of 0 fails
    // after `vmName` was set.
    BackEndRetCode LoadDiskOvfList(const std::string& path, const boost::uuids::uuid& snapId,
                                   std::list<std::string>& diskOvf, std::string& vmName) const;
    // Compares the description files, and unless `consistencyGroup` the snap
    // file, with their CRC side files; the first mismatch ends it.
    BackEndRetCode CheckMetadata(const std::string& path, const boost::uuids::uuid& snapId,
                                 bool consistencyGroup) const;
    // The text of one description file: from behind its length field up to
    // the first NUL byte or the end of the file. A file too short for the
    // length field: 1.
    BackEndRetCode LoadSnapMetadata(const std::string& fileName, std::string& metadata) const;

    // The whole new content of a file.
    BackEndRetCode WriteMDObject(std::string name, const char* data, size_t& size) const;
    // Exactly `size` bytes from the start of a file; shorter: 5.
    BackEndRetCode ReadMDObject(std::string name, char* destination, size_t& size) const;
    // CRC-32 of the first `size` bytes of a file, read in 4 MiB segments.
    BackEndRetCode ReadCRCFromFile(const std::string& name, size_t& size, uint32_t& crc) const;
    // Writes the 4-byte CRC side file of `originFile`.
    BackEndRetCode GenCrcForFile(const std::string& crcFile, const std::string& originFile) const;
    // Compares `originFile` with its CRC side file; a mismatch: 1 and "CRC error".
    BackEndRetCode ComPareCRC(const std::string& crcFile, const std::string& originFile) const;

private:
    // Writes `text` behind its length field as the whole of `fileName`, then
    // the CRC side file; a failed write logs `failedLine` and leaves the side
    // file as it was.
    BackEndRetCode WriteDescriptionFile(const std::string& fileName, const std::string& crcFileName,
                                        const std::string& text, const char* failedLine) const;
};

#endif  // DVK_FRAGMENT_FRAGMENT_SNAP_METADATA_H
