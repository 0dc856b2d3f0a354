// Completing the snap file of an aborted write on the S3 test server, where
// each append of the write lies in a part object of its own until the file
// is finished; and the description files of a consistency group and the
// redundant copies of an image's metadata in a bucket.
#include "maintenance_manager.h"

#include "backend_s3_fixture.h"
#include "fragment_snap_test_util.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <list>
#include <string>
#include <vector>

namespace {

const boost::uuids::uuid kSnapId = Uuid("5d6e7f80-91a2-4b3c-8d4e-5f60718293a4");

class MergeS3Test : public BackendS3Fixture {
protected:
    std::string Repo() const
    {
        return m_params.bucketFullName + "/repo";
    }
    static std::string Key()
    {
        return RepoLayout::ImageFileName("repo", kSnapId, RepoLayout::ImageFile::Snap);
    }
};

TEST_F(MergeS3Test, PausedPartsBecomeTheSnapFile)
{
    // A write that appended three pieces and was paused.
    const std::vector<std::string> pieces = {std::string(48, 'h'), std::string(640, 'e'), "tail"};
    {
        TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
        DVKFileHandle handle;
        ASSERT_TRUE(file.Open(FragmentSnap::GetFileName(Repo(), kSnapId, SNAP).c_str(), "a", &handle));
        for (const std::string& piece : pieces) {
            ASSERT_EQ(file.Append(piece.data(), piece.size()), piece.size());
        }
        ASSERT_TRUE(file.Close(FILE_CLOSE_STATUS_PAUSE));
    }
    const std::vector<std::string> parts = Keys();
    ASSERT_EQ(parts.size(), 3U);
    for (const std::string& part : parts) {
        EXPECT_NE(part, Key());
    }

    FragmentSnapManager manager;
    EXPECT_TRUE(manager.MergeAboredSnap(Repo(), kSnapId));
    EXPECT_EQ(Keys(), std::vector<std::string>{Key()});
    EXPECT_EQ(Fetch(Key()), pieces[0] + pieces[1] + pieces[2]);

    // Whole already: nothing is asked of its parts or its content.
    Store(Key() + "_9", "stray");
    EXPECT_TRUE(manager.MergeAboredSnap(Repo(), kSnapId));
    EXPECT_EQ(Fetch(Key()), pieces[0] + pieces[1] + pieces[2]);
    EXPECT_TRUE(Present(Key() + "_9"));
}

class MetadataS3Test : public MergeS3Test {};

// The maintenance side's metadata files in a bucket: a consistency group's
// description files, and the redundant copies of an image's metadata.
TEST_F(MetadataS3Test, GroupFilesAndRedundantCopies)
{
    const std::string repo = Repo();
    FragmentSnapManager manager;
    const std::list<std::string> disks = {"disk one", "disk two"};
    ASSERT_TRUE(manager.GenerateConsistencyGroupMetaData(kSnapId, repo, "group text", disks, "vm"));
    EXPECT_TRUE(manager.VerifyConsistencyGroupMetaData(kSnapId, repo));
    std::string ovf;
    std::list<std::string> loaded;
    std::string vmName;
    ASSERT_TRUE(manager.LoadConsistencyGroupMetaData(kSnapId, repo, ovf, loaded, vmName));
    EXPECT_EQ(ovf, "group text");
    EXPECT_EQ(loaded, disks);
    EXPECT_EQ(vmName, "vm");

    // With a snap file and its side file beside them, the image's six files
    // have copies, each byte for byte.
    const FragmentSnapMetadata files;
    std::string snapBytes(5000, 's');
    size_t size = snapBytes.size();
    ASSERT_EQ(files.WriteMDObject(FragmentSnap::GetFileName(repo, kSnapId, SNAP), snapBytes.data(), size),
              BACKEND_SUCCESS);
    ASSERT_EQ(files.GenCrcForFile(FragmentSnap::GetFileName(repo, kSnapId, SNAP_CRC),
                                 FragmentSnap::GetFileName(repo, kSnapId, SNAP)),
              BACKEND_SUCCESS);
    ASSERT_TRUE(manager.CreateRedundantFilePath(repo, FileSpace));
    ASSERT_EQ(manager.GenerateRedundantFile(repo, kSnapId), BACKEND_SUCCESS);
    for (int flag = SNAP; flag <= DISKSOVF_CRC; ++flag) {
        SCOPED_TRACE(flag);
        const auto read = [&](const std::string& name) {
            uintmax_t length = 0;
            EXPECT_TRUE(TXC::GuardedFile(OBJECT_NO_CACHE_DATA).FileSize(length, name.c_str()));
            std::string bytes(length, '\0');
            size_t count = bytes.size();
            EXPECT_EQ(files.ReadMDObject(name, &bytes[0], count), BACKEND_SUCCESS);
            return bytes;
        };
        const BackendFileFlag source = static_cast<BackendFileFlag>(flag);
        const BackendFileFlag copy = static_cast<BackendFileFlag>(flag + RF_SNAP);
        EXPECT_EQ(read(FragmentSnap::GetFileName(repo, kSnapId, copy)),
                  read(FragmentSnap::GetFileName(repo, kSnapId, source)));
    }
    EXPECT_EQ(manager.DeleteRedundantFile(repo, kSnapId), BACKEND_SUCCESS);
    for (int flag = RF_SNAP; flag <= RF_DISKSOVF_CRC; ++flag) {
        const std::string name = FragmentSnap::GetFileName(repo, kSnapId, static_cast<BackendFileFlag>(flag));
        EXPECT_TRUE(!TXC::GuardedFile(OBJECT_NO_CACHE_DATA).FileExists(name.c_str())) << name;
    }
}

}  // namespace
