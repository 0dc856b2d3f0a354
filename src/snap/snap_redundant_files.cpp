// A second copy of an image's three metadata files, each with its CRC side
// file, in "RF_BAK" beside "SNAPS_DIR" (redundant_copies.h).
#include "snap.h"

#include "log_module.h"
#include "redundant_copies.h"

SnapStoreRetCode Snap::GenerateRedundantFile(const std::string& path, boost::uuids::uuid snapId)
{
    return RedundantCopies::CopyAll(LogModule::kSnap, path, snapId) ? SUCCESS : FAILURE;
}

SnapStoreRetCode Snap::DeleteRedundantFile(const std::string& path, boost::uuids::uuid snapId)
{
    return RedundantCopies::DeleteAll(LogModule::kSnap, path, snapId) ? SUCCESS : FAILURE;
}
