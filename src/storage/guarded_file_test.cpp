/*
 * Tests the guarded file against a registry holding two test units. One unit's factory hands out a
 * shared strict mock and records the type it was asked for; the other's factory refuses and counts
 * the refusals. Table-driven suites check that every operation answers its failure value and its
 * log line when no device can be had or an argument is null, and that a null argument touches
 * neither the registry nor the mock. Single tests pin how the first path fixes the device and key,
 * how a refused device is asked for again, and how Reset, FileSize, RemoveObjs and whole-file
 * transfers reach the device. A last test does a round trip on the file-system device.
 */
#include "guarded_file.h"

#include "io_device_manager.h"
#include "mock_io_device.h"
#include "test_case_name.h"
#include "test_log_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::InSequence;
using ::testing::Return;
using ::testing::SetArgReferee;
using ::testing::StrEq;
using ::testing::StrictMock;

// A storage unit whose devices are the test's mock, and one whose devices
// cannot be made.
const char kMockUnit[] = "mock:/unit";
// This path is under the mock unit. Attach and most single tests name it so that the registry
// hands out m_device.
const char kMockPath[] = "mock:/unit/object";
// Paths under this unit always get a null device, so every path operation on it takes the
// missing-device branch and raises m_refused.
const char kNoDeviceUnit[] = "none:/unit";
const char kNoDevicePath[] = "none:/unit/object";
// These copy the texts the guarded file logs. CountLines matches on them, so they must stay equal
// to the ones in guarded_file.cpp.
const char kNoDevice[] = "No io device instance been created. ";
const char kNullPointer[] = "Null pointer.";

// Each test gets a fresh fixture, so m_device, m_created and m_refused start anew, and both units
// are registered for that test alone.
class GuardedFileTest : public LogFixture {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        IODeviceInfo mockUnit;
        mockUnit.path_prefix = kMockUnit;
        // The factory returns the same m_device for every request, so one mock stands for all
        // devices made from this unit. It records each requested type, which lets tests check that
        // the type came from the guarded file's constructor.
        ASSERT_TRUE(Registry().RegisterIODevice(mockUnit, [this](const IODeviceInfo&, OBJECT_TYPE type) {
            m_created.push_back(type);
            return m_device;
        }));
        IODeviceInfo noDeviceUnit;
        noDeviceUnit.path_prefix = kNoDeviceUnit;
        // Returning an empty pointer makes CreateDevice see a refusal; m_refused counts how often
        // the guarded file asked.
        ASSERT_TRUE(Registry().RegisterIODevice(noDeviceUnit, [this](const IODeviceInfo&, OBJECT_TYPE) {
            ++m_refused;
            return std::shared_ptr<IODevice>();
        }));
    }

    void TearDown() override
    {
        // Unregistering both units keeps later tests from reaching these factories, whose captured
        // `this` is gone after teardown.
        Registry().UnregisterIODevice(kMockUnit);
        Registry().UnregisterIODevice(kNoDeviceUnit);
        LogFixture::TearDown();
    }

    static IODeviceManager& Registry()
    {
        return IODeviceManager::GetInstance();
    }

    // Gives the guarded file the mock through an Exists of the mock path; the
    // device is closed as finished when the guarded file goes.
    void Attach(TXC::GuardedFile& file, const std::string& key = "")
    {
        // The expected key is whatever SetDek stored before the attach; the default matches a file
        // on which SetDek was never called.
        EXPECT_CALL(*m_device, SetDek(key));
        EXPECT_CALL(*m_device, Exists(StrEq(kMockPath))).WillOnce(Return(true));
        // The guarded file's destructor closes its device as finished, so every test that attaches
        // must allow this one close.
        EXPECT_CALL(*m_device, Close(FILE_CLOSE_STATUS_FINISH)).WillOnce(Return(true));
        ASSERT_TRUE(file.Exists(kMockPath));
    }

    size_t CountLines(const std::string& levelWord, const std::string& message) const
    {
        // Matches lines at the given level word from the GUARDED_FILE module whose text ends with
        // the message, since the pattern is anchored with $.
        const std::regex line = LineRegex(levelWord, R"(GUARDED_FILE\]\[[^\]]*)", RegexQuote(message) + "$");
        size_t count = 0;
        for (const std::string& text : Lines()) {
            count += std::regex_search(text, line) ? 1 : 0;
        }
        return count;
    }

    // Strict, so any device call a test did not expect fails it. The null-argument tests rely on
    // this to prove that the device was never called.
    std::shared_ptr<StrictMock<MockIODevice>> m_device = std::make_shared<StrictMock<MockIODevice>>();
    std::vector<OBJECT_TYPE> m_created;  // the type of each device made from the mock unit
    int m_refused = 0;                   // devices asked of the unit that makes none
};

// One operation with arguments that must fail before any device call: it
// answers whether the result is the operation's failure value.
struct FailureCase {
    const char* label;
    const char* level;
    // The exact text the operation logs for this failure, counted by CountLines at `level`.
    const char* line;
    // Runs the operation and answers whether the result equals its failure value. The rows use
    // captureless lambdas, so they work only on globals.
    std::function<bool(TXC::GuardedFile&)> fails;
    bool namesPath = false;  // the operation asks the registry for a device
};

// Lets gtest print a row by its label instead of dumping its bytes, which include a std::function.
void PrintTo(const FailureCase& row, std::ostream* os)
{
    *os << row.label;
}


// These are shared buffers and outputs for the captureless lambdas in the static tables; their
// contents after a call are never checked.
char g_buffer[8];
uintmax_t g_size;
uint64_t g_free;
int64_t g_count;
size_t g_read;
std::vector<std::string> g_list;
// Passed through unchanged; the mock test compares it to show that RemoveObjs forwards it.
const uint8_t kSnapVersion = 3;

// Wraps boost's indeterminate test so that table lambdas can check a FileExists result in one
// call.
bool Indeterminate(boost::logic::tribool value)
{
    return boost::logic::indeterminate(value);
}

// Operations of a guarded file that has no device, with valid arguments:
// those that name a path name one of the unit that makes no device.
const FailureCase kNoDeviceCases[] = {
    {"GetErrorInfo", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return f.GetErrorInfo() == "Unknown Error"; }},
    {"GetNotExistError", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return !f.GetNotExistError(); }},
    {"Open", "ERR", kNoDevice, [](TXC::GuardedFile& f) { return !f.Open(kNoDevicePath, "r", nullptr); }, true},
    {"Close", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return !f.Close(FILE_CLOSE_STATUS_PAUSE); }},
    {"Reset", "ERR", kNoDevice, [](TXC::GuardedFile& f) { return f.Reset(kNoDevicePath, "r"), true; }, true},
    {"Write", "WARN", kNullPointer, [](TXC::GuardedFile& f) { return f.Write(g_buffer, 1, 1) == 0; }},
    {"UseVpp", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return !f.UseVpp(); }},
    {"Append", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return f.Append(g_buffer, 1) == 0; }},
    {"Read", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return f.Read(g_buffer, 1, 1) == 0; }},
    {"Seek", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return f.Seek(0, SEEK_SET) == -1; }},
    {"Tell", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return f.Tell() == -1; }},
    {"FileSize of a path", "ERR", kNullPointer,
     [](TXC::GuardedFile& f) { return !f.FileSize(g_size, kNoDevicePath); }, true},
    {"FileSize of the open file", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return !f.FileSize(g_size, ""); }},
    {"DirSize", "ERR", kNoDevice, [](TXC::GuardedFile& f) { return f.DirSize(kNoDevicePath) == 0; }, true},
    {"Truncate", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return f.Truncate(0) == -1; }},
    {"Flush", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return f.Flush(true) == -1; }},
    {"Loaded", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return !f.Loaded(); }},
    {"FileExists", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return Indeterminate(f.FileExists(kNoDevicePath)); }, true},
    {"FilePrefixExists", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.FilePrefixExists(kNoDevicePath, g_list); }, true},
    {"Exists", "ERR", kNoDevice, [](TXC::GuardedFile& f) { return !f.Exists(kNoDevicePath); }, true},
    {"Remove", "ERR", kNoDevice, [](TXC::GuardedFile& f) { return !f.Remove(kNoDevicePath); }, true},
    {"RemoveAll", "ERR", kNoDevice, [](TXC::GuardedFile& f) { return !f.RemoveAll(kNoDevicePath); }, true},
    {"Rename", "ERR", kNoDevice, [](TXC::GuardedFile& f) { return !f.Rename(kNoDevicePath, "none:/unit/b"); }, true},
    {"CreateDirectory", "ERR", kNoDevice, [](TXC::GuardedFile& f) { return !f.CreateDirectory(kNoDevicePath); }, true},
    {"IsDirectory", "ERR", kNoDevice, [](TXC::GuardedFile& f) { return !f.IsDirectory(kNoDevicePath); }, true},
    {"SyncDirectory", "ERR", kNoDevice, [](TXC::GuardedFile& f) { return !f.SyncDirectory(kNoDevicePath); }, true},
    {"Copy", "ERR", kNoDevice, [](TXC::GuardedFile& f) { return !f.Copy(kNoDevicePath, "none:/unit/b"); }, true},
    {"CopyDirectory", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.CopyDirectory(kNoDevicePath, "none:/unit/b"); }, true},
    {"GetDirectoryList", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.GetDirectoryList(kNoDevicePath, g_list); }, true},
    {"GetFileListInDirectory", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.GetFileListInDirectory(kNoDevicePath, g_list); }, true},
    {"GetCommonPrefixList", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.GetCommonPrefixList(kNoDevicePath, "/", g_list); }, true},
    {"TestConnect", "ERR", kNoDevice, [](TXC::GuardedFile& f) { return !f.TestConnect(kNoDevicePath, 1); }, true},
    {"GetSpaceInfo", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.GetSpaceInfo(kNoDevicePath, g_size, g_free); }, true},
    {"TestSubBucketIsNotExisted", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.TestSubBucketIsNotExisted(kNoDevicePath, 1); }, true},
    {"GetBucketObjNum", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.GetBucketObjNum(kNoDevicePath, g_count); }, true},
    {"ReadNoCache", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.ReadNoCache(kNoDevicePath, "", 0, g_buffer, 8, g_read); }, true},
    {"TestSubBucketExisted", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.TestSubBucketExisted(kNoDevicePath); }, true},
    {"TestBucketExisted", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.TestBucketExisted(kNoDevicePath); }, true},
    {"RemoveObjs", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.RemoveObjs({kNoDevicePath}, {"ab/abc"}, g_size, kSnapVersion); }, true},
    {"DownloadFile", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.DownloadFile(kNoDevicePath, "none:/unit/o", "/tmp/local"); }, true},
    {"NormalFileUpload", "ERR", kNoDevice,
     [](TXC::GuardedFile& f) { return !f.NormalFileUpload(kNoDevicePath, "/tmp/local", "none:/unit/o"); }, true},
};

class NoDeviceTest : public GuardedFileTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NoDeviceTest, AnswersTheFailureValue)
{
    const FailureCase& row = GetParam();
    {
        // The inner scope destroys the file before the checks below, so its destructor runs; with
        // no device it closes nothing.
        TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
        EXPECT_TRUE(row.fails(file));
    }
    // An operation that names a path asks the registry, which makes none;
    // the others never ask.
    EXPECT_EQ(m_refused, row.namesPath ? 1 : 0);
    // No row may reach the mock unit. The rows that name no path never ask the registry, and the
    // others name only the refusing unit.
    EXPECT_TRUE(m_created.empty());
    // The refusal is logged where the device is asked for and again by the operation.
    const bool operationLine = std::string(row.line) == kNoDevice;
    EXPECT_EQ(CountLines("ERR", kNoDevice), row.namesPath ? 1u + operationLine : 0u);
    // At least one is expected, because rows whose line is kNoDevice produce two.
    EXPECT_GE(CountLines(row.level, row.line), 1u);
}

INSTANTIATE_TEST_SUITE_P(GuardedFile, NoDeviceTest, ::testing::ValuesIn(kNoDeviceCases), CaseName<FailureCase>);

// Null pointers and empty lists; the path of every other argument is the mock's.
const FailureCase kNullArgumentCases[] = {
    {"Open null name", "ERR", "Open Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.Open(nullptr, "r", nullptr); }},
    {"Open null mode", "ERR", "Open Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.Open(kMockPath, nullptr, nullptr); }},
    {"Write null buffer", "WARN", kNullPointer, [](TXC::GuardedFile& f) { return f.Write(nullptr, 1, 1) == 0; }},
    {"Write no items", "WARN", kNullPointer, [](TXC::GuardedFile& f) { return f.Write(g_buffer, 1, 0) == 0; }},
    {"Append null buffer", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return f.Append(nullptr, 1) == 0; }},
    {"Append no bytes", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return f.Append(g_buffer, 0) == 0; }},
    {"Read null buffer", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return f.Read(nullptr, 1, 1) == 0; }},
    {"Read no items", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return f.Read(g_buffer, 1, 0) == 0; }},
    {"FileSize", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return !f.FileSize(g_size, nullptr); }},
    {"DirSize", "ERR", kNullPointer, [](TXC::GuardedFile& f) { return f.DirSize(nullptr) == 0; }},
    {"FileExists", "ERR", "Exists Null pointer.",
     [](TXC::GuardedFile& f) { return Indeterminate(f.FileExists(nullptr)); }},
    {"FilePrefixExists", "ERR", "FilePrefixExists Null pointer.",
     [](TXC::GuardedFile& f) { return !f.FilePrefixExists(nullptr, g_list); }},
    {"Exists", "ERR", "Exists Null pointer.", [](TXC::GuardedFile& f) { return !f.Exists(nullptr); }},
    {"Remove", "ERR", "Remove Null pointer.", [](TXC::GuardedFile& f) { return !f.Remove(nullptr); }},
    {"RemoveAll", "ERR", "RemoveAll Null pointer.", [](TXC::GuardedFile& f) { return !f.RemoveAll(nullptr); }},
    {"Rename null old name", "ERR", "Rename Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.Rename(nullptr, kMockPath); }},
    {"Rename null new name", "ERR", "Rename Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.Rename(kMockPath, nullptr); }},
    {"CreateDirectory", "ERR", "CreateDirectory Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.CreateDirectory(nullptr); }},
    {"IsDirectory", "ERR", "IsDirectory Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.IsDirectory(nullptr); }},
    {"SyncDirectory", "ERR", "SyncDirectory Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.SyncDirectory(nullptr); }},
    {"Copy null source", "ERR", "Param Null pointer.", [](TXC::GuardedFile& f) { return !f.Copy(nullptr, kMockPath); }},
    {"Copy null destination", "ERR", "Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.Copy(kMockPath, nullptr); }},
    {"CopyDirectory", "ERR", "CopyDirectory Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.CopyDirectory(kMockPath, nullptr); }},
    {"GetDirectoryList", "ERR", "GetDirectoryList Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.GetDirectoryList(nullptr, g_list); }},
    {"GetFileListInDirectory", "ERR", "GetFileListInDirectory Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.GetFileListInDirectory(nullptr, g_list); }},
    {"GetCommonPrefixList", "ERR", "GetCommonPrefixList Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.GetCommonPrefixList(nullptr, "/", g_list); }},
    {"TestConnect", "ERR", "TestConnect Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.TestConnect(nullptr, 1); }},
    {"GetSpaceInfo", "ERR", "GetSpaceInfo Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.GetSpaceInfo(nullptr, g_size, g_free); }},
    {"TestSubBucketIsNotExisted", "ERR", "TestSubBucketIsNotExisted Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.TestSubBucketIsNotExisted(nullptr, 1); }},
    {"GetBucketObjNum", "ERR", "GetBucketObjNum Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.GetBucketObjNum(nullptr, g_count); }},
    {"ReadNoCache null name", "ERR", "ReadNoCache Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.ReadNoCache(nullptr, "", 0, g_buffer, 8, g_read); }},
    {"ReadNoCache null buffer", "ERR", "ReadNoCache Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.ReadNoCache(kMockPath, "", 0, nullptr, 8, g_read); }},
    {"TestSubBucketExisted", "ERR", "TestSubBucketExisted Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.TestSubBucketExisted(nullptr); }},
    {"TestBucketExisted", "ERR", "TestBucketExisted Param Null pointer.",
     [](TXC::GuardedFile& f) { return !f.TestBucketExisted(nullptr); }},
    {"RemoveObjs without directories", "ERR", "directoryNames size = 0. ",
     [](TXC::GuardedFile& f) { return !f.RemoveObjs({}, {"ab/abc"}, g_size, kSnapVersion); }},
};

// Each row runs on a guarded file without a device (none may be made) and on
// one with a device (the strict mock may not be called).
class NullArgumentTest : public GuardedFileTest, public ::testing::WithParamInterface<std::tuple<FailureCase, bool>> {
};

TEST_P(NullArgumentTest, FailsWithoutTouchingAnyDevice)
{
    const FailureCase& row = std::get<0>(GetParam());
    const bool withDevice = std::get<1>(GetParam());
    {
        // With a device attached, the strict mock fails the test if the null check comes after a
        // device call. Without one, m_created would reveal any device made.
        TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
        if (withDevice) {
            Attach(file);
        }
        EXPECT_TRUE(row.fails(file));
    }
    // Exactly one device is made, by Attach, and none is refused, because the null check runs
    // before any registry request.
    EXPECT_EQ(m_created.size(), withDevice ? 1u : 0u);
    EXPECT_EQ(m_refused, 0);
    // Exactly one line is expected: the null refusal, with no no-device line after it.
    EXPECT_EQ(CountLines(row.level, row.line), 1u);
}

INSTANTIATE_TEST_SUITE_P(GuardedFile, NullArgumentTest,
                         ::testing::Combine(::testing::ValuesIn(kNullArgumentCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<FailureCase, bool>>& info) {
                             // Combine runs each row twice, so the suffix keeps instance names
                             // unique.
                             const ::testing::TestParamInfo<FailureCase> row(std::get<0>(info.param), info.index);
                             return CaseName(row) + (std::get<1>(info.param) ? "_with_device" : "_without_device");
                         });

TEST_F(GuardedFileTest, FirstPathFixesTheDeviceAndItsKey)
{
    std::vector<std::string> list;
    {
        // The sequence also proves that the key reaches the device before its first operation.
        InSequence order;
        // The key set before the first path is the one handed to the device at creation. The later
        // "00bb" has no matching expectation, so it must never reach the strict mock.
        EXPECT_CALL(*m_device, SetDek("00aa"));
        EXPECT_CALL(*m_device, Exists(StrEq(kMockPath))).WillOnce(Return(true));
        // This path belongs to no registered unit, yet it reaches the mock, because the device is
        // already fixed.
        EXPECT_CALL(*m_device, Open(StrEq("/elsewhere/file"), StrEq("a"), nullptr)).WillOnce(Return(true));
        // A path of the refusing unit also goes to the mock without a registry request, which
        // m_refused staying 0 confirms.
        EXPECT_CALL(*m_device, GetCommonPrefixList(StrEq("none:/unit/dir"), "/", _)).WillOnce(Return(true));
        // The device gets the key passed in the call, not either stored key. SetArgReferee<5>(3)
        // fills bytesRead, which the test then expects to be 3.
        EXPECT_CALL(*m_device, ReadNoCache(StrEq(kMockPath), "own key", 5, g_buffer, 8, _))
            .WillOnce(DoAll(SetArgReferee<5>(3), Return(true)));
        EXPECT_CALL(*m_device, Close(FILE_CLOSE_STATUS_PAUSE)).WillOnce(Return(true));
        // The explicit PAUSE close does not stop the destructor from closing again as finished.
        EXPECT_CALL(*m_device, Close(FILE_CLOSE_STATUS_FINISH)).WillOnce(Return(true));
    }
    {
        TXC::GuardedFile file(OBJECT_CACHE_DATA);
        file.SetDek("00aa");
        EXPECT_TRUE(file.Exists(kMockPath));
        // Neither the new key nor paths of other units reach another device.
        file.SetDek("00bb");
        EXPECT_TRUE(file.Open("/elsewhere/file", "a", nullptr));
        EXPECT_TRUE(file.GetCommonPrefixList("none:/unit/dir", "/", list));
        size_t bytesRead = 0;
        EXPECT_TRUE(file.ReadNoCache(kMockPath, "own key", 5, g_buffer, 8, bytesRead));
        EXPECT_EQ(bytesRead, 3u);
        EXPECT_TRUE(file.Close(FILE_CLOSE_STATUS_PAUSE));
    }
    // One device was made, of the constructor's type OBJECT_CACHE_DATA.
    EXPECT_EQ(m_created, std::vector<OBJECT_TYPE>{OBJECT_CACHE_DATA});
    EXPECT_EQ(m_refused, 0);
}

TEST_F(GuardedFileTest, RefusedDeviceIsAskedForAgain)
{
    TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
    // A refused creation leaves no device, so both Exists calls ask the registry, giving two
    // refusals.
    EXPECT_FALSE(file.Exists(kNoDevicePath));
    EXPECT_FALSE(file.Exists(kNoDevicePath));
    EXPECT_EQ(m_refused, 2);

    // A later path of the mock unit then succeeds, and the device gets the default key because
    // SetDek was never called.
    EXPECT_CALL(*m_device, SetDek(""));
    EXPECT_CALL(*m_device, Remove(StrEq(kMockPath))).WillOnce(Return(true));
    EXPECT_CALL(*m_device, Close(FILE_CLOSE_STATUS_FINISH)).WillOnce(Return(true));
    EXPECT_TRUE(file.Remove(kMockPath));
}

TEST_F(GuardedFileTest, WithoutPathNoDeviceIsMadeOrClosed)
{
    {
        TXC::GuardedFile file(OBJECT_CACHE_DATA);
        file.SetDek("00aa");
        // Close names no path, so it fails without a device and the registry is never asked. The
        // key set just before makes no device either.
        EXPECT_FALSE(file.Close(FILE_CLOSE_STATUS_FINISH));
    }
    EXPECT_TRUE(m_created.empty());
}

TEST_F(GuardedFileTest, ResetWithoutNameFinishesTheFileAndKeepsTheDevice)
{
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    Attach(file);
    {
        InSequence order;
        // The null-name Reset's finishing close, expected here on top of the one Attach allows for
        // the destructor.
        EXPECT_CALL(*m_device, Close(FILE_CLOSE_STATUS_FINISH)).WillOnce(Return(true));
        // The device is still asked afterwards, showing that Reset(nullptr) kept it.
        EXPECT_CALL(*m_device, Loaded()).WillOnce(Return(false));
        EXPECT_CALL(*m_device, Reset(StrEq(kMockPath), StrEq("r")));
    }
    file.Reset(nullptr, "r");
    EXPECT_EQ(CountLines("WARN", "Reset Param Null pointer."), 1u);
    EXPECT_FALSE(file.Loaded());
    // With a name, Reset reaches the kept device without a new registry request.
    file.Reset(kMockPath, "r");
}

TEST_F(GuardedFileTest, FileSizeReportsTheDeviceFailure)
{
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    Attach(file);
    // An empty name reaches the device as "", its current file, and the mock answers 42.
    EXPECT_CALL(*m_device, FileSize(StrEq(""), _)).WillOnce(DoAll(SetArgReferee<1>(42), Return(true)));
    EXPECT_CALL(*m_device, FileSize(StrEq(kMockPath), _)).WillOnce(Return(false));
    uintmax_t size = 0;
    EXPECT_TRUE(file.FileSize(size, ""));
    EXPECT_EQ(size, 42u);
    EXPECT_FALSE(file.FileSize(size, kMockPath));
    // The device was present and answered false, so only the size-error line is logged.
    EXPECT_EQ(CountLines("ERR", "error when get file size"), 1u);
}

TEST_F(GuardedFileTest, WholeFileTransfersRestoreTheCacheDataType)
{
    {
        InSequence order;
        EXPECT_CALL(*m_device, SetDek(""));
        // The device's own type is saved, not the guarded file's.
        EXPECT_CALL(*m_device, GetCacheDataType()).WillOnce(Return(OBJECT_NO_CACHE_DATA));
        EXPECT_CALL(*m_device, SetCacheDataType(OBJECT_FILE_DATA));
        // The download fails, yet its type is still restored by the next call.
        EXPECT_CALL(*m_device, DownloadFile("mock:/unit/o", "/tmp/local")).WillOnce(Return(false));
        EXPECT_CALL(*m_device, SetCacheDataType(OBJECT_NO_CACHE_DATA));
        // This time the device reports OBJECT_CACHE_DATA, although the guarded file was built with
        // OBJECT_NO_CACHE_DATA, and that is the type written back.
        EXPECT_CALL(*m_device, GetCacheDataType()).WillOnce(Return(OBJECT_CACHE_DATA));
        EXPECT_CALL(*m_device, SetCacheDataType(OBJECT_FILE_DATA));
        EXPECT_CALL(*m_device, NormalFileUpload("/tmp/local", "mock:/unit/o")).WillOnce(Return(true));
        EXPECT_CALL(*m_device, SetCacheDataType(OBJECT_CACHE_DATA));
        EXPECT_CALL(*m_device, Close(FILE_CLOSE_STATUS_FINISH)).WillOnce(Return(true));
    }
    // There is no Attach: DownloadFile's storage path makes the device, which is why the sequence
    // opens with SetDek("").
    TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
    EXPECT_FALSE(file.DownloadFile(kMockPath, "mock:/unit/o", "/tmp/local"));
    EXPECT_TRUE(file.NormalFileUpload(kMockPath, "/tmp/local", "mock:/unit/o"));
}

TEST_F(GuardedFileTest, RemoveObjsUsesTheFirstDirectory)
{
    // The second directory belongs to the refusing unit. It is only forwarded and never used to
    // choose a device, so m_refused stays 0.
    const std::vector<std::string> directories{kMockUnit, "none:/unit"};
    const std::vector<std::string> objects{"ab/abc", "cd/cde"};
    {
        InSequence order;
        EXPECT_CALL(*m_device, SetDek(""));
        // Both whole lists reach the device. SetArgReferee<2>(30) replaces the starting total of
        // 10 with 30.
        EXPECT_CALL(*m_device, RemoveObjs(directories, objects, _, kSnapVersion))
            .WillOnce(DoAll(SetArgReferee<2>(30), Return(true)));
        EXPECT_CALL(*m_device, Close(FILE_CLOSE_STATUS_FINISH)).WillOnce(Return(true));
    }
    uintmax_t total = 10;
    {
        TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
        EXPECT_TRUE(file.RemoveObjs(directories, objects, total, kSnapVersion));
    }
    EXPECT_EQ(total, 30u);
    EXPECT_EQ(m_refused, 0);
    EXPECT_EQ(CountLines("DEBUG", "begin remove objs"), 1u);
}

// The same guarded file over the real file-system device.
TEST_F(GuardedFileTest, FileSystemRoundTrip)
{
    // m_dir comes from the fixture, and paths under it match neither registered prefix.
    const std::string path = m_dir / "sub/file.bin";
    const std::string renamed = m_dir / "sub/renamed.bin";
    {
        TXC::GuardedFile file(OBJECT_CACHE_DATA);
        ASSERT_TRUE(file.Open(path.c_str(), "w", nullptr));
        EXPECT_EQ(file.Write("0123456789", 1, 10), 10u);
        EXPECT_EQ(file.Flush(true), 0);
        uintmax_t size = 0;
        // An empty name sizes the file still open on this device, which holds 10 bytes after the
        // flush.
        EXPECT_TRUE(file.FileSize(size, ""));
        EXPECT_EQ(size, 10u);
        EXPECT_TRUE(file.Close(FILE_CLOSE_STATUS_FINISH));
    }
    // This is a fresh guarded file, so ReadNoCache's path makes a new device, with no file open on
    // it.
    TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
    char buffer[8] = {};
    size_t bytesRead = 0;
    // Reading 8 bytes from offset 6 of a 10-byte file yields only the last 4, "6789", and
    // bytesRead reports 4.
    EXPECT_TRUE(file.ReadNoCache(path.c_str(), "", 6, buffer, sizeof(buffer), bytesRead));
    EXPECT_EQ(std::string(buffer, bytesRead), "6789");
    EXPECT_TRUE(static_cast<bool>(file.FileExists(path.c_str())));
    EXPECT_TRUE(file.Rename(path.c_str(), renamed.c_str()));
    // After the rename, the old name is gone on the same device.
    EXPECT_FALSE(file.Exists(path.c_str()));
    EXPECT_EQ(ReadWholeFile(renamed), "0123456789");
    EXPECT_TRUE(file.Remove(renamed.c_str()));
    // After removal the renamed file no longer exists; the tribool is converted to bool for the
    // check.
    EXPECT_FALSE(static_cast<bool>(file.FileExists(renamed.c_str())));
}

}  // namespace
