// Snaps on a repository in a bucket of the S3 test server: creation,
// writing, saving, reopening and deletion through the object-storage device.
#include "snap.h"

#include "backend_s3_fixture.h"
#include "guarded_file.h"
#include "io_device_manager.h"
#include "kyx_test_hooks.h"
#include "repo_layout.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Fixed ids, so keys and object names are the same on every run.
const boost::uuids::uuid kDisk = boost::uuids::string_generator()("0f0e0d0c-0b0a-0908-0706-050403020100");
const boost::uuids::uuid kImportId = boost::uuids::string_generator()("1a2b3c4d-0000-4000-8000-000000000042");

class SnapS3Test : public BackendS3Fixture {
protected:
    void SetUp() override
    {
        BackendS3Fixture::SetUp();
        // The repository lies under the test bucket. The tests then address keys relative to the
        // bucket, as "repo/…".
        m_repo = m_params.bucketFullName + "/repo";
    }
    // Keys of the bucket that name the image, and its block objects (in the
    // block store's subdirectories; the store's statistics files lie beside them).
    std::vector<std::string> KeysOf(boost::uuids::uuid id) const
    {
        std::vector<std::string> keys;
        for (const std::string& key : Keys()) {
            const size_t store = key.find(std::string(RepoLayout::kBlockStoreDir) + "/");
            if (key.find(to_string(id)) != std::string::npos ||
                (store != std::string::npos && key.find('/', store + 6) != std::string::npos)) {
                keys.push_back(key);
            }
        }
        return keys;
    }

    std::string m_repo;
};

// Create, write a data, a zero and a data block, close with saving, reopen:
// the elements come back; then delete the image the way the exported
// delete does: no key of it is left.
TEST_F(SnapS3Test, CreateWriteReopenDelete)
{
    // One disk of 4 blocks at snap version 3, compressed.
    std::unique_ptr<Snap> snap = Snap::CreateNew({DiskInfo(4, kDisk)}, m_repo, FileSpaceCompressed, "s3", true,
                                                 nullptr, nullptr, 3, boost::uuids::uuid{}, false, SnapCommParams());
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid id = snap->GetSnapId();
    std::vector<char> data(kBlockSize);
    // The pattern i % 251 keeps the block from being uniform, so it is stored as data and not as a
    // zero block.
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i % 251);
    }
    std::vector<char> zeros(kBlockSize, 0);
    // Blocks 0 and 2 get data and block 1 zeros, while block 3 is never written.
    const std::vector<char>* blocks[] = {&data, &zeros, &data};
    for (uint64_t index = 0; index < 3; ++index) {
        BlockInfo info;
        info.blockId = index;
        info.blockDataBuffer = const_cast<char*>(blocks[index]->data());
        info.bufferSize = kBlockSize;
        ASSERT_EQ(snap->WriteBlock(kDisk, info, {}, boost::uuids::uuid{}, false), 0) << index;
    }
    // Holding the shared_ptr keeps the written map alive after Close destroys the snap, for the
    // comparison after reopening.
    const std::shared_ptr<BlockMap> written = snap->GetDisksMap().at(kDisk);
    ASSERT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);
    EXPECT_TRUE(Present(RepoLayout::ImageFileName("repo", id, RepoLayout::ImageFile::Snap)));
    EXPECT_TRUE(Present(RepoLayout::ImageFileName("repo", id, RepoLayout::ImageFile::SnapCrc)));

    std::unique_ptr<Snap> opened;
    ASSERT_EQ(Snap::Open(id, m_repo, FileSpaceCompressed, opened, "s3", nullptr, 0, "", false), SUCCESS);
    const std::shared_ptr<BlockMap> loaded = opened->GetDisksMap().at(kDisk);
    // All four elements, the unwritten one included, must come back byte for byte from the saved
    // snap file.
    for (uint64_t index = 0; index < 4; ++index) {
        EXPECT_EQ(memcmp(&written->GetBlockElementsPtr()[index], &loaded->GetBlockElementsPtr()[index],
                         sizeof(BlockElement)),
                  0)
            << index;
    }
    EXPECT_TRUE(loaded->IsZeroBlock(1));
    EXPECT_TRUE(loaded->IsNilBlock(3));

    // Snaps are loaded before ShouldDeleteBlock is asked, and only blocks it names are deleted.
    ASSERT_TRUE(opened->LoadSnaps(boost::uuids::uuid{}, boost::uuids::uuid{}, nullptr));
    for (uint64_t index = 0; index < 4; ++index) {
        if (opened->ShouldDeleteBlock(kDisk, index, boost::uuids::uuid{})) {
            EXPECT_EQ(opened->DeleteBlock(kDisk, index, boost::uuids::uuid{}), SUCCESS);
        }
    }
    EXPECT_TRUE(Snap::DeleteSnapMD(id, m_repo, FileSpaceCompressed, nullptr));
    // Closing without saving keeps the deleted snap file from being written again.
    EXPECT_EQ(Snap::Close(std::move(opened), false, nullptr, nullptr, SnapCommParams()), SUCCESS);
    // gtest streams the message only on failure, so front() is reached only when the list is not
    // empty.
    EXPECT_TRUE(KeysOf(id).empty()) << KeysOf(id).front();
}

// The fragment write path's snap file, appended a segment at a time to an
// object, holds the bytes the snap saver writes for the same elements.
TEST_F(SnapS3Test, SegmentFileEqualsTheSavedSnapFile)
{
    // Version 2 is used here, so the expected size below uses its 32-byte elements.
    const uint8_t version = 2;
    std::unique_ptr<Snap> snap = Snap::CreateNew({DiskInfo(3, kDisk)}, m_repo, FileSpace, "s3", true, nullptr,
                                                 nullptr, version, boost::uuids::uuid{}, false, SnapCommParams());
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid id = snap->GetSnapId();
    // Sets elements through the pre-write update, then gives element 0 a block size, so the saved
    // elements are not all default.
    ASSERT_EQ(snap->UpdateBlockMapBeforeWriteBlock(kDisk, id, 3, 4, 0, false), 0);
    ASSERT_EQ(snap->UpdateBlockMapBeforeWriteBlock(kDisk, id, 5, 6, 2, true), 0);
    const std::shared_ptr<BlockMap> saved = snap->GetDisksMap().at(kDisk);
    ASSERT_EQ(saved->UpdateBlockSize(0, 1234), 0);
    ASSERT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);

    // A separate object beside the saved snap file, built the way the fragment path writes one.
    const std::string name = RepoLayout::DirPath(m_repo, RepoLayout::kSnapsDir) + "/segments.snap";
    const auto file = std::make_shared<TXC::GuardedFile>(OBJECT_CACHE_DATA);
    ASSERT_TRUE(file->Open(name.c_str(), "a", nullptr));
    // The header and the disk head are written by hand in the order the saver uses: one disk of 3
    // blocks, then that version's element width.
    SnapHeadInfo head;
    head.diskNumber = 1;
    head.snapId = id;
    head.snapVersion = version;
    head.elementSize = static_cast<uint8_t>(BlockMap::GetElementSize(version));
    DiskHeadInfo diskHead;
    diskHead.blockCounts = 3;
    diskHead.diskUUID = kDisk;
    ASSERT_EQ(file->Append(&head, sizeof(head)), sizeof(head));
    ASSERT_EQ(file->Append(&diskHead, sizeof(diskHead)), sizeof(diskHead));
    // A segment map built over the saved map's own element bytes. Its bytes are appended to the
    // same object by SaveSegmentSnap.
    const std::shared_ptr<BlockMap> segment = BlockMap::AllocAndInitBlocksMap(
        kDisk, reinterpret_cast<const uint8_t*>(saved->GetBlockElementsPtr().get()), 3, 3, 3);
    ASSERT_NE(segment, nullptr);
    EXPECT_TRUE(segment->SaveSegmentSnap(name, version, file));
    // Object storage stores the file only on this close, so the fetch below must come after it.
    ASSERT_TRUE(file->Close(FILE_CLOSE_STATUS_FINISH));

    const std::string expected = Fetch(RepoLayout::ImageFileName("repo", id, RepoLayout::ImageFile::Snap));
    // 48 bytes of header and disk head, then 3 elements of 32 bytes each.
    EXPECT_EQ(expected.size(), 48u + 3 * 32);
    EXPECT_TRUE(Fetch(RepoLayout::DirPath("repo", RepoLayout::kSnapsDir) + "/segments.snap") == expected);
}

// The image's metadata leaves the bucket's repository three ways: exported
// into another repository of the bucket, copied to "RF_BAK" and removed
// again, and a restore task's files saved and removed.
TEST_F(SnapS3Test, ReplicationRedundantCopiesAndTaskFiles)
{
    std::unique_ptr<Snap> snap = Snap::CreateNew({DiskInfo(4, kDisk)}, m_repo, FileSpaceCompressed, "s3", true,
                                                 nullptr, nullptr, 3, boost::uuids::uuid{}, false, SnapCommParams());
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid id = snap->GetSnapId();
    const std::string text = to_string(id);
    // Both descriptions are saved, so all three CRC side files exist for GetCRCMetadata and the
    // redundant copy.
    ASSERT_EQ(snap->SaveOvf("<machine/>"), SUCCESS);
    ASSERT_EQ(snap->SaveDiskOvfList({"<disk/>"}, "vm"), SUCCESS);
    ASSERT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);

    std::unique_ptr<Snap> source;
    // Opened with task id "t1", which the restore task files below are named after.
    ASSERT_EQ(Snap::Open(id, m_repo, FileSpaceCompressed, source, "s3", nullptr, 3, "t1", false), SUCCESS);
    uint64_t size = 0;
    ASSERT_EQ(source->GetSnapSize(size), SUCCESS);
    std::vector<unsigned char> exported(size);
    ASSERT_EQ(source->GetSnapMap(size, exported.data()), SUCCESS);
    const std::string file = Fetch(RepoLayout::ImageFileName("repo", text, RepoLayout::ImageFile::Snap));
    ASSERT_EQ(std::string(exported.begin(), exported.end()), file);
    // Imports into a second repository, "copy", of the same bucket. The same bytes give the same
    // CRC side file as the source's.
    std::unique_ptr<Snap> target = Snap::CreateNew(kImportId, true, FileSpaceCompressed, "s3",
                                                   m_params.bucketFullName + "/copy", size, exported.data(), false);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(Fetch(RepoLayout::ImageFileName("copy", kImportId, RepoLayout::ImageFile::Snap)), file);
    EXPECT_EQ(Fetch(RepoLayout::ImageFileName("copy", kImportId, RepoLayout::ImageFile::SnapCrc)),
              Fetch(RepoLayout::ImageFileName("repo", text, RepoLayout::ImageFile::SnapCrc)));
    EXPECT_TRUE(target->initBlockMapForRep(kImportId, ""));
    uint32_t crcs[3] = {};
    EXPECT_TRUE(source->GetCRCMetadata(crcs[0], crcs[1], crcs[2]));

    using RepoLayout::ImageFile;
    const ImageFile copies[] = {ImageFile::Snap,   ImageFile::SnapCrc,  ImageFile::Ovf,
                                ImageFile::OvfCrc, ImageFile::DisksOvf, ImageFile::DisksOvfCrc};
    const auto copyOf = [&](ImageFile file) {
        return RepoLayout::ImageFileName("repo", text, file, RepoLayout::Place::RedundantDir);
    };
    // All six files are copied to the redundant directory, each equal to its original, and all six
    // are removed again.
    ASSERT_EQ(Snap::GenerateRedundantFile(m_repo, id), SUCCESS);
    for (const ImageFile copy : copies) {
        EXPECT_EQ(Fetch(copyOf(copy)), Fetch(RepoLayout::ImageFileName("repo", text, copy))) << copyOf(copy);
    }
    EXPECT_EQ(Snap::DeleteRedundantFile(m_repo, id), SUCCESS);
    for (const ImageFile copy : copies) {
        EXPECT_FALSE(Present(copyOf(copy))) << copyOf(copy);
    }

    // Marking block 2 for task "t1" makes the saved task copy differ from the snap's own maps.
    ASSERT_TRUE(source->UpdateBlockForRestore(kDisk, 2, "t1"));
    ASSERT_TRUE(source->SaveSnapForRestoreProgress("t1"));
    ASSERT_TRUE(source->SaveSnapForRestoreProgress("t1"));  // leaves ".bak" copies
    // The task's file is named after the image id and the task id, beside the image's snap file.
    const std::string task = RepoLayout::DirPath("repo", RepoLayout::kSnapsDir) + "/" + text + "_t1.snap";
    const std::string taskFiles[] = {task, task + RepoLayout::kBakSuffix, task + RepoLayout::kCrcSuffix,
                                     task + RepoLayout::kCrcSuffix + RepoLayout::kBakSuffix};
    for (const std::string& key : taskFiles) {
        EXPECT_TRUE(Present(key)) << key;
    }
    // One call removes all four task files, the ".bak" copies included.
    EXPECT_EQ(source->DeleteRestoreSnapFile(), SUCCESS);
    for (const std::string& key : taskFiles) {
        EXPECT_FALSE(Present(key)) << key;
    }
}

// Object storage stores a file when it is closed: a refused store fails the
// save that wrote it (the machine description, the journal, an imported snap
// file), and no CRC side file describes what was not stored.
TEST_F(SnapS3Test, ARefusedStoreFailsTheSave)
{
    std::unique_ptr<Snap> snap = Snap::CreateNew({DiskInfo(4, kDisk)}, m_repo, FileSpace, "s3", true, nullptr,
                                                 nullptr, 3, boost::uuids::uuid{}, false, SnapCommParams());
    ASSERT_NE(snap, nullptr);
    const std::string text = to_string(snap->GetSnapId());
    ASSERT_EQ(snap->SetBitInBlockMap(kDisk, 1), 0);
    // Makes one put fail with an internal error. The refused store must fail SaveOvf and leave no
    // machine-description CRC side file.
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 1, KYX_STATUS_InternalError);
    EXPECT_NE(snap->SaveOvf("<machine/>"), SUCCESS);
    EXPECT_FALSE(Present(RepoLayout::ImageFileName("repo", text, RepoLayout::ImageFile::OvfCrc)));
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 1, KYX_STATUS_InternalError);
    EXPECT_NE(snap->SaveJournalFile(), SUCCESS);
    // Clearing the injection lets both saves succeed on the next attempt.
    kyx_test_reset();
    EXPECT_EQ(snap->SaveOvf("<machine/>"), SUCCESS);
    EXPECT_EQ(snap->SaveJournalFile(), SUCCESS);

    EXPECT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);

    const std::string bytes = Fetch(RepoLayout::ImageFileName("repo", text, RepoLayout::ImageFile::Snap));
    const auto import = [&](const std::string& repo) {
        return Snap::CreateNew(kImportId, true, FileSpace, "s3", m_params.bucketFullName + "/" + repo, bytes.size(),
                               reinterpret_cast<const unsigned char*>(bytes.data()), false);
    };
    // Resetting first makes the put count below cover only the first import.
    kyx_test_reset();
    const std::unique_ptr<Snap> first = import("first");
    // The imported file's put comes last but for its CRC side file's (those
    // of closing the snap come later).
    const uint64_t puts = kyx_test_call_count(KYX_TEST_CALL_PUT_OBJECT);
    ASSERT_NE(first, nullptr);
    ASSERT_GE(puts, 2u);
    // Fails the put that is last but one, which the comment above gives as the imported snap
    // file's store. That import must fail and leave no CRC side file.
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, static_cast<unsigned int>(puts - 2), 1, KYX_STATUS_InternalError);
    EXPECT_EQ(import("second"), nullptr);
    EXPECT_FALSE(Present(RepoLayout::ImageFileName("second", kImportId, RepoLayout::ImageFile::SnapCrc)));
}

}  // namespace
