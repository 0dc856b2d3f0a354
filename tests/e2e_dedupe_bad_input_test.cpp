// Damaged objects of a deduplicated image: a block metadata object and a
// container metadata record whose bytes changed after they were stored. The
// blocks they describe are refused through a backend handle with a clear
// code, every other block reads exactly, and no stored object changes, the
// damaged one included.
#include "crc32.h"
#include "dedupe_segmentation.h"
#include "e2e_dedupe_backend_util.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <set>

namespace e2e_dedupe {
namespace {

constexpr int kImageBlocks = 8;
constexpr int kDamagedBlock = 2;

using StoredFiles = std::map<std::string, std::string>;

// The objects of the domain's stores by path.
StoredFiles ReadStores(const std::string& domain)
{
    StoredFiles files;
    for (const char* store : kStores) {
        for (const std::string& path : StoreObjects(domain, store)) {
            files[path] = ReadWholeFile(path);
        }
    }
    return files;
}

// The paths whose bytes differ between `before` and `after`, or that only
// one of them holds.
std::vector<std::string> ChangedFiles(const StoredFiles& before, const StoredFiles& after)
{
    std::vector<std::string> changed;
    for (const auto& file : before) {
        const auto found = after.find(file.first);
        if (found == after.end() || found->second != file.second) {
            changed.push_back(file.first);
        }
    }
    for (const auto& file : after) {
        if (before.count(file.first) == 0) {
            changed.push_back(file.first);
        }
    }
    return changed;
}

struct DamageCase {
    const char* name;
    // Damages the domain's objects for the block `blockName`; answers the
    // blocks of the image that the damage may take along.
    std::function<std::set<int>(const std::string& domain, const DomainScan& scan)> damage;
    BackEndRetCode readCode;  // what a read of a damaged block answers
    // Whether a check refuses the damaged block: a check loads the block's
    // metadata but only tests that its containers exist.
    bool checkRefuses;
};

void PrintTo(const DamageCase& damage, std::ostream* out)
{
    *out << damage.name;
}

std::string DamagedBlockFile(const std::string& domain, const DomainScan&)
{
    Dedupe::BlockId id;
    Dedupe::CalcBlockId(BlockName(0, kDamagedBlock), id);
    const std::string name = id.ToString();
    return domain + "/" + RepoLayout::kDedupeBlocksDir + "/" + name.substr(0, 2) + "/" + name;
}

// The blocks whose segments lie in `container`.
std::set<int> BlocksUsing(const DomainScan& scan, uint64_t container)
{
    std::set<int> users;
    for (int index = 0; index < kImageBlocks; ++index) {
        const auto found = scan.blocks.find(BlockName(0, index));
        if (found == scan.blocks.end()) {
            continue;
        }
        for (const Dedupe::SegmentMD& segment : found->second.segments) {
            if (segment.containerId == container) {
                users.insert(index);
            }
        }
    }
    return users;
}

// Changes the header checksum of every stored version of the metadata
// record of the container holding the damaged block's first segment.
std::set<int> DamageContainerRecord(const std::string& domain, const DomainScan& scan)
{
    const uint64_t container = scan.blocks.at(BlockName(0, kDamagedBlock)).segments.at(0).containerId;
    char text[32];
    snprintf(text, sizeof(text), "%016llX%s", static_cast<unsigned long long>(container), Dedupe::kContainerMdSuffix);
    const std::vector<std::string> files = FilesEndingWith(domain + "/" + RepoLayout::kDedupeContainersDir, text);
    EXPECT_EQ(files.size(), 1u);
    std::string bytes = ReadWholeFile(files.at(0));
    const std::string idBytes(reinterpret_cast<const char*>(&container), sizeof(container));
    const size_t idAt = offsetof(Dedupe::ContainerMdHeader, containerId);
    int damaged = 0;
    for (size_t at = bytes.find(idBytes, idAt); at != std::string::npos; at = bytes.find(idBytes, at + 1)) {
        bytes[at - idAt] ^= 0x5A;
        ++damaged;
    }
    EXPECT_GE(damaged, 1);
    WriteWholeFile(files.at(0), bytes);
    return BlocksUsing(scan, container);
}

class E2eDedupeBadInput : public BackendChainFixture, public ::testing::WithParamInterface<DamageCase> {
protected:
    void SetUp() override
    {
        BackendChainFixture::SetUp();
        m_blocks = kImageBlocks;
    }
};

TEST_P(E2eDedupeBadInput, DamagedBlockIsRefusedAndNothingElseChanges)
{
    int32_t handle = Open(false);
    WriteImage(handle, 0);
    ASSERT_EQ(Close(handle), BACKEND_SUCCESS);
    const std::set<int> damaged = GetParam().damage(Domain(), ScanDomain(Domain()));
    ASSERT_TRUE(damaged.count(kDamagedBlock));
    const StoredFiles before = ReadStores(Domain());

    handle = Open(false);
    for (int index = 0; index < kImageBlocks; ++index) {
        if (KindOf(index) == Kind::kNeverWritten) {
            continue;
        }
        const BackEndRetCode rv = Read(handle, BlockName(0, index), m_read);
        const BackEndRetCode checked = m_backend->CheckObject(handle, BlockName(0, index), 0);
        if (damaged.count(index)) {
            EXPECT_EQ(rv, GetParam().readCode) << index;
            EXPECT_EQ(checked != BACKEND_SUCCESS, GetParam().checkRefuses) << index;
            continue;
        }
        ASSERT_EQ(rv, BACKEND_SUCCESS) << index;
        ExpectReadBack(0, index);
        EXPECT_EQ(checked, BACKEND_SUCCESS) << index;
    }
    Close(handle);
    EXPECT_EQ(ChangedFiles(before, ReadStores(Domain())), std::vector<std::string>{});
}

const DamageCase kDamageCases[] = {
    {"BlockHeaderByte",
     [](const std::string& domain, const DomainScan& scan) {
         const std::string path = DamagedBlockFile(domain, scan);
         std::string bytes = ReadWholeFile(path);
         bytes[offsetof(Dedupe::BlockHeader, blockSize)] ^= 0x01;
         WriteWholeFile(path, bytes);
         return std::set<int>{kDamagedBlock};
     },
     BACKEND_CRC_ERROR, true},
    // Shorter than its header says, as only a write cut short leaves one:
    // no block, which reads as a missing one.
    {"BlockCutShort",
     [](const std::string& domain, const DomainScan& scan) {
         const std::string path = DamagedBlockFile(domain, scan);
         WriteWholeFile(path, ReadWholeFile(path).substr(0, Dedupe::kBlockHeaderSize + 8));
         return std::set<int>{kDamagedBlock};
     },
     BACKEND_NOT_EXIST, true},
    // A negative count of containers in use, under right CRCs.
    {"BlockContainerCountNegative",
     [](const std::string& domain, const DomainScan& scan) {
         const std::string path = DamagedBlockFile(domain, scan);
         std::string bytes = ReadWholeFile(path);
         const int32_t negative = -1;
         std::memcpy(&bytes[offsetof(Dedupe::BlockHeader, containerIdsIndex)], &negative, sizeof(negative));
         const size_t covered = Dedupe::BlockHeader::kCrcStart;
         const uint32_t crc = TXC::Crc32(bytes.data() + covered, Dedupe::kBlockHeaderSize - covered);
         std::memcpy(&bytes[offsetof(Dedupe::BlockHeader, headerCrc)], &crc, sizeof(crc));
         WriteWholeFile(path, bytes);
         return std::set<int>{kDamagedBlock};
     },
     BACKEND_ERROR_IO_ERROR, true},
    {"ContainerRecordHeader", DamageContainerRecord, BACKEND_CRC_ERROR, false},
};

INSTANTIATE_TEST_SUITE_P(Damaged, E2eDedupeBadInput, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e_dedupe
