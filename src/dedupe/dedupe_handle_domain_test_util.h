// Test support for the block operations of a domain: a handle over a whole
// domain in a temporary directory (its three stores, its index, its
// defragmentation list and the object cache), and blocks of known bytes.
// The parameters and the cache are built once per process: every test runs
// in a process of its own.
#ifndef DVK_DEDUPE_DEDUPE_HANDLE_DOMAIN_TEST_UTIL_H
#define DVK_DEDUPE_DEDUPE_HANDLE_DOMAIN_TEST_UTIL_H

#include "block_format.h"
#include "config_test_util.h"
#include "dedupe_cache.h"
#include "dedupe_handle.h"
#include "dedupe_log.h"
#include "dedupe_params.h"
#include "dedupe_segmentation.h"
#include "dedupe_test_util.h"
#include "file_system_manager.h"
#include "persistent_fs_manager.h"
#include "task_err_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Dedupe {

using Bytes = std::vector<char>;

// `size` bytes that do not repeat, the same for the same seed.
inline Bytes RandomBlock(unsigned seed, size_t size = kBlockSize)
{
    const std::vector<unsigned char> bytes = RandomBytes(size, seed);
    return Bytes(bytes.begin(), bytes.end());
}

class DomainFixture : public ConfigFixture {
protected:
    // Lines of the section DedupeEngine.
    virtual std::string EngineConf() const
    {
        return "";
    }

    void SetUp() override
    {
        ConfigFixture::SetUp();
        std::filesystem::create_directories(LogDir());
        WriteConf("vadozu.conf", "[DedupeEngine]\n" + EngineConf());
        const DedupeParams* params = DedupeParams::Alloc();
        EnableAllLogLevels();
        ASSERT_NE(params, nullptr);
        for (const char* dir : {blocksPath, containersPath, dataPath, indexPath}) {
            std::filesystem::create_directories(m_dir / dir);
        }
        m_blocks =
            std::make_unique<TXC::FileSystemManager>(m_dir / blocksPath, true, m_dir.Path(), OBJECT_NO_CACHE_DATA);
        m_containers =
            std::make_unique<TXC::PersistentFSManager>(m_dir / containersPath, true, m_dir.Path(), OBJECT_CACHE_DATA);
        m_data = std::make_unique<TXC::FileSystemManager>(m_dir / dataPath, true, m_dir.Path(), OBJECT_CACHE_DATA);
        // After the parameters: the index is built from them.
        m_handle = std::make_unique<Handle>();
        HandleInfo& info = m_handle->m_info;
        info.handle = 7;
        info.path = m_dir.Path();
        info.blockOBM = m_blocks.get();
        info.containerOBM = m_containers.get();
        info.dataOBM = m_data.get();
        info.stats.RegisterGuiStatistics("");
        m_handle->m_nOpenContainers = std::min(params->numberOpenContainers, kMaxOpenContainers);
        ASSERT_EQ(Cache::Init(32, 32, 16), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(m_handle->m_dedupeIndex.Open(m_dir.Path()), 0);
        ASSERT_EQ(m_handle->RecoverDefragList(), ENGINE_STATUS_SUCCESS);
        TaskErrMessage::GetInstance()->CleanErrorMessage();
    }
    void TearDown() override
    {
        m_handle.reset();
        Cache::Delete();
        deleteDedupeLogFilePoint();
        ConfigFixture::TearDown();
    }

    EngineRetCode Write(const std::string& name, const Bytes& data, const std::string& hint = "",
                        const CleanRanges& ranges = {})
    {
        return m_handle->Write(1, name, data.data(), static_cast<uint32_t>(data.size()), hint, ranges);
    }
    // The block read into a block-sized buffer, cut to `size`; empty when
    // the read fails, whose code goes to `rv`.
    Bytes Read(const std::string& name, size_t size = kBlockSize, EngineRetCode* rv = nullptr)
    {
        Bytes buffer(kBlockSize, '#');
        uint32_t dataSize = kBlockSize;
        const EngineRetCode result = m_handle->Read(1, name, buffer.data(), dataSize);
        EXPECT_EQ(dataSize, kBlockSize);
        if (rv != nullptr) {
            *rv = result;
        }
        if (result != ENGINE_STATUS_SUCCESS) {
            return {};
        }
        buffer.resize(size);
        return buffer;
    }
    EngineRetCode ReadCode(const std::string& name)
    {
        EngineRetCode rv = ENGINE_STATUS_SUCCESS;
        Read(name, kBlockSize, &rv);
        return rv;
    }

    // The stored block named `name`, loaded afresh.
    std::unique_ptr<Block> Stored(const std::string& name)
    {
        BlockId id;
        CalcBlockId(name, id);
        auto block = std::make_unique<Block>();
        EXPECT_EQ(block->LoadBlockMd(id, m_handle->m_info), ENGINE_STATUS_SUCCESS) << name;
        return block;
    }
    // Forgets every cached object, so that the next operations load them.
    void DropCache()
    {
        ASSERT_EQ(Cache::CloseHandle(static_cast<uint32_t>(m_handle->m_info.handle)), ENGINE_STATUS_SUCCESS);
    }

    std::string BlockFile(const std::string& name) const
    {
        BlockId id;
        CalcBlockId(name, id);
        const std::string text = id.ToString();
        return m_dir / blocksPath + "/" + text.substr(0, 2) + "/" + text;
    }
    static std::string ContainerName(uint64_t id)
    {
        char text[17];
        snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(id));
        return text;
    }
    std::string DataFile(uint64_t id) const
    {
        const std::string name = ContainerName(id);
        return m_dir / dataPath + "/" + name.substr(0, 2) + "/" + name + ".dat";
    }

    // Every file below the domain's stores, by path, with its bytes.
    std::vector<std::pair<std::string, std::string>> StoredFiles() const
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (const char* dir : {blocksPath, containersPath, dataPath}) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir / dir)) {
                if (entry.is_regular_file()) {
                    files.emplace_back(entry.path().string(), ReadWholeFile(entry.path().string()));
                }
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    size_t CountEngineLines(const std::string& level, const std::string& text) const
    {
        return CountLogged(level, kModule, text);
    }

    std::unique_ptr<Handle> m_handle;
    std::unique_ptr<TXC::FileSystemManager> m_blocks;
    std::unique_ptr<TXC::PersistentFSManager> m_containers;
    std::unique_ptr<TXC::FileSystemManager> m_data;
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_HANDLE_DOMAIN_TEST_UTIL_H
