// The abstract work item of one 4 MiB block of a disk, read into a buffer of
// the read-buffer pool and written on. Subclasses supply Exec, Read and Write.
#ifndef DVK_SERVICE_DATA_BLOCK_H
#define DVK_SERVICE_DATA_BLOCK_H

#include "executable_item.h"
#include "snap_store.h"
#include "task_err_message.h"

#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CDiskDescriptor;  // held for subclasses, never read here

// How one read or write of a block went.
struct SingleBlockRecord {
    bool useVpp = false;
    uint64_t duration = 0;
    uint64_t realSize = 0;
};

class CDataBlock : public TXC::ExcutebleObject {
public:
    CDataBlock(const size_t& reqID, const std::string& taskID, std::shared_ptr<CDiskDescriptor> diskDescriptor,
               SnapStore& snapStore, const boost::uuids::uuid& snapId);
    // Gives the buffer back.
    ~CDataBlock() override;
    CDataBlock(const CDataBlock&) = delete;
    CDataBlock& operator=(const CDataBlock&) = delete;

    // The index of the block that holds the start address.
    size_t Index() const;
    char* Data() const
    {
        return m_buf;
    }
    // Takes a read buffer unless one is held; false when none is free.
    virtual bool MallocBuf();
    // Gives the held buffer back, if any.
    virtual void FreeBuf();

protected:
    char** DataPointer()
    {
        return &m_buf;
    }

    size_t m_reqId;
    uint64_t m_size = 0;
    char* m_buf = nullptr;
    uint64_t m_startAddr = 0;  // byte address of the block's start on its disk
    int32_t m_retVal = 0;
    ErrObject m_errObj;
    std::string m_taskID;
    SingleBlockRecord m_writeDataRecord;
    SingleBlockRecord m_readDataRecord;
    const SnapStore& m_snapStore;
    boost::uuids::uuid m_snapId;
    std::shared_ptr<CDiskDescriptor> m_diskDescriptor;
    double m_writeTimeInMilliSec = 0.0;
};

#endif  // DVK_SERVICE_DATA_BLOCK_H
