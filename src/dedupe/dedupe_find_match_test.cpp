// The duplicate search and the placement over real stores, the object cache
// and real containers in a temporary directory. The parameters and the cache
// are built once per process: every test runs in a process of its own.
#include "dedupe_find_match.h"

#include "crc32.h"
#include "dedupe_cache_test_util.h"
#include "dedupe_configured_test_util.h"
#include "dedupe_test_util.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

constexpr uint64_t kA = 0xA1;
constexpr uint64_t kB = 0xB2;
constexpr uint64_t kC = 0xC3;
constexpr uint64_t kD = 0xD4;

// The block's container list as (id, bytes), in its order.
std::vector<std::pair<uint64_t, uint32_t>> ListOf(const Block& block)
{
    std::vector<std::pair<uint64_t, uint32_t>> list;
    for (int32_t i = 0; i < block.m_header.containerIdsIndex; ++i) {
        list.emplace_back(block.m_pContainerIds[i], block.m_pSizeInContainers[i]);
    }
    return list;
}

class FindMatchTest : public CacheFixture {
protected:
    void SetUp() override
    {
        CacheFixture::SetUp();
        ASSERT_EQ(Cache::Init(16, 16, 16), ENGINE_STATUS_SUCCESS);
    }

    // A block of `n` hand-made segments of m_block: segment i lies at
    // i * 65536 with the given size.
    std::unique_ptr<Block> SyntheticBlock(const std::vector<uint32_t>& sizes)
    {
        auto block = std::make_unique<Block>();
        block->SetId(BlockIdOf(900));
        for (size_t i = 0; i < sizes.size(); ++i) {
            block->m_pSegmentMds[i] = SegmentOf(m_block, static_cast<uint32_t>(i * 65536), sizes[i]);
        }
        block->m_header.segmentIndex = static_cast<int32_t>(sizes.size());
        return block;
    }

    // Stores container `id` holding the given segments of `block`.
    void StoreHolding(uint64_t id, const Block& block, const std::vector<int>& segments)
    {
        const auto container = NewContainer(id);
        for (const int i : segments) {
            SegmentMD segment = block.m_pSegmentMds[i];
            AddNew(*container, m_block, segment);
        }
        Save(*container);
    }

    // Block `id` cut into segments of `data`, fingerprinted.
    static std::unique_ptr<Block> Segmented(const std::vector<char>& data, uint32_t id)
    {
        auto block = std::make_unique<Block>();
        block->SetId(BlockIdOf(id));
        std::vector<unsigned char> bytes(data.begin(), data.end());
        EXPECT_EQ(block->SegmentBlock(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, {}),
                  ENGINE_STATUS_SUCCESS);
        return block;
    }

    // Segments `data`, matches it against `candidates` and places it through
    // `slot`; the block (with its container list) on success, else null.
    std::unique_ptr<Block> Write(const std::vector<char>& data, uint32_t id, OpenContainerInfo& slot,
                                 const std::vector<BlockId>& candidates = {}, int* result = nullptr)
    {
        auto block = Segmented(data, id);
        FindMatch match(block.get(), data.data(), m_info);
        for (const BlockId& candidate : candidates) {
            EXPECT_EQ(match.Process(candidate), ENGINE_STATUS_SUCCESS);
        }
        const int r = match.Finalize(slot);
        if (result != nullptr) {
            *result = r;
        }
        if (r != ENGINE_STATUS_SUCCESS) {
            return nullptr;
        }
        EXPECT_EQ(block->SaveBlockMd(m_info), ENGINE_STATUS_SUCCESS);
        return block;
    }

    // Rebuilds the block from its containers and checks its CRC.
    bool ReadsBackExactly(const Block& block, const std::vector<char>& data)
    {
        std::vector<char> restored(data.size(), '#');
        for (const auto& [id, bytes] : ListOf(block)) {
            Cache::OpenContainer container(m_info, id, READ, false);
            if (container.Status() != ENGINE_STATUS_SUCCESS ||
                container.GetContainer()->ReadSegments(restored.data(), block.m_pSegmentMds.get(),
                                                       static_cast<uint32_t>(block.m_header.segmentIndex)) !=
                    ENGINE_STATUS_SUCCESS) {
                return false;
            }
        }
        return block.CheckCrc(restored.data()) == ENGINE_STATUS_SUCCESS && restored == data;
    }

    // Every stored container's references by fingerprint: (id, H) -> count.
    std::map<std::pair<uint64_t, std::string>, uint32_t> StoredReferences(const std::vector<uint64_t>& ids)
    {
        std::map<std::pair<uint64_t, std::string>, uint32_t> references;
        for (const uint64_t id : ids) {
            const auto container = NewContainer(id);
            EXPECT_EQ(container->LoadContainerMD(m_info, LATEST_VERSION), ENGINE_STATUS_SUCCESS) << id;
            for (uint32_t i = 0; i < container->m_header.segmentIndex; ++i) {
                const ContainerMdSegment& entry = container->m_segments[i];
                references[{id, std::string(entry.H, sizeof(entry.H))}] = entry.refCount;
            }
        }
        return references;
    }

    // The references the blocks take: one per segment, in the container its
    // record names.
    static std::map<std::pair<uint64_t, std::string>, uint32_t> Uses(const std::vector<const Block*>& blocks)
    {
        std::map<std::pair<uint64_t, std::string>, uint32_t> uses;
        for (const Block* block : blocks) {
            for (int32_t i = 0; i < block->m_header.segmentIndex; ++i) {
                const SegmentMD& segment = block->m_pSegmentMds[i];
                ++uses[{segment.containerId, std::string(segment.H, sizeof(segment.H))}];
            }
        }
        return uses;
    }

    // Drops dead entries, so that stored references compare with uses.
    static std::map<std::pair<uint64_t, std::string>, uint32_t> Alive(
        std::map<std::pair<uint64_t, std::string>, uint32_t> references)
    {
        for (auto it = references.begin(); it != references.end();) {
            it = it->second == 0 ? references.erase(it) : std::next(it);
        }
        return references;
    }

    // Two blocks of 1 MiB written through slots of their own, so that each
    // lies in a container of its own.
    struct TwoBlocks {
        // The first `fromA` bytes of A, the first `fromB` of B, then `fresh`.
        std::vector<char> Mix(size_t fromA, size_t fromB, const std::vector<char>& fresh) const
        {
            std::vector<char> mixed(dataA.begin(), dataA.begin() + fromA);
            mixed.insert(mixed.end(), dataB.begin(), dataB.begin() + fromB);
            mixed.insert(mixed.end(), fresh.begin(), fresh.end());
            return mixed;
        }

        std::vector<char> dataA;
        std::vector<char> dataB;
        OpenContainerInfo first;
        OpenContainerInfo second;
        std::unique_ptr<Block> a;  // block 1
        std::unique_ptr<Block> b;  // block 2
    };
    void WriteTwoBlocks(TwoBlocks& blocks, unsigned seed)
    {
        blocks.dataA = Random(1 << 20, seed);
        blocks.dataB = Random(1 << 20, seed + 1);
        blocks.a = Write(blocks.dataA, 1, blocks.first);
        blocks.b = Write(blocks.dataB, 2, blocks.second);
    }

    static std::vector<char> Random(size_t size, unsigned seed)
    {
        const std::vector<unsigned char> bytes = RandomBytes(size, seed);
        return std::vector<char>(bytes.begin(), bytes.end());
    }
};

// Slots 0, 1 and 2 hold segments of 10, 20, 30 and 40 bytes as {0, 1}, {1},
// {2} and {0, 2}: dropping slot 0 leaves all 100 bytes covered, so slot 0
// goes, and the block then references only the containers of slots 1 and 2.
TEST_F(FindMatchTest, CleanupDropsTheSlotWhoseLossCostsLeast)
{
    const auto block = SyntheticBlock({10, 20, 30, 40});
    StoreHolding(kA, *block, {0, 3});
    StoreHolding(kB, *block, {0, 1});
    StoreHolding(kC, *block, {2, 3});
    FindMatch match(block.get(), m_block.data(), m_info);
    for (const uint64_t id : {kA, kB, kC}) {
        ASSERT_EQ(match.ProcessInContainer(id), ENGINE_STATUS_SUCCESS);
    }
    EXPECT_TRUE(match.NeedMore());
    ASSERT_EQ(match.Cleanup(), ENGINE_STATUS_SUCCESS);
    OpenContainerInfo slot;
    ASSERT_EQ(match.Finalize(slot), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ListOf(*block), (std::vector<std::pair<uint64_t, uint32_t>>{{kC, 70}, {kB, 30}}));
    EXPECT_EQ(slot.id, NullContainerId) << "no new data";
    EXPECT_TRUE(AllLogged({{"INFO", "] is not used."}}));
}

// A slot freed by Cleanup goes to the next container that matches; the bits
// the dropped container left must not make the new one seem to hold its
// segments. Here slot 0 goes from A, holding segments 0 and 1, to D, holding
// segment 3 only: only B may reference segments 0 and 1.
TEST_F(FindMatchTest, SlotReusedAfterCleanupKeepsNoBitOfItsFormerContainer)
{
    const auto block = SyntheticBlock({10, 20, 30, 40});
    StoreHolding(kA, *block, {0, 1});
    StoreHolding(kB, *block, {0, 1, 2});
    StoreHolding(kD, *block, {3});
    const auto before = StoredReferences({kA, kB, kD});
    FindMatch match(block.get(), m_block.data(), m_info);
    ASSERT_EQ(match.ProcessInContainer(kA), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(match.ProcessInContainer(kB), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(match.Cleanup(), ENGINE_STATUS_SUCCESS) << "drops slot 0: B alone still covers 60 bytes";
    ASSERT_EQ(match.ProcessInContainer(kD), ENGINE_STATUS_SUCCESS);
    OpenContainerInfo slot;
    ASSERT_EQ(match.Finalize(slot), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ListOf(*block), (std::vector<std::pair<uint64_t, uint32_t>>{{kB, 60}, {kD, 40}}));
    auto expected = before;
    for (int i = 0; i < 3; ++i) {
        ++expected[{kB, std::string(block->m_pSegmentMds[i].H, 20)}];
    }
    ++expected[{kD, std::string(block->m_pSegmentMds[3].H, 20)}];
    EXPECT_EQ(StoredReferences({kA, kB, kD}), expected);
}

// Equal remaining coverage drops the lowest slot; a slot alone leaves no
// coverage and cannot be dropped.
TEST_F(FindMatchTest, CleanupTiesAndTheLastSlot)
{
    const auto block = SyntheticBlock({10, 10});
    StoreHolding(kA, *block, {0, 1});
    StoreHolding(kB, *block, {0, 1});
    FindMatch match(block.get(), m_block.data(), m_info);
    ASSERT_EQ(match.ProcessInContainer(kA), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(match.Cleanup(), DEDUPE_NOT_FOUND) << "one slot leaves nothing";
    ASSERT_EQ(match.ProcessInContainer(kB), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(match.Cleanup(), ENGINE_STATUS_SUCCESS);
    OpenContainerInfo slot;
    ASSERT_EQ(match.Finalize(slot), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ListOf(*block), (std::vector<std::pair<uint64_t, uint32_t>>{{kB, 20}})) << "slot 0 was dropped";
}

// A container that several candidates reference is examined once: asked
// again, the search neither reads it (it is gone by then) nor gives it
// another slot, which would ask for a clean-up once the slots run short.
TEST_F(FindMatchTest, ContainerIsExaminedOncePerSearch)
{
    const auto block = SyntheticBlock({10, 20});
    StoreHolding(kA, *block, {0, 1});
    FindMatch match(block.get(), m_block.data(), m_info);
    ASSERT_EQ(match.ProcessInContainer(kA), ENGINE_STATUS_SUCCESS);
    RemoveContainer(kA);
    for (int i = 0; i < FindMatch::kSlots; ++i) {
        EXPECT_EQ(match.ProcessInContainer(kA), ENGINE_STATUS_SUCCESS) << i;
    }
}

TEST_F(FindMatchTest, NewBlockGoesWholeIntoTheSlotsContainer)
{
    const std::vector<char> data = Random(1 << 20, 1);
    OpenContainerInfo slot;
    const auto block = Write(data, 1, slot);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(slot.id, NullContainerId);
    EXPECT_EQ(ListOf(*block), (std::vector<std::pair<uint64_t, uint32_t>>{{slot.id, 1U << 20}}));
    EXPECT_TRUE(ReadsBackExactly(*block, data));

    // The next new block is appended to the same open container.
    const std::vector<char> next = Random(1 << 20, 2);
    const uint64_t open = slot.id;
    const auto second = Write(next, 2, slot);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(slot.id, open);
    EXPECT_EQ(ListOf(*second), (std::vector<std::pair<uint64_t, uint32_t>>{{open, 1U << 20}}));
    EXPECT_TRUE(ReadsBackExactly(*second, next));
    EXPECT_EQ(Alive(StoredReferences({open})), Uses({block.get(), second.get()}));
}

TEST_F(FindMatchTest, FullyMatchedBlockWritesNoData)
{
    const std::vector<char> data = Random(1 << 20, 3);
    OpenContainerInfo slot;
    const auto first = Write(data, 1, slot);
    ASSERT_NE(first, nullptr);
    const uint64_t stored = slot.id;
    const auto copy = Write(data, 2, slot, {BlockIdOf(1)});
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(slot.id, NullContainerId) << "the slot let go of its container";
    EXPECT_TRUE(AllLogged({{"INFO", " The container[ " + std::to_string(stored) + "] is not used."}}));
    EXPECT_EQ(ListOf(*copy), (std::vector<std::pair<uint64_t, uint32_t>>{{stored, 1U << 20}}));
    EXPECT_TRUE(ReadsBackExactly(*copy, data));
    EXPECT_EQ(Alive(StoredReferences({stored})), Uses({first.get(), copy.get()}));
}

// A block that shares its first half with one stored block and its second
// half with another is listed by bytes, largest first, and each container
// shared by two candidates is examined once.
TEST_F(FindMatchTest, PartlyMatchedBlockAndTheOrderOfItsList)
{
    TwoBlocks stored;
    WriteTwoBlocks(stored, 4);
    ASSERT_TRUE(stored.a && stored.b);
    const OpenContainerInfo& first = stored.first;
    const OpenContainerInfo& second = stored.second;
    // 3/4 of the first, 1/4 of the second, and 1/2 MiB of new bytes.
    const std::vector<char> mixed = stored.Mix(3 << 18, 1 << 18, Random(1 << 19, 6));
    OpenContainerInfo slot;
    const auto block = Write(mixed, 3, slot, {BlockIdOf(1), BlockIdOf(2), BlockIdOf(1)});
    ASSERT_NE(block, nullptr);
    const std::vector<std::pair<uint64_t, uint32_t>> list = ListOf(*block);
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0].first, first.id);
    EXPECT_EQ(list[1].first, slot.id);
    EXPECT_EQ(list[2].first, second.id);
    EXPECT_GT(list[0].second, list[1].second);
    EXPECT_GT(list[1].second, list[2].second);
    EXPECT_EQ(list[0].second + list[1].second + list[2].second, mixed.size());
    EXPECT_TRUE(ReadsBackExactly(*block, mixed));
    EXPECT_EQ(Alive(StoredReferences({first.id, second.id, slot.id})),
              Uses({stored.a.get(), stored.b.get(), block.get()}));
}

TEST_F(FindMatchTest, MissingCandidateContainerIsSkippedButAMissingBlockFails)
{
    const std::vector<char> data = Random(1 << 20, 7);
    OpenContainerInfo slot;
    const auto first = Write(data, 1, slot);
    ASSERT_NE(first, nullptr);
    RemoveContainer(slot.id, false);

    const auto block = Segmented(data, 2);
    FindMatch match(block.get(), data.data(), m_info);
    EXPECT_EQ(match.Process(BlockIdOf(1)), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(AllLogged({{"DEBUG", "data missing when dedupe"}}));
    EXPECT_NE(match.Process(BlockIdOf(77)), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(AllLogged({{"ERR", " Cache::OpenBlock failed, id=" + BlockIdOf(77).ToString()}}));
    OpenContainerInfo fresh;
    ASSERT_EQ(match.Finalize(fresh), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ListOf(*block), (std::vector<std::pair<uint64_t, uint32_t>>{{fresh.id, 1U << 20}}));
}

// The similarity index may name a block that is gone, or whose object is
// damaged or cannot be read now. As a candidate such a block is passed over
// with one WARN, and only a gone one is told apart, so that its entries can
// go. As the hint, every one of them fails the search.
TEST_F(FindMatchTest, CandidateBlocksThatAreGoneOrDamagedArePassedOver)
{
    namespace fs = std::filesystem;
    const auto patch = [](size_t offset, uint32_t value) {
        return [offset, value](const std::string& object) {
            std::string bytes = ReadWholeFile(object);
            std::memcpy(&bytes[offset], &value, sizeof(value));
            const uint32_t crc = TXC::Crc32(bytes.data() + 4, kBlockHeaderSize - 4);
            std::memcpy(&bytes[0], &crc, sizeof(crc));
            WriteWholeFile(object, bytes);
        };
    };
    const struct {
        const char* label;
        std::function<void(const std::string& object)> damage;
        int candidate;  // as a candidate of the index
        bool gone;
        int hint;  // as the hint
    } cases[] = {
        {"gone", [](const std::string& object) { fs::remove(object); }, ENGINE_STATUS_SUCCESS, true, DEDUPE_NOT_FOUND},
        // What an interrupted write left under the name is no block.
        {"cut short", [](const std::string& object) { fs::resize_file(object, 100); }, ENGINE_STATUS_SUCCESS, true,
         DEDUPE_NOT_FOUND},
        {"header CRC wrong",
         [](const std::string& object) {
             std::string bytes = ReadWholeFile(object);
             bytes[60] ^= 0x01;
             WriteWholeFile(object, bytes);
         },
         ENGINE_STATUS_SUCCESS, false, DEDUPE_CRC_ERROR},
        {"negative container count", patch(offsetof(BlockHeader, containerIdsIndex), 0xFFFFFFFF), ENGINE_STATUS_SUCCESS,
         false, DEDUPE_IO_ERROR},
        {"not readable",
         [](const std::string& object) {
             fs::remove(object);
             fs::create_directories(object + "/in-the-way");
         },
         ENGINE_STATUS_SUCCESS, false, DEDUPE_IO_ERROR},
        // Its stat fails (ELOOP here, EIO or EACCES elsewhere): whether it
        // is there is not known.
        {"existence unknown",
         [](const std::string& object) {
             fs::remove(object);
             fs::create_symlink(object, object);
         },
         ENGINE_STATUS_SUCCESS, false, DEDUPE_IO_ERROR},
    };
    const std::vector<char> data = Random(1 << 20, 7);
    OpenContainerInfo slot;
    uint32_t n = 10;
    for (const auto& c : cases) {
        const BlockId id = BlockIdOf(++n);
        ASSERT_NE(Write(data, n, slot), nullptr) << c.label;
        const std::string name = id.ToString();
        c.damage(m_dir / RepoLayout::kDedupeBlocksDir + "/" + name.substr(0, 2) + "/" + name);

        const auto block = Segmented(data, 900);
        FindMatch match(block.get(), data.data(), m_info);
        bool gone = !c.gone;
        EXPECT_EQ(match.ProcessCandidate(id, gone), c.candidate) << c.label;
        EXPECT_EQ(gone, c.gone) << c.label;
        EXPECT_EQ(CountLogged("WARN", kModule, " Cache::OpenBlock failed, candidate skipped, id=" + name),
                  c.candidate == ENGINE_STATUS_SUCCESS ? 1U : 0U)
            << c.label;
        EXPECT_EQ(match.Process(id), c.hint) << c.label;
        // Passed over, it left nothing to place the block against.
        OpenContainerInfo fresh;
        ASSERT_EQ(match.Finalize(fresh), ENGINE_STATUS_SUCCESS) << c.label;
        EXPECT_EQ(ListOf(*block), (std::vector<std::pair<uint64_t, uint32_t>>{{fresh.id, 1U << 20}})) << c.label;
    }
}

// The open container has less than a quarter of its room left: the block's
// new data goes whole to a fresh container, which becomes the slot's.
TEST_F(FindMatchTest, NearlyFullOpenContainerIsReplaced)
{
    OpenContainerInfo slot;
    const auto big = Write(Random(3500000, 8), 1, slot);
    ASSERT_NE(big, nullptr);
    const uint64_t open = slot.id;
    const std::vector<char> data = Random(1 << 20, 9);
    const auto block = Write(data, 2, slot);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(slot.id, open);
    EXPECT_EQ(ListOf(*block), (std::vector<std::pair<uint64_t, uint32_t>>{{slot.id, 1U << 20}}));
    EXPECT_TRUE(ReadsBackExactly(*block, data));
}

// A placement that fails after it added references takes them all back: the
// stored containers are as before, and the failing step's detail stays.
TEST_F(FindMatchTest, FailedFinalizeTakesBackEveryReference)
{
    TwoBlocks stored;
    WriteTwoBlocks(stored, 10);
    ASSERT_TRUE(stored.a && stored.b);
    const OpenContainerInfo& first = stored.first;
    const OpenContainerInfo& second = stored.second;
    OpenContainerInfo slot;
    const auto before = StoredReferences({first.id, second.id});
    const std::vector<char> mixed = stored.Mix(1 << 19, 1 << 19, Random(1 << 19, 12));
    const auto block = Segmented(mixed, 3);
    FindMatch match(block.get(), mixed.data(), m_info);
    ASSERT_EQ(match.Process(BlockIdOf(1)), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(match.Process(BlockIdOf(2)), ENGINE_STATUS_SUCCESS);
    // The second kept container goes away between matching and placement:
    // the new data and the first container's references are in by then.
    RemoveContainer(second.id);
    TaskErrMessage::GetInstance()->CleanErrorMessage();
    EXPECT_EQ(match.Finalize(slot), DEDUPE_NOT_FOUND);
    ASSERT_NE(slot.id, NullContainerId);

    auto after = StoredReferences({first.id});
    auto expected = before;
    for (auto it = expected.begin(); it != expected.end();) {
        it = it->first.first == second.id ? expected.erase(it) : std::next(it);
    }
    EXPECT_EQ(after, expected) << "the first container's references are as before";
    EXPECT_TRUE(Alive(StoredReferences({slot.id})).empty()) << "the new data holds no reference";
    EXPECT_EQ(TaskDetail(), "No such file or directory") << "the failing step's detail, not the rollback's";
    EXPECT_EQ(block->m_header.containerIdsIndex, 0) << "no list was written";
}

// A containers store whose answers about every object but one are taken over.
class TakenIds : public FaultStore {
public:
    TakenIds(TXC::StorageObjectManager& inner, std::string spared) : FaultStore(inner), m_inner(inner), m_spared(std::move(spared)) {}

    TXC::SharedStorageObj Get(const std::string& filename, uint8_t bucketNum) override
    {
        return filename == m_spared ? m_inner.Get(filename, bucketNum) : FaultStore::Get(filename, bucketNum);
    }

private:
    TXC::StorageObjectManager& m_inner;
    const std::string m_spared;
};

// A 27 from the second stage, then the retry the handle makes with a fresh
// slot: every segment is placed and referenced again, so the block reads
// back and every reference it names is stored.
TEST_F(FindMatchTest, RetryAfterAFailedFreshContainerPlacesEverySegment)
{
    OpenContainerInfo slot;
    const auto big = Write(Random(3 << 20, 13), 1, slot);
    ASSERT_NE(big, nullptr);
    const uint64_t open = slot.id;
    const std::vector<char> data = Random(2 << 20, 14);

    // Every id but the open container's seems taken: no fresh container.
    TakenIds containers(*m_containers, std::string(NewContainer(open)->m_containerIdStr) + ".md");
    m_info.containerOBM = &containers;
    containers.m_exists = [](bool) { return true; };
    const auto block = Segmented(data, 2);
    FindMatch match(block.get(), data.data(), m_info);
    TaskErrMessage::GetInstance()->CleanErrorMessage();
    EXPECT_EQ(match.Finalize(slot), DEDUPE_OPEN_CONTAINER_FAILED);
    // The failing step records no detail of its own: the general one stands.
    EXPECT_FALSE(TaskErrMessage::GetInstance()->EmptyMsg());
    EXPECT_EQ(TaskDetail(), "Internal error");
    m_info.containerOBM = m_containers.get();

    slot.id = NullContainerId;
    ASSERT_EQ(match.Finalize(slot), ENGINE_STATUS_SUCCESS);
    EXPECT_NE(slot.id, open);
    EXPECT_TRUE(ReadsBackExactly(*block, data));
    EXPECT_EQ(match.m_newDataWritten, data.size());
    EXPECT_EQ(Alive(StoredReferences({open, slot.id})), Uses({big.get(), block.get()}));
}

// Many blocks of mixed content written one after another through one slot,
// each matched against the blocks before it, all read back byte for byte,
// and the stored references equal the blocks' uses.
TEST_F(FindMatchTest, RoundTripOfMixedBlocks)
{
    constexpr int kBlocks = 64;
    std::vector<std::vector<char>> datas;
    std::vector<std::unique_ptr<Block>> blocks;
    OpenContainerInfo slot;
    std::set<uint64_t> ids;
    for (int n = 0; n < kBlocks; ++n) {
        // A quarter of a block of its own, and a quarter from an earlier one.
        std::vector<char> data = Random(1 << 18, 100 + n);
        if (n > 0) {
            const std::vector<char>& earlier = datas[n / 2];
            data.insert(data.end(), earlier.begin(), earlier.begin() + (1 << 18));
        }
        std::vector<BlockId> candidates;
        if (n > 0) {
            candidates.push_back(BlockIdOf(n / 2));
        }
        auto block = Write(data, n, slot, candidates);
        ASSERT_NE(block, nullptr) << n;
        for (const auto& [id, bytes] : ListOf(*block)) {
            ids.insert(id);
        }
        datas.push_back(std::move(data));
        blocks.push_back(std::move(block));
    }
    std::vector<const Block*> all;
    for (int n = 0; n < kBlocks; ++n) {
        EXPECT_TRUE(ReadsBackExactly(*blocks[n], datas[n])) << n;
        all.push_back(blocks[n].get());
    }
    EXPECT_EQ(Alive(StoredReferences(std::vector<uint64_t>(ids.begin(), ids.end()))), Uses(all));
}

// Three kept containers, one short of MaxContainersPerBlock, and new data
// that fills the open container halfway: the rest goes to a fresh container,
// so one kept container is dropped first, and the segments only it held go
// to the fresh one as well. The block names four containers.
TEST_F(FindMatchTest, FillingTheOpenContainerDropsAKeptOneFirst)
{
    std::vector<std::vector<char>> kept;
    OpenContainerInfo own[3];
    for (uint32_t n = 0; n < 3; ++n) {
        kept.push_back(Random(1 << 18, 30 + n));
        ASSERT_NE(Write(kept.back(), n + 1, own[n]), nullptr);
    }
    OpenContainerInfo slot;
    ASSERT_NE(Write(Random(3 << 20, 33), 4, slot), nullptr) << "the open container keeps a quarter free";
    const uint64_t open = slot.id;

    std::vector<char> data;
    for (const std::vector<char>& part : kept) {
        data.insert(data.end(), part.begin(), part.end());
    }
    const std::vector<char> fresh = Random(2 << 20, 34);
    data.insert(data.end(), fresh.begin(), fresh.end());
    const auto block = Write(data, 5, slot, {BlockIdOf(1), BlockIdOf(2), BlockIdOf(3)});
    ASSERT_NE(block, nullptr);
    EXPECT_NE(slot.id, open) << "the fresh container is the slot's now";
    const std::vector<std::pair<uint64_t, uint32_t>> list = ListOf(*block);
    ASSERT_EQ(list.size(), 4u);
    std::set<uint64_t> ids;
    for (const auto& [id, bytes] : list) {
        ids.insert(id);
    }
    EXPECT_EQ(ids.count(open), 1u);
    EXPECT_EQ(ids.count(slot.id), 1u);
    EXPECT_EQ(ids.count(own[0].id) + ids.count(own[1].id) + ids.count(own[2].id), 2u) << "one kept one dropped";
    EXPECT_TRUE(ReadsBackExactly(*block, data));
}

constexpr char kOneSlot[] = "MaxContainersPerBlock=1\n";
using FindMatchOneSlotTest = Configured<FindMatchTest, kOneSlot>;

// One container per block: a block that finds any of its segments stored
// cannot keep that container and also place its new data.
TEST_F(FindMatchOneSlotTest, MatchedBlockFailsInCleanup)
{
    const std::vector<char> data = Random(1 << 20, 20);
    OpenContainerInfo slot;
    ASSERT_NE(Write(data, 1, slot), nullptr);
    const uint64_t stored = slot.id;
    const auto before = StoredReferences({stored});
    int result = 0;
    EXPECT_EQ(Write(data, 2, slot, {BlockIdOf(1)}, &result), nullptr);
    EXPECT_EQ(result, DEDUPE_NOT_FOUND);
    EXPECT_TRUE(AllLogged({{"ERR", " Cleanup failed"}}));
    EXPECT_EQ(StoredReferences({stored}), before);
}

constexpr char kEightSlots[] = "MaxContainersPerBlock=8\n";
using FindMatchEightSlotsTest = Configured<FindMatchTest, kEightSlots>;

// Nine containers each hold one segment: the ninth finds every slot in use
// and one is dropped first (the one whose segment is smallest), and the
// placement drops one more to keep a place for the new data.
TEST_F(FindMatchEightSlotsTest, NineContainersStayWithinEightSlots)
{
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < 9; ++i) {
        sizes.push_back(1000 + 100 * i);
    }
    const auto block = SyntheticBlock(sizes);
    std::vector<uint64_t> ids;
    for (int i = 0; i < 9; ++i) {
        ids.push_back(0x100 + i);
        StoreHolding(ids.back(), *block, {i});
    }
    const auto before = StoredReferences(ids);
    FindMatch match(block.get(), m_block.data(), m_info);
    for (const uint64_t id : ids) {
        ASSERT_EQ(match.ProcessInContainer(id), ENGINE_STATUS_SUCCESS) << id;
    }
    OpenContainerInfo slot;
    ASSERT_EQ(match.Finalize(slot), ENGINE_STATUS_SUCCESS);
    std::vector<std::pair<uint64_t, uint32_t>> expected = {{slot.id, 1000 + 1100}};
    for (int i = 8; i >= 2; --i) {
        expected.emplace_back(ids[i], sizes[i]);
    }
    EXPECT_EQ(ListOf(*block), expected);
    auto after = StoredReferences(ids);
    for (int i = 2; i < 9; ++i) {
        const std::string H(block->m_pSegmentMds[i].H, 20);
        EXPECT_EQ(after[std::make_pair(ids[i], H)], before.at(std::make_pair(ids[i], H)) + 1) << i;
    }
    for (int i = 0; i < 2; ++i) {
        const std::string H(block->m_pSegmentMds[i].H, 20);
        EXPECT_EQ(after[std::make_pair(ids[i], H)], before.at(std::make_pair(ids[i], H))) << "dropped slot " << i;
    }
}

// A segment that slots 1 and 3 both hold is referenced in slot 1's
// container only.
TEST_F(FindMatchEightSlotsTest, SegmentOfTwoSlotsIsReferencedInTheLowest)
{
    const auto block = SyntheticBlock({10, 20, 30, 40});
    StoreHolding(kA, *block, {0});
    StoreHolding(kB, *block, {1});
    StoreHolding(kC, *block, {2});
    StoreHolding(kD, *block, {1, 3});
    const auto before = StoredReferences({kA, kB, kC, kD});
    FindMatch match(block.get(), m_block.data(), m_info);
    for (const uint64_t id : {kA, kB, kC, kD}) {
        ASSERT_EQ(match.ProcessInContainer(id), ENGINE_STATUS_SUCCESS);
    }
    OpenContainerInfo slot;
    ASSERT_EQ(match.Finalize(slot), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ListOf(*block), (std::vector<std::pair<uint64_t, uint32_t>>{{kD, 40}, {kC, 30}, {kB, 20}, {kA, 10}}));
    const std::string shared(block->m_pSegmentMds[1].H, 20);
    auto after = StoredReferences({kA, kB, kC, kD});
    EXPECT_EQ(after[std::make_pair(kB, shared)], before.at(std::make_pair(kB, shared)) + 1);
    EXPECT_EQ(after[std::make_pair(kD, shared)], before.at(std::make_pair(kD, shared)));
    EXPECT_EQ(block->m_pSegmentMds[1].containerId, kB);
}

}  // namespace
}  // namespace Dedupe
