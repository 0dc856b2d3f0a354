// Per-request delay counters. A request that wants its delays counted
// registers a record under its id; the threads that time its operations fetch
// the record (a miss gets one shared fall-back record, so recording needs no
// test) and add each measured delay to the matching group. A group keeps
// minimum, maximum, total and count with atomic operations, so threads record
// without a lock: totals and counts are exact, while two threads offering a
// new extreme at the same moment may leave the less extreme one.
//
// Delays carry the unit their callers use. A negative delay is recorded as
// its magnitude; a minimum of 0 stands for "none yet", so after a delay of 0
// the next delay becomes the minimum.
#ifndef DVK_SERVICE_PERFORMANCE_H
#define DVK_SERVICE_PERFORMANCE_H

#include <atomic>
#include <cstdint>

// Reads and writes of one storage.
class Performance {
public:
    void AddReadDelay(int64_t delay);
    void AddWriteDelay(int64_t delay);

    uint64_t GetReadMinDelay() const { return m_ReadMinDelay; }
    uint64_t GetReadMaxDelay() const { return m_ReadMaxDelay; }
    uint64_t GetReadTotalDelay() const { return m_ReadTotalDelay; }
    uint64_t GetReadTotalCounts() const { return m_ReadTotalCounts; }
    uint64_t GetWriteMinDelay() const { return m_WriteMinDelay; }
    uint64_t GetWriteMaxDelay() const { return m_WriteMaxDelay; }
    uint64_t GetWriteTotalDelay() const { return m_WriteTotalDelay; }
    uint64_t GetWriteTotalCounts() const { return m_WriteTotalCounts; }
    // Total / count, rounded down; 0 while nothing was recorded.
    uint64_t GetReadAverageDelay() const;
    uint64_t GetWriteAverageDelay() const;

private:
    std::atomic<uint64_t> m_ReadMinDelay{0};
    std::atomic<uint64_t> m_ReadMaxDelay{0};
    std::atomic<uint64_t> m_ReadTotalDelay{0};
    std::atomic<uint64_t> m_ReadTotalCounts{0};
    std::atomic<uint64_t> m_WriteMinDelay{0};
    std::atomic<uint64_t> m_WriteMaxDelay{0};
    std::atomic<uint64_t> m_WriteTotalDelay{0};
    std::atomic<uint64_t> m_WriteTotalCounts{0};
};

class ProductStoragePerformance : public Performance {};
class BackupStoragePerformance : public Performance {};

// The data-processing steps of a request.
class DataProcessPerformance {
public:
    void AddApplyMemDelay(int64_t delay);
    void AddCompressionDelay(int64_t delay);
    void AddCopyDataDelay(int64_t delay);
    void AddBlockDelay(int64_t delay);
    void AddBlockReadDelay(int64_t delay);
    void AddBlockWriteDelay(int64_t delay);

    // Each total / count, rounded down; 0 while nothing was recorded.
    uint64_t GetApplyMemAverageDelay() const;
    uint64_t GetCompressionAverageDelay() const;
    uint64_t GetDataCopyAverageDelay() const;
    uint64_t GetBlockAverageDelay() const;
    uint64_t GetBlockReadAverageDelay() const;
    uint64_t GetBlockWriteAverageDelay() const;
    uint64_t GetBlockTotalCount() const { return m_BlockTotalCount; }
    uint64_t GetBlockTotalDelay() const { return m_BlockTotalDelay; }

private:
    std::atomic<uint64_t> m_ApplyMemTotalCount{0};
    std::atomic<uint64_t> m_ApplyMemTotalDelay{0};
    std::atomic<uint64_t> m_ApplyMemMaxDelay{0};
    std::atomic<uint64_t> m_ApplyMemMinDelay{0};
    std::atomic<uint64_t> m_CompressionTotalCount{0};
    std::atomic<uint64_t> m_CompressionTotalDelay{0};
    std::atomic<uint64_t> m_CompressionMaxDelay{0};
    std::atomic<uint64_t> m_CompressionMinDelay{0};
    std::atomic<uint64_t> m_DataCopyTotalCount{0};
    std::atomic<uint64_t> m_DataCopyTotalDelay{0};
    std::atomic<uint64_t> m_DataCopyMaxDelay{0};
    std::atomic<uint64_t> m_DataCopyMinDelay{0};
    std::atomic<uint64_t> m_BlockTotalCount{0};
    std::atomic<uint64_t> m_BlockTotalDelay{0};
    std::atomic<uint64_t> m_BlockMaxDelay{0};
    std::atomic<uint64_t> m_BlockMinDelay{0};
    std::atomic<uint64_t> m_BlockReadTotalCount{0};
    std::atomic<uint64_t> m_BlockReadTotalDelay{0};
    std::atomic<uint64_t> m_BlockReadMaxDelay{0};
    std::atomic<uint64_t> m_BlockReadMinDelay{0};
    std::atomic<uint64_t> m_BlockWriteTotalCount{0};
    std::atomic<uint64_t> m_BlockWriteTotalDelay{0};
    std::atomic<uint64_t> m_BlockWriteMaxDelay{0};
    std::atomic<uint64_t> m_BlockWriteMinDelay{0};
};

// The counters of one request.
class DravikPerformance {
public:
    DataProcessPerformance& GetDataProcessPerformance() { return m_DataProcess; }
    ProductStoragePerformance& GetProductStoragePerformance() { return m_ProductStorage; }
    BackupStoragePerformance& GetBackupStoragePerformance() { return m_BackupStorage; }

private:
    DataProcessPerformance m_DataProcess;
    ProductStoragePerformance m_ProductStorage;
    BackupStoragePerformance m_BackupStorage;
};

// Registers a record with every counter 0; an id already registered keeps
// its record untouched (ERR line).
void AddTaskPerformance(uint64_t requestId);
// Destroys the record of `requestId`; the request's threads must have stopped
// recording. An id not registered gets an ERR line.
void RemoveTaskPerformance(uint64_t requestId);
// The record of `requestId`, 0 standing for the calling thread's request id;
// the shared fall-back record, with ERR and INFO lines, when there is none.
DravikPerformance& GetDravikPerformance(uint64_t requestId);

#endif  // DVK_SERVICE_PERFORMANCE_H
