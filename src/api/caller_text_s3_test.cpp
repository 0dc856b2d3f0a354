// What a caller's text can do to the exported functions: a customer key that
// the storage could not use is refused when an image is created, before
// anything is stored; an image path holding a line end and a line shaped
// like a record leaves one line of the log per record.
#include "block_format.h"
#include "created_image_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kCallerDisk[] = "0c0a0e0f-0000-4000-8000-00000000000c";

class CallerTextTest : public CreatedImageFixture {
protected:
    int CreateWithKey(const std::string& key, dvkHandle* handle)
    {
        dvkS3StorageInfo& s3 = m_info.storageInfo.s3StorageInfo;
        memset(s3.dek, 0, sizeof(s3.dek));
        memcpy(s3.dek, key.data(), key.size());
        return Create({Disk(kCallerDisk, kBlockSize)}, handle);
    }
};

TEST_F(CallerTextTest, KeysTheStorageCannotUseAreRefusedBeforeAnythingIsStored)
{
    const std::string hex = "0123456789abcdefABCDEF0123456789";
    const struct {
        const char* label;
        std::string key;
    } refused[] = {
        {"128 hex digits", hex + hex + hex + hex},
        {"64 characters that are no hex digits", std::string(64, 'g')},
        {"32 hex digits, then 32 other characters", hex + std::string(32, 'z')},
        {"63 hex digits and a blank", hex + hex.substr(0, 31) + " "},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        dvkHandle handle = &handle;
        EXPECT_EQ(CreateWithKey(c.key, &handle), EC_VADOZU_INVALID_PARAMETER);
        EXPECT_EQ(handle, &handle);
        EXPECT_TRUE(Keys().empty());
    }
    EXPECT_TRUE(ApiLogged("ERR", "dek is invalid."));

    // 64 hex digits, either case, make an image.
    dvkHandle handle = nullptr;
    ASSERT_EQ(CreateWithKey(hex + hex, &handle), 0);
    EXPECT_FALSE(Keys().empty());
    EXPECT_EQ(dvkClose(handle), 0);
}

TEST_F(CallerTextTest, PathWithALineEndLeavesOneLinePerRecord)
{
    const std::string forgedTime = "[2026-01-01 00:00:00.000000]";
    std::string path = m_imagePath + "\n" + forgedTime + "[1][0x00000001][0x00000001][ERR][vadozu][f(),1]forged";
    std::string id = "0c0a0e0f-0000-4000-8000-0000000000ff";
    dvkHandle handle = &handle;
    EXPECT_NE(dvkOpenImage(&handle, path.data(), id.data(), &m_layout, &m_info), 0);

    size_t carrying = 0;
    for (const std::string& line : Lines()) {
        EXPECT_NE(line.rfind(forgedTime, 0), 0u) << line;
        carrying += line.find("\\n" + forgedTime) != std::string::npos ? 1 : 0;
    }
    EXPECT_GT(carrying, 0u);
}

}  // namespace
