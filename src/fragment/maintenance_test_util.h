// A backend whose file-space engines record the block deletions, size
// queries and statistics saves they are asked for. Single deletions answer
// a code the test chooses (success deletes for real); batches are only
// recorded and answer a code of their own; size queries may be made to
// answer a size of 0.
#ifndef DVK_FRAGMENT_MAINTENANCE_TEST_UTIL_H
#define DVK_FRAGMENT_MAINTENANCE_TEST_UTIL_H

#include "backend_ss.h"
#include "engine_fs.h"
#include "fragment_snap.h"
#include "fragment_test_util.h"
#include "snap_def.h"
#include "snap_file_test_util.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

class MaintenanceSpyBackend : public BackendSS {
public:
    struct Batch {
        std::vector<std::string> names;
        std::vector<uint8_t> buckets;
        uint8_t snapVersion;
    };

    // Null when the slot already holds another backend.
    static MaintenanceSpyBackend* Install()
    {
        return dynamic_cast<MaintenanceSpyBackend*>(
            Instance([]() -> BackendSS* { return new (std::nothrow) MaintenanceSpyBackend; }));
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
    void AnswerEmptySizes(bool empty)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_emptySizes = empty;
    }
    std::vector<std::string> SizeQueries() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_sizeQueries;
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
        explicit Engine(MaintenanceSpyBackend& spy) : m_spy(spy) {}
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
        EngineRetCode BlockSize(int32_t handle, const std::string& name, uint64_t& realsize, uint8_t bucket) override
        {
            {
                const std::lock_guard<std::mutex> lock(m_spy.m_mutex);
                m_spy.m_sizeQueries.push_back(name);
                if (m_spy.m_emptySizes) {
                    realsize = 0;
                    return ENGINE_STATUS_SUCCESS;
                }
            }
            return EngineFS::BlockSize(handle, name, realsize, bucket);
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
        MaintenanceSpyBackend& m_spy;
    };

    mutable std::mutex m_mutex;
    EngineRetCode m_deleteAnswer = ENGINE_STATUS_SUCCESS;
    EngineRetCode m_batchAnswer = ENGINE_STATUS_SUCCESS;
    std::vector<std::pair<std::string, uint8_t>> m_deletes;
    std::vector<Batch> m_batches;
    bool m_emptySizes = false;
    std::vector<std::string> m_sizeQueries;
    int m_saveV2Calls = 0;
};

// The fragment fixture with the spy backend in the process's slot.
class MaintenanceFixture : public FragmentFixture {
protected:
    void SetUp() override
    {
        m_spy = MaintenanceSpyBackend::Install();
        ASSERT_NE(m_spy, nullptr);
        FragmentFixture::SetUp();
        USE_POOL(80, 8);
    }

    MaintenanceSpyBackend* m_spy = nullptr;
};

// Owners of blocks by letter: '.' is nil, '0' the zero-block owner, any
// other letter an id of its own.
inline boost::uuids::uuid OwnerId(char letter)
{
    boost::uuids::uuid id = {};
    if (letter == '0') {
        return ZeroBlockSnapId();
    }
    if (letter != '.') {
        id.data[0] = 0xC0;
        id.data[15] = static_cast<uint8_t>(letter);
    }
    return id;
}

// Writes the snap file of `snapId` (version 3) whose disks name the owners
// of their letters, one per block; block i gets bucket 1 + i and the stored
// size 100 × (i + 1).
inline void WriteOwnersImage(int32_t handle, const std::string& path, const boost::uuids::uuid& snapId,
                             const std::vector<std::pair<boost::uuids::uuid, std::string>>& disks,
                             uint16_t layout = FileSpace)
{
    std::vector<TestSnapDisk> heads;
    for (const auto& disk : disks) {
        heads.push_back({disk.first, disk.second.size()});
    }
    TestSnapFile file(snapId, layout, 3, heads);
    for (size_t d = 0; d < disks.size(); ++d) {
        for (size_t i = 0; i < disks[d].second.size(); ++i) {
            BlockElement element = TestSnapFile::Element(d, i);
            element.m_BlockName = OwnerId(disks[d].second[i]);
            element.m_bucketIdx = static_cast<uint8_t>(1 + i);
            element.m_saveSize = static_cast<uint32_t>(100 * (i + 1));
            file.SetElement(d, i, element);
        }
    }
    file.Write(handle, FragmentSnap::GetFileName(path, snapId, SNAP));
}

#endif  // DVK_FRAGMENT_MAINTENANCE_TEST_UTIL_H
