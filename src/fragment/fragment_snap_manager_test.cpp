// The registry of images opened for reading, on a file-system repository.
#include "fragment_snap_manager.h"

#include "fragment_snap_manager_test_util.h"
#include "fragment_snap_test_util.h"
#include "fragment_test_util.h"
#include "test_image_util.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const boost::uuids::uuid kManagerSnapId = Uuid("8d2e3f40-5b6c-4d7e-9f80-a1b2c3d4e5f6");
// The one block stored with data; HandleOpen and the concurrent test read its bytes.
const uint64_t kManagerDataBlock = 11;

class RegistryTest : public FragmentFixture {
protected:
    void SetUp() override
    {
        FragmentFixture::SetUp();
        USE_POOL(80, 8);
        m_file = std::make_unique<TestSnapFile>(kManagerSnapId, FileSpace, 3, std::vector<TestSnapDisk>{{kDisk, 100}});
        // Stores the data block on disk index 0, then writes the file under the name FragmentSnap
        // gives the image in the repository, so every Open in these tests finds it.
        StoreTestBlock(m_handle, *m_file, 0, kDisk, kManagerDataBlock);
        m_file->Write(m_handle, FragmentSnap::GetFileName(Repo(), kManagerSnapId, SNAP));
    }
    BackEndRetCode Open(const std::string& path, SnapRelationsInChain relation = DEFAULT_SNAP)
    {
        return m_registry.Open(kManagerSnapId, path, FileSpace, "", false, relation);
    }
    BackEndRetCode Close(const std::string& path, SnapRelationsInChain relation = DEFAULT_SNAP)
    {
        // Null size outputs: no chain or task size is wanted back.
        return m_registry.Close(path, kManagerSnapId, FILE_CLOSE_STATUS_FINISH, nullptr, nullptr, relation);
    }
    // Whether a registered snap's backend handle is still open.
    static bool HandleOpen(const std::shared_ptr<FragmentSnap>& snap)
    {
        BlockInfo info;
        std::vector<char> data(kTestBlockSize);
        info.blockId = kManagerDataBlock;
        info.blockDataBuffer = data.data();
        info.bufferSize = kTestBlockSize;
        return snap->ReadBlock(kDisk, info) == BACKEND_SUCCESS;
    }

    TestRegistry m_registry;
    std::unique_ptr<TestSnapFile> m_file;
};

// The table traces the count: two opens reach 2; the first close drops it to 1 and leaves the snap
// open, logging the INFO line checked below; the second reaches 0, erases the entry and closes the
// snap, which `first` still holds; a third close finds no key and fails.
TEST_F(RegistryTest, ReferenceCounts)
{
    enum Op { kOpen, kClose };
    const struct {
        Op op;
        BackEndRetCode result;
        bool registered;  // afterwards, the snap of the first open
        bool open;        // that snap's backend handle, afterwards
    } steps[] = {
        {kOpen, BACKEND_SUCCESS, true, true},    {kOpen, BACKEND_SUCCESS, true, true},
        {kClose, BACKEND_SUCCESS, true, true},   {kClose, BACKEND_SUCCESS, false, false},
        {kClose, BACKEND_FAILURE, false, false},
    };
    std::shared_ptr<FragmentSnap> first;
    int step = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(step++));
        EXPECT_EQ(s.op == kOpen ? Open(Repo()) : Close(Repo()), s.result);
        const std::shared_ptr<FragmentSnap> registered = m_registry.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP);
        // Only step 0 captures the snap; every later step checks that the registry still hands out
        // that same object.
        if (first == nullptr) {
            first = registered;
            ASSERT_NE(first, nullptr);
        }
        EXPECT_EQ(registered != nullptr && registered == first, s.registered);
        EXPECT_EQ(HandleOpen(first), s.open);
    }
    EXPECT_TRUE(Logged("INFO", "FragmentSnapManager", "Don't need close snapid: "));
    EXPECT_TRUE(Logged("ERR", "FragmentSnapManager",
                           "FragmentSnapManager::Close - snap id:" + boost::uuids::to_string(kManagerSnapId) + " not found."));
    // A new open after the last close makes a new snap.
    ASSERT_EQ(Open(Repo()), BACKEND_SUCCESS);
    // The entry was erased at the last close, so this open builds a new snap, distinct from the
    // one `first` still keeps alive.
    EXPECT_NE(m_registry.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), first);
    EXPECT_EQ(Close(Repo()), BACKEND_SUCCESS);
}

TEST_F(RegistryTest, EverySpellingOfThePathHasItsOwnEntry)
{
    ASSERT_EQ(Open(Repo()), BACKEND_SUCCESS);
    ASSERT_EQ(Open(Repo() + "/"), BACKEND_SUCCESS);
    const std::shared_ptr<FragmentSnap> plain = m_registry.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP);
    const std::shared_ptr<FragmentSnap> slashed = m_registry.GetFragmentSnap(Repo() + "/", kManagerSnapId, DEFAULT_SNAP);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(slashed, nullptr);
    // Two spellings of one path give two keys, hence two snaps, each with its own backend handle;
    // closing one leaves the other readable.
    EXPECT_NE(plain, slashed);
    EXPECT_EQ(Close(Repo()), BACKEND_SUCCESS);
    EXPECT_EQ(m_registry.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);
    EXPECT_TRUE(HandleOpen(slashed));
    EXPECT_EQ(Close(Repo() + "/"), BACKEND_SUCCESS);
}

TEST_F(RegistryTest, HeldSnapOutlivesItsLastClose)
{
    ASSERT_EQ(Open(Repo()), BACKEND_SUCCESS);
    std::weak_ptr<FragmentSnap> watch;
    {
        const std::shared_ptr<FragmentSnap> held = m_registry.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP);
        watch = held;
        BlockElement element;
        // Loading the element here makes the held snap own a fragment buffer across its last
        // close.
        ASSERT_EQ(held->GetBlockElement(kDisk, kManagerDataBlock, element), BACKEND_SUCCESS);  // its fragment loaded
        EXPECT_EQ(Close(Repo()), BACKEND_SUCCESS);
        EXPECT_EQ(m_registry.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);
        EXPECT_TRUE(Logged("ERR", "FragmentSnapManager",
            "FragmentSnapManager::GetFragmentSnap - snap id:" + boost::uuids::to_string(kManagerSnapId) + " not found."));
        // The reader finishes: its element is still there, the backend
        // handle is closed.
        ASSERT_EQ(held->GetBlockElement(kDisk, kManagerDataBlock, element), BACKEND_SUCCESS);
        EXPECT_TRUE(ElementMatches(element, m_file->Stored(0, kManagerDataBlock)));
        BlockInfo info;
        std::vector<char> data(kTestBlockSize);
        info.blockId = kManagerDataBlock;
        info.blockDataBuffer = data.data();
        info.bufferSize = kTestBlockSize;
        EXPECT_EQ(held->ReadBlock(kDisk, info), BACKEND_ERROR_INVALID_HANDLE);
    }
    // The registry erased its pointer at the close, so `held` was the last owner and the snap is
    // destroyed when it leaves scope.
    EXPECT_TRUE(watch.expired());
    // All 8 pool items free again: destroying the snap returned the fragment buffer it took.
    EXPECT_EQ(BlockMapBufferPool::Instance()->GetFreeItemCount(), 8U);
}

TEST_F(RegistryTest, FailedOpenLeavesNoEntry)
{
    const boost::uuids::uuid missing = Uuid("99999999-0000-4000-8000-000000000009");
    // The snap's own open fails on the missing file; Open returns that code and its rollback
    // leaves no entry.
    EXPECT_EQ(m_registry.Open(missing, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_NOT_EXIST);
    EXPECT_EQ(m_registry.GetFragmentSnap(Repo(), missing, DEFAULT_SNAP), nullptr);
    // Refused by the layout check: the open's own code, no entry.
    EXPECT_EQ(m_registry.Open(kManagerSnapId, Repo(), FileSpaceCompressed, "", false, DEFAULT_SNAP), BACKEND_FAILURE);
    EXPECT_EQ(m_registry.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);
    EXPECT_TRUE(Logged("ERR", "FragmentSnapManager", " failed, refCount decrease 1."));
    // An open that fails while another handle holds the image keeps its entry.
    ASSERT_EQ(Open(Repo()), BACKEND_SUCCESS);
    // The snap is already open, so this open succeeds despite the refused layout and raises the
    // count to 2; that is why two closes follow before the entry is gone.
    EXPECT_EQ(m_registry.Open(kManagerSnapId, Repo(), FileSpaceCompressed, "", false, DEFAULT_SNAP), BACKEND_SUCCESS)
        << "an open snap answers at once";
    EXPECT_EQ(Close(Repo()), BACKEND_SUCCESS);
    EXPECT_NE(m_registry.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);
    EXPECT_EQ(Close(Repo()), BACKEND_SUCCESS);
    EXPECT_EQ(m_registry.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);
}

TEST_F(RegistryTest, KeysPerRelation)
{
    const std::string id = boost::uuids::to_string(kManagerSnapId);
    EXPECT_EQ(m_registry.GetSnapRelationId(kManagerSnapId, DEFAULT_SNAP), id);
    EXPECT_EQ(m_registry.GetSnapRelationId(kManagerSnapId, PREV_SNAP), "pre_" + id);
    EXPECT_EQ(m_registry.GetSnapRelationId(kManagerSnapId, NEXT_SNAP), "next_" + id);
    // 3 is outside the three relations, so the key part is empty and the ERR line logs snapPos=3.
    EXPECT_EQ(m_registry.GetSnapRelationId(kManagerSnapId, static_cast<SnapRelationsInChain>(3)), "");
    EXPECT_TRUE(Logged("ERR", "FragmentSnapManager", "The relationship in snap is not found. snapPos =3"));

    // An image opened as the previous one is found only under that relation.
    ASSERT_EQ(Open(Repo(), PREV_SNAP), BACKEND_SUCCESS);
    EXPECT_NE(m_registry.GetFragmentSnap(Repo(), kManagerSnapId, PREV_SNAP), nullptr);
    EXPECT_EQ(m_registry.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);
    // The DEFAULT key was never registered, so this close fails and the PREV entry keeps its
    // count.
    EXPECT_EQ(Close(Repo(), DEFAULT_SNAP), BACKEND_FAILURE);
    EXPECT_EQ(Close(Repo(), PREV_SNAP), BACKEND_SUCCESS);
    EXPECT_EQ(m_registry.GetFragmentSnap(Repo(), kManagerSnapId, PREV_SNAP), nullptr);
}

TEST_F(RegistryTest, ProcessWideInstance)
{
    // This is the process-wide registry, not the test's own; the test closes what it opened so it
    // leaves no entry behind.
    CFragmentSnapManagerForVADOZU* registry = CFragmentSnapManagerForVADOZU::GetInstance();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(CFragmentSnapManagerForVADOZU::GetInstance(), registry);
    ASSERT_EQ(registry->Open(kManagerSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    EXPECT_NE(registry->GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);
    EXPECT_EQ(registry->Close(Repo(), kManagerSnapId, FILE_CLOSE_STATUS_FINISH, nullptr, nullptr, DEFAULT_SNAP),
              BACKEND_SUCCESS);
}

// Host threads open, read and close one image over and over, as handles do.
TEST_F(RegistryTest, ConcurrentOpenReadClose)
{
    InitLogger(WARN);
    const int kThreads = 8;
    const int kRounds = 15;
    const std::vector<char> expected = TestBlockData(kManagerDataBlock);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<char> data(kTestBlockSize);
            for (int round = 0; round < kRounds; ++round) {
                if (Open(Repo()) != BACKEND_SUCCESS) {
                    ++failures;
                    continue;
                }
                const std::shared_ptr<FragmentSnap> snap = m_registry.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP);
                // Spreads reads over the disk's 100 indexes: thread 3 in round 4 reads (3 * 15 +
                // 4) % 100 = 49.
                const uint64_t index = (t * kRounds + round) % 100;
                BlockElement element;
                if (snap == nullptr || snap->GetBlockElement(kDisk, index, element) != BACKEND_SUCCESS ||
                    !ElementMatches(element, m_file->Stored(0, index))) {
                    ++failures;
                }
                // Rounds 0, 5 and 10 also read the data block's bytes through the backend handle,
                // which must still be open because this thread's own open holds a reference.
                if (round % 5 == 0 && snap != nullptr) {
                    BlockInfo info;
                    info.blockId = kManagerDataBlock;
                    info.blockDataBuffer = data.data();
                    info.bufferSize = kTestBlockSize;
                    if (snap->ReadBlock(kDisk, info) != BACKEND_SUCCESS || data != expected) {
                        ++failures;
                    }
                }
                // Whichever thread's close brings the count to 0 closes the snap; later opens then
                // create a new one.
                if (Close(Repo()) != BACKEND_SUCCESS) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Every open was matched by a close, so no entry remains and one more close fails.
    EXPECT_EQ(m_registry.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);
    EXPECT_EQ(Close(Repo()), BACKEND_FAILURE);
    EXPECT_EQ(BlockMapBufferPool::Instance()->GetFreeItemCount(), 8U);
}

}  // namespace
