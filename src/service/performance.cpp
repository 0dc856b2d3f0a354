/*
 * Collects delay statistics and keeps one DravikPerformance record per request id. Each
 * Add...Delay call passes its group's four atomics (minimum, maximum, total, count) to
 * RecordDelay, which records the delay's magnitude. Each Get...AverageDelay divides that group's
 * total by its count. AddTaskPerformance and RemoveTaskPerformance create and drop records in a
 * map guarded by g_MapLock. GetDravikPerformance finds the record for an id, falling back to one
 * shared static record when the id has none.
 */
#include "performance.h"

#include "log_module.h"
#include "log_proxy.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace {

// A delay above this is implausible and logged when it becomes a maximum.
constexpr uint64_t kMaxPlausibleDelay = 3600000000ULL;

// Records one delay into a group. The extremes are each a load, a compare and
// a store rather than one read-modify-write: cheaper, and exact enough.
void RecordDelay(std::atomic<uint64_t>& minDelay, std::atomic<uint64_t>& maxDelay, std::atomic<uint64_t>& total,
                 std::atomic<uint64_t>& count, int64_t delay)
{
    // In unsigned arithmetic, so that the most negative delay has a magnitude too.
    const uint64_t magnitude = delay < 0 ? 0 - static_cast<uint64_t>(delay) : static_cast<uint64_t>(delay);
    // A new maximum above kMaxPlausibleDelay is logged as it becomes the maximum; a larger one
    // later is logged again.
    if (maxDelay.load() < magnitude) {
        maxDelay.store(magnitude);
        if (magnitude > kMaxPlausibleDelay) {
            DVK_LOG(ERR, LogModule::kPerformance) << "The request delay[" << magnitude << "] is incrrect.";
        }
    }
    const uint64_t oldMin = minDelay.load();
    // A minimum of 0 counts as none recorded yet, so after a zero delay the next delay replaces
    // it: delays 0 then 7 leave a minimum of 7.
    if (oldMin > magnitude || oldMin == 0) {
        minDelay.store(magnitude);
    }
    // Example: delays 3 and -5 give a total of 8 and a count of 2.
    total.fetch_add(magnitude);
    count.fetch_add(1);
}

uint64_t AverageDelay(const std::atomic<uint64_t>& total, const std::atomic<uint64_t>& count)
{
    const uint64_t n = count.load();
    // Integer division, with 0 for an empty group: a total of 8 over 3 records gives 2.
    return n == 0 ? 0 : total.load() / n;
}

std::mutex g_MapLock;  // g_TaskPerformance, and held for each registry call's log lines too
std::map<uint64_t, std::unique_ptr<DravikPerformance>> g_TaskPerformance;

}  // namespace

// Read and write delays are separate groups, each with its own four counters.
void Performance::AddReadDelay(int64_t delay)
{
    RecordDelay(m_ReadMinDelay, m_ReadMaxDelay, m_ReadTotalDelay, m_ReadTotalCounts, delay);
}

void Performance::AddWriteDelay(int64_t delay)
{
    RecordDelay(m_WriteMinDelay, m_WriteMaxDelay, m_WriteTotalDelay, m_WriteTotalCounts, delay);
}

uint64_t Performance::GetReadAverageDelay() const
{
    return AverageDelay(m_ReadTotalDelay, m_ReadTotalCounts);
}

uint64_t Performance::GetWriteAverageDelay() const
{
    return AverageDelay(m_WriteTotalDelay, m_WriteTotalCounts);
}

// ApplyMem, Compression, DataCopy, Block, BlockRead and BlockWrite each keep their own group of
// four counters.
void DataProcessPerformance::AddApplyMemDelay(int64_t delay)
{
    RecordDelay(m_ApplyMemMinDelay, m_ApplyMemMaxDelay, m_ApplyMemTotalDelay, m_ApplyMemTotalCount, delay);
}

void DataProcessPerformance::AddCompressionDelay(int64_t delay)
{
    RecordDelay(m_CompressionMinDelay, m_CompressionMaxDelay, m_CompressionTotalDelay, m_CompressionTotalCount,
                delay);
}

void DataProcessPerformance::AddCopyDataDelay(int64_t delay)
{
    RecordDelay(m_DataCopyMinDelay, m_DataCopyMaxDelay, m_DataCopyTotalDelay, m_DataCopyTotalCount, delay);
}

void DataProcessPerformance::AddBlockDelay(int64_t delay)
{
    RecordDelay(m_BlockMinDelay, m_BlockMaxDelay, m_BlockTotalDelay, m_BlockTotalCount, delay);
}

void DataProcessPerformance::AddBlockReadDelay(int64_t delay)
{
    RecordDelay(m_BlockReadMinDelay, m_BlockReadMaxDelay, m_BlockReadTotalDelay, m_BlockReadTotalCount, delay);
}

void DataProcessPerformance::AddBlockWriteDelay(int64_t delay)
{
    RecordDelay(m_BlockWriteMinDelay, m_BlockWriteMaxDelay, m_BlockWriteTotalDelay, m_BlockWriteTotalCount, delay);
}

uint64_t DataProcessPerformance::GetApplyMemAverageDelay() const
{
    return AverageDelay(m_ApplyMemTotalDelay, m_ApplyMemTotalCount);
}

uint64_t DataProcessPerformance::GetCompressionAverageDelay() const
{
    return AverageDelay(m_CompressionTotalDelay, m_CompressionTotalCount);
}

uint64_t DataProcessPerformance::GetDataCopyAverageDelay() const
{
    return AverageDelay(m_DataCopyTotalDelay, m_DataCopyTotalCount);
}

uint64_t DataProcessPerformance::GetBlockAverageDelay() const
{
    return AverageDelay(m_BlockTotalDelay, m_BlockTotalCount);
}

uint64_t DataProcessPerformance::GetBlockReadAverageDelay() const
{
    return AverageDelay(m_BlockReadTotalDelay, m_BlockReadTotalCount);
}

uint64_t DataProcessPerformance::GetBlockWriteAverageDelay() const
{
    return AverageDelay(m_BlockWriteTotalDelay, m_BlockWriteTotalCount);
}

void AddTaskPerformance(uint64_t requestId)
{
    const std::lock_guard<std::mutex> lock(g_MapLock);
    // A duplicate id keeps its existing record and statistics; the call only logs.
    if (g_TaskPerformance.count(requestId) != 0) {
        DVK_LOG_ID(ERR, LogModule::kPerformance, requestId)
            << "The request id[" << std::hex << requestId << "] is exist.";
        return;
    }
    DVK_LOG_ID(TRACE, LogModule::kPerformance, requestId) << "Add request id[" << std::hex << requestId << "] .";
    // With nothrow, a failed allocation returns null rather than throwing under the lock, and the
    // id gets no entry.
    std::unique_ptr<DravikPerformance> record(new (std::nothrow) DravikPerformance());
    if (!record) {
        // Lookups of this id get the fall-back record instead.
        DVK_LOG_ID(ERR, LogModule::kPerformance, requestId)
            << "Allocate the record of request id[" << std::hex << requestId << "] failed.";
        return;
    }
    g_TaskPerformance.emplace(requestId, std::move(record));
}

void RemoveTaskPerformance(uint64_t requestId)
{
    const std::lock_guard<std::mutex> lock(g_MapLock);
    // erase returns the number removed, 0 for an unknown id.
    if (g_TaskPerformance.erase(requestId) == 0) {
        DVK_LOG(ERR, LogModule::kPerformance) << "The request id[" << std::hex << requestId << "] is not exist.";
        return;
    }
    DVK_LOG_ID(TRACE, LogModule::kPerformance, requestId) << "Remove request id[" << std::hex << requestId << "] .";
}

DravikPerformance& GetDravikPerformance(uint64_t requestId)
{
    // Id 0 stands for the calling thread's current request, read from TSP_RequestID.
    const uint64_t id = requestId != 0 ? requestId : *TSP_RequestID.get();
    const std::lock_guard<std::mutex> lock(g_MapLock);
    const auto found = g_TaskPerformance.find(id);
    if (found != g_TaskPerformance.end()) {
        return *found->second;
    }
    // Before the ERR line, every registered id is listed at INFO to show what the lookup missed.
    for (const auto& entry : g_TaskPerformance) {
        DVK_LOG(INFO, LogModule::kPerformance) << "The request id[" << std::hex << entry.first << "] is exist.";
    }
    DVK_LOG(ERR, LogModule::kPerformance) << "The request id[" << std::hex << id << "] is not exist.";
    // One static record is shared by every lookup that misses and created at the first miss, so
    // callers always get a usable reference.
    static DravikPerformance g_PerformanceFaultTolerance;
    return g_PerformanceFaultTolerance;
}
