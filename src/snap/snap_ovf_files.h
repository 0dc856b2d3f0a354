// The description files of an image: the machine description (".ovf": a
// 64-bit little-endian length, then the text byte for byte) and the disk
// description ("disksOvf.xml": a 64-bit little-endian length, never 0, then
// the XML document of disks_ovf_document.h). Each save also writes the
// file's CRC side file. Loading does not look at the side files.
#ifndef DVK_SNAP_SNAP_OVF_FILES_H
#define DVK_SNAP_SNAP_OVF_FILES_H

#include "snap_store_ret_codes.h"

#include <cstdint>
#include <list>
#include <string>

namespace SnapFiles {

// Both description files:
//
//   offset 0   uint64 LE   text length L
//   offset 8   L bytes     the text, no terminating NUL
//
// so a file is exactly L + 8 bytes long.
constexpr uint64_t kLengthFieldSize = sizeof(uint64_t);

// The longest machine description a file may hold.
constexpr uint64_t kMaxOvfSize = 4294967295ULL;

// Writes the machine description `ovf` (NUL bytes allowed) to `fileName` and
// its CRC side file to `crcFileName`. A text longer than kMaxOvfSize, which
// no load would accept, is refused with FAILURE before the file is touched;
// a failed close (on object storage the file is stored then) gives FAILURE
// without a side file.
SnapStoreRetCode SaveOvf(int32_t handle, const std::string& fileName, const std::string& crcFileName,
                         const std::string& ovf);
// Replaces `ovf` with the stored text. A length field above kMaxOvfSize:
// FAILURE with the detail "snap size overflow"; one beyond the end of the
// file: EOF_REACHED, refused before anything is allocated.
SnapStoreRetCode LoadOvf(int32_t handle, const std::string& fileName, std::string& ovf);

// Builds the document before touching the file, then writes it to
// `fileName` and its CRC side file to `crcFileName`.
SnapStoreRetCode SaveDiskOvfList(int32_t handle, const std::string& fileName, const std::string& crcFileName,
                                 const std::list<std::string>& diskOvf, const std::string& vmName);
// Appends the stored per-disk texts to `diskOvf` (which is not cleared) and
// replaces `vmName` with the stored machine name. The document ends at its
// first NUL byte. A length field of 0: FAILURE; one beyond the end of the
// file: EOF_REACHED, refused before anything is allocated.
SnapStoreRetCode LoadDiskOvfList(int32_t handle, const std::string& fileName, std::list<std::string>& diskOvf,
                                 std::string& vmName);

}  // namespace SnapFiles

#endif  // DVK_SNAP_SNAP_OVF_FILES_H
