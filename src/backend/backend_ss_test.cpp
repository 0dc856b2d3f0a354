/*
 * Tests BackendSS by putting a MockEngineBackend in the backend's single-instance slot, so each
 * engine the backend asks for comes from the fixture's makeEngine callback instead of the library.
 * The fixture records which engine kind was asked for, hands out engines a test queued with its
 * own expectations, and counts destroyed engines through a shared atomic. The tests cover handle
 * numbering, concurrent opens, deleting the instance, how each layout picks its engine, how return
 * codes are translated with their default detail, how every handle operation reaches the engine,
 * closing, engine lifetime during a call, and path operations. RealBackendTest checks the
 * library's own backend with no injected engines. Repo(), Detail() and Logged() come from the
 * ServiceFixture base.
 */
#include "backend_ss.h"

#include "backend_test_util.h"
#include "mock_engine.h"
#include "repo_layout.h"
#include "test_case_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgReferee;

// Module name that every expected log line must carry when checked with Logged().
const char kModule[] = "BackEndSS";
// Engine-side handle that each default engine writes back from OpenHandle. It differs from the
// backend's own handle numbers, so an expectation on 17 shows the backend passed the engine handle
// and not its own number.
const int32_t kEngineHandle = 17;

// The backend in the slot hands out the engines a test queued, then fresh
// ones that open with engine handle 17 and close cleanly.
class BackendTest : public ServiceFixture {
protected:
    // The order matters: the base is set up first, then the mock backend takes the slot, then any
    // leftover task detail is cleared so each test starts with an empty Detail().
    void SetUp() override
    {
        ServiceFixture::SetUp();
        Install();
        BackendSS::CleanErrMessage();
    }
    // Deleting the instance before the base teardown empties the slot, so the next test's
    // Install() can succeed; Install() returns nullptr while an instance exists.
    void TearDown() override
    {
        BackendSS::DeleteBackEndSS();
        ServiceFixture::TearDown();
    }

    void Install()
    {
        // Also called again mid-test after DeleteBackEndSS. ASSERT_NE in a void function returns
        // from Install() early, so a taken slot leaves makeEngine unset.
        m_backend = MockEngineBackend::Install();
        ASSERT_NE(m_backend, nullptr);
        // The backend calls this with the engine kind ("fs" or "dedupe" in these tests). Each call
        // records the kind, then gives the oldest queued engine or, if none is queued, a fresh
        // default one; ownership passes to the backend through the unique_ptr.
        m_backend->makeEngine = [this](const char* kind) -> std::unique_ptr<BackEndEngineInterface> {
            const std::lock_guard<std::mutex> lock(m_makeMutex);  // opens may run on several threads
            m_kinds.emplace_back(kind);
            if (m_queued.empty()) {
                return NewEngine();
            }
            std::unique_ptr<BackEndEngineInterface> engine = std::move(m_queued.front());
            m_queued.pop_front();
            return engine;
        };
    }
    // Builds an engine whose Init and CloseHandle succeed and whose OpenHandle writes
    // kEngineHandle into its fourth argument (the out handle) and succeeds. NiceMock keeps calls
    // with no expectation quiet. The engine gets the destroyed counter the tests read after the
    // backend drops it.
    std::unique_ptr<NiceMock<MockEngine>> NewEngine()
    {
        auto engine = std::make_unique<NiceMock<MockEngine>>(&m_destroyed);
        ON_CALL(*engine, Init()).WillByDefault(Return(ENGINE_STATUS_SUCCESS));
        ON_CALL(*engine, OpenHandle(_, _, _, _, _))
            .WillByDefault(DoAll(SetArgReferee<3>(kEngineHandle), Return(ENGINE_STATUS_SUCCESS)));
        ON_CALL(*engine, CloseHandle(_, _, _)).WillByDefault(Return(ENGINE_STATUS_SUCCESS));
        return engine;
    }
    // The next engine the backend makes; the test sets its expectations.
    NiceMock<MockEngine>& Queue()
    {
        // The reference is taken before the move and stays valid, because moving a unique_ptr does
        // not move the engine. It is valid only while that engine lives; once the backend destroys
        // it, the reference must not be used.
        std::unique_ptr<NiceMock<MockEngine>> engine = NewEngine();
        NiceMock<MockEngine>& queued = *engine;
        m_queued.push_back(std::move(engine));
        return queued;
    }
    // Every open uses the fixture repository and the scope "scope"; the type and updateSize
    // default to a plain FileSpace open that keeps no sizes.
    BackEndRetCode Open(int32_t& handle, BackendType type = FileSpace, bool updateSize = false)
    {
        return m_backend->OpenHandle(Repo(), "scope", type, handle, updateSize);
    }
    // Starts at -1 and uses EXPECT rather than ASSERT, so a failed open still returns whatever
    // handle the backend left.
    int32_t OpenOk(BackendType type = FileSpace)
    {
        int32_t handle = -1;
        EXPECT_EQ(Open(handle, type), BACKEND_SUCCESS);
        return handle;
    }
    // The total and task sizes CloseHandle writes back are thrown away here;
    // AFailedEngineCloseStillRemovesTheHandle checks them directly.
    BackEndRetCode Close(int32_t handle)
    {
        uint64_t total = 0;
        uint64_t task = 0;
        return m_backend->CloseHandle(handle, total, task);
    }

    // The fixture does not own this; after DeleteBackEndSS it must not be used until Install()
    // runs again.
    MockEngineBackend* m_backend = nullptr;
    // FIFO: engines are handed out in the order Queue() was called.
    std::deque<std::unique_ptr<BackEndEngineInterface>> m_queued;
    std::vector<std::string> m_kinds;
    std::mutex m_makeMutex;  // guards m_queued and m_kinds
    // Atomic because engines can be destroyed on worker threads, as in the concurrent and
    // reader-thread tests.
    std::atomic<int> m_destroyed{0};
};

// Traces the numbering: the first open gets 1. Two opens then fail, one in the engine's OpenHandle
// and one in Init. Each leaves the caller's 99 untouched, destroys its engine and records a
// detail. The next open still gets 2, so failed opens use up no number. After handle 1 is closed
// the next open gets 3, not 1.
TEST_F(BackendTest, HandlesCountFromOneAndAFailedOpenUsesNoNumber)
{
    EXPECT_EQ(OpenOk(), 1);

    NiceMock<MockEngine>& refusing = Queue();
    // For a plain FileSpace open the engine receives updateSize false (third argument) and
    // compression false (fifth).
    EXPECT_CALL(refusing, OpenHandle(Repo(), "scope", false, _, false)).WillOnce(Return(FS_GENERAL_ERROR));
    int32_t handle = 99;
    EXPECT_EQ(Open(handle), BACKEND_FAILURE);
    EXPECT_EQ(handle, 99);
    EXPECT_EQ(m_destroyed, 1);
    EXPECT_EQ(Detail(), "Unspecific Failure Error");
    EXPECT_TRUE(Logged("ERR", kModule, "OpenHandle failed. pathName = " + Repo()));

    // Cleared so the next Detail() check sees only what the Init failure records.
    BackendSS::CleanErrMessage();
    NiceMock<MockEngine>& uninitialisable = Queue();
    EXPECT_CALL(uninitialisable, Init()).WillOnce(Return(ENGINE_STATUS_ALLOC_FAILED));
    // A failed Init must stop the open before the engine's OpenHandle is reached.
    EXPECT_CALL(uninitialisable, OpenHandle(_, _, _, _, _)).Times(0);
    EXPECT_EQ(Open(handle), BACKEND_ERROR_NO_SPACE);
    EXPECT_EQ(handle, 99);
    EXPECT_EQ(m_destroyed, 2);
    EXPECT_EQ(Detail(), "No Space Error");
    EXPECT_TRUE(Logged("ERR", kModule, "EngineFS::Init failed"));

    EXPECT_EQ(OpenOk(), 2);
    EXPECT_EQ(Close(1), BACKEND_SUCCESS);
    EXPECT_EQ(OpenOk(), 3);  // a closed number is not given out again
    EXPECT_TRUE(Logged("DEBUG", kModule, "OpenHandle succeeded handle=3 engineHandle=17"));
}

// Four threads each open 20 handles at once; the queue is empty, so each open gets a fresh default
// engine under m_makeMutex.
TEST_F(BackendTest, ConcurrentOpensGetDistinctNumbers)
{
    constexpr int kThreads = 4;
    constexpr int kOpens = 20;
    std::mutex mutex;
    std::set<int32_t> handles;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kOpens; ++i) {
                int32_t handle = 0;
                if (Open(handle) == BACKEND_SUCCESS) {
                    std::lock_guard<std::mutex> lock(mutex);
                    handles.insert(handle);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 80 distinct values whose smallest is 1 and largest is 80 must be exactly 1 to 80, so no
    // number was skipped or given twice.
    ASSERT_EQ(handles.size(), size_t{kThreads * kOpens});
    EXPECT_EQ(*handles.begin(), 1);
    EXPECT_EQ(*handles.rbegin(), kThreads * kOpens);
}

// Two open engines are told never to receive CloseHandle. DeleteBackEndSS must destroy both
// without closing them, and a second delete with no instance still reports success.
TEST_F(BackendTest, DeletingTheInstanceLetsOpenEnginesGoWithoutClosingThem)
{
    for (int i = 0; i < 2; ++i) {
        // Each pass queues a new engine, and the following OpenOk() consumes it.
        EXPECT_CALL(Queue(), CloseHandle(_, _, _)).Times(0);
        OpenOk();
    }
    EXPECT_EQ(BackendSS::DeleteBackEndSS(), BACKEND_SUCCESS);
    EXPECT_EQ(m_destroyed, 2);
    EXPECT_TRUE(Logged("INFO", kModule, "Release BackendSS Instance."));
    EXPECT_EQ(BackendSS::DeleteBackEndSS(), BACKEND_SUCCESS);  // nothing left to delete

    // The slot is empty again, so a new mock backend can be installed; its numbering restarts at
    // 1.
    Install();
    EXPECT_EQ(OpenOk(), 1);  // a new instance counts from 1 again
}

// The layout picks the engine, its compression and whether sizes are kept.
struct LayoutCase {
    // Printed by PrintTo when a case fails and passed to CaseName for the test name.
    const char* label;
    BackendType type;
    bool updateSize;          // as the caller asks
    const char* engine;       // the kind of engine made
    bool engineUpdateSize;    // as the engine is opened
    bool engineCompression;
};

// GoogleTest finds this overload by argument-dependent lookup, because it sits in the same
// namespace as LayoutCase.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.label;
}

class BackendLayoutTest : public BackendTest, public ::testing::WithParamInterface<LayoutCase> {};

// Each case queues one engine that must be opened with the layout's size and compression flags.
// m_kinds must then hold exactly one entry, so the open asked for one engine of the expected kind.
TEST_P(BackendLayoutTest, OpensTheEngineOfTheLayout)
{
    const LayoutCase& c = GetParam();
    EXPECT_CALL(Queue(), OpenHandle(Repo(), "scope", c.engineUpdateSize, _, c.engineCompression))
        .WillOnce(Return(ENGINE_STATUS_SUCCESS));
    int32_t handle = 0;
    EXPECT_EQ(Open(handle, c.type, c.updateSize), BACKEND_SUCCESS);
    EXPECT_EQ(m_kinds, std::vector<std::string>{c.engine});
}

// The cases show the rules: FileSpace layouts make "fs" and DeDupe layouts make "dedupe". Only the
// compressed layouts open with compression true. The DeDupe layouts open with sizes kept even when
// the caller passes updateSize false.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BackendLayoutTest,
    ::testing::Values(LayoutCase{"FileSpace", FileSpace, false, "fs", false, false},
                      LayoutCase{"FileSpace sized", FileSpace, true, "fs", true, false},
                      LayoutCase{"FileSpaceCompressed", FileSpaceCompressed, false, "fs", false, true},
                      LayoutCase{"DeDupe forces sizes", DeDupe, false, "dedupe", true, false},
                      LayoutCase{"DeDupeCompressed", DeDupeCompressed, false, "dedupe", true, true}),
    CaseName<LayoutCase>);

// Failures before any engine runs record no detail. Types 4 and -1 are rejected before makeEngine
// is called, so m_kinds stays empty. When makeEngine yields no engine, the log line names the
// engine class for the layout's kind. In all four cases the caller's 99 is untouched.
TEST_F(BackendTest, BackendFailuresRecordNoDetail)
{
    int32_t handle = 99;
    for (const int type : {4, -1}) {
        EXPECT_EQ(Open(handle, static_cast<BackendType>(type)), BACKEND_FAILURE);
        EXPECT_TRUE(Logged("ERR", kModule, "invalid engine type: " + std::to_string(type)));
    }
    EXPECT_TRUE(m_kinds.empty());

    // Replaces the fixture's callback, so every later engine request in this test gets nothing.
    m_backend->makeEngine = [](const char*) { return nullptr; };
    EXPECT_EQ(Open(handle, FileSpace), BACKEND_FAILURE);
    EXPECT_TRUE(Logged("ERR", kModule, "EngineFS::alloc memory for engine failed"));
    EXPECT_EQ(Open(handle, DeDupeCompressed), BACKEND_FAILURE);
    EXPECT_TRUE(Logged("ERR", kModule, "EngineDedup::alloc memory for engine failed"));
    EXPECT_EQ(handle, 99);
    EXPECT_EQ(Detail(), "");
}

// Every engine result, translated, with the default detail it records on a
// thread that holds none.
struct RetCodeCase {
    // Kept as int so the table can also hold values past the enumeration, such as 40 and 63, which
    // are cast to EngineRetCode.
    int engine;
    BackEndRetCode backend;
    const char* detail;  // empty for none
};

// Shown on failure instead of the backend code or detail, so a failing case is identified by its
// engine value.
void PrintTo(const RetCodeCase& c, std::ostream* os)
{
    *os << "engine code " << c.engine;
}

// Gives names such as "engine13"; each engine value appears once in the table, so the names are
// unique.
std::string RetCodeName(const ::testing::TestParamInfo<RetCodeCase>& info)
{
    return "engine" + std::to_string(info.param.engine);
}

class BackendRetCodeTest : public BackendTest, public ::testing::WithParamInterface<RetCodeCase> {};

// With no detail on the thread, ConvertRetCode records the default detail for the translated code.
// With a detail already set, it returns the same code but keeps that detail, for code 0 as well.
TEST_P(BackendRetCodeTest, TranslatesWithTheDefaultDetail)
{
    const RetCodeCase& c = GetParam();
    EXPECT_EQ(BackendSS::ConvertRetCode(static_cast<EngineRetCode>(c.engine)), c.backend);
    EXPECT_EQ(Detail(), c.detail);

    // A detail recorded below the backend during the call is kept.
    TaskErrMessage::GetInstance()->SetTaskDetail(ErrObject("device said no", "", ""));
    EXPECT_EQ(BackendSS::ConvertRetCode(static_cast<EngineRetCode>(c.engine)), c.backend);
    EXPECT_EQ(Detail(), "device said no");
}

// Compared verbatim with what the backend records for BACKEND_ERROR_UNDEFINED.
const char kUndefined[] = "Unknown Error Occured";

// Several engine codes collapse onto one backend code; for example 4, 13, 17 and 24 all become
// BACKEND_ERROR_NO_SPACE with "No Space Error". Code 0 records no detail, and any value without
// its own translation becomes BACKEND_ERROR_UNDEFINED.
INSTANTIATE_TEST_SUITE_P(
    AllEngineCodes, BackendRetCodeTest,
    ::testing::Values(RetCodeCase{0, BACKEND_SUCCESS, ""},
                      RetCodeCase{1, BACKEND_BLOCK_NOT_BACKEDUP, "Block not Backed-up Error"},
                      RetCodeCase{2, BACKEND_FAILURE, "Unspecific Failure Error"},
                      RetCodeCase{3, BACKEND_ERROR_NOT_IMPLEMENTED, "Not Implemented Error"},
                      RetCodeCase{4, BACKEND_ERROR_NO_SPACE, "No Space Error"},
                      RetCodeCase{5, BACKEND_EOF_REACHED, "EOF Reached Error"},
                      RetCodeCase{6, BACKEND_NOT_EXIST, "No such file or directory"},
                      RetCodeCase{7, BACKEND_ERROR_UNDEFINED, kUndefined},
                      RetCodeCase{8, BACKEND_ERROR_UNDEFINED, kUndefined},
                      RetCodeCase{9, BACKEND_FAILURE, "Unspecific Failure Error"},
                      RetCodeCase{10, BACKEND_ERROR_NOT_IMPLEMENTED, "Not Implemented Error"},
                      RetCodeCase{11, BACKEND_ERROR_TOO_MANY_OPENED_HANDLES, "Too many task running"},
                      RetCodeCase{12, BACKEND_ERROR_NOT_INITIALIZED, "Not Initialized Error"},
                      RetCodeCase{13, BACKEND_ERROR_NO_SPACE, "No Space Error"},
                      RetCodeCase{14, BACKEND_FAILURE, "Unspecific Failure Error"},
                      RetCodeCase{15, BACKEND_CRC_ERROR, "Internal error"},
                      RetCodeCase{16, BACKEND_ERROR_INVALID_HANDLE, "Invalid Handle Error"},
                      RetCodeCase{17, BACKEND_ERROR_NO_SPACE, "No Space Error"},
                      RetCodeCase{18, BACKEND_ERROR_IO_ERROR, "IO Error"},
                      RetCodeCase{19, BACKEND_FAILURE, "Unspecific Failure Error"},
                      RetCodeCase{20, BACKEND_NOT_EXIST, "No such file or directory"},
                      RetCodeCase{21, BACKEND_ERROR_UNDEFINED, kUndefined},
                      RetCodeCase{22, BACKEND_ERROR_UNDEFINED, kUndefined},
                      RetCodeCase{23, BACKEND_ERROR_DIFFEERENT_BUFFER_SIZE, "Different Buffer Size Error"},
                      RetCodeCase{24, BACKEND_ERROR_NO_SPACE, "No Space Error"},
                      RetCodeCase{25, BACKEND_FAILURE, "Unspecific Failure Error"},
                      RetCodeCase{26, BACKEND_ERROR_UNDEFINED, kUndefined},
                      RetCodeCase{27, BACKEND_ERROR_UNDEFINED, kUndefined},
                      RetCodeCase{28, BACKEND_ERROR_UNDEFINED, kUndefined},
                      RetCodeCase{29, BACKEND_ERROR_UNDEFINED, kUndefined},
                      RetCodeCase{30, BACKEND_FAILURE, "Unspecific Failure Error"},
                      RetCodeCase{31, BACKEND_ERROR_UNDEFINED, kUndefined},
                      RetCodeCase{32, BACKEND_ERROR_NOT_IMPLEMENTED, "Not Implemented Error"},
                      RetCodeCase{33, BACKEND_ERROR_NOT_INITIALIZED, "Not Initialized Error"},
                      RetCodeCase{34, BACKEND_ERROR_INVALID_HANDLE, "Invalid Handle Error"},
                      RetCodeCase{35, BACKEND_FS_BLOCK_NOT_FOUND, "Block Not Found Error"},
                      RetCodeCase{36, BACKEND_ERROR_IO_ERROR, "IO Error"},
                      RetCodeCase{37, BACKEND_ERROR_UNDEFINED, kUndefined},
                      RetCodeCase{38, BACKEND_CRC_ERROR, "Internal error"},
                      RetCodeCase{39, BACKEND_ERROR_UNDEFINED, kUndefined},
                      // Beyond the enumeration's values: undefined as well.
                      RetCodeCase{40, BACKEND_ERROR_UNDEFINED, kUndefined},
                      RetCodeCase{63, BACKEND_ERROR_UNDEFINED, kUndefined}),
    RetCodeName);

// SetDefaultErrorMessage also has text for codes ConvertRetCode never returns, such as
// BACKEND_ZERO_BLOCK. Unlike ConvertRetCode, it replaces a detail already set: "Internal error"
// becomes "Success". BACKEND_SUCCESS gets "Success" here, although translating engine code 0
// records nothing.
TEST_F(BackendTest, DefaultDetailsOfTheResultsNoTranslationReaches)
{
    BackendSS::SetDefaultErrorMessage(BACKEND_ZERO_BLOCK);
    EXPECT_EQ(Detail(), "Internal error");
    BackendSS::SetDefaultErrorMessage(BACKEND_SUCCESS);
    EXPECT_EQ(Detail(), "Success");
    BackendSS::CleanErrMessage();
    EXPECT_EQ(Detail(), "");
}

// Every operation on a backend handle: how it reaches the engine, and what
// it answers for a handle that is not open.
struct HandleOpCase {
    const char* label;
    // Code returned when the handle is not open: BACKEND_ERROR_INVALID_HANDLE for most operations,
    // BACKEND_FAILURE for the metadata and chain-size operations at the end of the table.
    BackEndRetCode notOpen;
    // Sets the engine's expectation for engine handle 17 and its result.
    std::function<void(MockEngine&, EngineRetCode)> expect;
    // Runs the operation on the backend with a backend handle number, not the engine handle.
    std::function<BackEndRetCode(BackendSS&, int32_t)> call;
};

void PrintTo(const HandleOpCase& c, std::ostream* os)
{
    *os << c.label;
}

// Shared arguments with static storage, so the lambdas in the const table can use them.
// Expectations match them by reference or address, which shows the backend passes the caller's own
// objects.
BlockInfo g_block;
std::vector<std::string> g_names;
uint64_t g_size = 0;
size_t g_count = 0;
uint32_t g_mdHandle = 0;
struct stat g_stat;
char g_buffer[16];

// Every entry checks its arguments unchanged. The metadata-object and ReadNoCache expectations get
// no engine handle, yet the backend handle still has to be open for the call to reach the engine.
const HandleOpCase kHandleOps[] = {
    {"WriteObject", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, WriteBlock(kEngineHandle, testing::Ref(g_block))).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.WriteObject(h, g_block); }},
    {"WriteObject with hint", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) {
         // The hint variant must pass the hint and a range list with its single CleanRange to the
         // engine.
         EXPECT_CALL(e, WriteBlock(kEngineHandle, "hint", testing::SizeIs(1), testing::Ref(g_block))).WillOnce(Return(r));
     },
     [](BackendSS& b, int32_t h) { return b.WriteObject(h, "hint", CleanRanges{CleanRange(0, 512)}, g_block); }},
    {"ReadObject", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, ReadBlock(kEngineHandle, testing::Ref(g_block))).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.ReadObject(h, g_block); }},
    {"GetObjectSize", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, BlockSize(kEngineHandle, "obj", _, 3)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.GetObjectSize(h, "obj", g_size, 3); }},
    {"CheckObject", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, CheckBlock(kEngineHandle, "obj", 3)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.CheckObject(h, "obj", 3); }},
    {"DeleteObject", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, DeleteBlock(kEngineHandle, "obj", 3)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.DeleteObject(h, "obj", 3); }},
    {"DeleteObjs", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) {
         // The names go through by reference and the flag bytes 1 and 2 by value.
         EXPECT_CALL(e, DeleteObjs(kEngineHandle, testing::Ref(g_names), std::vector<uint8_t>{1, 2}, 3)).WillOnce(Return(r));
     },
     [](BackendSS& b, int32_t h) { return b.DeleteObjs(h, g_names, {1, 2}, 3); }},
    {"Flush", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, FlushBlock(kEngineHandle)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.Flush(h); }},
    {"Reclaim", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, ReclaimBlock(kEngineHandle)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.Reclaim(h); }},
    {"CleanIndexData", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, CleanIndexData(kEngineHandle)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.CleanIndexData(h); }},
    {"ReviseChainSize", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, ReviseChainSize(kEngineHandle, 1, "snap")).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.ReviseChainSize(h, 1, "snap"); }},
    {"OpenMDObject", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, OpenMDObject("md", testing::StrEq("r"), &g_mdHandle)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.OpenMDObject(h, "md", "r", &g_mdHandle); }},
    {"CloseMDObject", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, CloseMDObject(5)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.CloseMDObject(h, 5); }},
    {"ReadMDObject", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, ReadMDObject(g_buffer, 4, 2, 5, _)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.ReadMDObject(h, g_buffer, 4, 2, 5, g_count); }},
    {"WriteMDObject", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, WriteMDObject(g_buffer, 4, 2, 5)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.WriteMDObject(h, g_buffer, 4, 2, 5); }},
    {"DeleteMDObject", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, DeleteMDObject("md")).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.DeleteMDObject(h, "md"); }},
    {"StatMDObject", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, StatMDObject("md", &g_stat)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.StatMDObject(h, "md", &g_stat); }},
    {"CheckMDObject", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, CheckMDObject("md")).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.CheckMDObject(h, "md"); }},
    {"ReadNoCache", BACKEND_ERROR_INVALID_HANDLE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, ReadNoCache(testing::StrEq("md"), 8, g_buffer, 16, _)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.ReadNoCache(h, "md", 8, g_buffer, 16, g_count); }},
    {"SaveMetaData", BACKEND_FAILURE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, SaveMetaData(kEngineHandle)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.SaveMetaData(h); }},
    {"SaveMetaDataV2", BACKEND_FAILURE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, SaveMetaDataV2(kEngineHandle, 4096, "snap")).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.SaveMetaDataV2(h, 4096, "snap"); }},
    {"DeleteFlashedSnapFromMD", BACKEND_FAILURE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, DeleteFlashedSnapFromMD(kEngineHandle, "snap")).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.DeleteFlashedSnapFromMD(h, "snap"); }},
    {"RestoreTaskSize", BACKEND_FAILURE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, RestoreTaskSize(kEngineHandle, true)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.RestoreTaskSize(h, true); }},
    {"RemoveSnapIDFromChainSizeFile", BACKEND_FAILURE,
     [](MockEngine& e, EngineRetCode r) {
         // The snapshot id, size and both flags must arrive in the caller's order.
         EXPECT_CALL(e, RemoveSnapIDFromChainSizeFile(kEngineHandle, "snap", 77, true, false)).WillOnce(Return(r));
     },
     [](BackendSS& b, int32_t h) { return b.RemoveSnapIDFromChainSizeFile(h, "snap", 77, true, false); }},
    {"AddTaskSizeToChainSizeFile", BACKEND_FAILURE,
     [](MockEngine& e, EngineRetCode r) { EXPECT_CALL(e, AddTaskSizeToChainSizeFile(kEngineHandle, "snap", 77)).WillOnce(Return(r)); },
     [](BackendSS& b, int32_t h) { return b.AddTaskSizeToChainSizeFile(h, "snap", 77); }},
};

class BackendHandleOpTest : public BackendTest, public ::testing::WithParamInterface<HandleOpCase> {};

// The engine is queued before OpenOk() so the open consumes it. VerifyAndClearExpectations checks
// the first call and removes its expectation, so the second round is checked alone; the ON_CALL
// defaults remain.
TEST_P(BackendHandleOpTest, ReachesTheEngineWithItsOwnHandle)
{
    const HandleOpCase& c = GetParam();
    NiceMock<MockEngine>& engine = Queue();
    const int32_t handle = OpenOk();
    c.expect(engine, ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(c.call(*m_backend, handle), BACKEND_SUCCESS);
    EXPECT_EQ(Detail(), "");
    testing::Mock::VerifyAndClearExpectations(&engine);

    // An engine failure comes back translated, with the default detail.
    c.expect(engine, FS_BLOCK_NOT_FOUND);
    // The engine result is translated as ConvertRetCode does, and its default detail is recorded
    // because the thread has none.
    EXPECT_EQ(c.call(*m_backend, handle), BACKEND_FS_BLOCK_NOT_FOUND);
    EXPECT_EQ(Detail(), "Block Not Found Error");
}

// Tries the just-closed handle, 0, and 5, a number never issued because only one handle was
// opened. Each gets the operation's notOpen code and a log line naming it, and no detail is
// recorded.
TEST_P(BackendHandleOpTest, AHandleThatIsNotOpenGetsItsCodeWithoutDetail)
{
    const HandleOpCase& c = GetParam();
    const int32_t handle = OpenOk();
    ASSERT_EQ(Close(handle), BACKEND_SUCCESS);
    for (const int32_t unknown : {handle, 0, 5}) {
        EXPECT_EQ(c.call(*m_backend, unknown), c.notOpen);
        EXPECT_TRUE(Logged("ERR", kModule, "handle not found in open handles map. handle: " + std::to_string(unknown)));
    }
    EXPECT_EQ(Detail(), "");
}

INSTANTIATE_TEST_SUITE_P(Operations, BackendHandleOpTest, ::testing::ValuesIn(kHandleOps), CaseName<HandleOpCase>);

// The engine's own SetDek result is never consulted: the open handle gets success. handle + 1 was
// never opened and gets BACKEND_FAILURE, and neither call records a detail.
TEST_F(BackendTest, SetDekReachesTheEngineAndAlwaysSucceeds)
{
    NiceMock<MockEngine>& engine = Queue();
    const int32_t handle = OpenOk();
    EXPECT_CALL(engine, SetDek(kEngineHandle, "00ff")).Times(1);
    EXPECT_EQ(m_backend->SetDek(handle, "00ff"), BACKEND_SUCCESS);
    EXPECT_EQ(m_backend->SetDek(handle + 1, "00ff"), BACKEND_FAILURE);
    EXPECT_EQ(Detail(), "");
}

// The engine's close fails after writing sizes 4096 and 512. The caller still receives both sizes,
// the failure's detail is recorded, the engine is destroyed and the chain size is logged. The
// handle is gone: a second close returns BACKEND_ERROR_INVALID_HANDLE and leaves 7 and 8
// untouched.
TEST_F(BackendTest, AFailedEngineCloseStillRemovesTheHandle)
{
    NiceMock<MockEngine>& engine = Queue();
    const int32_t handle = OpenOk();
    EXPECT_CALL(engine, CloseHandle(kEngineHandle, _, _))
        .WillOnce(DoAll(SetArgReferee<1>(4096), SetArgReferee<2>(512), Return(FS_GENERAL_ERROR)));
    uint64_t total = 0;
    uint64_t task = 0;
    EXPECT_EQ(m_backend->CloseHandle(handle, total, task), BACKEND_FAILURE);
    EXPECT_EQ(total, 4096u);
    EXPECT_EQ(task, 512u);
    EXPECT_EQ(Detail(), "Unspecific Failure Error");
    EXPECT_EQ(m_destroyed, 1);
    EXPECT_TRUE(Logged("ERR", kModule, "closeHandle failed handle=1 engineHandle=17"));
    EXPECT_TRUE(Logged("DEBUG", kModule, "the chain size is: 4096"));

    BackendSS::CleanErrMessage();
    total = 7;
    task = 8;
    EXPECT_EQ(m_backend->CloseHandle(handle, total, task), BACKEND_ERROR_INVALID_HANDLE);
    EXPECT_EQ(total, 7u);
    EXPECT_EQ(task, 8u);
    EXPECT_EQ(Detail(), "");
}

// The reader blocks inside the engine's ReadBlock while the handle is closed on the main thread.
// The close succeeds, but the engine is destroyed only when the read returns, so a call in
// progress keeps its engine alive.
TEST_F(BackendTest, AnEngineInUseOutlivesTheCloseOfItsHandle)
{
    NiceMock<MockEngine>& engine = Queue();
    const int32_t handle = OpenOk();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    EXPECT_CALL(engine, ReadBlock(kEngineHandle, _)).WillOnce([&](int32_t, BlockInfo&) {
        entered.set_value();
        released.wait();
        return ENGINE_STATUS_SUCCESS;
    });
    BlockInfo block;
    std::thread reader([&] { EXPECT_EQ(m_backend->ReadObject(handle, block), BACKEND_SUCCESS); });
    // Waiting here makes sure the read is inside the engine before Close runs.
    entered.get_future().wait();
    EXPECT_EQ(Close(handle), BACKEND_SUCCESS);
    EXPECT_EQ(m_destroyed, 0);  // the reader still holds it
    // Must come before join: the reader waits on this promise, so joining first would never
    // return.
    release.set_value();
    reader.join();
    EXPECT_EQ(m_destroyed, 1);
}

// Each path operation makes one engine of the layout's kind, calls the single method without Init,
// and destroys it. The three calls make "fs", "dedupe", "fs" and destroy three engines. An invalid
// type fails with its own log line. A missing engine logs the numeric type and records no detail.
TEST_F(BackendTest, PathOperationsUseAFreshEngineThatIsNeverInitialised)
{
    NiceMock<MockEngine>& engine = Queue();
    EXPECT_CALL(engine, Init()).Times(0);
    EXPECT_CALL(engine, GetDBConnectionString(Repo(), _))
        .WillOnce(DoAll(SetArgReferee<1>("chain.db"), Return(ENGINE_STATUS_SUCCESS)));
    std::string connection;
    EXPECT_EQ(m_backend->GetDBConnectionString(FileSpaceCompressed, Repo(), connection), BACKEND_SUCCESS);
    EXPECT_EQ(connection, "chain.db");
    EXPECT_EQ(m_destroyed, 1);

    EXPECT_CALL(Queue(), CreateRedundantFilePath(Repo())).WillOnce(Return(ENGINE_STATUS_FAILURE));
    EXPECT_EQ(m_backend->CreateRedundantFilePath(DeDupe, Repo()), BACKEND_FAILURE);
    EXPECT_EQ(Detail(), "Unspecific Failure Error");
    EXPECT_CALL(Queue(), BackupMetadataJson(Repo())).WillOnce(Return(ENGINE_STATUS_SUCCESS));
    EXPECT_EQ(m_backend->BackupMetadataJson(FileSpace, Repo()), BACKEND_SUCCESS);
    EXPECT_EQ(m_kinds, (std::vector<std::string>{"fs", "dedupe", "fs"}));
    EXPECT_EQ(m_destroyed, 3);

    BackendSS::CleanErrMessage();
    EXPECT_EQ(m_backend->BackupMetadataJson(static_cast<BackendType>(9), Repo()), BACKEND_FAILURE);
    EXPECT_TRUE(Logged("ERR", kModule, "Invalid backend engine type: 9"));
    m_backend->makeEngine = [](const char*) { return nullptr; };
    EXPECT_EQ(m_backend->CreateRedundantFilePath(DeDupe, Repo()), BACKEND_FAILURE);
    EXPECT_TRUE(Logged("ERR", kModule, "Fail to Create (new) Engine, of type: 1"));
    EXPECT_EQ(Detail(), "");
}

// The backend of the library itself, without injected engines.
class RealBackendTest : public ServiceFixture {
protected:
    // There is no SetUp override, so no mock is installed and GetInstance builds the library's
    // backend. Deleting it lets later BackendTest cases install their mock again.
    void TearDown() override
    {
        BackendSS::DeleteBackEndSS();
        ServiceFixture::TearDown();
    }
};

// Both GetInstance calls return the same object, and a mock can no longer be installed while it
// exists.
TEST_F(RealBackendTest, TheSlotHoldsOneInstanceWhicheverClassAsks)
{
    BackendSS* backend = BackendSS::GetInstance();
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(CBackendSSForVADOZU::GetInstance(), backend);
    EXPECT_EQ(MockEngineBackend::Install(), nullptr);  // the slot is taken
    EXPECT_TRUE(Logged("INFO", kModule, "BackendSS instance finished OK"));
}

// The library's backend has no engine for the deduplicated layouts: opening and
// GetDBConnectionString both fail, the handle stays 99, and no detail is recorded.
TEST_F(RealBackendTest, DeduplicatedLayoutsHaveNoEngine)
{
    BackendSS* backend = BackendSS::GetInstance();
    for (const BackendType type : {DeDupe, DeDupeCompressed}) {
        int32_t handle = 99;
        EXPECT_EQ(backend->OpenHandle(Repo(), "", type, handle, false), BACKEND_FAILURE);
        EXPECT_EQ(handle, 99);
        std::string connection;
        EXPECT_EQ(backend->GetDBConnectionString(type, Repo(), connection), BACKEND_FAILURE);
    }
    EXPECT_TRUE(Logged("ERR", kModule, "EngineDedup::alloc memory for engine failed"));
    EXPECT_EQ(Detail(), "");
}

// The file-space layouts create real directories under the repository: asking for the connection
// string creates the snaps directory and returns the chain database path inside it, and
// CreateRedundantFilePath creates the redundant directory.
TEST_F(RealBackendTest, PathOperationsOfTheFileSpaceLayouts)
{
    BackendSS* backend = BackendSS::GetInstance();
    std::string connection;
    EXPECT_EQ(backend->GetDBConnectionString(FileSpace, Repo(), connection), BACKEND_SUCCESS);
    EXPECT_EQ(connection, RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/" + RepoLayout::kChainDbName);
    EXPECT_TRUE(std::filesystem::is_directory(RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir)));
    EXPECT_EQ(backend->CreateRedundantFilePath(FileSpaceCompressed, Repo()), BACKEND_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_directory(RepoLayout::DirPath(Repo(), RepoLayout::kRedundantDir)));
}

}  // namespace
