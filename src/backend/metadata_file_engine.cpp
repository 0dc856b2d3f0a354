/*
 * Forwards each metadata-object operation of the engine interface to its one
 * GeneralMetaDataHandler member and returns the handler's code unchanged. The handle that
 * OpenMDObject fills in is the one that later read, write and close calls pass back, so a file
 * must be opened through the engine before those calls are made.
 */
#include "metadata_file_engine.h"

EngineRetCode MetadataFileEngine::OpenMDObject(const std::string& path, const char* mode, uint32_t* pMDHandle)
{
    return m_mdHandler.Open(path, mode, pMDHandle, nullptr);
}

EngineRetCode MetadataFileEngine::CloseMDObject(uint32_t MDHandle)
{
    // FILE_CLOSE_STATUS_FINISH is passed on every close, so this engine never closes a metadata
    // file in any other state.
    return m_mdHandler.Close(MDHandle, FILE_CLOSE_STATUS_FINISH);
}

EngineRetCode MetadataFileEngine::ReadMDObject(void* buffer, size_t elemSize, size_t nElemsToRead, uint32_t MDHandle,
                                               size_t& nElemsRead)
{
    return m_mdHandler.Read(buffer, elemSize, nElemsToRead, MDHandle, nElemsRead);
}

EngineRetCode MetadataFileEngine::WriteMDObject(const void* buffer, size_t elemSize, size_t nElemsToWrite,
                                                uint32_t MDHandle)
{
    return m_mdHandler.Write(buffer, elemSize, nElemsToWrite, MDHandle);
}

EngineRetCode MetadataFileEngine::DeleteMDObject(const std::string& path)
{
    return m_mdHandler.Remove(path);
}

EngineRetCode MetadataFileEngine::CheckMDObject(const std::string& path)
{
    return m_mdHandler.FileExists(path);
}

EngineRetCode MetadataFileEngine::StatMDObject(const std::string& path, struct stat* buffer)
{
    return m_mdHandler.Stat(path, buffer);
}

EngineRetCode MetadataFileEngine::GetDBConnectionString(const std::string& dbPath, std::string& chainDBPath)
{
    return m_mdHandler.GetDBConnectionString(dbPath, chainDBPath);
}

EngineRetCode MetadataFileEngine::ReadNoCache(const char* filename, size_t offset, char* buffer, size_t bufferLen,
                                              size_t& readedLen)
{
    // Takes a file name rather than a handle, so it needs no earlier OpenMDObject.
    return m_mdHandler.ReadNoCache(filename, offset, buffer, bufferLen, readedLen);
}
