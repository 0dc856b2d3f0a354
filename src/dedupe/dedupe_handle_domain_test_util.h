// Test support for the block operations of a domain: a domain opened in a
// temporary directory with the object cache, and blocks of known bytes.
// The parameters and the cache are built once per process: every test runs
// in a process of its own.
#ifndef DVK_DEDUPE_DEDUPE_HANDLE_DOMAIN_TEST_UTIL_H
#define DVK_DEDUPE_DEDUPE_HANDLE_DOMAIN_TEST_UTIL_H

#include "block_format.h"
#include "dedupe_cache.h"
#include "dedupe_container.h"
#include "dedupe_domain_test_util.h"
#include "dedupe_handle.h"
#include "dedupe_segmentation.h"
#include "dedupe_test_util.h"
#include "repo_layout.h"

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

class OpenDomainFixture : public DomainFixture {
protected:
    // Lines of the section DedupeEngine.
    virtual std::string EngineConf() const
    {
        return "";
    }

    void SetUp() override
    {
        DomainFixture::SetUp();
        Start(EngineConf());
        ASSERT_EQ(Cache::Init(32, 32, 16), ENGINE_STATUS_SUCCESS);
        EnableAllLogLevels();
        // After the parameters: the index is built from them.
        m_handle = std::make_unique<Handle>();
        ASSERT_EQ(m_handle->OpenDomain(Domain(), "", 7, false), ENGINE_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // Not checked: the close's pass fails on containers a test damaged.
        if (m_handle) {
            m_handle->CloseDomain(nullptr);
            m_handle.reset();
        }
        Cache::Delete();
        DomainFixture::TearDown();
    }

    // Closes the domain and opens it again in a new domain object.
    void Reopen()
    {
        ASSERT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    }
    // The process dies: nothing of the close runs.
    void Crash()
    {
        DropCache();
        m_handle.reset();
    }
    // Opens the domain in a new domain object; its result.
    EngineRetCode OpenAgain()
    {
        m_handle = std::make_unique<Handle>();
        return m_handle->OpenDomain(Domain(), "", 7, false);
    }
    // Whether the domain is marked in use.
    bool Marked() const
    {
        return std::filesystem::exists(InDomain(RepoLayout::kDedupeInUseMarkerName));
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
        EXPECT_EQ(block->LoadBlockMd(id, m_handle->TEST_Info()), ENGINE_STATUS_SUCCESS) << name;
        return block;
    }
    // Forgets every cached object, so that the next operations load them.
    void DropCache()
    {
        ASSERT_EQ(Cache::CloseHandle(static_cast<uint32_t>(m_handle->TEST_Info().handle)), ENGINE_STATUS_SUCCESS);
    }

    std::string BlockFile(const std::string& name) const
    {
        BlockId id;
        CalcBlockId(name, id);
        const std::string text = id.ToString();
        return InDomain(RepoLayout::kDedupeBlocksDir) + "/" + text.substr(0, 2) + "/" + text;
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
        return InDomain(RepoLayout::kDedupeDataDir) + "/" + name.substr(0, 2) + "/" + name + ".dat";
    }
    // Its metadata object, or another object of the containers store named
    // after it.
    std::string MdFile(uint64_t id, const std::string& suffix = ".md") const
    {
        const std::string name = ContainerName(id);
        return InDomain(RepoLayout::kDedupeContainersDir) + "/" + name.substr(0, 2) + "/" + name + suffix;
    }

    // Every file below the domain's stores, by path, with its bytes.
    std::vector<std::pair<std::string, std::string>> StoredFiles() const
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (const char* dir :
             {RepoLayout::kDedupeBlocksDir, RepoLayout::kDedupeContainersDir, RepoLayout::kDedupeDataDir}) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(InDomain(dir))) {
                if (entry.is_regular_file()) {
                    files.emplace_back(entry.path().string(), ReadWholeFile(entry.path().string()));
                }
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // The bytes the domain's containers hold, alive or dead, by their
    // stored metadata.
    uint64_t ContainersDataSize()
    {
        uint64_t total = 0;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(InDomain(RepoLayout::kDedupeContainersDir))) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || entry.path().extension() != ".md") {
                continue;
            }
            Container container;
            container.Reset();
            container.SetId(std::stoull(name.substr(0, 16), nullptr, 16));
            EXPECT_EQ(container.LoadContainerMD(m_handle->TEST_Info(), LATEST_VERSION), ENGINE_STATUS_SUCCESS) << name;
            total += container.m_header.dataSize;
        }
        return total;
    }

    size_t CountEngineLines(const std::string& level, const std::string& text) const
    {
        return CountLogged(level, kModule, text);
    }

    std::unique_ptr<Handle> m_handle;
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_HANDLE_DOMAIN_TEST_UTIL_H
