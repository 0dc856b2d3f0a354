// The light file-system object store: objects kept as files, or as objects
// on object storage, below one store path, each in the subdirectory named by
// the first two characters of its name (object_path.h). It keeps no
// statistics; the full store derives from it and adds them.
#ifndef DVK_STORAGE_FILE_SYSTEM_MANAGER_H
#define DVK_STORAGE_FILE_SYSTEM_MANAGER_H

#include "file_def.h"
#include "io_stats.h"
#include "storage_object.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TXC {

class FileSystemObj;

// Creates nothing on storage: subdirectories come into being as objects are
// written. Get may run on several threads at once; SetDek must not run
// alongside it. The store outlives the objects it hands out.
class CFileSystemManagerForVADOZU : public StorageObjectManager {
public:
    CFileSystemManagerForVADOZU(const std::string& path, bool update, const std::string& domainPath,
                                OBJECT_TYPE objType);
    ~CFileSystemManagerForVADOZU() override;
    CFileSystemManagerForVADOZU(const CFileSystemManagerForVADOZU&) = delete;
    CFileSystemManagerForVADOZU& operator=(const CFileSystemManagerForVADOZU&) = delete;

    // A new object carrying the store's key; empty when it cannot be made.
    SharedStorageObj Get(const std::string& filename, uint8_t bucketNum) override;
    // The light store's statistics are all zero; the saving operations
    // succeed without effect.
    EngineRetCode GetStats(IOStatsJson& stats) override;
    EngineRetCode SaveMetaData() override;
    EngineRetCode SaveMetaDataV2(uintmax_t deleteSize, const std::string& snapid) override;
    EngineRetCode DeleteFlashedSnapFromMD(const std::string& snapid) override;
    EngineRetCode RestoreTaskSize(bool resetCurTaskSize) override;
    bool ReviseStatsTotalBytes(uint32_t operateType, const std::string& snapId) override;
    // Removes objs[i] from bucket bucketNums[i], one batch per bucket; an
    // object already absent counts as removed where the device says so. The
    // caller's names are left as they are. False, with nothing removed, when
    // the two lists differ in length.
    bool RemoveObjs(const std::vector<uint8_t>& bucketNums, std::vector<std::string>& objs,
                    const uint8_t& snapVersion) override;
    EngineRetCode EndSaveManager() override;
    virtual EngineRetCode RemoveSnapIDFromChainSizeFile(const std::string& snapID, const int64_t& taskSize,
                                                        bool isRevoke, bool isInsideSize);
    virtual EngineRetCode AddTaskSizeToChainSizeFile(const std::string& snapID, const int64_t& taskSize);
    virtual bool GenerateMetadataFile();

    OBJECT_TYPE GetObjectType() const
    {
        return m_objType;
    }
    // Objects made earlier keep the key they were given.
    void SetDek(const std::string& dek);

protected:
    friend class FileSystemObj;

    // Takes one operation's statistics delta; the light store drops it.
    virtual bool UpdateStats(IOStatsJson& stats, bool bBatch);

    const std::string m_path;  // object paths are built below it
    const bool m_updateStats;  // used by the full store
    const OBJECT_TYPE m_objType;
    Info m_info;
    std::string m_dek;               // hexadecimal data-encryption key for new objects
    const std::string m_domainPath;  // used by the full store
};

}  // namespace TXC

#endif  // DVK_STORAGE_FILE_SYSTEM_MANAGER_H
