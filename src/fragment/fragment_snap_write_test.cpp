// The write side on a file-system repository: images written segment by
// segment and read back through the read side, the rules of segment maps,
// refused writes, and a paused write resumed from its breakpoint.
#include "fragment_snap.h"

#include "crc32.h"
#include "fragment_snap_test_util.h"
#include "fragment_test_util.h"
#include "fragment_write_test_util.h"
#include "repo_layout.h"
#include "test_temp_dir.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

const boost::uuids::uuid kWriteSnapId = Uuid("7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const char kKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The store keeps records of its own repository in files whose names begin
// with a dot.
bool StoreRecord(const std::filesystem::path& file)
{
    return file.filename().string()[0] == '.';
}

// Every file below `root` but the store's records, by its path relative to
// `root`, with its content.
std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !StoreRecord(entry.path())) {
            files[std::filesystem::relative(entry.path(), root).string()] = ReadWholeFile(entry.path().string());
        }
    }
    return files;
}

size_t BlockObjects(const std::string& repo)
{
    const std::string store = RepoLayout::DirPath(repo, RepoLayout::kBlockStoreDir);
    if (!std::filesystem::exists(store)) {
        return 0;
    }
    size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store)) {
        count += entry.is_regular_file() && !StoreRecord(entry.path()) ? 1 : 0;
    }
    return count;
}

bool SameElement(const BlockElement& a, const BlockElement& b)
{
    return memcmp(&a, &b, sizeof(BlockElement)) == 0;
}

class WriteSideTest : public FragmentFixture {
protected:
    void SetUp() override
    {
        FragmentFixture::SetUp();
        USE_POOL(80, 8);
        WriteConf("txcconf.ini", "[BackupNode]\n" + TestImageWriter::IniItems());
        ConfigReader::destroy();
    }

    // A new image of the test disk in `repo`.
    static std::shared_ptr<FragmentSnap> Create(const std::string& repo, BackendType type, uint8_t version,
                                                bool doCrc = true, const std::string& dek = "")
    {
        boost::uuids::uuid id = kWriteSnapId;
        return FragmentSnap::CreateNew(repo, type, dek, DiskInfo(TestImageWriter::kBlocks, kDisk), doCrc,
                                       kSnapVersionUnset, version, id);
    }
    static std::string SnapFile(const std::string& repo)
    {
        return FragmentSnap::GetFileName(repo, kWriteSnapId, SNAP);
    }
    // A block of distinct data, or of zeros.
    static BackEndRetCode Write(FragmentSnap& snap, uint64_t block, bool data = false,
                                const boost::uuids::uuid& disk = kDisk)
    {
        std::vector<char> bytes = data ? TestBlockData(block) : std::vector<char>(kTestBlockSize, '\0');
        BlockInfo info;
        info.blockId = block;
        info.blockDataBuffer = bytes.data();
        info.bufferSize = kTestBlockSize;
        return snap.WriteBlock(disk, info);
    }
    // The element of `block` as the read side finds it in the finished image.
    static BlockElement ReadElement(const std::string& repo, BackendType type, uint64_t block)
    {
        TestFragmentSnap reader;
        BlockElement element;
        EXPECT_EQ(reader.Open(kWriteSnapId, repo, type, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
        EXPECT_EQ(reader.GetBlockElement(kDisk, block, element), BACKEND_SUCCESS);
        reader.Close(FILE_CLOSE_STATUS_FINISH);
        return element;
    }
};

struct ImageCase {
    const char* name;
    BackendType layout;
    uint8_t version;
    bool doCrc;
    const char* dek;
    uint32_t elementSize;
};

// Each version's image: the exact file, its CRC side file, and every
// element and data block as the read side gives them back.
TEST_F(WriteSideTest, WrittenImageReadsBack)
{
    const ImageCase cases[] = {
        {"v3_compressed_crc_key", FileSpaceCompressed, 3, true, kKey, 64},
        {"v2_no_crc", FileSpace, 2, false, "", 32},
        {"v1_crc", FileSpace, 1, true, "", 24},
        {"v0_crc_key", FileSpace, 0, true, kKey, 20},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string repo = Repo() + "/" + c.name;
        boost::uuids::uuid id = {};
        TestImageWriter writer(kDisk, c.version, c.doCrc, c.dek);
        const std::shared_ptr<FragmentSnap> snap = FragmentSnap::CreateNew(
            repo, c.layout, c.dek, writer.Disk(), c.doCrc, kSnapVersionUnset, c.version, id);
        ASSERT_NE(snap, nullptr);
        EXPECT_FALSE(id.is_nil());  // a random id, handed back
        writer.WriteSegments(*snap, 0, TestImageWriter::kSegments, {});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(snap->Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);

        const std::string file = ReadWholeFile(FragmentSnap::GetFileName(repo, id, SNAP));
        ASSERT_EQ(file.size(), 48 + TestImageWriter::kBlocks * c.elementSize);
        SnapHeadInfo head;
        DiskHeadInfo diskHead;
        memcpy(&head, file.data(), sizeof(head));
        memcpy(&diskHead, file.data() + 24, sizeof(diskHead));
        EXPECT_EQ(head.diskNumber, 1u);
        EXPECT_EQ(head.snapId, id);
        EXPECT_EQ(head.dataLayoutType, c.layout);
        EXPECT_EQ(head.snapVersion, c.version);
        EXPECT_EQ(head.elementSize, c.elementSize);
        EXPECT_EQ(diskHead.blockCounts, TestImageWriter::kBlocks);
        EXPECT_EQ(diskHead.diskUUID, kDisk);
        const uint32_t crc = TXC::Crc32(file.data(), file.size());
        EXPECT_EQ(ReadWholeFile(FragmentSnap::GetFileName(repo, id, SNAP_CRC)),
                  std::string(reinterpret_cast<const char*>(&crc), sizeof(crc)));

        TestFragmentSnap reader;
        ASSERT_EQ(reader.Open(id, repo, c.layout, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
        writer.CheckReadBack(reader, id);
        EXPECT_EQ(reader.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
    }
}

// A nil id becomes a random one, the zero owner is drawn again, any other
// id is kept.
TEST(FragmentSnapIdTest, GenerateSnapId)
{
    boost::uuids::uuid id = {};
    FragmentSnap::GenerateSnapId(id);
    EXPECT_FALSE(id.is_nil());
    EXPECT_NE(id, ZeroBlockSnapId());
    id = ZeroBlockSnapId();
    FragmentSnap::GenerateSnapId(id);
    EXPECT_FALSE(id.is_nil());
    EXPECT_NE(id, ZeroBlockSnapId());
    id = kWriteSnapId;
    FragmentSnap::GenerateSnapId(id);
    EXPECT_EQ(id, kWriteSnapId);
}

// Creating an image whose snap file exists, paused or finished, would give
// that file a second header: refused, the repository untouched.
TEST_F(WriteSideTest, CreateOverAnExistingImageRefused)
{
    for (const size_t segments : {size_t{2}, TestImageWriter::kSegments}) {
        const bool paused = segments < TestImageWriter::kSegments;
        SCOPED_TRACE(paused ? "paused" : "finished");
        const std::string repo = Repo() + (paused ? "/paused" : "/finished");
        TestImageWriter writer(kDisk, 3, true, "");
        const std::shared_ptr<FragmentSnap> first = Create(repo, FileSpace, 3);
        ASSERT_NE(first, nullptr);
        writer.WriteSegments(*first, 0, segments, kTask);
        ASSERT_EQ(first->Close(paused ? FILE_CLOSE_STATUS_PAUSE : FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
        const std::map<std::string, std::string> before = Tree(repo);
        ASSERT_EQ(before.count(std::string(RepoLayout::kSnapsDir) + "/" + boost::uuids::to_string(kWriteSnapId) + ".snap"),
                  1u);
        EXPECT_EQ(Create(repo, FileSpace, 3), nullptr);
        EXPECT_TRUE(Tree(repo) == before);
    }
}

// Which segment maps are built, and a refused one leaving the current map
// in place (block 3 of the 4-block map still takes a write).
TEST_F(WriteSideTest, SegmentMapTable)
{
    const std::shared_ptr<FragmentSnap> snap = Create(Repo(), FileSpace, 2);
    ASSERT_NE(snap, nullptr);
    const std::vector<uint8_t> records(4 * 32);
    const struct {
        const char* name;
        boost::uuids::uuid disk;
        const uint8_t* records;
        uint64_t elementLen;
        uint8_t preVersion;
        uint64_t count;
        BackEndRetCode result;
        bool mapAfter;  // a map of 4 blocks is current afterwards
    } cases[] = {
        {"no previous image", kDisk, nullptr, 0, kSnapVersionUnset, 4, BACKEND_SUCCESS, true},
        {"previous of the same version", kDisk, records.data(), 4, 2, 4, BACKEND_SUCCESS, true},
        {"older previous", kDisk, records.data(), 2, 1, 4, BACKEND_SUCCESS, true},
        {"count 0", kDisk, nullptr, 0, kSnapVersionUnset, 0, BACKEND_FAILURE, true},
        {"count below elementLen", kDisk, records.data(), 4, 2, 3, BACKEND_FAILURE, true},
        {"newer previous", kDisk, records.data(), 4, 3, 4, BACKEND_FAILURE, true},
        {"another disk", kOtherDisk, nullptr, 0, kSnapVersionUnset, 4, BACKEND_FAILURE, true},
        {"records missing", kDisk, nullptr, 2, 2, 4, BACKEND_FAILURE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(snap->InitWriteBlocksMap(kDisk, nullptr, 0, kSnapVersionUnset, 4), BACKEND_SUCCESS);
        EXPECT_EQ(snap->InitWriteBlocksMap(c.disk, c.records, c.elementLen, c.preVersion, c.count), c.result);
        EXPECT_EQ(Write(*snap, 3), c.mapAfter ? BACKEND_SUCCESS : BACKEND_FAILURE);
    }
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "preVersion is invalid: 3"));
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "disk is invalid: " + boost::uuids::to_string(kOtherDisk)));
}

// The version rule of the manager's create: a write version below the
// previous image's.
TEST_F(WriteSideTest, WriteVersionBelowPrevious)
{
    const struct {
        uint8_t previous;
        uint8_t write;
        bool invalid;
    } cases[] = {{kSnapVersionUnset, 0, false}, {2, 2, false}, {2, 3, false}, {3, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.previous) * 10 + c.write);
        boost::uuids::uuid id = {};
        const std::shared_ptr<FragmentSnap> snap =
            FragmentSnap::CreateNew(Repo(), FileSpace, "", DiskInfo(4, kDisk), false, c.previous, c.write, id);
        ASSERT_NE(snap, nullptr);
        EXPECT_EQ(snap->GetPrevSnapVersion(), c.previous);
        EXPECT_EQ(snap->CheckWriteVersionInValid(), c.invalid);
        snap->Close(FILE_CLOSE_STATUS_FINISH);
    }
}

// A block is recorded only in its own slot of the current segment: before
// any map, outside the segment, after the segment was appended, or in a
// segment that does not start at a multiple of the interval, the write is
// refused and nothing is stored.
TEST_F(WriteSideTest, BlocksOutsideTheCurrentSegmentRefused)
{
    const std::shared_ptr<FragmentSnap> snap = Create(Repo(), FileSpace, 3);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(Write(*snap, 0, true), BACKEND_FAILURE);
    EXPECT_EQ(snap->SaveSegmentSnap(kDisk, 0), BACKEND_FAILURE);
    EXPECT_EQ(BlockObjects(Repo()), 0u);

    // A segment shorter than the interval ends before slot 3.
    ASSERT_EQ(snap->InitWriteBlocksMap(kDisk, nullptr, 0, kSnapVersionUnset, 2), BACKEND_SUCCESS);
    EXPECT_EQ(Write(*snap, 3, true), BACKEND_FAILURE);
    ASSERT_EQ(snap->InitWriteBlocksMap(kDisk, nullptr, 0, kSnapVersionUnset, 4), BACKEND_SUCCESS);
    EXPECT_EQ(Write(*snap, 4, true), BACKEND_FAILURE);
    EXPECT_EQ(Write(*snap, 2, true, kOtherDisk), BACKEND_FAILURE);
    EXPECT_EQ(BlockObjects(Repo()), 0u);
    ASSERT_EQ(Write(*snap, 2, true), BACKEND_SUCCESS);
    EXPECT_EQ(BlockObjects(Repo()), 1u);
    ASSERT_EQ(snap->SaveSegmentSnap(kDisk, 0), BACKEND_SUCCESS);
    // Appended once: the segment takes no more blocks and no second append.
    EXPECT_EQ(Write(*snap, 3, true), BACKEND_FAILURE);
    EXPECT_EQ(snap->SaveSegmentSnap(kDisk, 0), BACKEND_FAILURE);
    EXPECT_EQ(ReadWholeFile(SnapFile(Repo())).size(), 48u + 4 * 64);

    ASSERT_EQ(snap->InitWriteBlocksMap(kDisk, nullptr, 0, kSnapVersionUnset, 4), BACKEND_SUCCESS);
    EXPECT_EQ(Write(*snap, 3, true), BACKEND_FAILURE);
    EXPECT_EQ(Write(*snap, 8, true), BACKEND_FAILURE);
    // A short middle segment [4, 6) leaves the next one off the interval:
    // block 6 would take slot 2, block 8 slot 0.
    ASSERT_EQ(snap->InitWriteBlocksMap(kDisk, nullptr, 0, kSnapVersionUnset, 2), BACKEND_SUCCESS);
    ASSERT_EQ(snap->SaveSegmentSnap(kDisk, 1), BACKEND_SUCCESS);
    ASSERT_EQ(snap->InitWriteBlocksMap(kDisk, nullptr, 0, kSnapVersionUnset, 4), BACKEND_SUCCESS);
    EXPECT_EQ(Write(*snap, 6, true), BACKEND_FAILURE);
    EXPECT_EQ(Write(*snap, 8, true), BACKEND_FAILURE);
    EXPECT_EQ(BlockObjects(Repo()), 1u);
    // Six elements of ten: finished, the file is not taken for a whole image.
    EXPECT_EQ(snap->Close(FILE_CLOSE_STATUS_FINISH), BACKEND_FAILURE);
    EXPECT_TRUE(Logged("ERR", "FragmentSnap",
                       "the snap file is not whole: " + SnapFile(Repo()) + ", size 432, expected 688"));
    EXPECT_FALSE(std::filesystem::exists(FragmentSnap::GetFileName(Repo(), kWriteSnapId, SNAP_CRC)));
}

// A block whose store fails keeps the element its segment map began with.
TEST_F(WriteSideTest, FailedStoreKeepsTheElement)
{
    const std::shared_ptr<FragmentSnap> snap = Create(Repo(), FileSpace, 3);
    ASSERT_NE(snap, nullptr);
    const BlockElement previous = TestImageWriter::PreviousElement(1);
    ASSERT_EQ(snap->InitWriteBlocksMap(kDisk, reinterpret_cast<const uint8_t*>(&previous), 1, 3, 4),
              BACKEND_SUCCESS);
    // Block 0's slot holds the previous element; the block store cannot
    // make its directories where a file stands.
    std::filesystem::remove_all(RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir));
    WriteWholeFile(RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir), "in the way");
    EXPECT_NE(Write(*snap, 0, true), BACKEND_SUCCESS);
    std::filesystem::remove(RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir));
    ASSERT_EQ(snap->SaveSegmentSnap(kDisk, 0), BACKEND_SUCCESS);
    ASSERT_EQ(snap->Close(FILE_CLOSE_STATUS_PAUSE), BACKEND_SUCCESS);
    BlockElement stored;
    memcpy(&stored, ReadWholeFile(SnapFile(Repo())).data() + 48, sizeof(stored));
    EXPECT_TRUE(SameElement(stored, previous));
}

// A write paused after its second segment and resumed from the breakpoint
// files leaves the repository exactly as a write without a pause.
TEST_F(WriteSideTest, ResumedWriteEqualsAnUninterruptedOne)
{
    const std::string whole = Repo() + "/whole";
    const std::string resumed = Repo() + "/resumed";
    {
        TestImageWriter writer(kDisk, 3, true, kKey);
        const std::shared_ptr<FragmentSnap> snap = Create(whole, FileSpaceCompressed, 3, true, kKey);
        ASSERT_NE(snap, nullptr);
        writer.WriteSegments(*snap, 0, TestImageWriter::kSegments, kTask);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(snap->Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
        ASSERT_EQ(snap->DeleteBreakPointFiles(kTask), BACKEND_SUCCESS);
    }
    TestImageWriter writer(kDisk, 3, true, kKey);
    {
        const std::shared_ptr<FragmentSnap> snap = Create(resumed, FileSpaceCompressed, 3, true, kKey);
        ASSERT_NE(snap, nullptr);
        writer.WriteSegments(*snap, 0, 2, kTask);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(snap->Close(FILE_CLOSE_STATUS_PAUSE), BACKEND_SUCCESS);
    }
    EXPECT_EQ(ReadWholeFile(FragmentSnapDisk::GetBreakFileName(resumed, kDisk, kTask, BREAK_POINT)),
              "{\"breakBlockId\":8,\"partNum\":3,\"taskSize\":8,\"totalCBT\":10}\n");
    EXPECT_EQ(ReadWholeFile(SnapFile(resumed)).size(), 48u + 8 * 64);
    FragmentSnap snap;
    writer.Resume(snap, resumed, FileSpaceCompressed, kWriteSnapId, kTask);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
    ASSERT_EQ(snap.DeleteBreakPointFiles(kTask), BACKEND_SUCCESS);

    const std::map<std::string, std::string> expected = Tree(whole);
    EXPECT_EQ(expected.count(std::string(RepoLayout::kSnapsDir) + "/" + boost::uuids::to_string(kWriteSnapId) + ".snap"),
              1u);
    EXPECT_EQ(BlockObjects(whole), 5u);
    EXPECT_TRUE(Tree(resumed) == expected);
    for (uint64_t block = 0; block < TestImageWriter::kBlocks; ++block) {
        EXPECT_TRUE(SameElement(ReadElement(resumed, FileSpaceCompressed, block), writer.Expected(kWriteSnapId, block)))
            << block;
    }
}

}  // namespace
