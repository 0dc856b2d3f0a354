// ".bak" copies of snap file variants and their CRC side files: before one
// is overwritten its previous content is kept under its name + ".bak"; when
// an image is closed without error the copies and the backup progress files
// are removed.
#ifndef DVK_SNAP_SNAP_BAK_FILES_H
#define DVK_SNAP_SNAP_BAK_FILES_H

#include "snap_store_ret_codes.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace SnapFiles {

// Copies `source` to `source` + ".bak", replacing an older copy. True when
// the copy was made or the source does not exist; when the storage cannot
// tell whether it exists, the copy is tried. The source is never changed.
bool BackupSnapFile(const std::string& source);

// Removes the files, in this order, through the backend handle. A file that
// is not there counts as removed; a failed removal is logged and the rest
// still run. The result of the last removal that failed, else SUCCESS.
SnapStoreRetCode RemoveFiles(int32_t handle, std::initializer_list<std::string> names);

// Removes, in this order, through the backend handle: the ".bak" copies of
// the snap file and of its CRC side file, the backup progress file, its CRC
// side file (progress + ".CRC") and the ".bak" copies of those two. A file
// that is not there counts as removed; a failed removal is logged and the
// rest still run.
void DeleteBakFiles(int32_t handle, const std::string& snapFileName, const std::string& crcSnapFileName,
                    const std::string& progressFileName);

}  // namespace SnapFiles

#endif  // DVK_SNAP_SNAP_BAK_FILES_H
