// A backend whose file-space engines record the block deletions and
// statistics saves they are asked for. Single deletions answer a code the
// test chooses (success deletes for real); batches are only recorded and
// answer a code of their own.
#ifndef DVK_FRAGMENT_MAINTENANCE_TEST_UTIL_H
#define DVK_FRAGMENT_MAINTENANCE_TEST_UTIL_H

#include "backend_ss.h"
#include "engine_fs.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

class DeleteSpyBackend : public BackendSS {
public:
    struct Batch {
        std::vector<std::string> names;
        std::vector<uint8_t> buckets;
        uint8_t snapVersion;
    };

    // Null when the slot already holds another backend.
    static DeleteSpyBackend* Install()
    {
        return dynamic_cast<DeleteSpyBackend*>(
            Instance([]() -> BackendSS* { return new (std::nothrow) DeleteSpyBackend; }));
    }

    std::unique_ptr<BackEndEngineInterface> NewEngineFS() override
    {
        return std::unique_ptr<BackEndEngineInterface>(new (std::nothrow) Engine(*this));
    }

    // Single deletions answer `code` from now on; success deletes for real.
    void AnswerDeletes(EngineRetCode code)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_deleteAnswer = code;
    }
    void AnswerBatches(EngineRetCode code)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_batchAnswer = code;
    }
    std::vector<std::pair<std::string, uint8_t>> Deletes() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_deletes;
    }
    std::vector<Batch> Batches() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_batches;
    }
    int SaveV2Calls() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_saveV2Calls;
    }

private:
    class Engine : public EngineFS {
    public:
        explicit Engine(DeleteSpyBackend& spy) : m_spy(spy) {}
        EngineRetCode DeleteBlock(int32_t handle, const std::string& blockName, uint8_t bucketNum) override
        {
            EngineRetCode answer = ENGINE_STATUS_SUCCESS;
            {
                const std::lock_guard<std::mutex> lock(m_spy.m_mutex);
                m_spy.m_deletes.emplace_back(blockName, bucketNum);
                answer = m_spy.m_deleteAnswer;
            }
            return answer == ENGINE_STATUS_SUCCESS ? EngineFS::DeleteBlock(handle, blockName, bucketNum) : answer;
        }
        EngineRetCode DeleteObjs(int32_t, std::vector<std::string>& objs, const std::vector<uint8_t>& buckets,
                                 uint8_t snapVersion) override
        {
            const std::lock_guard<std::mutex> lock(m_spy.m_mutex);
            m_spy.m_batches.push_back({objs, buckets, snapVersion});
            return m_spy.m_batchAnswer;
        }
        EngineRetCode SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapid) override
        {
            {
                const std::lock_guard<std::mutex> lock(m_spy.m_mutex);
                ++m_spy.m_saveV2Calls;
            }
            return EngineFS::SaveMetaDataV2(handle, deleteSize, snapid);
        }

    private:
        DeleteSpyBackend& m_spy;
    };

    mutable std::mutex m_mutex;
    EngineRetCode m_deleteAnswer = ENGINE_STATUS_SUCCESS;
    EngineRetCode m_batchAnswer = ENGINE_STATUS_SUCCESS;
    std::vector<std::pair<std::string, uint8_t>> m_deletes;
    std::vector<Batch> m_batches;
    int m_saveV2Calls = 0;
};

#endif  // DVK_FRAGMENT_MAINTENANCE_TEST_UTIL_H
