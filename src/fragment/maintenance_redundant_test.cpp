// Redundant copies of a fragment snap's metadata files, made and removed by
// the maintenance manager on a file-system repository.
#include "maintenance_manager.h"

#include "fragment_snap_test_util.h"
#include "fragment_test_util.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace {

// An image id used only by these tests.
const boost::uuids::uuid kRedundantSnapId = Uuid("3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7");

// Plain file names in dir, for comparing against the expected sets of copies.
std::set<std::string> FilesIn(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class RedundantCopyTest : public FragmentFixture {
protected:
    // The copies directory is created before the sources are written, since generating writes into
    // it.
    void SetUp() override
    {
        FragmentFixture::SetUp();
        ASSERT_TRUE(m_manager.CreateRedundantFilePath(Repo(), FileSpace));
        WriteSources();
    }
    // The six metadata files of an image, each side file matching.
    void WriteSources()
    {
        // Each source gets distinct contents from its flag's value, and each side file holds its
        // source's CRC bytes, so after WriteSources all three checks pass.
        for (const auto& file : {std::make_pair(SNAP, SNAP_CRC), std::make_pair(OVF, OVF_CRC),
                                 std::make_pair(DISKSOVF, DISKSOVF_CRC)}) {
            const std::string bytes = "contents of file " + std::to_string(file.first);
            WriteWholeFile(Source(file.first), bytes);
            WriteWholeFile(Source(file.second), CrcSideFileBytes(bytes));
        }
    }
    std::string Source(BackendFileFlag flag) const
    {
        return FragmentSnap::GetFileName(Repo(), kRedundantSnapId, flag);
    }
    // The name of a file of the image, without its directory.
    static std::string Name(BackendFileFlag flag)
    {
        return std::filesystem::path(FragmentSnap::GetFileName("", kRedundantSnapId, flag)).filename().string();
    }
    std::string Copies() const
    {
        return RepoLayout::DirPath(Repo(), RepoLayout::kRedundantDir);
    }

    FragmentSnapManager m_manager;
};

TEST_F(RedundantCopyTest, GeneratingByTheStateOfTheSources)
{
    const std::set<std::string> none;
    const std::set<std::string> snap = {Name(SNAP), Name(SNAP_CRC)};
    const std::set<std::string> all = {Name(SNAP),     Name(SNAP_CRC), Name(OVF),
                                       Name(OVF_CRC), Name(DISKSOVF), Name(DISKSOVF_CRC)};
    // Builders for the per-case preparation; storeCrc writes the raw bytes of crc in host byte
    // order as the whole side file.
    const auto remove = [this](BackendFileFlag flag) { return [=] { std::filesystem::remove(Source(flag)); }; };
    const auto storeCrc = [this](BackendFileFlag flag, uint32_t crc) {
        return [=] { WriteWholeFile(Source(flag), std::string(reinterpret_cast<const char*>(&crc), sizeof(crc))); };
    };
    const struct {
        const char* name;
        std::function<void()> prepare;
        BackEndRetCode result;
        std::set<std::string> copies;
        std::string logged;  // besides the failing step's own line
    } cases[] = {
        {"all six sources", [] {}, BACKEND_SUCCESS, all, ""},
        {"a stored CRC of 0 passes", storeCrc(SNAP_CRC, 0), BACKEND_SUCCESS, all, ""},
        {"no snap file", remove(SNAP), BACKEND_FAILURE, none, "Generate redundant file failed. in .snap "},
        {"no machine description", remove(OVF), BACKEND_FAILURE, snap, "Generate redundant  file failed. in .Ovf "},
        {"snap CRC mismatch", storeCrc(SNAP_CRC, 0x12345678), BACKEND_FAILURE, snap,
         "Check CRC failed. name: " + Copies() + "/" + Name(SNAP) + " to " + Copies() + "/" + Name(SNAP_CRC)},
        {"no side file of the disk descriptions", remove(DISKSOVF_CRC), BACKEND_FAILURE,
         {Name(SNAP), Name(SNAP_CRC), Name(OVF), Name(OVF_CRC), Name(DISKSOVF)},
         "Generate redundant  file failed. in .DiskOvf "},
        {"disk descriptions CRC mismatch", storeCrc(DISKSOVF_CRC, 1), BACKEND_FAILURE, all,
         "Generate redundant  file failed. in .DiskOvf "},
    };
    // The copies left show how far copying got. A missing snap file copies nothing, and a missing
    // OVF keeps only the snap pair. A snap CRC mismatch is found after that pair is copied, and
    // the disk descriptions' check comes after their file is copied. A stored CRC of 0 is
    // accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sources are rewritten for each case, undoing the previous case's removal or CRC.
        WriteSources();
        c.prepare();
        EXPECT_EQ(m_manager.GenerateRedundantFile(Repo(), kRedundantSnapId), c.result);
        EXPECT_EQ(FilesIn(Copies()), c.copies);
        for (const std::string& name : c.copies) {
            // Each copy kept must equal the file of the same name in the snaps directory.
            EXPECT_EQ(ReadWholeFile(Copies() + "/" + name),
                      ReadWholeFile(RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/" + name))
                << name;
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(Logged("ERR", "FragmentSnapManager", c.logged));
        }
        // Deleting after every case leaves the copies directory empty for the next one.
        EXPECT_EQ(m_manager.DeleteRedundantFile(Repo(), kRedundantSnapId), BACKEND_SUCCESS);
        EXPECT_TRUE(FilesIn(Copies()).empty());
    }
    // The backup failure for the OVF source comes from the no-OVF case, beside its own line.
    EXPECT_TRUE(Logged("ERR", "FragmentSnapManager", "Backup failed. name: " + Source(OVF)));
}

TEST_F(RedundantCopyTest, DeletingStopsAtTheFirstCopyThatStays)
{
    EXPECT_EQ(m_manager.DeleteRedundantFile(Repo(), kRedundantSnapId), BACKEND_SUCCESS);  // no copies at all

    ASSERT_EQ(m_manager.GenerateRedundantFile(Repo(), kRedundantSnapId), BACKEND_SUCCESS);
    const std::string ovfCopy = Copies() + "/" + Name(OVF);
    ASSERT_TRUE(std::filesystem::remove(ovfCopy));
    // A non-empty directory at the OVF copy's name makes its removal fail.
    std::filesystem::create_directories(ovfCopy + "/in-the-way");
    EXPECT_EQ(m_manager.DeleteRedundantFile(Repo(), kRedundantSnapId), BACKEND_FAILURE);
    // Deleted in the order snap, its CRC, ovf, disks file, then the two description CRCs.
    EXPECT_EQ(FilesIn(Copies()), (std::set<std::string>{Name(OVF), Name(DISKSOVF), Name(OVF_CRC), Name(DISKSOVF_CRC)}));
    EXPECT_TRUE(Logged("ERR", "FragmentSnapManager", "Delete redundant file  failed. name: " + ovfCopy));
}

TEST_F(RedundantCopyTest, BackendForwarders)
{
    // A backend type value outside the known ones makes both forwarders return false.
    const BackendType unknown = static_cast<BackendType>(7);
    EXPECT_FALSE(m_manager.CreateRedundantFilePath(Repo(), unknown));
    EXPECT_FALSE(m_manager.BackupMetadataJson(Repo(), unknown));
    // With the directory removed, the compressed file-space type creates it again.
    std::filesystem::remove_all(Copies());
    EXPECT_TRUE(m_manager.CreateRedundantFilePath(Repo(), FileSpaceCompressed));
    EXPECT_TRUE(std::filesystem::is_directory(Copies()));
}

}  // namespace
