// Test support for the object cache: a domain's three stores in a temporary
// directory, stored blocks and containers to open, and the cache's counters.
// The cache is built once per process: every test runs in a process of its
// own and builds it with the counts it needs.
#ifndef DVK_DEDUPE_DEDUPE_CACHE_TEST_UTIL_H
#define DVK_DEDUPE_DEDUPE_CACHE_TEST_UTIL_H

#include "dedupe_cache.h"
#include "dedupe_cache_pools.h"
#include "dedupe_container_test_util.h"
#include "file_system_manager.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace Dedupe {

// A block id made from a number.
inline BlockId BlockIdOf(uint32_t n)
{
    char bytes[BlockId::kSize] = {};
    std::memcpy(bytes, &n, sizeof(n));
    bytes[BlockId::kSize - 1] = 'B';
    BlockId id;
    id.Set(bytes);
    return id;
}

class CacheFixture : public ContainerFixture {
protected:
    void SetUp() override
    {
        ContainerFixture::SetUp();
        // Built after the configuration is written: a store reads it.
        m_blocks = std::make_unique<TXC::FileSystemManager>(m_dir / RepoLayout::kDedupeBlocksDir, true, m_dir.Path(),
                                                            OBJECT_NO_CACHE_DATA);
        m_info.blockOBM = m_blocks.get();
        m_info.handle = 3;
        m_info.path = m_dir.Path();
    }
    void TearDown() override
    {
        Cache::Delete();
        ContainerFixture::TearDown();
    }

    // Stores a block metadata object under `id`, named `name`.
    void SaveBlock(const BlockId& id)
    {
        Block block;
        block.SetId(id);
        block.SetName(id.ToString());
        ASSERT_EQ(block.SaveBlockMd(m_info), ENGINE_STATUS_SUCCESS);
    }

    // Stores container `id` holding `count` segments of m_block from
    // `firstOffset` on; answers their records.
    std::vector<SegmentMD> SaveContainer(uint64_t id, uint32_t count = 3, uint32_t firstOffset = 0)
    {
        const auto container = NewContainer(id);
        std::vector<SegmentMD> segments;
        for (uint32_t i = 0; i < count; ++i) {
            segments.push_back(SegmentOf(m_block, firstOffset + i * 8192, 8192));
            AddNew(*container, m_block, segments.back());
        }
        Save(*container);
        return segments;
    }

    // Whether the container holds the segments' bytes in its bound buffer.
    bool ReadsBack(const Container& container, const std::vector<SegmentMD>& segments) const
    {
        std::vector<char> restored(m_block.size(), '#');
        if (container.ReadSegments(restored.data(), segments.data(), static_cast<uint32_t>(segments.size())) !=
            ENGINE_STATUS_SUCCESS) {
            return false;
        }
        for (const SegmentMD& segment : segments) {
            if (!std::equal(m_block.begin() + segment.offset, m_block.begin() + segment.offset + segment.size,
                            restored.begin() + segment.offset)) {
                return false;
            }
        }
        return true;
    }

    // Waits until `holders` accessors (those waiting for its lock included)
    // hold the key (handle, id) of `pool`.
    template <class Pool, class K>
    void WaitForHolders(Pool* pool, const K& id, int holders) const
    {
        while (pool->Holders(static_cast<uint32_t>(m_info.handle), id) < holders) {
            std::this_thread::yield();
        }
    }

    // Removes a stored container's two objects, as a defragmentation pass
    // that emptied it does, or only its data object.
    void RemoveContainer(uint64_t id, bool metadataToo = true)
    {
        char text[17];
        snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(id));
        const std::string name(text);
        if (metadataToo) {
            ASSERT_TRUE(m_containers->Get(name + ".md", 0)->Remove());
        }
        ASSERT_TRUE(m_data->Get(name + ".dat", 0)->Remove());
    }

    std::unique_ptr<TXC::FileSystemManager> m_blocks;
    const std::vector<char> m_block = MixedBlock();
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_CACHE_TEST_UTIL_H
