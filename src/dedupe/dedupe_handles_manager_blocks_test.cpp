// The block operations of the handle table: a round trip on a real domain,
// refusals of numbers that are not open, and a write that throws. The
// parameters and the cache are built once per process: every test runs in a
// process of its own.
#include "dedupe_cache.h"
#include "dedupe_handles_manager.h"
#include "dedupe_handles_manager_test_util.h"
#include "dedupe_test_util.h"
#include "file_system_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

// Each test block is this many bytes. The same buffer is written under every name and compared
// after each read.
constexpr uint32_t kSize = 65536;

class BlockTableTest : public TableFixture {
protected:
    // Each test starts a table with empty parameters and its own cache. It enables every log level
    // so that DEBUG end lines can be matched.
    void SetUp() override
    {
        TableFixture::SetUp();
        StartTable("");
        ASSERT_EQ(Cache::Init(16, 16, 4), ENGINE_STATUS_SUCCESS);
        EnableAllLogLevels();
    }
    void TearDown() override
    {
        TableFixture::TearDown();
        Cache::Delete();
    }

    // Opens domain 0 with the stores `factory` makes.
    int32_t Open(StoreFactory factory)
    {
        // The factory must be in place before OpenHandle, because the domain's stores are built
        // during the open. In a fresh table, path 0 takes entry 0, so the number is 0.
        m_storeFactory = std::move(factory);
        int32_t handle = -1;
        EXPECT_EQ(m_table->OpenHandle(PathOf(0), "", handle, false), ENGINE_STATUS_SUCCESS);
        return handle;
    }

    // Random bytes are copied into chars so one vector serves as the write buffer and as the value
    // every read buffer is compared with.
    std::vector<char> m_data = [] {
        const std::vector<unsigned char> bytes = RandomBytes(kSize, 1);
        return std::vector<char>(bytes.begin(), bytes.end());
    }();
};

TEST_F(BlockTableTest, BlocksRoundTripThroughTheTable)
{
    const int32_t handle = Open(EngineStoreFactory());
    ASSERT_EQ(m_table->Write(handle, "block", m_data.data(), kSize), ENGINE_STATUS_SUCCESS);
    // "next" names "block" as its hint, with one clean range covering the whole block. It must
    // read back the same bytes.
    ASSERT_EQ(m_table->Write(handle, "next", m_data.data(), kSize, "block", {{0, kSize}}), ENGINE_STATUS_SUCCESS);
    for (const char* name : {"block", "next"}) {
        std::vector<char> buffer(kSize);
        uint32_t size = kSize;
        EXPECT_EQ(m_table->Read(handle, name, buffer.data(), size), ENGINE_STATUS_SUCCESS) << name;
        EXPECT_EQ(buffer, m_data) << name;
        EXPECT_EQ(m_table->Check(handle, name), ENGINE_STATUS_SUCCESS) << name;
        EXPECT_EQ(m_table->Delete(handle, name), ENGINE_STATUS_SUCCESS) << name;
    }
    // Both names were deleted in the loop, so this Check is admitted and fails. The failure line
    // carries rv=20.
    EXPECT_EQ(m_table->Check(handle, "block"), DEDUPE_NOT_FOUND);
    EXPECT_TRUE(Logged("ERR", kModule, " Check failed, handle=0, blockName=block, rv=20"));
    EXPECT_TRUE(Logged("DEBUG", kModule, " Ended, handle=0, blockName=next"));
    EXPECT_EQ(m_table->CloseHandle(handle, nullptr, 10), ENGINE_STATUS_SUCCESS);
}

TEST_F(BlockTableTest, NumbersNotOpenAreRefusedByEveryBlockOperation)
{
    std::vector<char> buffer(kSize);
    uint32_t size = kSize;
    const std::vector<std::pair<const char*, std::function<EngineRetCode(int32_t)>>> operations = {
        {"Write4", [&](int32_t h) { return m_table->Write(h, "b", m_data.data(), kSize); }},
        {"Write6", [&](int32_t h) { return m_table->Write(h, "b", m_data.data(), kSize, "a", {}); }},
        {"Read", [&](int32_t h) { return m_table->Read(h, "b", buffer.data(), size); }},
        {"Check", [&](int32_t h) { return m_table->Check(h, "b"); }},
        {"Delete", [&](int32_t h) { return m_table->Delete(h, "b"); }},
    };
    for (const auto& [name, operation] : operations) {
        // 0 names entry 0, which no open has taken in this test. 65536 * 4096 points at entry
        // 4096, since a number's entry is its value shifted right by 16. -1 is negative.
        for (const int32_t number : {0, 65536 * 4096, -1}) {
            // All three answer DEDUPE_INVALID_HANDLE for each of the five operations, without any
            // open in the table.
            EXPECT_EQ(operation(number), DEDUPE_INVALID_HANDLE) << name << " " << number;
        }
    }
}

TEST_F(BlockTableTest, AHintedWriteThatThrowsAnswersNineAndEndsItsOperation)
{
    const auto calls = std::make_shared<StoreCalls>();
    // Only the blocks store throws. The other stores are plain fakes that record their calls in
    // the shared `calls`.
    const int32_t handle = Open([calls](StoreKind kind, const std::string&, const std::string&) {
        return kind == StoreKind::Blocks ? std::make_unique<ThrowingStore>("blocks", calls)
                                         : std::make_unique<FakeStore>("other", calls);
    });
    HandleEntry& entry = EntryOf(handle);
    // The count is read before the write, so the test can show that the throwing write ended its
    // operation and left the count as it found it.
    const uint32_t before = entry.m_numInProgressOps;
    // The throw comes out as DEDUPE_GENERAL_ERROR. It is logged twice: once as an exception line
    // naming "Write", and once as the Write6 failure line from the block frame.
    EXPECT_EQ(m_table->Write(handle, "block", m_data.data(), kSize, "hint", {}), DEDUPE_GENERAL_ERROR);
    EXPECT_TRUE(Logged("ERR", kModule, " Write exception: store gone"));
    EXPECT_TRUE(Logged("ERR", kModule, " Write6 failed, handle=0, blockName=block"));
    EXPECT_EQ(entry.m_numInProgressOps, before);
    // The close does not wait for an operation that never ended.
    EXPECT_EQ(m_table->CloseHandle(handle, nullptr, 1), ENGINE_STATUS_SUCCESS);
}

// Whatever a block operation's domain throws, the table answers 9 with one
// ERR line naming it, ends the operation and leaves the block usable: no
// exception leaves the table.
TEST_F(BlockTableTest, EveryBlockOperationThatThrowsAnswersNineAndEndsItsOperation)
{
    // A std exception is reported by its message. Anything else, here an int, is reported as
    // "unknown exception".
    const struct {
        const char* text;  // what the line tells of it
        std::function<void()> toss;
    } throws[] = {
        {"vector too long", [] { throw std::length_error("vector too long"); }},
        {"unknown exception", [] { throw 7; }},
    };
    const auto calls = std::make_shared<StoreCalls>();
    // A raw pointer to the blocks store is kept, so the test can change what it throws after the
    // domain has taken ownership of the store.
    ThrowingStore* blocks = nullptr;
    const int32_t handle = Open([&](StoreKind kind, const std::string&, const std::string&) {
        if (kind != StoreKind::Blocks) {
            return std::make_unique<FakeStore>("other", calls);
        }
        auto store = std::make_unique<ThrowingStore>("blocks", calls);
        blocks = store.get();
        // The ThrowingStore goes back as a FakeStore pointer so both branches of the lambda return
        // one type.
        return std::unique_ptr<FakeStore>(std::move(store));
    });
    // A null pointer here means the factory never built a blocks store during the open.
    ASSERT_NE(blocks, nullptr);
    std::vector<char> buffer(kSize);
    uint32_t size = kSize;
    const std::vector<std::pair<const char*, std::function<EngineRetCode()>>> operations = {
        {"Write", [&] { return m_table->Write(handle, "block", m_data.data(), kSize); }},
        {"Write",
         [&] {
             return m_table->Write(handle, "block", m_data.data(), kSize, "hint", {{0, kSize}});
         }},
        {"Read", [&] { return m_table->Read(handle, "block", buffer.data(), size); }},
        {"Check", [&] { return m_table->Check(handle, "block"); }},
        {"Delete", [&] { return m_table->Delete(handle, "block"); }},
    };
    const HandleEntry& entry = EntryOf(handle);
    for (const auto& thrown : throws) {
        blocks->toss = thrown.toss;
        for (const auto& [name, operation] : operations) {
            // Both writes produce the same exception line, because the frame names both of them
            // "Write".
            const std::string line = std::string(" ") + name + " exception: " + thrown.text + ", handle=0";
            // The same line recurs for both writes and both throws, so the test compares counts
            // rather than asking whether a line exists.
            const size_t before = CountLogged("ERR", kModule, line);
            EXPECT_EQ(operation(), DEDUPE_GENERAL_ERROR) << line;
            EXPECT_EQ(CountLogged("ERR", kModule, line), before + 1) << line;
            // Each operation that throws must end itself. Otherwise the count would climb and the
            // close below would wait.
            EXPECT_EQ(entry.m_numInProgressOps, 0u) << line;
        }
    }
    // A close with a limit of 1 succeeds, which shows that no operation was left counted as
    // running.
    EXPECT_EQ(m_table->CloseHandle(handle, nullptr, 1), ENGINE_STATUS_SUCCESS);
}

}  // namespace
}  // namespace Dedupe
