/*
 * Creates persistent record objects for this store, logging any construction exception and
 * returning an empty handle instead.
 */
#include "persistent_fs_manager.h"

#include "log_proxy.h"
#include "object_path.h"
#include "persistent_fs_obj.h"

#include <exception>
#include <memory>

namespace TXC {

SharedStorageObj PersistentFSManager::Get(const std::string& filename, uint8_t)
{
    try {
        // The file name is passed through RelativeObjectName; the unnamed bucket argument is
        // ignored.
        return std::make_shared<PersistentFSObj>(this, RelativeObjectName(filename));
    } catch (const std::exception& e) {
        DVK_LOG(ERR, "ObjectStore") << "Create new PersistentFSObj Object fail " << ", what=" << e.what();
        // Callers must check for this empty handle before use.
        return SharedStorageObj();
    }
}

}  // namespace TXC
