/*
 * Implements the light store. Get wraps each request in a new FileSystemObj that is bound to this
 * manager and given the current key. RemoveObjs groups names by bucket and removes each group
 * through one keyed guarded file. Every statistics and metadata operation here reports success
 * without doing anything, and GetStats copies m_info.stats. The key lives in m_dek, is copied into
 * new objects and batch removes, and is wiped in the destructor.
 */
#include "file_system_manager.h"

#include "file_system_obj.h"
#include "guarded_file.h"
#include "log_module.h"
#include "log_proxy.h"
#include "object_path.h"
#include "sensitive_info.h"

#include <exception>
#include <map>
#include <memory>

namespace TXC {

CFileSystemManagerForVADOZU::CFileSystemManagerForVADOZU(const std::string& path, bool update,
                                                         const std::string& domainPath, OBJECT_TYPE objType)
    : m_path(path), m_updateStats(update), m_objType(objType), m_domainPath(domainPath)
{
    DVK_LOG(DEBUG, LogModule::kObjectStore) << " Start, path=" << m_path;
}

CFileSystemManagerForVADOZU::~CFileSystemManagerForVADOZU()
{
    // Each object holds its own copy of the key and wipes it in its own destructor.
    cleanMemoryPwd(m_dek);
}

SharedStorageObj CFileSystemManagerForVADOZU::Get(const std::string& filename, uint8_t bucketNum)
{
    try {
        // The name becomes its relative object name before the object is built. Any std::exception
        // from the allocation or the constructor turns into an empty pointer instead of escaping.
        auto object = std::make_shared<FileSystemObj>(this, RelativeObjectName(filename), bucketNum);
        object->SetDek(m_dek);
        return object;
    } catch (const std::exception& e) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "Create new FileSystemObj Object fail "
                                              << ", what=" << e.what();
        return SharedStorageObj();
    }
}

EngineRetCode CFileSystemManagerForVADOZU::GetStats(IOStatsJson& stats)
{
    stats = m_info.stats;
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode CFileSystemManagerForVADOZU::SaveMetaData()
{
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode CFileSystemManagerForVADOZU::SaveMetaDataV2(uintmax_t, const std::string&)
{
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode CFileSystemManagerForVADOZU::DeleteFlashedSnapFromMD(const std::string&)
{
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode CFileSystemManagerForVADOZU::RestoreTaskSize(bool)
{
    return ENGINE_STATUS_SUCCESS;
}

bool CFileSystemManagerForVADOZU::ReviseStatsTotalBytes(uint32_t, const std::string&)
{
    return true;
}

bool CFileSystemManagerForVADOZU::RemoveObjs(const std::vector<uint8_t>& bucketNums, std::vector<std::string>& objs,
                                             const uint8_t& snapVersion)
{
    if (bucketNums.size() != objs.size()) {
        DVK_LOG(ERR, LogModule::kObjectStore)
            << "bucket count " << bucketNums.size() << " differs from object count " << objs.size();
        return false;
    }
    // std::map keeps buckets in ascending order. Example: bucketNums {2,0,2} with objs {a,b,c}
    // gives two batches, bucket 0 with [b] and then bucket 2 with [a,c], each name passed through
    // RelativeObjectName.
    std::map<uint8_t, std::vector<std::string>> byBucket;
    for (size_t i = 0; i < objs.size(); ++i) {
        byBucket[bucketNums[i]].push_back(RelativeObjectName(objs[i]));
    }
    for (const auto& [bucketNum, names] : byBucket) {
        GuardedFile file(m_objType);
        file.SetDek(m_dek);
        uintmax_t removedBytes = 0;
        if (!file.RemoveObjs({AddBucketNumber(m_path, bucketNum)}, names, removedBytes, snapVersion)) {
            DVK_LOG(ERR, LogModule::kObjectStore) << "error when remove objs";
            // The first failing bucket stops the loop: buckets handled before it stay removed, and
            // later ones are not attempted.
            return false;
        }
    }
    return true;
}

EngineRetCode CFileSystemManagerForVADOZU::EndSaveManager()
{
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode CFileSystemManagerForVADOZU::RemoveSnapIDFromChainSizeFile(const std::string&, const int64_t&, bool,
                                                                         bool)
{
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode CFileSystemManagerForVADOZU::AddTaskSizeToChainSizeFile(const std::string&, const int64_t&)
{
    return ENGINE_STATUS_SUCCESS;
}

bool CFileSystemManagerForVADOZU::GenerateMetadataFile()
{
    return true;
}

void CFileSystemManagerForVADOZU::SetDek(const std::string& dek)
{
    m_dek = dek;
}

bool CFileSystemManagerForVADOZU::UpdateStats(IOStatsJson&, bool)
{
    return true;
}

}  // namespace TXC
