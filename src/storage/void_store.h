// The null store: keeps nothing and touches no storage. A deduplication
// handle puts it in place of its real stores when data writing is skipped.
#ifndef DVK_STORAGE_VOID_STORE_H
#define DVK_STORAGE_VOID_STORE_H

#include "storage_object.h"

namespace TXC {

// Transfers answer the requested size and leave buffer and useVpp alone;
// every test answers what the caller expects.
class VoidObject : public StorageObj {
public:
    size_t Read(char* buffer, size_t size, bool& useVpp) override;
    size_t ReadNoCache(size_t offset, char* buffer, size_t size, bool& useVpp) override;
    size_t Write(const char* buffer, size_t size, bool& useVpp) override;
    size_t Append(const char* buffer, size_t size) override;
    size_t WriteAt(size_t offset, const char* buffer, size_t size) override;
    bool Rename(const std::string& filename) override;
    bool SyncName() override;
    bool Remove() override;
    bool Exists(bool expect) override;
    boost::logic::tribool FileExists(bool expect) override;
    void SetDek(const std::string& dek) override;
    bool FileSize(uintmax_t& size) override;
};

// Statistics are empty; saving succeeds where nothing needs to be kept and
// fails where a caller would rely on something having been kept.
class VoidManager : public StorageObjectManager {
public:
    // Never empty; allocation failure throws.
    SharedStorageObj Get(const std::string& filename, uint8_t bucketNum) override;
    EngineRetCode GetStats(IOStatsJson& stats) override;
    EngineRetCode SaveMetaData() override;
    EngineRetCode SaveMetaDataV2(uintmax_t deleteSize, const std::string& snapid) override;
    EngineRetCode DeleteFlashedSnapFromMD(const std::string& snapid) override;
    EngineRetCode RestoreTaskSize(bool resetCurTaskSize) override;
    bool ReviseStatsTotalBytes(uint32_t operateType, const std::string& snapId) override;
    bool RemoveObjs(const std::vector<uint8_t>& bucketNums, std::vector<std::string>& objs,
                    const uint8_t& snapVersion) override;
    EngineRetCode EndSaveManager() override;
};

}  // namespace TXC

#endif  // DVK_STORAGE_VOID_STORE_H
