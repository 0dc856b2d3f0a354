// Resume breakpoints of an image's disks on a file-system repository.
#include "fragment_snap.h"

#include "fragment_snap_test_util.h"
#include "fragment_test_util.h"
#include "repo_layout.h"
#include "snap_file_test_util.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Fixed snap id shared by the image file each test writes and by the Open and RedoWriteOpen calls
// that find that file again.
const boost::uuids::uuid kBreakSnapId = Uuid("6d3e8a1f-2b4c-4d5e-8f60-718293a4b5c6");
// Value-initialized task id, used beside kTask so that two tasks' records for the same disk sit
// side by side, as DeleteTwice needs.
const boost::uuids::uuid kNoTask = {};

// Writes a version 3 FileSpace image with one disk, kDisk, of 10 blocks and opens it, so that
// m_snap knows kDisk. Every breakpoint call looks its disk up first, so kOtherDisk, which is not
// in the image, is refused before any file is touched.
class BreakPointTest : public FragmentFixture {
protected:
    void SetUp() override
    {
        FragmentFixture::SetUp();
        USE_POOL(80, 8);
        // The image file has to exist before Open on the next line can read it.
        TestSnapFile(kBreakSnapId, FileSpace, 3, {{kDisk, 10}}).Write(m_handle, FragmentSnap::GetFileName(Repo(), kBreakSnapId, SNAP));
        ASSERT_EQ(m_snap.Open(kBreakSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    }
    void TearDown() override
    {
        m_snap.Close(FILE_CLOSE_STATUS_FINISH);
        FragmentFixture::TearDown();
    }

    // Builds the expected names straight from RepoLayout, not through GetBreakFileName, so the
    // checks compare against the layout and not against the code under test.
    std::string BreakFile(const boost::uuids::uuid& task, bool backup) const
    {
        return RepoLayout::BreakPointName(Repo(), kDisk, task, backup);
    }
    // A missing file reads as an empty string, so comparing contents also catches a file that was
    // removed.
    static std::string Content(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Writes the text exactly as given, with no newline added. An empty text still creates the
    // file, which the "empty file" case needs.
    static void Put(const std::string& file, const std::string& text)
    {
        std::ofstream(file, std::ios::binary) << text;
    }

    TestFragmentSnap m_snap;
};

TEST_F(BreakPointTest, FileNames)
{
    // Any flag other than BREAK_POINT names the copy.
    EXPECT_EQ(FragmentSnapDisk::GetBreakFileName("/r", kDisk, kNoTask, BREAK_POINT),
              RepoLayout::BreakPointName("/r", kDisk, kNoTask, false));
    EXPECT_EQ(FragmentSnapDisk::GetBreakFileName("/r", kDisk, kNoTask, BREAK_POINT_BAK),
              RepoLayout::BreakPointName("/r", kDisk, kNoTask, true));
    EXPECT_EQ(FragmentSnapDisk::GetBreakFileName("/r", kDisk, kTask, BREAK_POINT),
              RepoLayout::BreakPointName("/r", kDisk, kTask, false));
    // SNAP is no breakpoint flag, yet it passes the test flag != BREAK_POINT and so names the
    // copy. Only GetBreakPointInfo checks the flag.
    EXPECT_EQ(FragmentSnapDisk::GetBreakFileName("/r", kDisk, kTask, SNAP),
              RepoLayout::BreakPointName("/r", kDisk, kTask, true));
}

// Both files hold the exact compact JSON line, and either reads back whole.
TEST_F(BreakPointTest, SavedRecordReadsBackFromEitherFile)
{
    // Each task id has its own pair of files, so the second pass writes new names and does not
    // overwrite the first pass's files.
    for (const boost::uuids::uuid& task : {kNoTask, kTask}) {
        BreakPointInfo saved;
        saved.breakBlockId = 8;
        saved.partNum = 3;
        saved.taskSize = 5;
        saved.totalCBT = 7;
        ASSERT_EQ(m_snap.SaveBreakPointFile(kDisk, saved, task), BACKEND_SUCCESS);
        // The expected text fixes the writer's format: keys in alphabetical order rather than the
        // order Serial lists them, no spaces, and one closing newline. The backup must match byte
        // for byte, since it is copied from the stored file.
        const std::string text = "{\"breakBlockId\":8,\"partNum\":3,\"taskSize\":5,\"totalCBT\":7}\n";
        EXPECT_EQ(Content(BreakFile(task, false)), text);
        EXPECT_EQ(Content(BreakFile(task, true)), text);
        for (BackendFileFlag flag : {BREAK_POINT, BREAK_POINT_BAK}) {
            BreakPointInfo read;
            ASSERT_EQ(m_snap.GetBreakPointInfo(kDisk, read, flag, task), BACKEND_SUCCESS);
            EXPECT_EQ(read.breakBlockId, 8u);
            EXPECT_EQ(read.partNum, 3u);
            EXPECT_EQ(read.taskSize, 5u);
            EXPECT_EQ(read.totalCBT, 7u);
        }
    }
}

// What a read of one stored text gives: the record, or a refusal that leaves
// the caller's record as it was. No read changes the file.
TEST_F(BreakPointTest, ReadTable)
{
    // All four fields at UINT64_MAX give the longest record possible. The assert pins
    // kMaxBreakPointFileSize to exactly this length, so the size limit admits every real record.
    const std::string largest = "{\"breakBlockId\":18446744073709551615,\"partNum\":18446744073709551615,"
                                "\"taskSize\":18446744073709551615,\"totalCBT\":18446744073709551615}\n";
    ASSERT_EQ(largest.size(), kMaxBreakPointFileSize);
    // Valid JSON, but one byte longer than any record.
    const std::string tooLong = largest.substr(0, largest.size() - 1) + " \n";
    // partNum and taskSize are the values expected after the read. The read starts from 99 in
    // both, so an expected 99 means a refusal left the record untouched. In "missing key reads 0"
    // taskSize comes back 0, which shows that a successful read sets every field.
    const struct {
        const char* name;
        const char* text;  // null: no file
        BackEndRetCode result;
        uint64_t partNum;
        uint64_t taskSize;
        // The "@" is replaced by the file's name before the log is searched.
        const char* logged;  // "@" at the end: the file's name
    } cases[] = {
        {"missing key reads 0", "{\"breakBlockId\":4,\"partNum\":2,\"totalCBT\":1}\n", BACKEND_SUCCESS, 2, 0, nullptr},
        {"no file", nullptr, BACKEND_NOT_EXIST, 99, 99, "file not exist, file name: @"},
        {"empty file", "", BACKEND_FAILURE, 99, 99, "get size failed, file name: @"},
        {"no JSON", "not json", BACKEND_FAILURE, 99, 99, "parse break point info failed."},
        {"negative number", "{\"partNum\":-1}", BACKEND_FAILURE, 99, 99, "json value to struct failed."},
        {"text for a number", "{\"partNum\":\"x\"}", BACKEND_FAILURE, 99, 99, "json value to struct failed."},
        {"largest record", largest.c_str(), BACKEND_SUCCESS, UINT64_MAX, UINT64_MAX, nullptr},
        {"longer than any record", tooLong.c_str(), BACKEND_FAILURE, 99, 99, "break point file is too large: @"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no file, so "no file" really has none and no case sees text left
        // by the one before.
        std::filesystem::remove(BreakFile(kNoTask, false));
        if (c.text != nullptr) {
            Put(BreakFile(kNoTask, false), c.text);
        }
        BreakPointInfo read;
        read.partNum = 99;
        read.taskSize = 99;
        EXPECT_EQ(m_snap.GetBreakPointInfo(kDisk, read, BREAK_POINT, kNoTask), c.result);
        EXPECT_EQ(read.partNum, c.partNum);
        EXPECT_EQ(read.taskSize, c.taskSize);
        if (c.logged != nullptr) {
            std::string line = c.logged;
            if (line.back() == '@') {
                line.replace(line.size() - 1, 1, BreakFile(kNoTask, false));
            }
            EXPECT_TRUE(Logged("ERR", "FragmentSnapDisk", line)) << line;
        }
        // Every text here is read in full, so the branch that removes a file after a short read is
        // never taken and the file must be unchanged.
        if (c.text != nullptr) {
            EXPECT_EQ(Content(BreakFile(kNoTask, false)), c.text);
        }
    }
    // An empty file stays in place.
    EXPECT_TRUE(std::filesystem::exists(BreakFile(kNoTask, false)));
}

// The backup flag reads only the backup file; other flags and disks are refused.
TEST_F(BreakPointTest, FlagsAndDisks)
{
    // Only the main file exists, so the backup flag finds nothing: it does not fall back to the
    // main file.
    Put(BreakFile(kNoTask, false), "{\"partNum\":1}");
    BreakPointInfo read;
    EXPECT_EQ(m_snap.GetBreakPointInfo(kDisk, read, BREAK_POINT_BAK, kNoTask), BACKEND_NOT_EXIST);
    Put(BreakFile(kNoTask, true), "{\"partNum\":2}");
    ASSERT_EQ(m_snap.GetBreakPointInfo(kDisk, read, BREAK_POINT_BAK, kNoTask), BACKEND_SUCCESS);
    EXPECT_EQ(read.partNum, 2u);
    // SNAP fails the flag check before any file is looked at, which gives FAILURE rather than
    // NOT_EXIST.
    EXPECT_EQ(m_snap.GetBreakPointInfo(kDisk, read, SNAP, kNoTask), BACKEND_FAILURE);
    // An unknown disk gives NOT_EXIST when reading, but FAILURE when saving on the next line.
    EXPECT_EQ(m_snap.GetBreakPointInfo(kOtherDisk, read, BREAK_POINT, kNoTask), BACKEND_NOT_EXIST);
    EXPECT_EQ(m_snap.SaveBreakPointFile(kOtherDisk, read, kNoTask), BACKEND_FAILURE);
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "disk id not found."));
}

// Deleting removes both files, and deleting what is gone succeeds.
TEST_F(BreakPointTest, DeleteTwice)
{
    BreakPointInfo saved;
    ASSERT_EQ(m_snap.SaveBreakPointFile(kDisk, saved, kTask), BACKEND_SUCCESS);
    ASSERT_EQ(m_snap.SaveBreakPointFile(kDisk, saved, kNoTask), BACKEND_SUCCESS);
    // Goes through every disk of the image, here only kDisk, and removes both names for kTask
    // only.
    EXPECT_EQ(m_snap.DeleteBreakPointFiles(kTask), BACKEND_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(BreakFile(kTask, false)));
    EXPECT_FALSE(std::filesystem::exists(BreakFile(kTask, true)));
    EXPECT_TRUE(std::filesystem::exists(BreakFile(kNoTask, false)));  // another task's
    // Both removals now fail with a not-exist error, which DeleteBreakPointFiles lets pass, so the
    // second delete still succeeds.
    EXPECT_EQ(m_snap.DeleteBreakPointFiles(kTask), BACKEND_SUCCESS);
}

// No image is opened here. Each test writes its own file and resumes it through a fresh
// TestFragmentSnap with RedoWriteOpen, as a restarted task would. The tests treat blocks 0, 4 and
// 8 as segment starts and block 5 as inside a segment.
class ResumeTest : public FragmentFixture {
protected:
    void SetUp() override
    {
        FragmentFixture::SetUp();
        USE_POOL(80, 8);
        WriteConf("txcconf.ini", "[BackupNode]\nUpdateSnapFileInterval=4\n");
        ConfigReader::destroy();
    }
    std::string SnapPath() const
    {
        return FragmentSnap::GetFileName(Repo(), kBreakSnapId, SNAP);
    }
    static std::string Content(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// A write paused after the segments up to block 8 goes on at block 8: the
// finished file is the one an uninterrupted write gives, with its CRC side
// file.
TEST_F(ResumeTest, AppendGoesOnAtTheBreakBlock)
{
    // The stride is 32 bytes per block for version 2 and 64 for version 3, as the element size
    // checked below shows.
    for (uint8_t version : {2, 3}) {
        SCOPED_TRACE(static_cast<int>(version));
        TestSnapFile image(kBreakSnapId, FileSpaceCompressed, version, {{kDisk, 10}});
        image.Write(m_handle, SnapPath());
        const std::string whole = Content(SnapPath());
        const uint64_t stride = image.Stride();
        // The file is 48 bytes of headers followed by one stride per block, so the break offset is
        // 48 + block × stride. For block 8 at version 3 that gives 48 + 8 × 64 = 560.
        ASSERT_EQ(whole.size(), 48 + 10 * stride);
        // Cutting the file at block 8 stands for a write paused there. Removing the CRC side file
        // shows that the finishing Close writes it anew.
        std::filesystem::resize_file(SnapPath(), 48 + 8 * stride);
        std::filesystem::remove(FragmentSnap::GetFileName(Repo(), kBreakSnapId, SNAP_CRC));

        TestFragmentSnap snap;
        // The element size comes from the given snapVersion, not from the existing file, which the
        // checks below confirm for both versions.
        ASSERT_EQ(snap.RedoWriteOpen(kBreakSnapId, Repo(), FileSpaceCompressed, "", DiskInfo(10, kDisk), true, 255, version),
                  BACKEND_SUCCESS);
        EXPECT_EQ(snap.GetElementSize(), stride);
        EXPECT_EQ(snap.GetSnapVersion(), version);
        EXPECT_EQ(snap.GetDataLayout(), FileSpaceCompressed);
        BreakPointInfo breakInfo;
        breakInfo.breakBlockId = 8;
        ASSERT_EQ(snap.UpdateSnapOffsetAndPartNum(kDisk, breakInfo), BACKEND_SUCCESS);
        EXPECT_EQ(static_cast<uint64_t>(snap.SnapFile()->Tell()), 48 + 8 * stride);
        // Appending the last two blocks of the original content must rebuild the uninterrupted
        // file byte for byte.
        ASSERT_EQ(snap.SnapFile()->Append(whole.data() + 48 + 8 * stride, 2 * stride), 2 * stride);
        ASSERT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
        EXPECT_TRUE(Content(SnapPath()) == whole);
        EXPECT_TRUE(std::filesystem::exists(FragmentSnap::GetFileName(Repo(), kBreakSnapId, SNAP_CRC)));
    }
}

// A writer that ended after appending a segment but before saving its
// breakpoint left the segment behind the break: the resume appends it again
// in its place, not after it.
TEST_F(ResumeTest, SegmentBehindTheBreakAppendedInItsPlace)
{
    // The file is left whole, 10 blocks, while the record says block 4. Opening cuts it to 48 + 4
    // × 32 = 176 bytes. Without that cut, the append would land after block 9 and give 48 + 16 ×
    // 32 bytes.
    TestSnapFile image(kBreakSnapId, FileSpace, 2, {{kDisk, 10}});
    image.Write(m_handle, SnapPath());
    const std::string whole = Content(SnapPath());
    TestFragmentSnap snap;
    ASSERT_EQ(snap.RedoWriteOpen(kBreakSnapId, Repo(), FileSpace, "", DiskInfo(10, kDisk), false, 255, 2),
              BACKEND_SUCCESS);
    BreakPointInfo breakInfo;
    breakInfo.breakBlockId = 4;
    ASSERT_EQ(snap.UpdateSnapOffsetAndPartNum(kDisk, breakInfo), BACKEND_SUCCESS);
    ASSERT_EQ(snap.SnapFile()->Append(whole.data() + 48 + 4 * 32, 6 * 32), 6u * 32);
    ASSERT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
    EXPECT_TRUE(Content(SnapPath()) == whole);
}

// A record that the paused file cannot match is refused and the file left
// as it is: a block past the disk, one inside a segment, or a break behind
// the file's end.
TEST_F(ResumeTest, RecordsTheFileCannotMatchRefused)
{
    TestSnapFile image(kBreakSnapId, FileSpace, 3, {{kDisk, 10}});
    image.Write(m_handle, SnapPath());
    // 48 + 4 × 64 = 304 bytes, the size quoted in the log checked below.
    std::filesystem::resize_file(SnapPath(), 48 + 4 * 64);  // paused after the first segment
    const std::string paused = Content(SnapPath());
    TestFragmentSnap snap;
    ASSERT_EQ(snap.RedoWriteOpen(kBreakSnapId, Repo(), FileSpace, "", DiskInfo(10, kDisk), false, 255, 3),
              BACKEND_SUCCESS);
    // Block 12 lies past the 10 blocks and block 5 lies inside a segment, so both fail the block
    // check. Block 8 passes it, but its offset of 560 lies beyond the file's 304 bytes. All three
    // are refused before any file is opened, so SnapFile() stays null and the file is unchanged.
    for (const uint64_t breakBlockId : {12, 5, 8}) {
        SCOPED_TRACE(breakBlockId);
        BreakPointInfo breakInfo;
        breakInfo.breakBlockId = breakBlockId;
        EXPECT_EQ(snap.UpdateSnapOffsetAndPartNum(kDisk, breakInfo), BACKEND_FAILURE);
        EXPECT_EQ(snap.SnapFile(), nullptr);
        EXPECT_TRUE(Content(SnapPath()) == paused);
    }
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "break block id is invalid: 12"));
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "break block id is invalid: 5"));
    EXPECT_TRUE(Logged("ERR", "FragmentSnap",
                       "the snap file ends before the break: " + SnapPath() + ", size 304, break offset 560"));
    // The record that matches the file.
    BreakPointInfo matching;
    // Offset 48 + 4 × 64 = 304 equals the file size, so the file is neither refused nor cut.
    matching.breakBlockId = 4;
    EXPECT_EQ(snap.UpdateSnapOffsetAndPartNum(kDisk, matching), BACKEND_SUCCESS);
    EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_PAUSE), BACKEND_SUCCESS);
}

// Block 0 goes on right behind the headers; a block past the disk, or
// another disk, is refused; a second reopen changes nothing.
TEST_F(ResumeTest, BreakBlocksAndDisks)
{
    TestSnapFile image(kBreakSnapId, FileSpace, 3, {{kDisk, 10}});
    image.Write(m_handle, SnapPath());
    const std::string whole = Content(SnapPath());
    // Only the 48 header bytes remain, as if paused before any block was written.
    std::filesystem::resize_file(SnapPath(), 48);  // paused before the first segment
    TestFragmentSnap snap;
    ASSERT_EQ(snap.RedoWriteOpen(kBreakSnapId, Repo(), FileSpace, "", DiskInfo(10, kDisk), false, 255, 3),
              BACKEND_SUCCESS);
    // The snap is already open, so this call returns success and changes nothing: the element size
    // stays 64 from version 3, and kOtherDisk is never added, which makes its update below fail.
    EXPECT_EQ(snap.RedoWriteOpen(kBreakSnapId, Repo() + "/other", FileSpace, "", DiskInfo(4, kOtherDisk), false, 255, 2),
              BACKEND_SUCCESS);
    EXPECT_EQ(snap.GetElementSize(), 64u);
    BreakPointInfo breakInfo;
    // Block 11 lies past the disk's 10 blocks, so it is refused.
    breakInfo.breakBlockId = 11;
    EXPECT_EQ(snap.UpdateSnapOffsetAndPartNum(kDisk, breakInfo), BACKEND_FAILURE);
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "break block id is invalid: 11"));
    EXPECT_EQ(snap.UpdateSnapOffsetAndPartNum(kOtherDisk, breakInfo), BACKEND_FAILURE);
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "disk is invalid: " + boost::uuids::to_string(kOtherDisk)));
    // Block 0 is a segment start. Its offset is the bare header size of 48, where the file already
    // ends.
    breakInfo.breakBlockId = 0;
    ASSERT_EQ(snap.UpdateSnapOffsetAndPartNum(kDisk, breakInfo), BACKEND_SUCCESS);
    EXPECT_EQ(snap.SnapFile()->Tell(), 48);
    ASSERT_EQ(snap.SnapFile()->Append(whole.data() + 48, 64), 64u);
    ASSERT_EQ(snap.Close(FILE_CLOSE_STATUS_PAUSE), BACKEND_SUCCESS);
    // The pause leaves the headers plus the one 64-byte block appended, in the same bytes the
    // whole image has there.
    EXPECT_TRUE(Content(SnapPath()) == whole.substr(0, 48 + 64));
}

}  // namespace
