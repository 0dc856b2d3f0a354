// Test helper: a storage engine that serves everything through a real
// file-space engine and records the calls a test wants to see (index
// cleaning, chain-size entries, handle closes, block writes, reads, checks,
// deletions and batch deletions), answering them as the test sets. It lets the
// deduplicating layouts run over a temporary directory.
#ifndef DVK_SNAP_RECORDING_ENGINE_TEST_UTIL_H
#define DVK_SNAP_RECORDING_ENGINE_TEST_UTIL_H

#include "backend_engine_interface.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the engines of a test recorded and how they answer; shared by every
// engine the test's backend makes, and read after they are gone.
struct EngineLog {
    // One entry per RemoveSnapIDFromChainSizeFile call, with its arguments, in call order.
    struct ChainSizeCall {
        std::string snapID;
        int64_t taskSize;
        bool isRevoke;
        bool isInsideSize;
    };
    // Guards every field; each recording method holds it only while it touches the log.
    std::mutex mutex;
    int cleanIndexCalls = 0;
    std::vector<ChainSizeCall> chainSizeCalls;
    EngineRetCode cleanIndexResult = ENGINE_STATUS_SUCCESS;
    EngineRetCode chainSizeResult = ENGINE_STATUS_SUCCESS;
    EngineRetCode closeResult = ENGINE_STATUS_SUCCESS;  // after the real close
    EngineRetCode writeResult = ENGINE_STATUS_SUCCESS;  // instead of storing a block
    EngineRetCode readResult = ENGINE_STATUS_SUCCESS;   // instead of reading a block
    EngineRetCode checkResult = ENGINE_STATUS_SUCCESS;  // instead of looking for a block object
    int blockReads = 0;
    int blockChecks = 0;
    BlockInfo lastRead;  // the record of the latest block read as it came in
    int blockDeletes = 0;
    int failDeleteAt = 0;  // this block deletion answers DEDUPE_IO_ERROR
    int batchDeletes = 0;
};

class RecordingEngine : public BackEndEngineInterface {
public:
    // Takes ownership of the real engine; the log is shared, so the test can still read it after
    // this engine is destroyed.
    RecordingEngine(std::unique_ptr<BackEndEngineInterface> real, std::shared_ptr<EngineLog> log)
        : m_real(std::move(real)), m_log(std::move(log))
    {
    }

    // Never reaches the real engine: it only counts the call and answers with the result the test
    // set.
    EngineRetCode CleanIndexData(int32_t) override
    {
        const std::lock_guard<std::mutex> lock(m_log->mutex);
        ++m_log->cleanIndexCalls;
        return m_log->cleanIndexResult;
    }
    // Recorded and answered without forwarding, so the real chain-size file is never changed.
    EngineRetCode RemoveSnapIDFromChainSizeFile(int32_t, const std::string& snapID, int64_t taskSize, bool isRevoke,
                                                bool isInsideSize) override
    {
        const std::lock_guard<std::mutex> lock(m_log->mutex);
        m_log->chainSizeCalls.push_back({snapID, taskSize, isRevoke, isInsideSize});
        return m_log->chainSizeResult;
    }
    EngineRetCode CloseHandle(int32_t handle, uint64_t& totalSize, uint64_t& curTaskSize) override
    {
        // The real close always runs first, so the real handle is released even when the test
        // forces a failure; the lock is taken only afterwards.
        const EngineRetCode rc = m_real->CloseHandle(handle, totalSize, curTaskSize);
        const std::lock_guard<std::mutex> lock(m_log->mutex);
        return m_log->closeResult != ENGINE_STATUS_SUCCESS ? m_log->closeResult : rc;
    }

    // Everything else is the real engine's.
    EngineRetCode Init() override { return m_real->Init(); }
    EngineRetCode OpenHandle(const std::string& p, const std::string& s, bool u, int32_t& h, bool c) override
    {
        return m_real->OpenHandle(p, s, u, h, c);
    }
    EngineRetCode BlockSize(int32_t h, const std::string& n, uint64_t& s, uint8_t b) override
    {
        return m_real->BlockSize(h, n, s, b);
    }
    // The lock lives in an inner scope so it is released before the real write; a forced result
    // skips the real engine entirely. The overload below with clean ranges ignores writeResult.
    EngineRetCode WriteBlock(int32_t h, BlockInfo& i) override
    {
        {
            const std::lock_guard<std::mutex> lock(m_log->mutex);
            if (m_log->writeResult != ENGINE_STATUS_SUCCESS) {
                return m_log->writeResult;
            }
        }
        return m_real->WriteBlock(h, i);
    }
    EngineRetCode WriteBlock(int32_t h, const std::string& n, const CleanRanges& r, BlockInfo& i) override
    {
        return m_real->WriteBlock(h, n, r, i);
    }
    // The call is counted, and its record copied as passed in, before any forced result, so failed
    // reads are recorded too.
    EngineRetCode ReadBlock(int32_t h, BlockInfo& i) override
    {
        {
            const std::lock_guard<std::mutex> lock(m_log->mutex);
            ++m_log->blockReads;
            m_log->lastRead = i;
            if (m_log->readResult != ENGINE_STATUS_SUCCESS) {
                return m_log->readResult;
            }
        }
        return m_real->ReadBlock(h, i);
    }
    // Counted before any forced result, like reads, and then passed to the real engine only when
    // no failure is set.
    EngineRetCode CheckBlock(int32_t h, const std::string& n, uint8_t b) override
    {
        {
            const std::lock_guard<std::mutex> lock(m_log->mutex);
            ++m_log->blockChecks;
            if (m_log->checkResult != ENGINE_STATUS_SUCCESS) {
                return m_log->checkResult;
            }
        }
        return m_real->CheckBlock(h, n, b);
    }
    EngineRetCode DeleteBlock(int32_t h, const std::string& n, uint8_t b) override
    {
        {
            const std::lock_guard<std::mutex> lock(m_log->mutex);
            // The counter starts at 1, so failDeleteAt 0 never matches. With failDeleteAt 2, only
            // the second deletion fails; later ones go to the real engine.
            if (++m_log->blockDeletes == m_log->failDeleteAt) {
                return DEDUPE_IO_ERROR;
            }
        }
        return m_real->DeleteBlock(h, n, b);
    }
    void SetDek(int32_t h, const std::string& d) override { m_real->SetDek(h, d); }
    EngineRetCode SaveMetaData(int32_t h) override { return m_real->SaveMetaData(h); }
    EngineRetCode SaveMetaDataV2(int32_t h, uint64_t s, const std::string& id) override
    {
        return m_real->SaveMetaDataV2(h, s, id);
    }
    EngineRetCode DeleteFlashedSnapFromMD(int32_t h, const std::string& id) override
    {
        return m_real->DeleteFlashedSnapFromMD(h, id);
    }
    EngineRetCode RestoreTaskSize(int32_t h, bool r) override { return m_real->RestoreTaskSize(h, r); }
    EngineRetCode AddTaskSizeToChainSizeFile(int32_t h, const std::string& id, int64_t s) override
    {
        return m_real->AddTaskSizeToChainSizeFile(h, id, s);
    }
    EngineRetCode FlushBlock(int32_t h) override { return m_real->FlushBlock(h); }
    EngineRetCode ReclaimBlock(int32_t h) override { return m_real->ReclaimBlock(h); }
    EngineRetCode OpenMDObject(const std::string& p, const char* m, uint32_t* md) override
    {
        return m_real->OpenMDObject(p, m, md);
    }
    EngineRetCode CloseMDObject(uint32_t md) override { return m_real->CloseMDObject(md); }
    EngineRetCode ReadMDObject(void* b, size_t e, size_t n, uint32_t md, size_t& r) override
    {
        return m_real->ReadMDObject(b, e, n, md, r);
    }
    EngineRetCode WriteMDObject(const void* b, size_t e, size_t n, uint32_t md) override
    {
        return m_real->WriteMDObject(b, e, n, md);
    }
    EngineRetCode DeleteMDObject(const std::string& p) override { return m_real->DeleteMDObject(p); }
    EngineRetCode CheckMDObject(const std::string& p) override { return m_real->CheckMDObject(p); }
    EngineRetCode StatMDObject(const std::string& p, struct stat* s) override { return m_real->StatMDObject(p, s); }
    EngineRetCode GetDBConnectionString(const std::string& p, std::string& c) override
    {
        return m_real->GetDBConnectionString(p, c);
    }
    EngineRetCode ReviseChainSize(int32_t h, uint32_t t, const std::string& id) override
    {
        return m_real->ReviseChainSize(h, t, id);
    }
    EngineRetCode ReadNoCache(const char* f, size_t o, char* b, size_t l, size_t& r) override
    {
        return m_real->ReadNoCache(f, o, b, l, r);
    }
    // Only counted; there is no forced result, so the real engine's answer always comes back.
    EngineRetCode DeleteObjs(int32_t h, std::vector<std::string>& o, const std::vector<uint8_t>& b,
                             uint8_t v) override
    {
        {
            const std::lock_guard<std::mutex> lock(m_log->mutex);
            ++m_log->batchDeletes;
        }
        return m_real->DeleteObjs(h, o, b, v);
    }
    EngineRetCode CreateRedundantFilePath(const std::string& p) override { return m_real->CreateRedundantFilePath(p); }
    EngineRetCode BackupMetadataJson(const std::string& p) override { return m_real->BackupMetadataJson(p); }

private:
    std::unique_ptr<BackEndEngineInterface> m_real;
    std::shared_ptr<EngineLog> m_log;
};

#endif  // DVK_SNAP_RECORDING_ENGINE_TEST_UTIL_H
