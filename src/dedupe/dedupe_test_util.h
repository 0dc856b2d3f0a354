// Helpers of the deduplication tests: test data, parameter sets of chosen
// block capacities and a blocks store in a temporary directory.
#ifndef DVK_DEDUPE_DEDUPE_TEST_UTIL_H
#define DVK_DEDUPE_DEDUPE_TEST_UTIL_H

#include "block_format.h"
#include "config_test_util.h"
#include "dedupe_block.h"
#include "dedupe_handle_info.h"
#include "dedupe_params.h"
#include "file_system_manager.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Dedupe {

// `size` bytes that no cut rule favours, the same for the same seed.
inline std::vector<unsigned char> RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> data(size);
    for (unsigned char& c : data) {
        c = static_cast<unsigned char>(random());
    }
    return data;
}

// The defaults but for the block capacities: `containers` container slots,
// `hs` fingerprints and kBlockSize / `segmentMinSize` segment records.
inline std::unique_ptr<DedupeParams> MakeParams(uint32_t containers, uint32_t hs, uint32_t segmentMinSize = 2048)
{
    return std::make_unique<DedupeParams>(kBlockSize, containers, 4194304, segmentMinSize, 16384, hs, 2, 256, 20971520,
                                          10485760, 512, 1024, 128, 48, 1, 0, 0, 0, 0);
}

// A domain's blocks store below the temporary directory, and the process's
// parameters from the section DedupeEngine given to Start.
class BlockStoreFixture : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        m_info.blockOBM = &m_store;
        m_info.stats.RegisterGuiStatistics("");
    }

    void Start(const std::string& conf = "")
    {
        WriteConf("vadozu.conf", "[DedupeEngine]\n" + conf);
        ASSERT_NE(DedupeParams::Alloc(), nullptr);
    }

    std::string StorePath() const
    {
        return m_dir / RepoLayout::kDedupeBlocksDir;
    }
    // Where the store keeps the block's object.
    std::string ObjectPath(const BlockId& id) const
    {
        const std::string name = id.ToString();
        return StorePath() + "/" + name.substr(0, 2) + "/" + name;
    }

    TXC::CFileSystemManagerForVADOZU m_store{m_dir / RepoLayout::kDedupeBlocksDir, false, m_dir.Path(),
                                             OBJECT_NO_CACHE_DATA};
    HandleInfo m_info;
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_TEST_UTIL_H
