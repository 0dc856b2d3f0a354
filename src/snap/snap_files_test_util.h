// Test helpers of the snap's side files: the fault-injecting backend, told
// which file to fail rather than which call, that also delivers short reads,
// counts the metadata objects left open and records removals in order.
#ifndef DVK_SNAP_SNAP_FILES_TEST_UTIL_H
#define DVK_SNAP_SNAP_FILES_TEST_UTIL_H

#include "repo_layout.h"
#include "snap_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// What a read of a missing file reports.
constexpr char kNoFile[] = "No such file or directory";

enum class MDOp { Open, Read, Write, Close, Stat, Delete };

class PathFaultBackend : public FaultBackend {
public:
    // Puts a new instance in the process-wide slot, which must be empty.
    static PathFaultBackend* Install()
    {
        return dynamic_cast<PathFaultBackend*>(
            Instance([]() -> BackendSS* { return new (std::nothrow) PathFaultBackend; }));
    }

    // The next `times` calls of `op` on `path` (every one by default) answer
    // `rc`: opens, writes, stats and deletes without touching the file,
    // closes after closing it, reads without delivering anything.
    void Fail(MDOp op, const std::string& path, BackEndRetCode rc, size_t times = SIZE_MAX)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_faults[{op, path}] = {rc, times};
    }
    // Reads of `path` deliver at most `elements` elements in all, then
    // answer BACKEND_EOF_REACHED as at a real end of file.
    void ShortRead(const std::string& path, size_t elements)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readLimits[path] = elements;
    }

    // How many metadata objects are open: those opened and not yet closed.
    size_t OpenObjects()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_paths.size();
    }

    // The paths of every DeleteMDObject so far, in call order.
    std::vector<std::string> Deleted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deleted;
    }

    BackEndRetCode OpenMDObject(const int32_t& handle, const std::string& path, const char* mode,
                                uint32_t* pMDHandle) override
    {
        BackEndRetCode rc = BACKEND_SUCCESS;
        if (Faulted(MDOp::Open, path, rc)) {
            return rc;
        }
        rc = FaultBackend::OpenMDObject(handle, path, mode, pMDHandle);
        if (rc == BACKEND_SUCCESS) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_paths[*pMDHandle] = path;
        }
        return rc;
    }
    BackEndRetCode CloseMDObject(const int32_t& handle, uint32_t MDHandle) override
    {
        const std::string path = PathOf(MDHandle);
        const BackEndRetCode closed = FaultBackend::CloseMDObject(handle, MDHandle);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_paths.erase(MDHandle);
        }
        BackEndRetCode rc = BACKEND_SUCCESS;
        return Faulted(MDOp::Close, path, rc) ? rc : closed;
    }
    BackEndRetCode ReadMDObject(const int32_t& handle, void* buffer, size_t elemSize, size_t nElemsToRead,
                                uint32_t MDHandle, size_t& nElemsRead) override
    {
        const std::string path = PathOf(MDHandle);
        BackEndRetCode rc = BACKEND_SUCCESS;
        if (Faulted(MDOp::Read, path, rc)) {
            nElemsRead = 0;
            return rc;
        }
        size_t allowed = nElemsToRead;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto limit = m_readLimits.find(path);
            if (limit != m_readLimits.end()) {
                allowed = std::min(allowed, limit->second);
                limit->second -= allowed;
            }
        }
        rc = FaultBackend::ReadMDObject(handle, buffer, elemSize, allowed, MDHandle, nElemsRead);
        return rc == BACKEND_SUCCESS && allowed < nElemsToRead ? BACKEND_EOF_REACHED : rc;
    }
    BackEndRetCode WriteMDObject(const int32_t& handle, const void* buffer, size_t elemSize, size_t nElemsToWrite,
                                 uint32_t MDHandle) override
    {
        BackEndRetCode rc = BACKEND_SUCCESS;
        if (Faulted(MDOp::Write, PathOf(MDHandle), rc)) {
            return rc;
        }
        return FaultBackend::WriteMDObject(handle, buffer, elemSize, nElemsToWrite, MDHandle);
    }
    BackEndRetCode DeleteMDObject(const int32_t& handle, const std::string& path) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_deleted.push_back(path);
        }
        BackEndRetCode rc = BACKEND_SUCCESS;
        return Faulted(MDOp::Delete, path, rc) ? rc : FaultBackend::DeleteMDObject(handle, path);
    }
    BackEndRetCode StatMDObject(const int32_t& handle, const std::string& path, struct stat* buffer) override
    {
        BackEndRetCode rc = BACKEND_SUCCESS;
        return Faulted(MDOp::Stat, path, rc) ? rc : FaultBackend::StatMDObject(handle, path, buffer);
    }

private:

    bool Faulted(MDOp op, const std::string& path, BackEndRetCode& rc)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto fault = m_faults.find({op, path});
        if (fault == m_faults.end() || fault->second.second == 0) {
            return false;
        }
        rc = fault->second.first;
        --fault->second.second;
        return true;
    }
    std::string PathOf(uint32_t MDHandle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_paths.find(MDHandle);
        return entry == m_paths.end() ? std::string() : entry->second;
    }

    std::mutex m_mutex;
    std::map<std::pair<MDOp, std::string>, std::pair<BackEndRetCode, size_t>> m_faults;  // result, calls left
    std::map<std::string, size_t> m_readLimits;
    std::map<uint32_t, std::string> m_paths;
    std::vector<std::string> m_deleted;  // open metadata handles and their paths
};

// A repository directory with its "SNAPS_DIR", a PathFaultBackend and a
// handle on the repository with the file-space layout.
class SnapFilesFixture : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        m_backend = PathFaultBackend::Install();
        ASSERT_NE(m_backend, nullptr);
        ASSERT_EQ(m_backend->OpenHandle(Repo(), "snap-test", FileSpace, m_handle, false), BACKEND_SUCCESS);
        std::filesystem::create_directories(RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir));
        BackendSS::CleanErrMessage();
    }
    void TearDown() override
    {
        uint64_t total = 0;
        uint64_t task = 0;
        m_backend->CloseHandle(m_handle, total, task);
        BackendSS::DeleteBackEndSS();
        ServiceFixture::TearDown();
    }
    // Whether the log file holds `text`; for messages that span lines.
    bool LogHolds(const std::string& text) const
    {
        CLogger::GetInstance().SyncBeforeKill();
        return ReadWholeFile(LogFile()).find(text) != std::string::npos;
    }
    // The full path of a file in the repository's "SNAPS_DIR".
    std::string SnapsDir(const std::string& name) const
    {
        return RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/" + name;
    }

    PathFaultBackend* m_backend = nullptr;
    int32_t m_handle = 0;
};

#endif  // DVK_SNAP_SNAP_FILES_TEST_UTIL_H
