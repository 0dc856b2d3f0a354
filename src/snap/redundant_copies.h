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

// Copies the snap file, the machine description and the disk descriptions
// in that order, each file and then its CRC side file, and checks each copy
// against its copied side file (a stored CRC of 0 passes). The first failure
// stops it, with a second ERR line naming the file: the copies after it are
// not made.
bool CopyAll(const char* module, const std::string& path, const boost::uuids::uuid& snapId);

// Deletes the six copies, each file before the CRC side files of the
// descriptions, and stops at the first failure: the copies after it stay.
// A copy that is not there counts as deleted.
bool DeleteAll(const char* module, const std::string& path, const boost::uuids::uuid& snapId);

}  // namespace RedundantCopies

#endif  // DVK_SNAP_REDUNDANT_COPIES_H
