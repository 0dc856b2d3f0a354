// The persistent-record object store: the full file-system store
// (full_file_system_manager.h) whose objects are persistent record files, each
// holding one record that is replaced whole and crash-safely
// (persistent_fs_obj.h). Objects lie where the light store puts them, always
// in bucket 0.
#ifndef DVK_STORAGE_PERSISTENT_FS_MANAGER_H
#define DVK_STORAGE_PERSISTENT_FS_MANAGER_H

#include "full_file_system_manager.h"

#include <cstdint>
#include <string>

namespace TXC {

class PersistentFSManager : public FileSystemManager {
public:
    // The full store's constructor, which throws as it does.
    using FileSystemManager::FileSystemManager;

    // A new TXC::PersistentFSObj for the name; the bucket number is not used
    // and the store's key is not handed on. Empty when it cannot be made.
    SharedStorageObj Get(const std::string& filename, uint8_t bucketNum) override;
};

}  // namespace TXC

#endif  // DVK_STORAGE_PERSISTENT_FS_MANAGER_H
