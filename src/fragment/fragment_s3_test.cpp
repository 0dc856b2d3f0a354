// The read road end to end on the S3 test server: images of both file-space
// layouts written to a bucket (blocks through the backend, the snap file
// with the snap layer's section writer), then opened through the registry
// and read back.
#include "backend_s3_fixture.h"
#include "fragment_snap_manager_test_util.h"
#include "fragment_snap_test_util.h"
#include "fragment_test_util.h"
#include "fragment_write_s3_fixture.h"
#include "kyx_test_hooks.h"
#include "repo_layout.h"
#include "test_image_util.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

const boost::uuids::uuid kSnapId = Uuid("4e5f6071-8293-4a4b-8c5d-6e7f80910a1b");

struct LayoutCase {
    const char* name;
    BackendType layout;
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class FragmentS3Test : public BackendS3Fixture, public ::testing::WithParamInterface<LayoutCase> {
protected:
    void SetUp() override
    {
        BackendS3Fixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        USE_POOL(80, 8);
    }
};

TEST_P(FragmentS3Test, WrittenImageReadsBack)
{
    const BackendType layout = GetParam().layout;
    const std::string repo = m_params.bucketFullName + "/repo";
    const uint64_t blocks = 20;
    TestSnapFile file(kSnapId, layout, 3, {{kDisk, blocks}});
    int32_t writer = 0;
    ASSERT_EQ(BackendSS::GetInstance()->OpenHandle(repo, "", layout, writer, false), BACKEND_SUCCESS);
    for (uint64_t index : {1, 12}) {
        StoreTestBlock(writer, file, 0, kDisk, index);
    }
    file.Write(writer, FragmentSnap::GetFileName(repo, kSnapId, SNAP));
    uint64_t total = 0;
    uint64_t task = 0;
    ASSERT_EQ(BackendSS::GetInstance()->CloseHandle(writer, total, task), BACKEND_SUCCESS);

    TestRegistry registry;
    ASSERT_EQ(registry.Open(kSnapId, repo, layout, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    const std::shared_ptr<FragmentSnap> snap = registry.GetFragmentSnap(repo, kSnapId, DEFAULT_SNAP);
    ASSERT_NE(snap, nullptr);
    std::vector<char> data(kTestBlockSize);
    for (uint64_t index = 0; index < blocks; ++index) {
        SCOPED_TRACE(index);
        BlockInfo info;
        info.blockId = index;
        info.blockDataBuffer = data.data();
        info.bufferSize = kTestBlockSize;
        const BackEndRetCode rc = snap->ReadBlock(kDisk, info);
        if (index == 1 || index == 12) {
            ASSERT_EQ(rc, BACKEND_SUCCESS);
            EXPECT_TRUE(data == TestBlockData(index));
            EXPECT_EQ(info.blockRealSize, file.ElementOf(0, index).m_saveSize);
        } else if (index % 10 == 3) {
            EXPECT_EQ(rc, BACKEND_BLOCK_NOT_BACKEDUP);
        } else if (index % 10 == 7) {
            ASSERT_EQ(rc, BACKEND_SUCCESS);
            EXPECT_EQ(data, std::vector<char>(kTestBlockSize, '\0'));
        } else {
            // The pattern names an owner whose object was never stored.
            EXPECT_NE(rc, BACKEND_SUCCESS);
        }
    }
    EXPECT_EQ(registry.Close(repo, kSnapId, FILE_CLOSE_STATUS_FINISH, nullptr, nullptr, DEFAULT_SNAP), BACKEND_SUCCESS);
    EXPECT_EQ(registry.GetFragmentSnap(repo, kSnapId, DEFAULT_SNAP), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FragmentS3Test,
                         ::testing::Values(LayoutCase{"FileSpace", FileSpace},
                                           LayoutCase{"FileSpaceCompressed", FileSpaceCompressed}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

using FragmentWriteS3Test = FragmentWriteS3Fixture;

// On object storage every append is a part object: a write paused after its
// second segment keeps the header's and the two segments' parts, and its
// resume goes on with part 3 at block 8. Finished, it leaves exactly the
// objects of a write without a pause, and no part.
TEST_F(FragmentWriteS3Test, ResumedWriteEqualsAnUninterruptedOne)
{
    const boost::uuids::uuid task = Uuid("9f000000-0000-4000-8000-0000000000aa");
    for (const char* repo : {"whole", "resumed"}) {
        SCOPED_TRACE(repo);
        const bool pause = std::string(repo) == "resumed";
        TestImageWriter writer(kDisk, 3, true, "");
        boost::uuids::uuid id = kSnapId;
        std::shared_ptr<FragmentSnap> snap = FragmentSnap::CreateNew(RepoPath(repo), FileSpaceCompressed, "",
                                                                     writer.Disk(), true, kSnapVersionUnset, 3, id);
        ASSERT_NE(snap, nullptr);
        writer.WriteSegments(*snap, 0, pause ? 2 : TestImageWriter::kSegments, task);
        ASSERT_FALSE(HasFatalFailure());
        if (pause) {
            ASSERT_EQ(snap->Close(FILE_CLOSE_STATUS_PAUSE), BACKEND_SUCCESS);
            const std::string snapKey = RepoLayout::ImageFileName(repo, kSnapId, RepoLayout::ImageFile::Snap);
            EXPECT_FALSE(Present(snapKey));
            EXPECT_TRUE(Present(snapKey + "_2"));
            EXPECT_FALSE(Present(snapKey + "_3"));
            snap = std::make_shared<FragmentSnap>();
            writer.Resume(*snap, RepoPath(repo), FileSpaceCompressed, kSnapId, task);
            ASSERT_FALSE(HasFatalFailure());
        }
        ASSERT_EQ(snap->Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
        ASSERT_EQ(snap->DeleteBreakPointFiles(task), BACKEND_SUCCESS);
    }
    const std::map<std::string, std::string> whole = RepoObjects("whole");
    // Five block objects, the snap file and its CRC side file.
    EXPECT_EQ(whole.size(), 7u);
    EXPECT_EQ(whole.count(std::string(RepoLayout::kSnapsDir) + "/" + boost::uuids::to_string(kSnapId) + ".snap"), 1u);
    EXPECT_TRUE(RepoObjects("resumed") == whole);
}

// Creating an image under the id of one paused on object storage, whose snap
// file is still only parts, or without an answer from storage whether it is:
// refused, the repository untouched. The paused write then resumes and
// finishes as if nothing had happened.
TEST_F(FragmentWriteS3Test, CreateOverAPausedImageRefused)
{
    const boost::uuids::uuid task = Uuid("9f000000-0000-4000-8000-0000000000aa");
    TestImageWriter writer(kDisk, 3, true, "");
    boost::uuids::uuid id = kSnapId;
    std::shared_ptr<FragmentSnap> snap = FragmentSnap::CreateNew(RepoPath("paused"), FileSpaceCompressed, "",
                                                                 writer.Disk(), true, kSnapVersionUnset, 3, id);
    ASSERT_NE(snap, nullptr);
    writer.WriteSegments(*snap, 0, 2, task);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(snap->Close(FILE_CLOSE_STATUS_PAUSE), BACKEND_SUCCESS);

    const struct {
        const char* name;
        const char* repo;
        bool listingFails;
    } cases[] = {
        {"paused image", "paused", false},
        {"no answer whether parts exist", "fresh", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, std::string> before = RepoObjects(c.repo);
        if (c.listingFails) {
            kyx_test_inject_status(KYX_TEST_CALL_LIST_BUCKET_OBJECTS, 0, 100, KYX_STATUS_ServiceUnavailable);
        }
        boost::uuids::uuid again = kSnapId;
        EXPECT_EQ(FragmentSnap::CreateNew(RepoPath(c.repo), FileSpaceCompressed, "", writer.Disk(), true,
                                          kSnapVersionUnset, 3, again),
                  nullptr);
        kyx_test_reset();
        EXPECT_TRUE(RepoObjects(c.repo) == before);
    }
    for (const char* repo : {"paused", "fresh"}) {
        EXPECT_TRUE(Logged("ERR",
                           "snap file exists or cannot be checked: " +
                               FragmentSnap::GetFileName(RepoPath(repo), kSnapId, SNAP),
                           "FragmentSnap"))
            << repo;
    }

    snap = std::make_shared<FragmentSnap>();
    writer.Resume(*snap, RepoPath("paused"), FileSpaceCompressed, kSnapId, task);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(snap->Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
    TestFragmentSnap reader;
    ASSERT_EQ(reader.Open(kSnapId, RepoPath("paused"), FileSpaceCompressed, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    writer.CheckReadBack(reader, kSnapId);
    EXPECT_EQ(reader.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
}

}  // namespace
