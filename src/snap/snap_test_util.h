// Helpers shared by the snap tests: a backend whose metadata operations fail
// on request, and a fixture with a repository directory and a backend handle.
#ifndef DVK_SNAP_SNAP_TEST_UTIL_H
#define DVK_SNAP_SNAP_TEST_UTIL_H

#include "backend_ss.h"
#include "backend_test_util.h"
#include "crc32.h"
#include "recording_engine_test_util.h"
#include "repo_layout.h"
#include "snap_file_format.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <set>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The process's backend, whose metadata operations fail when a test asks:
// FailAt(op, n, code) makes the n-th call of `op` from now return `code`
// without reaching storage; every other call goes to the real backend.
class FaultBackend : public BackendSS {
public:
    enum Op { kOpen, kRead, kWrite, kClose, kDelete, kStat, kCheck, kOpCount };

    // Null when the slot already holds another backend.
    static FaultBackend* Install()
    {
        return dynamic_cast<FaultBackend*>(Instance([]() -> BackendSS* { return new (std::nothrow) FaultBackend; }));
    }

    void FailAt(Op op, int nth, BackEndRetCode code)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_failAt[op] = m_calls[op] + nth;
        m_failCode[op] = code;
    }
    // The first call of `op` (open, delete, stat or check) on a path that
    // holds `part` returns `code`.
    void FailOnPath(Op op, const std::string& part, BackEndRetCode code)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_pathOp = op;
        m_pathPart = part;
        m_failCode[op] = code;
    }
    void Clear()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_failAt.fill(0);
        m_pathPart.clear();
    }
    int Calls(Op op) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls[op];
    }

    BackEndRetCode OpenMDObject(const int32_t& handle, const std::string& path, const char* mode,
                                uint32_t* pMDHandle) override
    {
        BackEndRetCode rc = BACKEND_SUCCESS;
        return Injected(kOpen, rc, path) ? rc : BackendSS::OpenMDObject(handle, path, mode, pMDHandle);
    }
    BackEndRetCode CloseMDObject(const int32_t& handle, uint32_t MDHandle) override
    {
        BackEndRetCode rc = BACKEND_SUCCESS;
        if (Injected(kClose, rc)) {
            BackendSS::CloseMDObject(handle, MDHandle);  // the file must not stay open
            return rc;
        }
        return BackendSS::CloseMDObject(handle, MDHandle);
    }
    BackEndRetCode ReadMDObject(const int32_t& handle, void* buffer, size_t elemSize, size_t nElemsToRead,
                                uint32_t MDHandle, size_t& nElemsRead) override
    {
        BackEndRetCode rc = BACKEND_SUCCESS;
        return Injected(kRead, rc) ? rc
                                   : BackendSS::ReadMDObject(handle, buffer, elemSize, nElemsToRead, MDHandle,
                                                             nElemsRead);
    }
    BackEndRetCode WriteMDObject(const int32_t& handle, const void* buffer, size_t elemSize, size_t nElemsToWrite,
                                 uint32_t MDHandle) override
    {
        BackEndRetCode rc = BACKEND_SUCCESS;
        return Injected(kWrite, rc) ? rc : BackendSS::WriteMDObject(handle, buffer, elemSize, nElemsToWrite, MDHandle);
    }
    BackEndRetCode DeleteMDObject(const int32_t& handle, const std::string& path) override
    {
        BackEndRetCode rc = BACKEND_SUCCESS;
        return Injected(kDelete, rc, path) ? rc : BackendSS::DeleteMDObject(handle, path);
    }
    BackEndRetCode StatMDObject(const int32_t& handle, const std::string& path, struct stat* buffer) override
    {
        BackEndRetCode rc = BACKEND_SUCCESS;
        return Injected(kStat, rc, path) ? rc : BackendSS::StatMDObject(handle, path, buffer);
    }
    BackEndRetCode CheckMDObject(const int32_t& handle, const std::string& path) override
    {
        BackEndRetCode rc = BACKEND_SUCCESS;
        return Injected(kCheck, rc, path) ? rc : BackendSS::CheckMDObject(handle, path);
    }

    // With a log, every engine records into it: the file-space layouts get
    // a recording engine over a file-space engine, and so do the
    // deduplicating layouts, which then store like the file-space ones.
    std::shared_ptr<EngineLog> engineLog;
    std::unique_ptr<BackEndEngineInterface> NewEngineFS() override
    {
        std::unique_ptr<BackEndEngineInterface> real = BackendSS::NewEngineFS();
        if (engineLog == nullptr || real == nullptr) {
            return real;
        }
        return std::make_unique<RecordingEngine>(std::move(real), engineLog);
    }
    std::unique_ptr<BackEndEngineInterface> NewEngineDedup() override
    {
        return engineLog != nullptr ? NewEngineFS() : nullptr;
    }

private:
    bool Injected(Op op, BackEndRetCode& rc, const std::string& path = "")
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls[op];
        if ((m_failAt[op] != 0 && m_calls[op] == m_failAt[op]) ||
            (!m_pathPart.empty() && op == m_pathOp && path.find(m_pathPart) != std::string::npos)) {
            rc = m_failCode[op];
            m_pathPart.clear();
            return true;
        }
        return false;
    }

    mutable std::mutex m_mutex;
    std::array<int, kOpCount> m_calls{};
    std::array<int, kOpCount> m_failAt{};
    std::array<BackEndRetCode, kOpCount> m_failCode{};
    Op m_pathOp = kOpen;
    std::string m_pathPart;
};

inline boost::uuids::uuid Uuid(const std::string& text)
{
    return boost::uuids::string_generator()(text);
}

// The disk of the test images, a disk they do not have, the owner of
// blocks written by hand and an image outside every test chain.
inline const boost::uuids::uuid kDisk = Uuid("0f0e0d0c-0b0a-0908-0706-050403020100");
inline const boost::uuids::uuid kOtherDisk = Uuid("f0000000-0000-4000-8000-000000000001");
inline const boost::uuids::uuid kOwner = Uuid("0a0a0000-0000-4000-8000-000000000001");
inline const boost::uuids::uuid kForeign = Uuid("5a5a5a5a-0000-4000-8000-00000000beef");
// The id of the test image whose files are written by hand.
inline const std::string kId = "00112233-4455-6677-8899-aabbccddeeff";

// An element with every field non-zero and derived from `seed`, reserved
// bytes included; its owner is "a1b2c3d4-0000-4000-8000-000000000001".
inline BlockElement FullElement(uint32_t seed)
{
    BlockElement e;
    e.m_BlockName = Uuid("a1b2c3d4-0000-4000-8000-000000000001");
    e.m_BlockCRC32 = 0x11110000 + seed;
    e.m_snapProperty = 1;
    e.m_bucketIdx = static_cast<uint8_t>(3 + seed);
    e.m_reserved = static_cast<uint16_t>(0x2200 + seed);
    e.m_saveSize = 4000 + seed;
    e.m_snapIndex = 7 + seed;
    e.m_blockPart0Size = 100 + seed;
    e.m_blockPart1Size = 200 + seed;
    e.m_blockPart2Size = 300 + seed;
    memset(e.reserve, 0xAB, sizeof(e.reserve));
    return e;
}

// The name of a file within its directory: what a listing of the directory
// shows of a path RepoLayout builds.
inline std::string BaseName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// The name of an image file within its directory, as RepoLayout builds it.
inline std::string ImageFileBaseName(const std::string& id, RepoLayout::ImageFile file)
{
    return BaseName(RepoLayout::ImageFileName("", id, file));
}

// The file names of the block objects of a repository on a file system: the
// files in the subdirectories of its block store, not the store's statistics
// files beside them.
inline std::set<std::string> BlockObjectFiles(const std::string& repo)
{
    std::set<std::string> names;
    std::error_code ec;
    const std::filesystem::path store = RepoLayout::DirPath(repo, RepoLayout::kBlockStoreDir);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store, ec)) {
        if (entry.is_regular_file() && entry.path().parent_path() != store) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// A repository directory, the fault-injecting backend and one handle on
// the repository with the file-space layout.
class SnapFixture : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        m_backend = FaultBackend::Install();
        ASSERT_NE(m_backend, nullptr);
        BackendSS::CleanErrMessage();
    }
    void TearDown() override
    {
        BackendSS::DeleteBackEndSS();
        ServiceFixture::TearDown();
    }
    int32_t OpenRepoHandle(BackendType type = FileSpace)
    {
        int32_t handle = 0;
        EXPECT_EQ(m_backend->OpenHandle(Repo(), "snap-test", type, handle, false), BACKEND_SUCCESS);
        return handle;
    }
    std::string SnapsDir() const
    {
        return RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/";
    }
    // The names of the files in SNAPS_DIR.
    std::set<std::string> SnapDirFiles() const
    {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(SnapsDir(), ec)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // The files of the block objects under the repository.
    std::set<std::string> ObjectFiles() const
    {
        return BlockObjectFiles(Repo());
    }
    // Whether the handle is still open in the backend.
    bool HandleOpen(int32_t handle)
    {
        return m_backend->SetDek(handle, "") == BACKEND_SUCCESS;
    }
    // A handle a failed factory opened is closed again: the next handle
    // number follows it, and it no longer answers.
    void ExpectNoHandleLeft()
    {
        const int32_t next = OpenRepoHandle();
        for (int32_t h = 1; h < next; ++h) {
            EXPECT_FALSE(HandleOpen(h)) << "handle " << h;
        }
        uint64_t total = 0;
        uint64_t task = 0;
        m_backend->CloseHandle(next, total, task);
    }
    // The 4 bytes of a CRC side file match the file they cover.
    static void ExpectCrcSideFile(const std::string& file, const std::string& crcFile)
    {
        const std::string bytes = ReadWholeFile(file);
        const std::string crc = ReadWholeFile(crcFile);
        ASSERT_EQ(crc.size(), 4u) << crcFile;
        uint32_t stored = 0;
        memcpy(&stored, crc.data(), sizeof(stored));
        EXPECT_EQ(stored, TXC::Crc32(bytes.data(), bytes.size())) << file;
    }

    FaultBackend* m_backend = nullptr;
};

#endif  // DVK_SNAP_SNAP_TEST_UTIL_H
