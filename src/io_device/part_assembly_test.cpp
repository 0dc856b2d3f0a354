// Appended objects against the S3 test server: part objects written by
// appends through the engine and its direct buffer, then paused, resumed and
// joined into the object by a finishing close.
#include "libs3_io.h"

#include "libs3_io_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using ::testing::ElementsAreArray;

const std::string kKey = "K";

// The content of part `number`: its number in brackets, or `size` bytes of
// one letter per part when a size is given.
std::string PartData(uint64_t number, size_t size)
{
    if (size == 0) {
        return "[" + std::to_string(number) + "]";
    }
    return std::string(size, static_cast<char>('a' + number % 26));
}

// Parts 0 to count - 1 joined.
std::string Joined(uint64_t count, size_t size = 0)
{
    std::string joined;
    for (uint64_t number = 0; number < count; ++number) {
        joined += PartData(number, size);
    }
    return joined;
}

// A status the client reports for calls of one kind from now on.
struct Injection {
    kyx_test_call call = KYX_TEST_CALL_COUNT;  // none
    unsigned int skip = 0;
    kyx_status status = KYX_STATUS_OK;
};

struct CloseStep {
    FileCloseStatus status;
    bool result;
    size_t partsAfter;  // part objects in the bucket afterwards
    Injection injection;
    int appendsAfter;   // appends made after this close
    // The test server keeps what an aborted put sent, where a service
    // stores nothing: the test removes it.
    bool dropAbortedPut = false;
};

// One engine: an "a" open with a handle whose partNum is `resumeAt`,
// appends of the next parts, then closes.
struct Session {
    uint64_t resumeAt;
    int appends;
    std::vector<CloseStep> closes;
};

struct AssemblyCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> stored;  // objects before the first session
    std::vector<Session> sessions;
    std::string object;                 // the object afterwards; "<HTTP 404>" when absent
    std::vector<std::string> keysAfter;  // every key of the bucket afterwards
    std::vector<std::pair<const char*, std::string>> logged;  // level word and start of a line
    size_t partSize = 0;                // see PartData
    int retryTimes = 0;
};

void PrintTo(const AssemblyCase& c, std::ostream* os)
{
    *os << c.label;
}

constexpr FileCloseStatus kPause = FILE_CLOSE_STATUS_PAUSE;
constexpr FileCloseStatus kFinish = FILE_CLOSE_STATUS_FINISH;
const Injection kNone;
constexpr size_t kMiB = 1048576;

const AssemblyCase kAssemblyCases[] = {
    {"eleven parts are joined in number order",
     {},
     {{0, 11, {{kFinish, true, 0, kNone, 0}}}},
     Joined(11),
     {"K"},
     {{"DEBUG", "snap file not exist, file name is : K"}}},
    {"parts larger than the client's upload buffer",
     {},
     {{0, 3, {{kFinish, true, 0, kNone, 0}}}},
     Joined(3, 3 * kMiB / 2),
     {"K"},
     {},
     3 * kMiB / 2},
    {"pause keeps the parts, and a finish on the same buffer then does nothing",
     {},
     {{0, 3, {{kPause, true, 3, kNone, 0}, {kFinish, true, 3, kNone, 0}}}},
     "<HTTP 404>",
     {"K_0", "K_1", "K_2"},
     {{"DEBUG", "Pause multipart upload."}, {"DEBUG", "File already closed."}}},
    {"a resume continues at the handle's part number",
     {},
     {{0, 3, {{kPause, true, 3, kNone, 0}}}, {3, 4, {{kFinish, true, 0, kNone, 0}}}},
     Joined(7),
     {"K"},
     {}},
    {"a failed part read keeps the parts, appends go on, the next finish joins from part 0",
     {},
     {{0, 4,
       {{kFinish, false, 4, {KYX_TEST_CALL_GET_OBJECT, 2, KYX_STATUS_AccessDenied}, 2, true},
        {kFinish, true, 0, kNone, 0}}}},
     Joined(6),
     {"K"},
     {{"ERR", "Write part data to S3 failed."}}},
    {"a failed put deletes nothing, and the stored object is not uploaded again",
     {},
     {{0, 3,
       {{kFinish, false, 3, {KYX_TEST_CALL_PUT_OBJECT, 0, KYX_STATUS_AccessDenied}, 0},
        {kFinish, true, 0, kNone, 0}}}},
     Joined(3),
     {"K"},
     {{"ERR", "Write part data to S3 failed."}, {"INFO", "snap file exist, file name is: K"}}},
    {"a failed delete after the upload is a failure; a finish through a new buffer deletes the rest",
     {},
     {{0, 3, {{kFinish, false, 1, {KYX_TEST_CALL_DELETE_OBJECT, 1, KYX_STATUS_AccessDenied}, 0}}},
      {3, 0, {{kFinish, true, 0, kNone, 0}}}},
     Joined(3),
     {"K"},
     {{"ERR", "Delete file from S3 failed.fileName:K_1"}, {"INFO", "snap file exist, file name is: K"}}},
    {"a retried put streams every part again from the first",
     {},
     {{0, 3, {{kFinish, true, 0, {KYX_TEST_CALL_PUT_OBJECT, 0, KYX_STATUS_HttpErrorNotFound}, 0}}}},
     Joined(3, 3 * kMiB / 2),
     {"K"},
     {},
     3 * kMiB / 2,
     1},
    {"other objects under the prefix are neither joined nor deleted",
     {{"K_x", "x"}, {"K_bak", "bak"}, {"K_01", "01"}, {"K_1/sub", "sub"}, {"K_", "none"}},
     {{0, 3, {{kFinish, true, 0, kNone, 0}}}},
     Joined(3),
     {"K", "K_", "K_01", "K_1/sub", "K_bak", "K_x"},
     {{"WARN", "Object K_x is no part of K, skip it."}, {"WARN", "Object K_bak is no part of K, skip it."}}},
    {"an empty part is passed over",
     {{"K_0", "[0]"}, {"K_1", ""}, {"K_2", "[2]"}},
     {{3, 1, {{kFinish, true, 0, kNone, 0}}}},
     "[0][2][3]",
     {"K"},
     {}},
    {"parts of an existing object are deleted without an upload",
     {{"K", "stored"}, {"K_0", "left"}},
     {{1, 1, {{kFinish, true, 0, kNone, 0}}}},
     "stored",
     {"K"},
     {{"INFO", "snap file exist, file name is: K"}}},
    {"an existing object without parts",
     {{"K", "stored"}},
     {{0, 0, {{kFinish, true, 0, kNone, 0}}}},
     "stored",
     {"K"},
     {{"DEBUG", "List objects has been delete!."}}},
    {"no part and no object",
     {},
     {{0, 0, {{kFinish, false, 0, kNone, 0}}}},
     "<HTTP 404>",
     {},
     {{"DEBUG", "List objects failed."}}},
};

class AppendFixture : public EngineFixture {
protected:
    // Opens the object for appending with a handle that resumes at `next`.
    void OpenToAppend(libs3IO& engine, DVKFileHandle& handle, uint64_t next)
    {
        handle.partNum = next;
        ASSERT_TRUE(engine.Open(PathOf(kKey).c_str(), "a", &handle));
    }
    // Appends `count` parts numbered from `next` on, which moves past them.
    void AppendParts(libs3IO& engine, uint64_t& next, int count, size_t size = 0)
    {
        for (int i = 0; i < count; ++i, ++next) {
            const std::string data = PartData(next, size);
            ASSERT_EQ(engine.Append(data.data(), data.size()), data.size());
        }
    }
    // Opens the object for appending with a fresh handle and appends parts
    // 0 to count - 1.
    void AppendFromStart(libs3IO& engine, int count)
    {
        uint64_t next = 0;
        OpenToAppend(engine, m_handle, next);
        AppendParts(engine, next, count);
    }

    DVKFileHandle m_handle;
};

class AssemblyTable : public AppendFixture, public ::testing::WithParamInterface<AssemblyCase> {
protected:
    // The part objects of the bucket.
    size_t PartCount() const
    {
        static const std::regex part("K_(0|[1-9][0-9]*)");
        size_t count = 0;
        for (const std::string& key : Keys()) {
            count += std::regex_match(key, part) ? 1 : 0;
        }
        return count;
    }
};

TEST_P(AssemblyTable, Scenario)
{
    const AssemblyCase& c = GetParam();
    ConfigureWith("", c.retryTimes);
    for (const auto& [key, data] : c.stored) {
        Store(key, data);
    }
    for (const Session& session : c.sessions) {
        libs3IO engine(m_params, OBJECT_NO_CACHE_DATA);
        DVKFileHandle handle;
        uint64_t next = session.resumeAt;
        OpenToAppend(engine, handle, next);
        AppendParts(engine, next, session.appends, c.partSize);
        for (const CloseStep& step : session.closes) {
            if (step.injection.call != KYX_TEST_CALL_COUNT) {
                kyx_test_inject_status(step.injection.call, step.injection.skip, 1, step.injection.status);
            }
            EXPECT_EQ(engine.Close(step.status), step.result);
            EXPECT_FALSE(engine.Loaded());
            EXPECT_EQ(PartCount(), step.partsAfter);
            if (step.dropAbortedPut) {
                TXC::test::RawRequest(m_endpoint, "DELETE", Target(kKey));
            }
            AppendParts(engine, next, step.appendsAfter, c.partSize);
        }
    }
    EXPECT_EQ(Fetch(kKey), c.object);
    EXPECT_THAT(Keys(), ElementsAreArray(c.keysAfter));
    for (const auto& [level, start] : c.logged) {
        EXPECT_TRUE(LoggedStart(level, start)) << level << " " << start;
    }
}

INSTANTIATE_TEST_SUITE_P(Libs3IO, AssemblyTable, ::testing::ValuesIn(kAssemblyCases), CaseName<AssemblyCase>);

// Without an answer whether the object exists, an upload could replace a
// stored object with parts that an earlier finish could not delete.
TEST_F(AppendFixture, UnansweredExistenceCheckUploadsNothing)
{
    libs3IO engine(m_params, OBJECT_NO_CACHE_DATA);
    AppendFromStart(engine, 3);
    kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT_METADATA, 0, 1, KYX_STATUS_ServiceUnavailable);
    EXPECT_FALSE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_TRUE(Logged("ERR", "Check snap file exist failed, file name is: K"));
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 3u);
    EXPECT_THAT(Keys(), ElementsAreArray({"K_0", "K_1", "K_2"}));

    EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Fetch(kKey), Joined(3));
    EXPECT_THAT(Keys(), ElementsAreArray({"K"}));
}

// The assembly counts its requests: one listing, one HEAD, one put, one
// ranged get per part and one delete per part.
TEST_F(AppendFixture, AssemblyRequests)
{
    libs3IO engine(m_params, OBJECT_NO_CACHE_DATA);
    AppendFromStart(engine, 4);
    kyx_test_reset();
    ASSERT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS), 1u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT_METADATA), 1u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 1u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 4u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_DELETE_OBJECT), 4u);
    EXPECT_EQ(Fetch(kKey), Joined(4));
}

// The parts carry the object's customer key, and so does the assembly.
TEST_F(AppendFixture, AssemblyCarriesTheCustomerKey)
{
    libs3IO engine(m_params, OBJECT_NO_CACHE_DATA);
    engine.SetDek(std::string(64, 'b'));
    AppendFromStart(engine, 1);
    ASSERT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    const std::string key = "u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7s=";
    for (const kyx_test_call call : {KYX_TEST_CALL_PUT_OBJECT, KYX_TEST_CALL_GET_OBJECT,
                                     KYX_TEST_CALL_GET_OBJECT_METADATA}) {
        EXPECT_EQ(LastHeader(call, "x-amz-server-side-encryption-customer-key-MD5"), KeyDigestOf(key)) << call;
    }
    EXPECT_EQ(Fetch(kKey), PartData(0, 0));
}

}  // namespace
