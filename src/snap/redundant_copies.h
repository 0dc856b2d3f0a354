// Redundant copies of an image's metadata files: the snap file, the machine
// description and the disk descriptions, each with its CRC side file, copied
// byte for byte from "SNAPS_DIR" into "RF_BAK" under the same repository
// path. Nothing here creates "RF_BAK". A copy is not rolled back: a later
// successful run overwrites what a failed one left. Failures are one ERR line
// under the caller's module word and false; no task error detail.
#ifndef DVK_SNAP_REDUNDANT_COPIES_H
#define DVK_SNAP_REDUNDANT_COPIES_H

#include "repo_layout.h"

#include <boost/uuid/uuid.hpp>

#include <string>

namespace RedundantCopies {

// Copies `file` and its CRC side file `crc`, then checks the copy against
// the copied side file (a stored CRC of 0 passes).
bool CopyWithCrc(const char* module, const std::string& path, const boost::uuids::uuid& snapId,
                 RepoLayout::ImageFile file, RepoLayout::ImageFile crc);

// Deletes the six copies, each file before the CRC side files of the
// descriptions, and stops at the first failure: the copies after it stay.
// A copy that is not there counts as deleted.
bool DeleteAll(const char* module, const std::string& path, const boost::uuids::uuid& snapId);

}  // namespace RedundantCopies

#endif  // DVK_SNAP_REDUNDANT_COPIES_H
