// The object-store interface. A store (manager) hands out storage objects by
// a relative name and a bucket number; a storage object is one stored file or
// object that can be read whole or by range, written whole, appended to,
// renamed, removed, tested and sized. Callers see only these two classes.
#ifndef DVK_STORAGE_STORAGE_OBJECT_H
#define DVK_STORAGE_STORAGE_OBJECT_H

#include "engine_ret_code.h"
#include "io_stats.h"

#include <boost/logic/tribool.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TXC {

// Byte counts of 0 mean failure; a short Read means a shorter object.
// `useVpp` receives whether the device served the transfer through the
// object-storage accelerator proxy.
class StorageObj {
public:
    virtual ~StorageObj() = default;

    // From the object's start, at most `size` bytes.
    virtual size_t Read(char* buffer, size_t size, bool& useVpp) = 0;
    // A range straight into the caller's buffer, past the device's object cache.
    virtual size_t ReadNoCache(size_t offset, char* buffer, size_t size, bool& useVpp) = 0;
    // Replaces the whole object.
    virtual size_t Write(const char* buffer, size_t size, bool& useVpp) = 0;
    virtual size_t Append(const char* buffer, size_t size) = 0;
    // In place at `offset` of an existing object: the bytes before the range
    // and behind it stay as they are. For an object whose first `offset`
    // bytes are committed, whatever lies behind them may be written over.
    virtual size_t WriteAt(size_t offset, const char* buffer, size_t size) = 0;
    // A new relative name in the same store.
    virtual bool Rename(const std::string& filename) = 0;
    // Makes the object's name, as its last rename or creation left it,
    // survive a crash: a write or rename is durable only after it.
    virtual bool SyncName() = 0;
    // An object already absent counts as removed.
    virtual bool Remove() = 0;
    // Two-valued; a storage error answers the opposite of what the caller expects.
    virtual bool Exists(bool expect) = 0;
    // Indeterminate when the storage gave no answer.
    virtual boost::logic::tribool FileExists(bool expect) = 0;
    // The data-encryption key the object hands to its device.
    virtual void SetDek(const std::string& dek) = 0;
    virtual bool FileSize(uintmax_t& size) = 0;
};

// The caller owns an object through it. Objects may point back at their
// store, so a store outlives the objects it handed out.
using SharedStorageObj = std::shared_ptr<StorageObj>;

class StorageObjectManager {
public:
    virtual ~StorageObjectManager() = default;

    // A new object for the relative name in the bucket (0: no bucket
    // suffix); empty when none can be made.
    virtual SharedStorageObj Get(const std::string& filename, uint8_t bucketNum) = 0;
    virtual EngineRetCode GetStats(IOStatsJson& stats) = 0;
    virtual EngineRetCode SaveMetaData() = 0;
    virtual EngineRetCode SaveMetaDataV2(uintmax_t deleteSize, const std::string& snapid) = 0;
    virtual EngineRetCode DeleteFlashedSnapFromMD(const std::string& snapid) = 0;
    // The flag asks to reset the current task size.
    virtual EngineRetCode RestoreTaskSize(bool resetCurTaskSize) = 0;
    // Corrects the total-bytes statistics for a snapshot.
    virtual bool ReviseStatsTotalBytes(uint32_t operateType, const std::string& snapId) = 0;
    // Removes a batch of objects spread over the listed buckets.
    virtual bool RemoveObjs(const std::vector<uint8_t>& bucketNums, std::vector<std::string>& objs,
                            const uint8_t& snapVersion) = 0;
    virtual EngineRetCode EndSaveManager() = 0;
};

}  // namespace TXC

#endif  // DVK_STORAGE_STORAGE_OBJECT_H
