// Helpers of the store tests: a backend that records the chain-size
// revisions its engines are asked for, and a fixture with a repository
// directory and a store initialised on it.
#ifndef DVK_SNAP_STORE_SNAP_STORE_TEST_UTIL_H
#define DVK_SNAP_STORE_SNAP_STORE_TEST_UTIL_H

#include "engine_fs.h"
#include "repo_layout.h"
#include "snap_store.h"
#include "snap_test_util.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

const boost::uuids::uuid kNil{};
// The disk of most test images, and a block's size as the store takes it.
const boost::uuids::uuid kStoreDisk = Uuid("d15c0000-0000-4000-8000-00000000000a");
constexpr uint32_t kBlock = kBlockSize;

// The fault-injecting backend whose file-space engines record every
// chain-size revision (operate type, snap id) and fail them on request.
class SpyBackend : public FaultBackend {
public:
    // Null when the slot already holds another backend.
    static SpyBackend* Install()
    {
        return dynamic_cast<SpyBackend*>(Instance([]() -> BackendSS* { return new (std::nothrow) SpyBackend; }));
    }

    std::unique_ptr<BackEndEngineInterface> NewEngineFS() override
    {
        return std::unique_ptr<BackEndEngineInterface>(new (std::nothrow) SpyEngine(*this));
    }

    std::vector<std::pair<uint32_t, std::string>> Revisions() const
    {
        const std::lock_guard<std::mutex> lock(m_spyMutex);
        return m_revisions;
    }
    void FailRevisions(bool fail)
    {
        const std::lock_guard<std::mutex> lock(m_spyMutex);
        m_failRevisions = fail;
    }

private:
    class SpyEngine : public EngineFS {
    public:
        explicit SpyEngine(SpyBackend& backend) : m_backend(backend) {}
        EngineRetCode ReviseChainSize(int32_t handle, uint32_t operateType, const std::string& snapId) override
        {
            {
                const std::lock_guard<std::mutex> lock(m_backend.m_spyMutex);
                m_backend.m_revisions.emplace_back(operateType, snapId);
                if (m_backend.m_failRevisions) {
                    return ENGINE_STATUS_FAILURE;
                }
            }
            return EngineFS::ReviseChainSize(handle, operateType, snapId);
        }

    private:
        SpyBackend& m_backend;
    };

    mutable std::mutex m_spyMutex;
    std::vector<std::pair<uint32_t, std::string>> m_revisions;
    bool m_failRevisions = false;
};

// A repository in a temporary directory, the spy backend in the process's
// slot and a store initialised on the repository.
class StoreFixture : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        m_backend = SpyBackend::Install();
        ASSERT_NE(m_backend, nullptr);
        BackendSS::CleanErrMessage();
        m_store.reset(new SnapStore);
        m_store->Init(Repo(), FileSpace, "");
    }
    void TearDown() override
    {
        m_store.reset();
        BackendSS::DeleteBackEndSS();
        ServiceFixture::TearDown();
    }

    // Creates a full snap of the given disks through the store; its id.
    boost::uuids::uuid CreateSnap(const std::list<DiskInfo>& disks, uint64_t writeVersion = 3,
                                  boost::uuids::uuid prev = boost::uuids::uuid(), SnapStore* store = nullptr)
    {
        SnapStore& target = store != nullptr ? *store : *m_store;
        boost::uuids::uuid id{};
        SnapType kind = Full;
        uint64_t chainSize = 0;
        EXPECT_EQ(target.CreateNew(disks, id, prev, TaskID(), kind, true, &chainSize, true, writeVersion,
                                   SnapCommParams()),
                  0);
        return id;
    }
    SnapStoreRetCode CloseSnap(const boost::uuids::uuid& id, bool save, uint32_t operateType = 2,
                               SnapStore* store = nullptr)
    {
        SnapStore& target = store != nullptr ? *store : *m_store;
        return target.Close(id, save, nullptr, nullptr, Full, "", operateType, SnapCommParams());
    }
    std::string SnapFile(const boost::uuids::uuid& id) const
    {
        return RepoLayout::ImageFileName(Repo(), id, RepoLayout::ImageFile::Snap);
    }
    static bool Exists(const std::string& path)
    {
        return std::filesystem::exists(path);
    }
    // The number of block objects stored: the files in the store's
    // two-character subdirectories (its statistics files sit at its root).
    size_t StoredObjects() const
    {
        return BlockObjectFiles(Repo()).size();
    }

    SpyBackend* m_backend = nullptr;
    std::unique_ptr<SnapStore> m_store;
};

#endif  // DVK_SNAP_STORE_SNAP_STORE_TEST_UTIL_H
