/*
 * Drives checkParams through a table of rows. Each row starts from a fresh valid Params, applies
 * its change and checks four things: the return code, the log line that gives the reason, whether
 * the caller's "Invalid params." summary appears, and how many ERR lines were logged. Rows that
 * break two rules at once show which check runs first. Two smaller tables cover the keys
 * checkCreateKeyParam accepts and the layout-to-backend mapping of getBackendType.
 */
#include "param_check.h"

#include "api_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The arguments of one check, valid until a row changes them.
struct Params {
    const char* imagePath = "/b1/images/x";
    // The default layout is plain with no dedupe, the only uncompressed layout checkParams
    // accepts.
    dvkDataLayout layout{0, 0};
    dvkBackendStorageInfo info = ValidStorageInfo();
    // The layout and storage info are members, so a null pointer is chosen by flag inside Check
    // instead of being assigned.
    bool nullLayout = false;
    bool nullInfo = false;

    dvkS3StorageInfo& S3()
    {
        return info.storageInfo.s3StorageInfo;
    }
    int Check() const
    {
        return checkParams(imagePath, nullLayout ? nullptr : &layout, nullInfo ? nullptr : &info);
    }
};

struct ParamRow {
    const char* label;
    // Captureless lambdas in the table convert to this plain function pointer.
    void (*change)(Params&);
    int code;
    const char* message;  // the line that gives the reason, or the DEBUG line of success
};

const char kSuccess[] = "check params success";
const char kNull[] = "input params have NULL pointer.";
const char kLayout[] = "Invalid dataLayout params.";
const char kDek[] = "dek size is invalid.";
const int kNullPointer = EC_VADOZU_NULL_POINTER;
const int kInvalid = EC_VADOZU_INVALID_PARAMETER;

const ParamRow kParamRows[] = {
    {"all valid", [](Params&) {}, 0, kSuccess},
    {"compressed layout", [](Params& p) { p.layout = {1, 0}; }, 0, kSuccess},
    {"HTTPS", [](Params& p) { p.S3().isHttps = 1; }, 0, kSuccess},
    {"key of 64", [](Params& p) { FillField(p.S3().dek, 64); }, 0, kSuccess},
    {"key of 128", [](Params& p) { FillField(p.S3().dek, 128); }, 0, kSuccess},
    {"longest texts",
     [](Params& p) {
         // Texts exactly at their limits pass; the rows below go one character over.
         FillField(p.S3().ip, 1024);
         FillField(p.S3().ak, 256);
         FillField(p.S3().sk, 1024);
     },
     0, kSuccess},
    {"null image path", [](Params& p) { p.imagePath = nullptr; }, kNullPointer, kNull},
    {"null layout", [](Params& p) { p.nullLayout = true; }, kNullPointer, kNull},
    {"null storage", [](Params& p) { p.nullInfo = true; }, kNullPointer, kNull},
    {"null before bad layout",
     [](Params& p) {
         // The null storage pointer wins over the bad layout because the null test runs first.
         p.nullInfo = true;
         p.layout = {2, 0};
     },
     kNullPointer, kNull},
    {"compressed dedupe", [](Params& p) { p.layout = {1, 1}; }, kInvalid, kLayout},
    {"plain dedupe", [](Params& p) { p.layout = {0, 1}; }, kInvalid, kLayout},
    {"compressed 2", [](Params& p) { p.layout = {2, 0}; }, kInvalid, kLayout},
    {"compressed -1", [](Params& p) { p.layout = {-1, 0}; }, kInvalid, kLayout},
    {"bad layout before bad storage",
     [](Params& p) {
         // A bad layout is reported before the storage type is ever looked at.
         p.layout = {1, 1};
         p.info.backendStorageType = DVK_STORAGE_FILESYSTEM;
     },
     kInvalid, kLayout},
    {"file system",
     [](Params& p) {
         p.info.backendStorageType = DVK_STORAGE_FILESYSTEM;
         // The filled path is never read, since the type is refused first; the expected text
         // relies on DVK_STORAGE_FILESYSTEM logging as 2.
         strcpy(p.info.storageInfo.fileSysInfo.path, "/mnt/repository");
     },
     kInvalid, "Get invalid storage type 2"},
    {"storage type 0", [](Params& p) { p.info.backendStorageType = static_cast<DVK_STORAGE_TYPE>(0); }, kInvalid,
     "Get invalid storage type 0"},
    {"isHttps 2", [](Params& p) { p.S3().isHttps = 2; }, kInvalid, "Get invalid isHttps:[2]"},
    {"isHttps -1", [](Params& p) { p.S3().isHttps = -1; }, kInvalid, "Get invalid isHttps:[-1]"},
    {"isHttps before key",
     [](Params& p) {
         // isHttps is tested before the key length, so only the isHttps reason appears.
         p.S3().isHttps = 2;
         FillField(p.S3().dek, 63);
     },
     kInvalid, "Get invalid isHttps:[2]"},
    {"key of 63", [](Params& p) { FillField(p.S3().dek, 63); }, kInvalid, kDek},
    {"key of 65", [](Params& p) { FillField(p.S3().dek, 65); }, kInvalid, kDek},
    {"key of 127", [](Params& p) { FillField(p.S3().dek, 127); }, kInvalid, kDek},
    {"key fills its field", [](Params& p) { FillField(p.S3().dek, 129); }, kInvalid, kDek},
    {"endpoint fills its field", [](Params& p) { FillField(p.S3().ip, 1025); }, kInvalid, "Get invalid ip"},
    {"access key fills its field", [](Params& p) { FillField(p.S3().ak, 257); }, kInvalid, "Get invalid ak"},
    {"secret key fills its field", [](Params& p) { FillField(p.S3().sk, 1025); }, kInvalid, "Get invalid sk"},
};

class ParamCheckTest : public LogFixture {};

TEST_F(ParamCheckTest, EachRowGivesItsCodeAndReason)
{
    for (const ParamRow& row : kParamRows) {
        SCOPED_TRACE(row.label);
        // A fresh Params per row keeps one row's change from leaking into the next.
        Params params;
        row.change(params);
        EXPECT_EQ(params.Check(), row.code);

        const std::vector<LogRecord> lines = NewRecords();
        // Success is confirmed by its DEBUG line; every refusal is expected at ERR.
        const char* levelWord = row.code == 0 ? "DEBUG" : "ERR";
        EXPECT_TRUE(HasLine(lines, levelWord, row.message, 0)) << lines.size() << " lines";
        // A refused storage description is also summed up by the caller.
        const bool storageRefused = row.code == kInvalid && row.message != std::string(kLayout);
        EXPECT_EQ(HasLine(lines, "ERR", "Invalid params.", 0), storageRefused);
        // Only the first reason is given.
        const size_t errLines = row.code == 0 ? 0 : (storageRefused ? 2 : 1);
        // count_if returns a difference type, so the expected count is cast to match it.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const LogRecord& line) { return line.level == "ERR"; }),
                  static_cast<std::ptrdiff_t>(errLines));
    }
}

// A created image's key must be one the storage can use: empty, or 64
// hexadecimal digits of either case.
TEST_F(ParamCheckTest, CreateTakesOnlyKeysTheStorageCanUse)
{
    // These 32 characters mix both letter cases, so hex + hex is a valid 64-digit key.
    const std::string hex = "0123456789abcdefABCDEF0123456789";
    const struct {
        std::string key;
        bool accepted;
    } rows[] = {
        {"", true},
        {hex + hex, true},
        {hex + hex + hex + hex, false},
        {std::string(64, 'g'), false},
        {hex + std::string(32, 'z'), false},
        {hex + hex.substr(0, 31) + "-", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        dvkBackendStorageInfo info = ValidStorageInfo();
        // Only the key's characters are copied; the rest of the field keeps what ValidStorageInfo
        // put there.
        memcpy(info.storageInfo.s3StorageInfo.dek, row.key.data(), row.key.size());
        EXPECT_EQ(checkCreateKeyParam(&info), row.accepted);
        EXPECT_EQ(HasLine(NewRecords(), "ERR", "dek is invalid.", 0), !row.accepted);
    }
}

TEST(BackendType, CompressedLayoutOnlyForIsCompressedOne)
{
    const struct {
        int isCompressed;
        BackendType type;
    } rows[] = {{0, FileSpace}, {1, FileSpaceCompressed}, {2, FileSpace}, {-1, FileSpace}};
    for (const auto& row : rows) {
        const dvkDataLayout layout{row.isCompressed, 0};
        EXPECT_EQ(getBackendType(&layout), row.type) << row.isCompressed;
    }
}

}  // namespace
