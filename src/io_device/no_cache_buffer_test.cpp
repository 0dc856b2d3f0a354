// The direct buffer: its own requests against the S3 test server, and its
// plain-buffer use by the engine.
#include "no_cache_buffer.h"

#include "io_device_test_util.h"
#include "s3_bucket_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// Each test gets a fresh buffer on the fixture's m_params. The base class is built before this
// member, so the parameters exist before the buffer keeps its reference to them.
class NoCacheBufferTest : public S3BucketFixture {
protected:
    NoCacheBuffer m_buffer{m_params};
};

// ---- Part objects ----

TEST_F(NoCacheBufferTest, AppendsStoreNumberedParts)
{
    DVKFileHandle handle;
    m_buffer.SetObjectKey("snap/K");
    ASSERT_TRUE(m_buffer.CreateHandle(&handle));
    const std::vector<std::string> parts = {"first", "second part", "3"};
    size_t total = 0;
    for (const std::string& part : parts) {
        // Each append answers its own length. The position adds up every appended byte (5, then
        // 16, then 17), while Size() reports only the latest part, since the buffer keeps no copy.
        ASSERT_EQ(m_buffer.Append(&handle, part.data(), part.size()), part.size());
        total += part.size();
        EXPECT_EQ(m_buffer.Offset(), total);
        EXPECT_EQ(m_buffer.Size(), part.size());
    }
    // Three appends store parts 0, 1 and 2 under the object's key, each holding exactly its own
    // bytes.
    EXPECT_THAT(Keys(), ElementsAre("snap/K_0", "snap/K_1", "snap/K_2"));
    EXPECT_EQ(Fetch("snap/K_0"), "first");
    EXPECT_EQ(Fetch("snap/K_1"), "second part");
    EXPECT_EQ(Fetch("snap/K_2"), "3");
    // The caller's handle is only read.
    EXPECT_EQ(handle.partNum, 0u);
    EXPECT_EQ(handle.fileOffset, 0u);
}

// A failed append keeps its number: the next append stores that part again.
TEST_F(NoCacheBufferTest, FailedAppendIsStoredAgainUnderItsNumber)
{
    DVKFileHandle handle;
    m_buffer.SetObjectKey("K");
    ASSERT_TRUE(m_buffer.CreateHandle(&handle));
    // This makes one put fail with AccessDenied; the answers below show it is the second put, the
    // append of "lost", that is refused.
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 1, 1, KYX_STATUS_AccessDenied);

    EXPECT_EQ(m_buffer.Append(&handle, "p0", 2), 2u);
    // The refused append answers 0 and leaves the position at 2. Its number is kept, so "p1" is
    // stored as K_1 and no number is skipped.
    EXPECT_EQ(m_buffer.Append(&handle, "lost", 4), 0u);
    EXPECT_TRUE(Logged("ERR", "Write data to s3 failed.."));
    EXPECT_EQ(m_buffer.Offset(), 2u);
    EXPECT_EQ(m_buffer.Append(&handle, "p1", 2), 2u);
    EXPECT_EQ(m_buffer.Append(&handle, "p2", 2), 2u);

    // Part puts carry the bucket-owner-full-control canned ACL header.
    EXPECT_EQ(LastHeader(KYX_TEST_CALL_PUT_OBJECT, "x-amz-acl"), "bucket-owner-full-control");
    char line[256];
    ASSERT_EQ(kyx_test_last_request_line(KYX_TEST_CALL_PUT_OBJECT, line, sizeof(line)), 1);
    EXPECT_EQ(std::string(line), "PUT /" + m_bucket + "/K_2");
    // Four puts in all: the three stored parts plus the refused one.
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 4u);
    EXPECT_THAT(Keys(), ElementsAre("K_0", "K_1", "K_2"));
    EXPECT_EQ(Fetch("K_1"), "p1");
    // 2 + 2 + 2 = 6: only appends that were stored move the position.
    EXPECT_EQ(m_buffer.Offset(), 6u);
}

// One row: the handle's text and resume point decide the number of the first part.
struct NumberingCase {
    const char* label;
    const char* task;  // the handle's text
    uint64_t partNum;  // the handle's resume point
    const char* firstKey;
};

void PrintTo(const NumberingCase& c, std::ostream* os)
{
    *os << c.label;
}

// The second row resumes at 12 because the handle has no text. The third has text, so the handle's
// 12 is ignored and the buffer's own 0 is used.
const NumberingCase kNumberingCases[] = {
    {"a fresh handle starts at 0", "", 0, "K_0"},
    {"a resume point without text continues there", "", 12, "K_12"},
    {"a handle with text keeps the buffer's own number", "task-1", 12, "K_0"},
};

class NumberingTable : public NoCacheBufferTest, public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(NumberingTable, FirstPartKey)
{
    const NumberingCase& c = GetParam();
    DVKFileHandle handle;
    handle.handle = c.task;
    handle.partNum = c.partNum;
    m_buffer.SetObjectKey("K");
    ASSERT_TRUE(m_buffer.CreateHandle(&handle));
    ASSERT_EQ(m_buffer.Append(&handle, "x", 1), 1u);
    EXPECT_THAT(Keys(), ElementsAre(c.firstKey));
    // The DEBUG line about an existing task id is logged exactly when the handle carries text.
    EXPECT_EQ(Logged("DEBUG", "TaskID is exist.."), std::string(c.task) != "");
}

INSTANTIATE_TEST_SUITE_P(NoCacheBuffer, NumberingTable, ::testing::ValuesIn(kNumberingCases),
                         CaseName<NumberingCase>);

TEST_F(NoCacheBufferTest, ResetKeepsThePartNumber)
{
    DVKFileHandle handle;
    m_buffer.SetObjectKey("K");
    // No CreateHandle here: a default handle still lets Append store part 0.
    ASSERT_EQ(m_buffer.Append(&handle, "a", 1), 1u);
    m_buffer.Reset();
    EXPECT_EQ(m_buffer.Size(), 0u);
    EXPECT_EQ(m_buffer.Offset(), 0u);
    ASSERT_EQ(m_buffer.Append(&handle, "b", 1), 1u);
    // Reset cleared size and position but not the part number, so the second append is K_1, not
    // K_0 again.
    EXPECT_THAT(Keys(), ElementsAre("K_0", "K_1"));
}

TEST_F(NoCacheBufferTest, NullHandles)
{
    m_buffer.SetObjectKey("K");
    EXPECT_FALSE(m_buffer.CreateHandle(nullptr));
    EXPECT_TRUE(Logged("ERR", "FileHandle must be not null."));
    // A null handle is refused before any request, so the put count below stays 0.
    EXPECT_EQ(m_buffer.Append(nullptr, "x", 1), 0u);
    EXPECT_TRUE(Logged("ERR", "FileHandle is null."));
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 0u);
}

// ---- Whole-object write and read ----

TEST_F(NoCacheBufferTest, WriteReplacesTheWholeObjectWhereverThePositionStands)
{
    Store("obj", "an older and longer object");
    m_buffer.SetObjectKey("obj");
    // Position 100 lies past the old object's end. Write still stores just "new" as the whole
    // object, then moves the position by 3, to 103.
    m_buffer.SetOffset(100);
    EXPECT_EQ(m_buffer.Write("new", 3), 3u);
    EXPECT_EQ(Fetch("obj"), "new");
    EXPECT_EQ(m_buffer.Offset(), 103u);
    EXPECT_EQ(m_buffer.Size(), 3u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 1u);
}

TEST_F(NoCacheBufferTest, FailedWriteKeepsThePosition)
{
    m_buffer.SetObjectKey("obj");
    // Here the very first put is refused.
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 1, KYX_STATUS_AccessDenied);
    EXPECT_EQ(m_buffer.Write("data", 4), 0u);
    // A failed write leaves the position at 0.
    EXPECT_EQ(m_buffer.Offset(), 0u);
    // The library status ends the task's error detail.
    EXPECT_THAT(TaskDetail(), EndsWith("Error Code: KYX_STATUS_AccessDenied"));
}

struct BufferReadCase {
    const char* label;
    long offset;     // position before the read; the object holds "0123456789"
    size_t bufSize;
    size_t result;
    long offsetAfter;
    const char* status;  // end of the task error detail; "" for none
};

void PrintTo(const BufferReadCase& c, std::ostream* os)
{
    *os << c.label;
}

// Read is one get of everything from the position. A buffer even one byte short of the rest aborts
// the get through the data callback; a read at position 10 of a 10-byte object is refused by the
// server as an invalid range.
const BufferReadCase kBufferReadCases[] = {
    {"a buffer of exactly the rest", 0, 10, 10, 10, ""},
    {"a larger buffer", 0, 64, 10, 10, ""},
    {"the rest from a position", 4, 6, 6, 10, ""},
    {"a buffer one byte short aborts the get", 0, 9, 0, 0, "KYX_STATUS_AbortedByCallback"},
    {"an empty buffer aborts the get", 0, 0, 0, 0, "KYX_STATUS_AbortedByCallback"},
    {"nothing at the end", 10, 10, 0, 10, "KYX_STATUS_InvalidRange"},
};

class BufferReadTable : public NoCacheBufferTest, public ::testing::WithParamInterface<BufferReadCase> {};

TEST_P(BufferReadTable, ResultPositionAndReport)
{
    const BufferReadCase& c = GetParam();
    Store("obj", "0123456789");
    m_buffer.SetObjectKey("obj");
    m_buffer.SetOffset(c.offset);
    std::string buffer(c.bufSize + 1, '#');  // one guard byte past the buffer
    EXPECT_EQ(m_buffer.Read(buffer.data(), c.bufSize), c.result);
    EXPECT_EQ(m_buffer.Offset(), static_cast<size_t>(c.offsetAfter));
    // The guard byte shows that no read writes past bufSize, even when the get is aborted.
    EXPECT_EQ(buffer.back(), '#');
    // Every row sends exactly one get, whether it succeeds or not.
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 1u);
    if (c.result > 0) {
        // substr(c.offset) is the rest of the object: from position 4 that is "456789", 6 bytes.
        EXPECT_EQ(buffer.substr(0, c.result), std::string("0123456789").substr(c.offset));
        EXPECT_EQ(m_buffer.Size(), c.result);
        EXPECT_TRUE(TaskErrMessage::GetInstance()->EmptyMsg());
    } else {
        // The ERR line names the caller's buffer size.
        EXPECT_TRUE(Logged("ERR", "Failed to read. bufSize=" + std::to_string(c.bufSize)));
        EXPECT_THAT(TaskDetail(), EndsWith(std::string("Error Code: ") + c.status));
    }
}

INSTANTIATE_TEST_SUITE_P(NoCacheBuffer, BufferReadTable, ::testing::ValuesIn(kBufferReadCases), CaseName<BufferReadCase>);

// Data offered to a buffer without room are refused with the buffer's state.
TEST_F(NoCacheBufferTest, FullBufferIsLogged)
{
    Store("obj", "0123456789");
    m_buffer.SetObjectKey("obj");
    m_buffer.SetOffset(4);
    char buffer[1];
    // A zero-byte buffer refuses the first data of the get. The ERR line shows the state at that
    // moment: cursor 0, position 4 (not yet advanced) and no valid bytes.
    ASSERT_EQ(m_buffer.Read(buffer, 0), 0u);
    EXPECT_TRUE(Logged("ERR", "m_dataOffset:0,m_fileOffset:4,m_dataLen:0"));
}

// ---- Retries go back to where the transfer started ----

// The client library hands the data of the failed first attempt to the buffer
// before it reports the failure: without going back, the second attempt would
// find the buffer full.
TEST_F(NoCacheBufferTest, RetriedReadFillsTheBufferOnce)
{
    // One retry is allowed, and the first get is made to fail with not-found.
    Configure("[BackupNode]\nS3RetryTimes=1\nS3RetryTimeout=1\n");
    Store("obj", "0123456789");
    m_buffer.SetObjectKey("obj");
    m_buffer.SetOffset(2);
    kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT, 0, 1, KYX_STATUS_HttpErrorNotFound);
    char buffer[8];
    // From position 2 of a 10-byte object, 8 bytes is exactly the rest.
    ASSERT_EQ(m_buffer.Read(buffer, sizeof(buffer)), 8u);
    EXPECT_EQ(std::string(buffer, 8), "23456789");
    // 2 + 8 = 10: the position moves once, by the bytes of the successful attempt.
    EXPECT_EQ(m_buffer.Offset(), 10u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 2u);
}

// The whole body of the first attempt was sent: the second must send it again
// from its first byte.
TEST_F(NoCacheBufferTest, RetriedPutsSendTheBufferAgain)
{
    Configure("[BackupNode]\nS3RetryTimes=1\nS3RetryTimeout=1\n");
    DVKFileHandle handle;
    m_buffer.SetObjectKey("K");
    const std::string part(3 * 1048576, 'p');
    // The append's first put fails once and is retried.
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 1, KYX_STATUS_HttpErrorNotFound);
    ASSERT_EQ(m_buffer.Append(&handle, part.data(), part.size()), part.size());
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 1, KYX_STATUS_HttpErrorNotFound);
    // The whole-object write is made to fail once the same way.
    ASSERT_EQ(m_buffer.Write("whole", 5), 5u);

    // Four puts: two attempts each for the part and for the object.
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 4u);
    // The stored part equals its 3 MiB source, so the retry sent each byte exactly once and from
    // the start.
    EXPECT_EQ(Fetch("K_0"), part);
    EXPECT_EQ(Fetch("K"), "whole");
    // The position is the part's size plus the 5 bytes written.
    EXPECT_EQ(m_buffer.Offset(), part.size() + 5);
    // Write stores under the object's own key, next to the part K_0 left by the append.
    EXPECT_THAT(Keys(), ElementsAre("K", "K_0"));
}

// ---- Encryption and keys ----

TEST_F(NoCacheBufferTest, RequestsCarryTheCustomerKey)
{
    Store("obj", "0123456789");
    m_buffer.SetObjectKey("obj");
    m_buffer.SetDEK(std::string(32, '\x5a'));
    DVKFileHandle handle;
    char buffer[10];
    ASSERT_EQ(m_buffer.Read(buffer, sizeof(buffer)), 10u);
    ASSERT_EQ(m_buffer.Append(&handle, "x", 1), 1u);
    // Both the get and the append's put carry the customer-key headers: the algorithm, and the
    // digest that KeyDigestOf gives for the expected string.
    for (const kyx_test_call call : {KYX_TEST_CALL_GET_OBJECT, KYX_TEST_CALL_PUT_OBJECT}) {
        EXPECT_EQ(LastHeader(call, "x-amz-server-side-encryption-customer-algorithm"), "AES256");
        EXPECT_EQ(LastHeader(call, "x-amz-server-side-encryption-customer-key-MD5"),
                  KeyDigestOf("WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo="));
    }
    // Neither transfer in this setup went through the local accelerator.
    EXPECT_FALSE(m_buffer.UseVpp());
}

// An overlong key cannot be kept whole: rather than sending requests for a
// cut or an empty key (an append would store "_0"), the buffer sends none.
TEST_F(NoCacheBufferTest, NoRequestWithoutAValidKey)
{
    DVKFileHandle handle;
    char buffer[4];
    // The empty key and a key of 1025 bytes are both refused.
    for (const std::string& key : {std::string(), std::string(1025, 'k')}) {
        SCOPED_TRACE(key.size());
        m_buffer.SetObjectKey(key);
        EXPECT_EQ(m_buffer.Read(buffer, sizeof(buffer)), 0u);
        EXPECT_EQ(m_buffer.Write("x", 1), 0u);
        EXPECT_EQ(m_buffer.Append(&handle, "x", 1), 0u);
    }
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT) + Calls(KYX_TEST_CALL_PUT_OBJECT), 0u);
    // 2 keys × 3 calls = 6 ERR lines, one per refused call.
    EXPECT_EQ(CountLogged("ERR", "The object key is not set."), 6u);
    EXPECT_TRUE(Keys().empty());

    m_buffer.SetObjectKey("K");
    // Once a valid key is set the buffer works again. No part was stored before, so numbering
    // starts at K_0.
    EXPECT_EQ(m_buffer.Append(&handle, "x", 1), 1u);
    EXPECT_THAT(Keys(), ElementsAre("K_0"));
}

// ---- The engine's plain buffer ----

class SegmentTest : public DeviceLogTest {
protected:
    S3IOParams m_params;
    // Built without the bucket fixture: only the buffer's plain-buffer role is used here.
    NoCacheBuffer m_buffer{m_params};
};

TEST_F(SegmentTest, GetDataFillTheCallersMemory)
{
    char memory[9] = {};
    // The capacity is 8 while the memory holds 9 bytes, so the ninth stays 0 and the memory reads
    // as a C string.
    m_buffer.Init(memory, 8);
    EXPECT_EQ(m_buffer.Capacity(), 8u);
    EXPECT_EQ(m_buffer.WriteSegement("abcdef", 6), 6u);
    // Only 2 of the 4 bytes fit: 6 + 2 = 8.
    EXPECT_EQ(m_buffer.WriteSegement("ghij", 4), 2u);  // the rest of the room
    EXPECT_EQ(std::string(memory), "abcdefgh");
    EXPECT_EQ(m_buffer.Size(), 8u);
    // The position also advances by each copied byte, to 8.
    EXPECT_EQ(m_buffer.Offset(), 8u);

    // A full buffer: the copy is refused.
    EXPECT_EQ(m_buffer.WriteSegement("k", 1), 0u);
    EXPECT_TRUE(Logged("ERR", "WriteSegement ", Libs3IOModule));
    EXPECT_EQ(m_buffer.Size(), 8u);
}

// The engine's retried get: each attempt starts again from an empty buffer.
TEST_F(SegmentTest, RecoverAndResetStartAnAttemptAfresh)
{
    char memory[8] = {};
    m_buffer.Init(memory, sizeof(memory));
    // The position is saved before the first attempt. After a partial copy of 4 bytes,
    // RecoverOffset and Reset empty the buffer, so the second attempt fills all 8 bytes from the
    // start.
    m_buffer.SaveOffset();
    ASSERT_EQ(m_buffer.WriteSegement("xxxx", 4), 4u);
    m_buffer.RecoverOffset();
    m_buffer.Reset();
    ASSERT_EQ(m_buffer.WriteSegement("abcdefgh", 8), 8u);
    EXPECT_EQ(std::string(memory, 8), "abcdefgh");
    EXPECT_EQ(m_buffer.Size(), 8u);
}

TEST_F(SegmentTest, PutDataComeFromTheValidBytes)
{
    char memory[] = "0123456789";
    m_buffer.Init(memory, 10);
    // SetSize marks 6 of the 10 bytes as valid; reads stop there.
    m_buffer.SetSize(6);
    char out[8] = {};
    EXPECT_EQ(m_buffer.ReadSegement(out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "0123");
    EXPECT_EQ(m_buffer.ReadSegement(out, 0), 0u);
    // After 4 bytes are consumed, only 2 valid bytes remain.
    EXPECT_EQ(m_buffer.ReadSegement(out, 8), 2u);
    EXPECT_EQ(std::string(out, 2), "45");
    EXPECT_EQ(m_buffer.Offset(), 6u);
    EXPECT_EQ(m_buffer.ReadSegement(out, 8), 0u);
    // At the end the read answers 0 and logs the size and cursor.
    EXPECT_TRUE(Logged("DEBUG", "m_dataSize: 6 is less than m_offset: 6", Libs3IOModule));
}

TEST_F(SegmentTest, TruncateAndTheClosedOperationsChangeNothing)
{
    char memory[4] = {};
    m_buffer.Init(memory, sizeof(memory));
    m_buffer.SetSize(3);
    m_buffer.SetOffset(2);
    // Truncate changes nothing: size and offset stay as they were.
    m_buffer.Truncate(0);
    EXPECT_EQ(m_buffer.Size(), 3u);
    EXPECT_EQ(m_buffer.Offset(), 2u);
    // The dump is refused and no file is created.
    EXPECT_FALSE(m_buffer.DumpToLocalFile(m_dir / "never"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "never"));
}

}  // namespace
