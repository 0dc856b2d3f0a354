// The object-as-file engine up to the close, against the S3 test server:
// open by mode and buffer type, positions, data access, keys, sizes and
// direct reads.
#include "libs3_io.h"

#include "libs3_io_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using ::testing::ElementsAre;

// Ten bytes whose digit equals its offset, so a read from offset n starts with the digit n. For
// example, a seek to 3 followed by a read of 4 bytes gives "3456".
const std::string kContent = "0123456789";

// ---- Open ----

struct OpenCase {
    // Only this text is printed for a case (see PrintTo), so each label must tell the cases apart.
    const char* label;
    // The buffer type given to the engine's constructor: kCache or kDirect.
    int type;
    const char* mode;
    bool exists;       // the object holds kContent before the open
    bool withHandle;   // a DVKFileHandle is given
    // The expected result of Open, and also of Loaded afterwards.
    bool opens;
    bool notExist;     // GetNotExistError afterwards
    size_t size;       // the open object's size
    // GET requests for the object. The HEAD requests for its metadata are counted separately
    // below, and the two must add up to every object request made.
    uint64_t gets;     // requests made by the open
    uint64_t heads;
};

// GoogleTest prints a parameter through this overload, so failure messages show the label instead
// of raw bytes.
void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.label;
}

constexpr int kCache = OBJECT_CACHE_DATA;
constexpr int kDirect = OBJECT_NO_CACHE_DATA;

// Cache "r" and "r+" load with one GET, and a missing object fails with the not-exist flag set.
// Cache "a" also loads, but creates a missing object while still raising the flag. Direct "r",
// "r+" and "a" send one HEAD and take a missing object as empty. Direct "a" opens only with a
// handle, yet its size is already known when it refuses. "w", "w+" and "t" send no request. "rb"
// is refused in every case.
const OpenCase kOpenCases[] = {
    // The cache loads the whole object for reading and appending.
    {"cache r exists", kCache, "r", true, false, true, false, 10, 1, 0},
    {"cache r missing", kCache, "r", false, false, false, true, 0, 1, 0},
    {"cache r+ exists", kCache, "r+", true, false, true, false, 10, 1, 0},
    {"cache r+ missing", kCache, "r+", false, false, false, true, 0, 1, 0},
    {"cache a exists", kCache, "a", true, true, true, false, 10, 1, 0},
    {"cache a missing creates", kCache, "a", false, true, true, true, 0, 1, 0},
    {"cache a needs no handle", kCache, "a", true, false, true, false, 10, 1, 0},
    {"cache w exists", kCache, "w", true, false, true, false, 0, 0, 0},
    {"cache w missing", kCache, "w", false, false, true, false, 0, 0, 0},
    {"cache w+ exists", kCache, "w+", true, false, true, false, 0, 0, 0},
    {"cache w+ missing", kCache, "w+", false, false, true, false, 0, 0, 0},
    {"cache t exists", kCache, "t", true, false, true, false, 0, 0, 0},
    {"cache t missing", kCache, "t", false, false, true, false, 0, 0, 0},
    {"cache rb exists", kCache, "rb", true, false, false, false, 0, 0, 0},
    {"cache rb missing", kCache, "rb", false, false, false, false, 0, 0, 0},
    // The direct buffer only learns the size; a missing object is empty.
    {"direct r exists", kDirect, "r", true, false, true, false, 10, 0, 1},
    {"direct r missing is empty", kDirect, "r", false, false, true, false, 0, 0, 1},
    {"direct r+ exists", kDirect, "r+", true, false, true, false, 10, 0, 1},
    {"direct r+ missing is empty", kDirect, "r+", false, false, true, false, 0, 0, 1},
    {"direct a exists", kDirect, "a", true, true, true, false, 10, 0, 1},
    {"direct a missing", kDirect, "a", false, true, true, false, 0, 0, 1},
    {"direct a without handle exists", kDirect, "a", true, false, false, false, 10, 0, 1},
    {"direct a without handle missing", kDirect, "a", false, false, false, false, 0, 0, 1},
    {"direct w exists", kDirect, "w", true, false, true, false, 0, 0, 0},
    {"direct w missing", kDirect, "w", false, false, true, false, 0, 0, 0},
    {"direct w+ exists", kDirect, "w+", true, false, true, false, 0, 0, 0},
    {"direct w+ missing", kDirect, "w+", false, false, true, false, 0, 0, 0},
    {"direct t exists", kDirect, "t", true, false, true, false, 0, 0, 0},
    {"direct t missing", kDirect, "t", false, false, true, false, 0, 0, 0},
    {"direct rb exists", kDirect, "rb", true, false, false, false, 0, 0, 0},
    {"direct rb missing", kDirect, "rb", false, false, false, false, 0, 0, 0},
};

class OpenTable : public EngineFixture, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTable, ResultSizeAndRequests)
{
    const OpenCase& c = GetParam();
    // The object is stored only for the "exists" cases, so the "missing" cases meet an empty
    // bucket.
    if (c.exists) {
        Store("d/obj", kContent);
    }
    libs3IO engine(m_params, c.type);
    // The handle is passed only where withHandle asks for it. Otherwise Open gets nullptr.
    DVKFileHandle handle;
    EXPECT_EQ(engine.Open(PathOf("d/obj").c_str(), c.mode, c.withHandle ? &handle : nullptr), c.opens);
    EXPECT_EQ(engine.Loaded(), c.opens);
    EXPECT_EQ(engine.GetNotExistError(), c.notExist);
    // 99 is a sentinel: if it survived, FileSize would have reported success without writing a
    // size.
    uint64_t size = 99;
    // A null path asks for the size the engine holds. That is checked even after a failed open: 0
    // there, or 10 for direct "a" without a handle, whose HEAD came before the refusal.
    ASSERT_TRUE(engine.FileSize(nullptr, size));
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), c.gets);
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT_METADATA), c.heads);
    // Equality here shows the open sent no object request other than the GETs and HEADs counted
    // above.
    EXPECT_EQ(ObjectRequests(), c.gets + c.heads);
    // The mode-refusal line is logged exactly for "rb", and for no other mode.
    EXPECT_EQ(Logged("ERR", std::string("Unsupport mode. mode is:") + c.mode), std::string(c.mode) == "rb");
    // Only a successful "a" open has a defined start position: the object's size, 10 for an
    // existing object and 0 for a created one.
    if (c.opens && std::string(c.mode) == "a") {
        EXPECT_EQ(engine.Tell(), static_cast<long>(c.size));  // appends go to the end
    }
}

INSTANTIATE_TEST_SUITE_P(Libs3IO, OpenTable, ::testing::ValuesIn(kOpenCases), CaseName<OpenCase>);

// The first object stays open under its own mode; its close stores it.
TEST_F(EngineFixture, SecondOpenLeavesTheFirstObjectOpen)
{
    // "other" keeps "old" at the end, which proves the refused second open neither loaded nor
    // stored it.
    Store("other", "old");
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    // Mode "w" with the cache sends no request, so "first" need not exist.
    ASSERT_TRUE(engine.Open(PathOf("first").c_str(), "w", nullptr));
    EXPECT_FALSE(engine.Open(PathOf("other").c_str(), "r", nullptr));
    EXPECT_TRUE(Logged("ERR", PathOf("other") + " has been opened before."));
    // After the refused open, writes still go to "first", the object that stayed open.
    EXPECT_EQ(engine.Write("new", 3), 3u);
    EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Fetch("first"), "new");
    EXPECT_EQ(Fetch("other"), "old");
    // A null path or a null mode is refused. Only one Logged check follows, because both refusals
    // log the same text.
    EXPECT_FALSE(engine.Open(nullptr, "r", nullptr));
    EXPECT_FALSE(engine.Open(PathOf("x").c_str(), nullptr, nullptr));
    EXPECT_TRUE(Logged("ERR", "param is error!"));
}

// With OBJECT_FILE_DATA nothing is loaded: the status of the device's last
// request decides, and after construction there was none.
TEST_F(EngineFixture, FileDataOpensForReadingOnlyAfterASuccessfulRequest)
{
    Store("obj", kContent);
    // With OBJECT_FILE_DATA nothing is loaded, so the status of the engine's last request is what
    // Open consults.
    libs3IO engine(m_params, OBJECT_FILE_DATA);
    EXPECT_FALSE(engine.Open(PathOf("obj").c_str(), "r", nullptr));
    uint64_t size = 0;
    // This HEAD succeeds and becomes the last request, so the same Open that just failed now
    // succeeds.
    ASSERT_TRUE(engine.FileSize(PathOf("obj").c_str(), size));
    EXPECT_TRUE(engine.Open(PathOf("obj").c_str(), "r", nullptr));
    // No GET was sent: this buffer type never loads the data.
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 0u);
}

// ---- Keys of paths ----

struct KeyCase {
    const char* label;
    // The full name given to GetObjectKey.
    const char* name;
    const char* key;
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.label;
}

// A name that starts with bucketFullName plus "/" and has at least one character after it yields
// the rest, so "host:/bucket/x" gives "x". Any other name comes back whole, including the prefix
// alone and the prefix with only its separator.
const KeyCase kKeyCases[] = {
    {"a key below the prefix", "host:/bucket/d/x", "d/x"},
    {"one character below the prefix", "host:/bucket/x", "x"},
    {"the prefix and its separator only", "host:/bucket/", "host:/bucket/"},
    {"the prefix alone", "host:/bucket", "host:/bucket"},
    {"another path", "other/x", "other/x"},
    {"a bare key", "d/x", "d/x"},
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, KeyOfAPath)
{
    // Plain params with no fixture: computing a key needs no server.
    S3IOParams params;
    params.bucketFullName = "host:/bucket";
    // Declared const, which shows GetObjectKey can be called on a const engine.
    const TestEngine engine(params, OBJECT_NO_CACHE_DATA);
    EXPECT_EQ(engine.GetObjectKey(GetParam().name), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(Libs3IO, KeyTable, ::testing::ValuesIn(kKeyCases), CaseName<KeyCase>);

// A key is kept whole or refused: a cut key would address another object.
TEST_F(EngineFixture, LongKeysAreKeptWholeOrRefused)
{
    // Segments short enough for the test server's file names.
    std::string longest;
    // Each step appends 200 'k' and a '/', 201 characters, while another whole segment still fits.
    // With a limit of 1024, five segments give 1005 characters and 19 'k' pad to the limit.
    while (longest.size() + 201 <= S3_MAX_KEY_LENGTH) {
        longest += std::string(200, 'k') + "/";
    }
    longest += std::string(S3_MAX_KEY_LENGTH - longest.size(), 'k');
    ASSERT_EQ(longest.size(), S3_MAX_KEY_LENGTH);
    {
        // A scope of its own, so this engine is destroyed before the bucket's keys are inspected.
        libs3IO engine(m_params, OBJECT_CACHE_DATA);
        ASSERT_TRUE(engine.Open(PathOf(longest).c_str(), "w", nullptr));
        ASSERT_EQ(engine.Write("x", 1), 1u);
        EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    }
    // Exactly one key, equal to the whole long key, so the stored key was not cut.
    EXPECT_THAT(Keys(), ElementsAre(longest));

    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    // One character over the limit is refused at the open itself, before any data is taken.
    EXPECT_FALSE(engine.Open(PathOf(longest + "k").c_str(), "w", nullptr));
    EXPECT_FALSE(engine.Loaded());
    EXPECT_TRUE(Logged("ERR", "memcpy_s failed"));
    // Closing with nothing loaded still reports success, and it stores nothing: the PUT count
    // stays at the single store from above.
    EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 1u);
}

// ---- Positions ----

struct SeekCase {
    const char* label;
    // With "w" the ten bytes are written first, because that open starts empty.
    const char* mode;  // the object holds 10 bytes; the position is 4
    long offset;
    // 0 counts from the start, 1 from the position and 2 from the end. Any other value, such as 3,
    // is refused.
    int origin;
    int result;
    long position;  // afterwards
};

void PrintTo(const SeekCase& c, std::ostream* os)
{
    *os << c.label;
}

// In "r" the target must lie within 0..10. "w", "a" and "r+" may go past the end: from the end, +5
// gives 10+5=15, and from position 4, +7 gives 11. Negative targets, unknown origins and LONG_MAX
// added to 4 are refused, and each refusal leaves the position at 4.
const SeekCase kSeekCases[] = {
    {"r from the end forward is refused", "r", 5, 2, -1, 4},
    {"w from the end forward passes the end", "w", 5, 2, 0, 15},
    {"a from the end forward passes the end", "a", 5, 2, 0, 15},
    {"r negative from the start", "r", -1, 0, -1, 4},
    {"w negative from the start", "w", -1, 0, -1, 4},
    {"r unknown origin", "r", 3, 3, -1, 4},
    {"w unknown origin", "w", 0, 3, -1, 4},
    {"r to the end from the start", "r", 10, 0, 0, 10},
    {"r past the end from the start", "r", 11, 0, -1, 4},
    {"r+ past the end from the start", "r+", 11, 0, 0, 11},
    {"r to the end from the position", "r", 6, 1, 0, 10},
    {"r past the end from the position", "r", 7, 1, -1, 4},
    {"w past the end from the position", "w", 7, 1, 0, 11},
    {"r before the start from the position", "r", -5, 1, -1, 4},
    {"w back to the start from the position", "w", -4, 1, 0, 0},
    {"w overflow from the position", "w", LONG_MAX, 1, -1, 4},
    {"r the end", "r", 0, 2, 0, 10},
    {"r back to the start from the end", "r", -10, 2, 0, 0},
    {"r before the start from the end", "r", -11, 2, -1, 4},
    {"w before the start from the end", "w", -11, 2, -1, 4},
};

class SeekTable : public EngineFixture, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTable, ResultAndPosition)
{
    const SeekCase& c = GetParam();
    const std::string mode = c.mode;
    Store("obj", kContent);
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    DVKFileHandle handle;
    // A handle is passed because the table includes "a" cases.
    ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), c.mode, &handle));
    // Opening with "w" discards the stored content, so the ten bytes are written again to give
    // every case the same size.
    if (mode == "w") {
        ASSERT_EQ(engine.Write(kContent.data(), kContent.size()), kContent.size());
    }
    // Every case starts from position 4, the start the table's offsets assume.
    ASSERT_EQ(engine.Seek(4, 0), 0);
    ASSERT_EQ(engine.Tell(), 4);
    EXPECT_EQ(engine.Seek(c.offset, c.origin), c.result);
    EXPECT_EQ(engine.Tell(), c.position);
    // "Seek failed" is logged exactly when the call fails.
    EXPECT_EQ(Logged("ERR", "Seek failed"), c.result != 0);
}

INSTANTIATE_TEST_SUITE_P(Libs3IO, SeekTable, ::testing::ValuesIn(kSeekCases), CaseName<SeekCase>);

// ---- Data access ----

TEST_F(EngineFixture, ReadWriteAndAppendByMode)
{
    Store("obj", kContent);
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    char buffer[16] = {};
    ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), "r", nullptr));
    // Each refused call returns 0 and logs its own text. The Logged checks confirm which rule
    // refused it.
    EXPECT_EQ(engine.Write("x", 1), 0u);
    EXPECT_TRUE(Logged("ERR", "mode 'r' can't write."));
    EXPECT_EQ(engine.Append("x", 1), 0u);
    EXPECT_TRUE(Logged("ERR", "mode is not 'a or buffer is empty'."));
    // A null destination reads nothing, so the seek below still starts from the original position.
    EXPECT_EQ(engine.Read(nullptr, 4), 0u);
    ASSERT_EQ(engine.Seek(3, 0), 0);
    EXPECT_EQ(engine.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    // Truncate returns -1 on refusal and 0 on success.
    EXPECT_EQ(engine.Truncate(2), -1);
    EXPECT_TRUE(Logged("ERR", "opened in mode 'r'."));
    EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));

    // Reopening with "w" loads nothing: ObjectRequests below stays at the single GET made by the
    // "r" open.
    ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), "w", nullptr));
    EXPECT_EQ(engine.Read(buffer, 4), 0u);
    EXPECT_TRUE(Logged("ERR", "mode 'w' can't read."));
    EXPECT_EQ(engine.Truncate(2), -1);  // nothing written yet: no capacity
    EXPECT_TRUE(Logged("ERR", "param invalid"));
    ASSERT_EQ(engine.Write("abcdef", 6), 6u);
    EXPECT_EQ(engine.Truncate(-1), -1);
    // The six written bytes "abcdef" are cut to four, leaving "abcd".
    EXPECT_EQ(engine.Truncate(4), 0);
    // Flush(true) sends nothing. The request count still shows only the earlier load, so the data
    // is stored at Close.
    EXPECT_EQ(engine.Flush(true), 0);
    EXPECT_EQ(ObjectRequests(), 1u);  // the load of the "r" open
    EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Fetch("obj"), "abcd");

    // The "a" open loads "abcd" and puts the position at its end, 4, without needing a handle.
    ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), "a", nullptr));
    ASSERT_EQ(engine.Append("ef", 2), 2u);
    // Appends leave the position where the open put it: at the old end.
    EXPECT_EQ(engine.Read(buffer, sizeof(buffer)), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Fetch("obj"), "abcdef");
}

// The direct buffer reads and writes straight between caller and storage.
TEST_F(EngineFixture, DirectBufferReadsAndWritesThrough)
{
    Store("obj", kContent);
    libs3IO engine(m_params, OBJECT_NO_CACHE_DATA);
    ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), "r", nullptr));
    // From offset 6 of ten bytes, only 4 of the 8 requested bytes exist.
    ASSERT_EQ(engine.Seek(6, 0), 0);
    char buffer[8] = {};
    EXPECT_EQ(engine.Read(buffer, sizeof(buffer)), 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));

    ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), "w", nullptr));
    // The write reaches storage at once: Fetch sees "new" before Close.
    EXPECT_EQ(engine.Write("new", 3), 3u);
    EXPECT_EQ(Fetch("obj"), "new");
    EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    // One PUT in all, so Close did not store the object a second time.
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 1u);
    EXPECT_FALSE(engine.UseVpp());
}

// ---- Sizes, status texts ----

TEST_F(EngineFixture, FileSizeOfPresentAbsentAndFailingObjects)
{
    Store("obj", kContent);
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    uint64_t size = 99;
    // The size comes from a metadata request. No object needs to be open.
    ASSERT_TRUE(engine.FileSize(PathOf("obj").c_str(), size));
    EXPECT_EQ(size, 10u);
    // The text reported after this successful request.
    EXPECT_EQ(engine.GetErrorInfo(), "S3 Unknown Error");

    // An absent object has no size: it is not taken for an empty one.
    size = 99;
    // Failure leaves the size untouched at 99 and raises the not-exist flag.
    EXPECT_FALSE(engine.FileSize(PathOf("none").c_str(), size));
    EXPECT_EQ(size, 99u);
    EXPECT_TRUE(engine.GetNotExistError());
    EXPECT_TRUE(LoggedStart("DEBUG", "none is not exists no need to get size,request ID : "));

    size = 99;
    // Makes the next metadata request fail with AccessDenied.
    kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT_METADATA, 0, 1, KYX_STATUS_AccessDenied);
    EXPECT_FALSE(engine.FileSize(PathOf("obj").c_str(), size));
    EXPECT_EQ(size, 99u);
    // A refusal is not reported as absence, so callers can tell a missing object from a failed
    // request.
    EXPECT_FALSE(engine.GetNotExistError());
    EXPECT_EQ(engine.GetErrorInfo(), "S3 return AccessDenied");
    // The task detail names the operation that failed.
    EXPECT_THAT(TaskDetail(), ::testing::StartsWith(" Opeation Name: FileSize, "));

    // An empty path asks the open object, without a request.
    ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), "a", nullptr));
    ASSERT_EQ(engine.Append("ab", 2), 2u);
    // A snapshot of the count, to show that the following FileSize sends nothing.
    const uint64_t requests = ObjectRequests();
    ASSERT_TRUE(engine.FileSize("", size));
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(ObjectRequests(), requests);
}

// ---- Data-encryption keys ----

struct HexCase {
    const char* label;
    const char* text;
    bool valid;
    // "" means out ends empty.
    const char* bytes;  // what ConvertHex2ASCII gives, as hexadecimal text
    const char* error;  // its ERR line; "" for none
};

void PrintTo(const HexCase& c, std::ostream* os)
{
    *os << c.label;
}

// Each pair of hex digits, in either case, gives one byte. An odd length is refused before any
// conversion and out ends empty. On a bad pair out holds half the text's length: the pairs before
// it converted and the rest zero, so "41zz" gives 0x41 then 0x00. Signs and blanks count as bad
// digits.
const HexCase kHexCases[] = {
    {"lower and upper case", "0aFf", true, "0aff", ""},
    {"empty", "", true, "", ""},
    {"odd length", "abc", false, "", "dek size is not correct."},
    {"a pair that is no number", "41zz", false, "4100", "ConvertHex2ASCII failed."},
    {"a sign is no digit", "+1", false, "00", "ConvertHex2ASCII failed."},
    {"a blank is no digit", " f", false, "00", "ConvertHex2ASCII failed."},
};

class HexTable : public S3ConfigFixture, public ::testing::WithParamInterface<HexCase> {};

TEST_P(HexTable, BytesOfHexText)
{
    const HexCase& c = GetParam();
    // Starting from "previous" shows that every case replaces out rather than appending to it.
    std::string out = "previous";
    EXPECT_EQ(libs3IO::ConvertHex2ASCII(c.text, out), c.valid);
    std::string hex;
    // out is rendered as lowercase hex so the expected bytes can be written as text in the table.
    for (const unsigned char byte : out) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    EXPECT_EQ(hex, c.bytes);
    // Only cases with an error text check the log. The valid cases check nothing there.
    if (c.error[0] != '\0') {
        EXPECT_TRUE(Logged("ERR", c.error));
    }
}

INSTANTIATE_TEST_SUITE_P(Libs3IO, HexTable, ::testing::ValuesIn(kHexCases), CaseName<HexCase>);

const std::string kHexKey(64, 'a');  // 32 bytes of 0xAA
// The Base64 form of those 32 0xAA bytes. Its digest is compared with the key-MD5 header of each
// request.
const std::string kKeyBase64 = "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqo=";

TEST_F(EngineFixture, RequestsCarryTheCustomerKey)
{
    Store("obj", kContent);
    // Both buffer types must attach the key. Each pass builds a fresh engine.
    for (const int type : {OBJECT_CACHE_DATA, OBJECT_NO_CACHE_DATA}) {
        SCOPED_TRACE(type);
        kyx_test_reset();
        libs3IO engine(m_params, type);
        engine.SetDek(kHexKey);
        engine.SetDek("");  // keeps the key
        uint64_t size = 0;
        // The metadata request already carries the key digest.
        ASSERT_TRUE(engine.FileSize(PathOf("obj").c_str(), size));
        EXPECT_EQ(LastHeader(KYX_TEST_CALL_GET_OBJECT_METADATA, "x-amz-server-side-encryption-customer-key-MD5"),
                  KeyDigestOf(kKeyBase64));
        ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), "w", nullptr));
        ASSERT_EQ(engine.Write("abc", 3), 3u);
        ASSERT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
        // The store carries the same digest and names AES256 as its algorithm.
        EXPECT_EQ(LastHeader(KYX_TEST_CALL_PUT_OBJECT, "x-amz-server-side-encryption-customer-key-MD5"),
                  KeyDigestOf(kKeyBase64));
        EXPECT_EQ(LastHeader(KYX_TEST_CALL_PUT_OBJECT, "x-amz-server-side-encryption-customer-algorithm"), "AES256");
    }
}

// A malformed key would send data unencrypted or under a wrong key: every
// operation that would send a request fails without one, until a valid key
// is set. An empty text does not mend it.
TEST_F(EngineFixture, MalformedKeyFailsWithoutARequest)
{
    Store("obj", kContent);
    // Two malformed keys: one of odd length, and one of 64 characters ending in a pair that is not
    // hex.
    for (const std::string& bad : {std::string("abc"), std::string(62, 'a') + "zz"}) {
        for (const int type : {OBJECT_CACHE_DATA, OBJECT_NO_CACHE_DATA}) {
            SCOPED_TRACE(bad + " " + std::to_string(type));
            kyx_test_reset();
            libs3IO engine(m_params, type);
            engine.SetDek(kHexKey);
            // The bad key replaces the valid one set just before.
            engine.SetDek(bad);
            engine.SetDek("");
            uint64_t size = 99;
            EXPECT_FALSE(engine.FileSize(PathOf("obj").c_str(), size));
            EXPECT_EQ(size, 99u);
            DVKFileHandle handle;
            // Every mode fails, including "w" and "t", which open without a request when the key
            // is valid.
            for (const char* mode : {"r", "a", "w", "t"}) {
                EXPECT_FALSE(engine.Open(PathOf("obj").c_str(), mode, &handle)) << mode;
            }
            char buffer[16];
            size_t read = 99;
            // read is set to 0 on failure. ObjectRequests then confirms that no call in this pass
            // reached the server.
            EXPECT_FALSE(engine.ReadNoCache(PathOf("obj"), "", 0, buffer, sizeof(buffer), read));
            EXPECT_EQ(read, 0u);
            EXPECT_EQ(ObjectRequests(), 0u);

            // A valid key makes the engine usable again on the same instance.
            engine.SetDek(kHexKey);
            EXPECT_TRUE(engine.Open(PathOf("obj").c_str(), "r", &handle));
        }
    }
    EXPECT_TRUE(Logged("ERR", "The data encryption key is invalid, no request is sent."));
    // The stored object is unchanged by every pass.
    EXPECT_EQ(Fetch("obj"), kContent);
}

// A key set while an object is open stops its store and its writes.
TEST_F(EngineFixture, MalformedKeyStopsTheStoreOfAnOpenObject)
{
    for (const int type : {OBJECT_CACHE_DATA, OBJECT_NO_CACHE_DATA}) {
        SCOPED_TRACE(type);
        kyx_test_reset();
        libs3IO engine(m_params, type);
        DVKFileHandle handle;
        // An "a" open of a missing object with no key succeeds.
        ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), "a", &handle));
        // "xy" holds no hex digits, so the key becomes malformed while the object is open.
        engine.SetDek("xy");
        EXPECT_EQ(engine.Append("data", 4), 0u);
        // Close fails, drops the loaded object, and sends neither a PUT nor a listing.
        EXPECT_FALSE(engine.Close(FILE_CLOSE_STATUS_FINISH));
        EXPECT_FALSE(engine.Loaded());
        EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT) + Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS), 0u);
    }
    // Nothing was stored by either pass.
    EXPECT_TRUE(Keys().empty());
}

// ---- Direct reads ----

struct DirectReadCase {
    const char* label;
    const char* key;
    size_t offset;
    size_t length;
    // The expected result of ReadNoCache.
    bool read;
    const char* data;
    bool notExist;
};

void PrintTo(const DirectReadCase& c, std::ostream* os)
{
    *os << c.label;
}

// A range is cut at the object's end, so offset 7 with length 8 yields bytes 7..9, "789". An
// offset equal to the size fails without the not-exist flag. A missing object fails with it.
const DirectReadCase kDirectReadCases[] = {
    {"a range inside", "obj", 2, 5, true, "23456", false},
    {"a range partly past the end", "obj", 7, 8, true, "789", false},
    {"the whole object", "obj", 0, 10, true, "0123456789", false},
    {"a range wholly past the end", "obj", 10, 4, false, "", false},
    {"a missing object", "none", 0, 4, false, "", true},
};

class DirectReadTable : public EngineFixture, public ::testing::WithParamInterface<DirectReadCase> {};

TEST_P(DirectReadTable, BytesIntoTheCallersMemory)
{
    const DirectReadCase& c = GetParam();
    Store("obj", kContent);
    libs3IO direct(m_params, OBJECT_NO_CACHE_DATA);
    // The type is switched to file data before the read. Afterwards it is OBJECT_NO_CACHE_DATA
    // again.
    direct.SetCacheDataType(OBJECT_FILE_DATA);
    // One '#' past the requested length must survive, which shows the read wrote no more than
    // length bytes.
    std::string buffer(c.length + 1, '#');  // one guard byte
    // read always ends equal to the delivered byte count, 0 on failure, never the sentinel 99.
    size_t read = 99;
    EXPECT_EQ(direct.ReadNoCache(PathOf(c.key), "", c.offset, buffer.data(), c.length, read), c.read);
    EXPECT_EQ(read, std::string(c.data).size());
    EXPECT_EQ(buffer.substr(0, read), c.data);
    EXPECT_EQ(buffer.back(), '#');
    EXPECT_EQ(direct.GetNotExistError(), c.notExist);
    EXPECT_EQ(direct.GetCacheDataType(), OBJECT_NO_CACHE_DATA);
    if (!c.read) {
        EXPECT_THAT(TaskDetail(), ::testing::StartsWith(" Opeation Name: ReadNoCache, "));
    }
    // Exactly one GET per case, including the cases that fail.
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 1u);
}

INSTANTIATE_TEST_SUITE_P(Libs3IO, DirectReadTable, ::testing::ValuesIn(kDirectReadCases),
                         CaseName<DirectReadCase>);

// Only the direct buffer reads into the caller's memory: a cache would take
// the bytes and report them read.
TEST_F(EngineFixture, DirectReadNeedsADirectBuffer)
{
    Store("obj", kContent);
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    char buffer[4] = {};
    size_t read = 99;
    // With the cache type the read fails before any request, and read is set to 0.
    EXPECT_FALSE(engine.ReadNoCache(PathOf("obj"), "", 0, buffer, sizeof(buffer), read));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 0u);
}

// A retried read delivers the range once, with the customer key.
TEST_F(EngineFixture, RetriedDirectReadDeliversTheRangeOnce)
{
    // The configuration here lets the failed GET be followed by a second one.
    ConfigureWith("", 1);
    Store("obj", kContent);
    libs3IO engine(m_params, OBJECT_NO_CACHE_DATA);
    // Only the first GET fails, answering NotFound.
    kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT, 0, 1, KYX_STATUS_HttpErrorNotFound);
    char buffer[6] = {};
    size_t read = 0;
    // The key is passed as an argument here. Offset 4 with six bytes of room delivers "456789".
    ASSERT_TRUE(engine.ReadNoCache(PathOf("obj"), kHexKey, 4, buffer, sizeof(buffer), read));
    EXPECT_EQ(read, 6u);
    EXPECT_EQ(std::string(buffer, read), "456789");
    // Two GETs: the failed one and the retry. The bytes are delivered once, not twice.
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 2u);
    EXPECT_EQ(LastHeader(KYX_TEST_CALL_GET_OBJECT, "x-amz-server-side-encryption-customer-key-MD5"),
              KeyDigestOf(kKeyBase64));
}

}  // namespace
