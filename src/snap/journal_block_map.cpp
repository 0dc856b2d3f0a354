/*
 * Holds one disk's marks in a shared byte array with one byte per block. AllocBlockMap builds a
 * zeroed array for a new disk, and SetBlockBit and IsBlockBitSet index it with range checks. Save
 * writes the count, the disk id and the bytes through the BackendSS singleton's metadata writes.
 * Load reads them back in the same order and rebuilds the array, so the two methods must keep the
 * same field order.
 */
#include "journal_block_map.h"

#include "backend_ss.h"
#include "log_module.h"
#include "log_proxy.h"
#include "nothrow_array.h"
#include "snap_def.h"

#include <algorithm>

JournalBlockMap::JournalBlockMap(uint64_t nBlocks, boost::uuids::uuid diskId) : m_nBlocks(nBlocks), m_diskId(diskId)
{
}

std::unique_ptr<JournalBlockMap> JournalBlockMap::AllocBlockMap(uint64_t nBlocks, boost::uuids::uuid diskId)
{
    // A zero count is refused, so a map built here always has at least one byte.
    if (nBlocks == 0) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "nBlocks is 0";
        return nullptr;
    }
    // The nothrow new gives null instead of throwing, which callers see as out of memory.
    std::unique_ptr<JournalBlockMap> map(new (std::nothrow) JournalBlockMap(nBlocks, diskId));
    if (map == nullptr) {
        return nullptr;
    }
    // NewSharedArray value-initialises the bytes to 0, which is not kMarked, so every block starts
    // unmarked.
    map->m_pBitPerBlocks = NewSharedArray<uint8_t>(nBlocks);
    // If the array cannot be allocated, the half-built map is destroyed and null is returned.
    return map->m_pBitPerBlocks != nullptr ? std::move(map) : nullptr;
}

int JournalBlockMap::SetBlockBit(uint64_t index)
{
    // Valid indexes run from 0 to m_nBlocks - 1; an index equal to the count is already out.
    if (index >= m_nBlocks) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "JournalBlockMap::SetBlockBit: try to set bit: " << index
                                            << ", which is bigger then the disk size: " << m_nBlocks;
        return -1;
    }
    // A map that was only constructed has no array, and then the call returns 0 without marking
    // anything.
    if (m_pBitPerBlocks != nullptr) {
        m_pBitPerBlocks[index] = kMarked;
    }
    return 0;
}

bool JournalBlockMap::IsBlockBitSet(uint64_t index) const
{
    // The null and range checks come first, so the array is indexed only when both pass.
    return m_pBitPerBlocks != nullptr && index < m_nBlocks && m_pBitPerBlocks[index] == kMarked;
}

SnapStoreRetCode JournalBlockMap::Save(int32_t handle, uint32_t MDHandle) const
{
    BackendSS* backend = BackendSS::GetInstance();
    // Count, then id, then bytes, each written only if the one before succeeded.
    BackEndRetCode rc = backend->WriteMDObject(handle, &m_nBlocks, sizeof(m_nBlocks), 1, MDHandle);
    if (rc == BACKEND_SUCCESS) {
        rc = backend->WriteMDObject(handle, &m_diskId, sizeof(m_diskId), 1, MDHandle);
    }
    // A zero count writes just the 24-byte header; a non-zero count with no array fails before the
    // bytes are written.
    if (rc == BACKEND_SUCCESS && m_nBlocks != 0) {
        if (m_pBitPerBlocks == nullptr) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "WriteMDObject failed";
            return FAILURE;
        }
        rc = backend->WriteMDObject(handle, m_pBitPerBlocks.get(), 1, m_nBlocks, MDHandle);
    }
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "WriteMDObject failed";
        return BackEndToSnapStoreRetCode(rc);
    }
    return SUCCESS;
}

SnapStoreRetCode JournalBlockMap::Load(int32_t handle, uint32_t MDHandle, uint64_t& bytesLeft)
{
    BackendSS* backend = BackendSS::GetInstance();
    size_t nRead = 0;
    // The reads store straight into the members, so a failure part-way leaves the count and id
    // changed.
    BackEndRetCode rc = backend->ReadMDObject(handle, &m_nBlocks, sizeof(m_nBlocks), 1, MDHandle, nRead);
    if (rc == BACKEND_SUCCESS) {
        rc = backend->ReadMDObject(handle, &m_diskId, sizeof(m_diskId), 1, MDHandle, nRead);
    }
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadMDObject failed";
        return BackEndToSnapStoreRetCode(rc);
    }
    // std::min keeps the unsigned subtraction from wrapping: with 10 bytes left and a 24-byte
    // header, bytesLeft becomes 0 rather than a huge value.
    bytesLeft -= std::min<uint64_t>(bytesLeft, sizeof(m_nBlocks) + sizeof(m_diskId));
    if (m_nBlocks > kMaxBlocksPerDisk) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "m_nBlocks( " << m_nBlocks << ") overflowed.";
        return FAILURE;
    }
    // A corrupt count must not allocate memory the file cannot fill.
    if (m_nBlocks > bytesLeft) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "ReadMDObject failed, " << m_nBlocks << " blocks exceed the " << bytesLeft << " bytes left in the file";
        return EOF_REACHED;
    }
    // Replaces any earlier array; a zero count still allocates an empty one.
    m_pBitPerBlocks = NewSharedArray<uint8_t>(m_nBlocks);
    if (m_pBitPerBlocks == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << " Allocate memory for m_pBitPerBlocks failed!";
        return FAILURE;
    }
    if (m_nBlocks != 0) {
        rc = backend->ReadMDObject(handle, m_pBitPerBlocks.get(), 1, m_nBlocks, MDHandle, nRead);
    }
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadMDObject failed";
        return BackEndToSnapStoreRetCode(rc);
    }
    // This cannot wrap, because the check above ensured m_nBlocks <= bytesLeft.
    bytesLeft -= m_nBlocks;
    return SUCCESS;
}
