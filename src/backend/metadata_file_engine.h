// What every storage engine does alike for metadata files (snap files and
// their side files): they are plain files served by the engine's own
// metadata-object handler, whatever layout stores the blocks beside them.
#ifndef DVK_BACKEND_METADATA_FILE_ENGINE_H
#define DVK_BACKEND_METADATA_FILE_ENGINE_H

#include "backend_engine_interface.h"
#include "md_object_handler.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The handler's results come back unchanged. The operations work from
// construction on, without Init; the handler guards its own table.
class MetadataFileEngine : public BackEndEngineInterface {
public:
    // Metadata files still open close themselves as finished.
    ~MetadataFileEngine() override = default;

    // Opened with no resume point; closed as finished, so that a metadata
    // file written through the engine is complete once it is closed.
    EngineRetCode OpenMDObject(const std::string& path, const char* mode, uint32_t* pMDHandle) override;
    EngineRetCode CloseMDObject(uint32_t MDHandle) override;
    EngineRetCode ReadMDObject(void* buffer, size_t elemSize, size_t nElemsToRead, uint32_t MDHandle,
                               size_t& nElemsRead) override;
    EngineRetCode WriteMDObject(const void* buffer, size_t elemSize, size_t nElemsToWrite, uint32_t MDHandle) override;
    EngineRetCode DeleteMDObject(const std::string& path) override;
    EngineRetCode CheckMDObject(const std::string& path) override;
    EngineRetCode StatMDObject(const std::string& path, struct stat* buffer) override;
    EngineRetCode GetDBConnectionString(const std::string& dbPath, std::string& chainDBPath) override;
    EngineRetCode ReadNoCache(const char* filename, size_t offset, char* buffer, size_t bufferLen,
                              size_t& readedLen) override;

private:
    GeneralMetaDataHandler m_mdHandler;
};

#endif  // DVK_BACKEND_METADATA_FILE_ENGINE_H
