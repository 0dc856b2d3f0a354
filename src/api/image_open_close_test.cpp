// dvkOpenImage, dvkCloseImage and dvkClose on images in a bucket of the S3
// test server.
#include "api_image_fixture.h"
#include "fragment_snap_manager.h"
#include "kyx_test_hooks.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace image_test {
namespace {

std::shared_ptr<FragmentSnap> RegisteredSnap(const ImageEnvironment& env, const TestImage& image)
{
    return CFragmentSnapManagerForVADOZU::GetInstance()->GetFragmentSnap(
        env.FullPath(), boost::uuids::string_generator()(image.id), DEFAULT_SNAP);
}

// Reads block 0 of disk A through the handle.
int ReadFirstBlock(dvkHandle handle)
{
    std::vector<char> buffer(kBlock);
    dvkBlockInfo info{buffer.data(), kBlock, 0, 0};
    return dvkReadBlock(handle, const_cast<char*>(kDiskA), 0, &info);
}

class OpenCloseTest : public ImageTest {};

// Two opens share one read-side snap; each close drops its own open and its
// own unit registration, and a repeated close through one handle takes
// nothing from the other.
TEST_F(OpenCloseTest, HandlesOfOneImageShareItsSnapUntilTheLastClose)
{
    const TestImage& image = m_env->Plain();
    const int registered = m_env->Registrations();
    dvkHandle first = OpenOrFail(image);
    EXPECT_EQ(m_env->Registrations(), registered + 1);
    dvkHandle second = OpenOrFail(image);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(m_env->Registrations(), registered + 2);
    const std::shared_ptr<FragmentSnap> shared = RegisteredSnap(*m_env, image);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(ReadFirstBlock(first), 0);
    EXPECT_EQ(ReadFirstBlock(second), 0);
    EXPECT_EQ(RegisteredSnap(*m_env, image), shared);  // the reads loaded no second snap

    EXPECT_EQ(dvkCloseImage(first), 0);
    EXPECT_EQ(m_env->Registrations(), registered + 1);
    EXPECT_EQ(RegisteredSnap(*m_env, image), shared);
    EXPECT_EQ(ReadFirstBlock(second), 0);

    // A repeated close through the closed handle: refused, and the other
    // handle keeps both its open and its registration.
    EXPECT_EQ(dvkCloseImage(first), EC_VADOZU_CLOSE_FAILED);
    EXPECT_EQ(m_env->Registrations(), registered + 1);
    EXPECT_EQ(ReadFirstBlock(second), 0);
    // The closed handle itself no longer reaches the image.
    EXPECT_EQ(ReadFirstBlock(first), 0) << "the image is still open through the other handle";

    EXPECT_EQ(dvkCloseImage(second), 0);
    EXPECT_EQ(m_env->Registrations(), registered);
    EXPECT_EQ(RegisteredSnap(*m_env, image), nullptr);
    EXPECT_EQ(ReadFirstBlock(second), EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(dvkCloseImage(second), EC_VADOZU_CLOSE_FAILED);
    EXPECT_EQ(m_env->Registrations(), registered);
    Release(first);
    Release(second);
}

TEST_F(OpenCloseTest, OpenedHandleNamesTheImage)
{
    const TestImage& image = m_env->Compressed();
    dvkHandle handle = OpenOrFail(image);
    ASSERT_NE(handle, nullptr);
    const dvkImageHandle* opened = static_cast<const dvkImageHandle*>(handle);
    EXPECT_EQ(boost::uuids::to_string(opened->snapId), image.id);
    EXPECT_EQ(opened->fullPath, m_env->FullPath());
    EXPECT_EQ(opened->unitPath, m_env->UnitPath());
    EXPECT_NE(opened->requestID, 0u);
    ASSERT_NE(opened->snapStore, nullptr);
    EXPECT_EQ(opened->snapStore->GetBackupStoragePath(), m_env->FullPath());
    EXPECT_EQ(opened->snapStore->GetBackendType(), FileSpaceCompressed);
}

// Refused opens: each leaves the caller's handle variable as it was.
TEST_F(OpenCloseTest, RefusedOpensGiveTheirCodes)
{
    const TestImage& plain = m_env->Plain();
    const TestImage& compressed = m_env->Compressed();
    std::string upper = plain.id;
    for (char& c : upper) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    const struct {
        const char* label;
        std::string id;
        int isCompressed;
        int isDedupe;
        int code;
    } rows[] = {
        {"upper-case id of a stored image", upper, 0, 0, EC_VADOZU_BACKUP_IMAGE_NOT_EXIST},
        {"braced id of a stored image", "{" + plain.id + "}", 0, 0, EC_VADOZU_BACKUP_IMAGE_NOT_EXIST},
        {"id of no image", "0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0", 0, 0, EC_VADOZU_BACKUP_IMAGE_NOT_EXIST},
        {"compressed image opened as plain", compressed.id, 0, 0, EC_VADOZU_ERR_FAILED},
        {"plain image opened as compressed", plain.id, 1, 0, EC_VADOZU_ERR_FAILED},
        {"deduplicated layout", plain.id, 0, 1, EC_VADOZU_INVALID_PARAMETER},
        {"id that is not a UUID", "not-a-uuid", 0, 0, EC_VADOZU_INVALID_PARAMETER},
        {"id that is a path", "../" + plain.id, 0, 0, EC_VADOZU_INVALID_PARAMETER},
        {"UUID with a tail", plain.id + "/x", 0, 0, EC_VADOZU_INVALID_PARAMETER},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        dvkDataLayout layout{row.isCompressed, row.isDedupe};
        int sentinel = 0;
        dvkHandle handle = &sentinel;
        EXPECT_EQ(dvkOpenImage(&handle, const_cast<char*>(m_env->ImagePath().c_str()),
                               const_cast<char*>(row.id.c_str()), &layout, &m_info),
                  row.code);
        EXPECT_EQ(handle, &sentinel);
        EXPECT_EQ(RegisteredSnap(*m_env, compressed), nullptr);
        EXPECT_EQ(RegisteredSnap(*m_env, plain), nullptr);
    }
    dvkDataLayout layout{0, 0};
    EXPECT_EQ(dvkOpenImage(nullptr, const_cast<char*>(m_env->ImagePath().c_str()),
                           const_cast<char*>(plain.id.c_str()), &layout, &m_info),
              EC_VADOZU_NULL_POINTER);
    int sentinel = 0;
    dvkHandle handle = &sentinel;
    EXPECT_EQ(dvkOpenImage(&handle, const_cast<char*>(m_env->ImagePath().c_str()), nullptr, &layout, &m_info),
              EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(handle, &sentinel);
}

// Id text that is not a UUID never reaches the storage: it is refused before
// the existence test, even when it names an object that exists.
TEST_F(OpenCloseTest, IdIsParsedBeforeTheStorageIsAsked)
{
    const TestImage& plain = m_env->Plain();
    dvkDataLayout layout{0, 0};
    for (const std::string& id :
         {std::string("x"), RepoLayout::DirPath("..", RepoLayout::kSnapsDir) + "/" + plain.id}) {
        SCOPED_TRACE(id);
        kyx_test_reset();
        dvkHandle handle = nullptr;
        EXPECT_EQ(dvkOpenImage(&handle, const_cast<char*>(m_env->ImagePath().c_str()), const_cast<char*>(id.c_str()),
                               &layout, &m_info),
                  EC_VADOZU_INVALID_PARAMETER);
        EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_GET_OBJECT_METADATA), 0u);
        EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_GET_OBJECT), 0u);
    }
    kyx_test_reset();
}

TEST_F(OpenCloseTest, RefusedClosesLeaveRegistrationsAlone)
{
    const TestImage& image = m_env->Plain();
    const int registered = m_env->Registrations();
    EXPECT_EQ(dvkCloseImage(nullptr), EC_VADOZU_NULL_POINTER);
    dvkImageHandle fresh;
    EXPECT_EQ(dvkCloseImage(&fresh), EC_VADOZU_NULL_POINTER);
    // A handle naming an image that is not open.
    dvkImageHandle unopened;
    unopened.snapId = boost::uuids::string_generator()(image.id);
    unopened.fullPath = m_env->FullPath();
    unopened.unitPath = m_env->UnitPath();
    unopened.snapStore = std::make_shared<SnapStore>();
    EXPECT_EQ(dvkCloseImage(&unopened), EC_VADOZU_CLOSE_FAILED);
    EXPECT_EQ(m_env->Registrations(), registered);
    EXPECT_EQ(dvkClose(nullptr), 0);
}

}  // namespace
}  // namespace image_test
