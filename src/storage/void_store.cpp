/*
 * Implements the null store. Each object call succeeds without effect: transfers answer the
 * requested size, existence tests return the caller's expectation, and sizes are 0. The manager
 * hands out a new such object for any name, resets statistics, and returns fixed codes for the
 * rest.
 */
#include "void_store.h"

#include "log_proxy.h"

namespace TXC {

size_t VoidObject::Read(char*, size_t size, bool&)
{
    return size;
}

size_t VoidObject::ReadNoCache(size_t, char*, size_t size, bool&)
{
    return size;
}

size_t VoidObject::Write(const char*, size_t size, bool&)
{
    return size;
}

size_t VoidObject::Append(const char*, size_t size)
{
    return size;
}

size_t VoidObject::WriteAt(size_t, const char*, size_t size)
{
    return size;
}

bool VoidObject::Rename(const std::string&)
{
    return true;
}

bool VoidObject::SyncName()
{
    return true;
}

bool VoidObject::Remove()
{
    return true;
}

// The answer depends only on `expect`, so no check can surprise the caller.
bool VoidObject::Exists(bool expect)
{
    return expect;
}

boost::logic::tribool VoidObject::FileExists(bool expect)
{
    // Built from a plain bool, so the result is never indeterminate.
    return Exists(expect);
}

void VoidObject::SetDek(const std::string&) {}

bool VoidObject::FileSize(uintmax_t& size)
{
    // Set on every call, so whatever the caller passed in is overwritten.
    size = 0;
    return true;
}

SharedStorageObj VoidManager::Get(const std::string&, uint8_t)
{
    // A new object on each call; the name and bucket are not used.
    return std::make_shared<VoidObject>();
}

EngineRetCode VoidManager::GetStats(IOStatsJson& stats)
{
    stats = IOStatsJson();
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode VoidManager::SaveMetaData()
{
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode VoidManager::SaveMetaDataV2(uintmax_t, const std::string&)
{
    // Fails because nothing was kept, so no metadata can be saved for the snapshot.
    return ENGINE_STATUS_FAILURE;
}

EngineRetCode VoidManager::DeleteFlashedSnapFromMD(const std::string&)
{
    return ENGINE_STATUS_FAILURE;
}

EngineRetCode VoidManager::RestoreTaskSize(bool)
{
    return ENGINE_STATUS_SUCCESS;
}

bool VoidManager::ReviseStatsTotalBytes(uint32_t operateType, const std::string&)
{
    // The only manager operation that logs; void_store_test matches this line, operateType
    // included.
    DVK_LOG(ERR, "VoidManager") << "ReviseStatsTotalBytes failed, operateType:" << operateType;
    return false;
}

bool VoidManager::RemoveObjs(const std::vector<uint8_t>&, std::vector<std::string>&, const uint8_t&)
{
    // Leaves `objs` as it was.
    return false;
}

EngineRetCode VoidManager::EndSaveManager()
{
    return ENGINE_STATUS_SUCCESS;
}

}  // namespace TXC
