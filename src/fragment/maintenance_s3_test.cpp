// Completing the snap file of an aborted write on the S3 test server, where
// each append of the write lies in a part object of its own until the file
// is finished.
#include "maintenance_manager.h"

#include "backend_s3_fixture.h"
#include "fragment_snap_test_util.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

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
        return "repo/SNAPS_DIR/" + boost::uuids::to_string(kSnapId) + ".snap";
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

}  // namespace
