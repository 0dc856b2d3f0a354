// Replication of an image between repositories, and the redundant copies of
// an image's metadata files, over temporary repositories.
#include "snap.h"

#include "backend_ss.h"
#include "crc32.h"
#include "repo_layout.h"
#include "snap_write_fixture.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The id every import is created under. It differs from the saved image's id and from both disks,
// so the read tests also use it as an unknown disk and as an owner with no objects.
const boost::uuids::uuid kImportId = Uuid("1a2b3c4d-0000-4000-8000-000000000042");

// The target repository is the source repository's path with "-target" appended, so both sit side
// by side and a test can remove the target whole.
class SnapReplicationTest : public SnapWriteTest {
protected:
    std::string Target() const
    {
        return Repo() + "-target";
    }
    static std::string SnapFileIn(const std::string& repo, boost::uuids::uuid id)
    {
        return RepoLayout::ImageFileName(repo, id, RepoLayout::ImageFile::Snap);
    }
    static std::string SnapCrcIn(const std::string& repo, boost::uuids::uuid id)
    {
        return RepoLayout::ImageFileName(repo, id, RepoLayout::ImageFile::SnapCrc);
    }
    // Lists only the entries directly in dir. The error_code overload turns a missing directory
    // into an empty set instead of an exception, so "nothing was written" also holds when the
    // target was never created.
    std::set<std::string> FilesIn(const std::string& dir) const
    {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // Imports the bytes as a new image under kImportId in the target, on the uncompressed file
    // space. The size comes from the string, so an empty string passes size 0 with a non-null
    // pointer.
    std::unique_ptr<Snap> Import(const std::string& bytes)
    {
        return Snap::CreateNew(kImportId, true, FileSpace, "snap-test", Target(), bytes.size(),
                               reinterpret_cast<const unsigned char*>(bytes.data()), false);
    }
    // A saved image of two disks with data, zero and never-written blocks,
    // and both description files; its id.
    boost::uuids::uuid SavedImage()
    {
        // Two disks of 6 and 3 blocks, at snap version 3, saved compressed.
        std::unique_ptr<Snap> snap =
            Snap::CreateNew({DiskInfo(6, kDisk), DiskInfo(3, kOtherDisk)}, Repo(), FileSpaceCompressed, "snap-test",
                            true, nullptr, nullptr, 3, boost::uuids::uuid{}, false, SnapCommParams());
        // EXPECT rather than ASSERT, because an ASSERT cannot return a value. On failure the nil
        // id is returned instead.
        EXPECT_NE(snap, nullptr);
        if (snap == nullptr) {
            return {};
        }
        // Disk kDisk ends with data in blocks 0 and 5, a 4096-byte write of zeros at block 2, and
        // blocks 1, 3 and 4 never written. The second disk is never written.
        EXPECT_EQ(Write(*snap, 0, DataBlock(kBlockSize, 1)), 0);
        EXPECT_EQ(Write(*snap, 2, std::vector<char>(4096, 0)), 0);
        EXPECT_EQ(Write(*snap, 5, DataBlock(kBlockSize, 2)), 0);
        // Both descriptions are saved, so their CRC side files exist for the fingerprint and
        // redundant-copy tests.
        EXPECT_EQ(snap->SaveOvf("<machine/>"), SUCCESS);
        EXPECT_EQ(snap->SaveDiskOvfList({"<disk/>"}, "vm"), SUCCESS);
        return Close(std::move(snap), true);
    }
};

// Export, then import into another repository: the same file, a matching
// CRC side file, and the same maps once loaded.
TEST_F(SnapReplicationTest, ExportImportRoundTrip)
{
    const boost::uuids::uuid id = SavedImage();
    std::unique_ptr<Snap> source = Open(id, FileSpaceCompressed);
    ASSERT_NE(source, nullptr);
    const std::string file = ReadWholeFile(SnapFileIn(Repo(), id));
    uint64_t size = 0;
    ASSERT_EQ(source->GetSnapSize(size), SUCCESS);
    ASSERT_EQ(size, file.size());
    // The non-zero filler makes any byte GetSnapMap leaves unwritten show up as a mismatch with
    // the file.
    std::string exported(size, '\x5a');
    ASSERT_EQ(source->GetSnapMap(size, reinterpret_cast<unsigned char*>(&exported[0])), SUCCESS);
    ASSERT_EQ(exported, file);

    std::unique_ptr<Snap> target = Import(exported);
    ASSERT_NE(target, nullptr);
    // An import is writable and starts at write version 1. Its snaps directory then holds exactly
    // the snap file and its CRC side file.
    EXPECT_FALSE(target->IsReadOnly());
    EXPECT_EQ(target->GetWriteSnapVersion(), 1);
    EXPECT_EQ(FilesIn(RepoLayout::DirPath(Target(), RepoLayout::kSnapsDir)),
              (std::set<std::string>{ImageFileBaseName(to_string(kImportId), RepoLayout::ImageFile::Snap),
                                     ImageFileBaseName(to_string(kImportId), RepoLayout::ImageFile::SnapCrc)}));
    EXPECT_EQ(ReadWholeFile(SnapFileIn(Target(), kImportId)), file);
    const std::string crc = ReadWholeFile(SnapCrcIn(Target(), kImportId));
    ASSERT_EQ(crc.size(), 4u);
    uint32_t stored = 0;
    // The side file's 4 bytes are copied straight into a uint32_t, so the stored CRC is compared
    // in host byte order.
    memcpy(&stored, crc.data(), 4);
    EXPECT_EQ(stored, TXC::Crc32(file.data(), file.size()));
    // An import does not load maps. They stay empty until initBlockMapForRep reads the imported
    // file.
    EXPECT_TRUE(target->GetDisksMap().empty());

    ASSERT_TRUE(target->initBlockMapForRep(kImportId, "not used"));
    // After loading, the read version is the source's 3, while the write version set at import
    // stays 1.
    EXPECT_EQ(target->GetReadSnapVersion(), 3);
    DisksMap copied;
    target->copyDiskMapForRep(copied);
    const DisksMap original = source->GetDisksMap();
    ASSERT_EQ(copied.size(), original.size());
    // Each disk's copied map must match the source map's size and be byte-for-byte equal in its
    // elements.
    for (const auto& disk : original) {
        SCOPED_TRACE(to_string(disk.first));
        ASSERT_EQ(copied.count(disk.first), 1u);
        const BlockMap& mine = *copied.at(disk.first);
        ASSERT_EQ(mine._GetSize(), disk.second->_GetSize());
        EXPECT_EQ(memcmp(mine.GetBlockElementsPtr().get(), disk.second->GetBlockElementsPtr().get(),
                         mine._GetSize() * sizeof(BlockElement)),
                  0);
        std::shared_ptr<BlockMap> handedOut;
        EXPECT_TRUE(target->GetReplicateBlock(disk.first, handedOut));
        // Comparing shared_ptrs, not contents, shows that the copy and GetReplicateBlock hand out
        // the same objects the snap itself holds.
        EXPECT_EQ(handedOut, copied.at(disk.first));  // the snap's own map
    }
    // Starting from a non-null pointer shows that an unknown disk resets the out-parameter to null
    // rather than leaving it as it was.
    std::shared_ptr<BlockMap> none = copied.begin()->second;
    EXPECT_FALSE(target->GetReplicateBlock(kImportId, none));
    EXPECT_EQ(none, nullptr);
    // The failed lookup neither drops nor adds a map.
    EXPECT_EQ(target->GetDisksMap().size(), 2u);
}

// Block objects are read by the owner the caller names, decompressed with
// this snap's element.
TEST_F(SnapReplicationTest, ReadBlockForRep)
{
    const boost::uuids::uuid id = SavedImage();
    std::unique_ptr<Snap> source = Open(id, FileSpaceCompressed);
    ASSERT_NE(source, nullptr);
    // Record builds the BlockInfo for block 5 over this buffer. Block 5 was written with
    // DataBlock(kBlockSize, 2), so a correct read fills the buffer with exactly those bytes.
    std::vector<char> buffer(kBlockSize);
    const std::vector<char> expected = DataBlock(kBlockSize, 2);
    BlockInfo info = Record(5, buffer);
    // Passing the image's own id as owner names the object Name(id, 5).
    ASSERT_EQ(source->ReadBlockForRep(kDisk, id, info), SUCCESS);
    EXPECT_EQ(info.blockName, Name(id, 5));
    EXPECT_TRUE(buffer == expected);

    // Each row gives the disk, owner and index asked for, plus the error detail this layer is
    // expected to record. Index 6 is one past the end of the 6-block disk.
    const struct {
        const char* label;
        boost::uuids::uuid disk;
        boost::uuids::uuid owner;
        uint64_t index;
        const char* detail;  // the task error detail recorded, where this layer records one
    } failures[] = {
        {"unknown disk", kImportId, id, 0, "restore invalid disk"},
        {"index beyond the disk", kDisk, id, 6, "restore invalid disk"},
        {"no object of that owner", kDisk, kImportId, 0, nullptr},  // the backend's own detail
    };
    for (const auto& f : failures) {
        // Clearing the recorded message first makes Detail() report only this call's detail.
        BackendSS::CleanErrMessage();
        BlockInfo bad = Record(f.index, buffer);
        EXPECT_EQ(source->ReadBlockForRep(f.disk, f.owner, bad), FAILURE) << f.label;
        if (f.detail != nullptr) {
            EXPECT_EQ(Detail(), f.detail) << f.label;
        }
    }
    // Both other replication reads answer FAILURE even for block 0 of a known disk, leaving the
    // three vectors as given.
    std::vector<unsigned char> a;
    std::vector<unsigned char> b;
    std::vector<unsigned char> c;
    EXPECT_EQ(source->ReadMissDataForRep(kDisk, id, 0, a, b, c), FAILURE);
    EXPECT_EQ(source->ReadBlockMetaDataForRep(kDisk, id, 0, a), FAILURE);
}

// Sizes asked of the snap file, and what storage answers at its edges.
TEST_F(SnapReplicationTest, SnapFileSizeAndBytes)
{
    const boost::uuids::uuid id = SavedImage();
    std::unique_ptr<Snap> source = Open(id, FileSpaceCompressed);
    ASSERT_NE(source, nullptr);
    const std::string file = ReadWholeFile(SnapFileIn(Repo(), id));

    // A prefix of 30 bytes is returned as is. Asking for one byte past the end gives EOF_REACHED
    // instead of a short copy.
    std::string head(30, '\0');
    EXPECT_EQ(source->GetSnapMap(head.size(), reinterpret_cast<unsigned char*>(&head[0])), SUCCESS);
    EXPECT_EQ(head, file.substr(0, 30));
    std::string longer(file.size() + 1, '\0');
    EXPECT_EQ(source->GetSnapMap(longer.size(), reinterpret_cast<unsigned char*>(&longer[0])), EOF_REACHED);
    // A null buffer is refused with FAILURE.
    EXPECT_EQ(source->GetSnapMap(1, nullptr), FAILURE);
    // A backend that reports a read whole but brought nothing: the bytes
    // would be a cut copy of the file.
    m_backend->FailAt(FaultBackend::kRead, 1, BACKEND_SUCCESS);
    // While the injected read reports success with no bytes, the short read is still caught. It
    // gives EOF_REACHED and a log line with the path, the asked size and a real size of 0.
    std::string whole(file.size(), '\0');
    EXPECT_EQ(source->GetSnapMap(whole.size(), reinterpret_cast<unsigned char*>(&whole[0])), EOF_REACHED);
    EXPECT_TRUE(Logged("ERR", "SnapStore",
                       "Exception case: " + SnapFileIn(Repo(), id) + "Size:" + std::to_string(file.size()) +
                           "realSize:0"));
    // The fault hits only one read, so the next read of the same size brings the whole file.
    EXPECT_EQ(source->GetSnapMap(whole.size(), reinterpret_cast<unsigned char*>(&whole[0])), SUCCESS);
    EXPECT_EQ(whole, file);

    // The preset 7 shows that neither failure below writes the size.
    uint64_t size = 7;
    m_backend->FailOnPath(FaultBackend::kStat, ".snap", BACKEND_NOT_EXIST);
    // A stat answered with "not exist" is mapped to FAILURE.
    EXPECT_EQ(source->GetSnapSize(size), FAILURE);
    ASSERT_TRUE(std::filesystem::remove(SnapFileIn(Repo(), id)));
    EXPECT_EQ(source->GetSnapSize(size), IO_ERROR);  // the file-space answer for a missing file
    EXPECT_EQ(size, 7u);
    // Once the file is really gone, reading it gives DOES_NOT_EXIST, while its size query gave
    // IO_ERROR.
    EXPECT_EQ(source->GetSnapMap(head.size(), reinterpret_cast<unsigned char*>(&head[0])), DOES_NOT_EXIST);
}

// The fingerprints of the three CRC side files, in their order; the first
// missing one ends the walk.
TEST_F(SnapReplicationTest, MetadataFingerprints)
{
    const boost::uuids::uuid id = SavedImage();
    std::unique_ptr<Snap> source = Open(id, FileSpaceCompressed);
    ASSERT_NE(source, nullptr);
    // Hashes the 4 bytes of a CRC side file itself. The fingerprints are CRCs of the side files,
    // not of the files they describe.
    const auto crcOf = [&](RepoLayout::ImageFile file) {
        const std::string name = RepoLayout::ImageFileName(Repo(), id, file);
        const std::string bytes = ReadWholeFile(name);
        EXPECT_EQ(bytes.size(), 4u) << name;
        return TXC::Crc32(bytes.data(), bytes.size());
    };
    // Preset to 1, so an output the call never writes stays recognisable.
    uint32_t ovf = 1;
    uint32_t disksOvf = 1;
    uint32_t snapCrc = 1;
    ASSERT_TRUE(source->GetCRCMetadata(ovf, disksOvf, snapCrc));
    EXPECT_EQ(ovf, crcOf(RepoLayout::ImageFile::OvfCrc));
    EXPECT_EQ(disksOvf, crcOf(RepoLayout::ImageFile::DisksOvfCrc));
    EXPECT_EQ(snapCrc, crcOf(RepoLayout::ImageFile::SnapCrc));
    // The two description side files differ, so swapped outputs would be caught.
    EXPECT_NE(ovf, disksOvf);

    // With the disks side file gone, the walk stops at it. The machine CRC is already written,
    // while the disks and snap outputs keep their preset 1.
    ASSERT_TRUE(std::filesystem::remove(RepoLayout::ImageFileName(Repo(), id, RepoLayout::ImageFile::DisksOvfCrc)));
    uint32_t again[3] = {1, 1, 1};
    EXPECT_FALSE(source->GetCRCMetadata(again[0], again[1], again[2]));
    EXPECT_EQ(again[0], ovf);
    EXPECT_EQ(again[1], 1u);
    EXPECT_EQ(again[2], 1u);
}

// Bytes that do not describe their own length are never written as a snap
// file; storage failures leave no snap and no handle.
TEST_F(SnapReplicationTest, ImportRefusals)
{
    const boost::uuids::uuid id = SavedImage();
    const std::string file = ReadWholeFile(SnapFileIn(Repo(), id));
    // Returns a copy of the saved file with n bytes at offset overwritten. Header fields are
    // patched here: the disk count at offset 0, the element width byte at 23, and the first disk's
    // block count at 24.
    const auto patched = [&](size_t offset, const void* bytes, size_t n) {
        std::string copy = file;
        memcpy(&copy[offset], bytes, n);
        return copy;
    };
    // The saved image has 2 disks and the first disk 6 blocks, so 3 and 7 each claim one section
    // or element more than the bytes hold.
    const uint32_t threeDisks = 3;
    const uint64_t oneMoreBlock = 7;
    // 2^60 blocks times the element width exceeds 64 bits. The size check must not wrap around and
    // match the real length.
    const uint64_t hugeCount = 1ull << 60;
    const uint8_t narrower = 32;
    // A width byte of 0 is the only patched header that is accepted, as the version's own width.
    const uint8_t zeroWidth = 0;
    const struct {
        const char* label;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"one byte short", file.substr(0, file.size() - 1), false},
        {"one byte more", file + '\0', false},
        {"header only", file.substr(0, 24), false},
        {"shorter than a header", file.substr(0, 23), false},
        {"empty", std::string(), false},
        {"a disk more than sections", patched(0, &threeDisks, 4), false},
        {"a block more than elements", patched(24, &oneMoreBlock, 8), false},
        {"a count that overflows", patched(24, &hugeCount, 8), false},
        {"another element width", patched(23, &narrower, 1), false},
        {"width byte 0 means the version's width", patched(23, &zeroWidth, 1), true},
    };
    // A case is accepted exactly when a snap comes back and files are written. The target is
    // removed after each case, so the next starts from an empty directory.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<Snap> snap = Import(c.bytes);
        EXPECT_EQ(snap != nullptr, c.accepted);
        EXPECT_EQ(FilesIn(RepoLayout::DirPath(Target(), RepoLayout::kSnapsDir)).empty(), !c.accepted);
        snap.reset();
        std::filesystem::remove_all(Target());
    }
    // A claimed size of 24 with no bytes gives no snap.
    EXPECT_EQ(Snap::CreateNew(kImportId, true, FileSpace, "snap-test", Target(), 24, nullptr, false), nullptr);

    // Storage failures: nothing, or the snap file alone, is left.
    m_backend->FailOnPath(FaultBackend::kOpen, ".snap", BACKEND_ERROR_IO_ERROR);
    // If the snap file cannot be opened, the directory stays empty.
    EXPECT_EQ(Import(file), nullptr);
    EXPECT_TRUE(FilesIn(RepoLayout::DirPath(Target(), RepoLayout::kSnapsDir)).empty());
    m_backend->FailOnPath(FaultBackend::kOpen, "_Snap", BACKEND_ERROR_IO_ERROR);
    // An open fault on paths containing "_Snap" still leaves the snap file written. The directory
    // then holds only the snap file, without a CRC side file.
    EXPECT_EQ(Import(file), nullptr);
    EXPECT_EQ(FilesIn(RepoLayout::DirPath(Target(), RepoLayout::kSnapsDir)),
              std::set<std::string>{ImageFileBaseName(to_string(kImportId), RepoLayout::ImageFile::Snap)});
    // None of the failed imports may leave a backend handle open.
    ExpectNoHandleLeft();
}

// The redundant copies of an image in "RF_BAK", by the state of its files.
TEST_F(SnapReplicationTest, RedundantCopyStates)
{
    const boost::uuids::uuid id = SavedImage();
    const std::string text = to_string(id);
    const std::string rf = RepoLayout::DirPath(Repo(), RepoLayout::kRedundantDir) + "/";
    // The redundant directory is created before any copy is made.
    ASSERT_EQ(m_backend->CreateRedundantFilePath(FileSpace, Repo()), BACKEND_SUCCESS);
    const auto named = [&](std::initializer_list<RepoLayout::ImageFile> files) {
        std::set<std::string> names;
        for (const RepoLayout::ImageFile file : files) {
            names.insert(ImageFileBaseName(text, file));
        }
        return names;
    };
    using RepoLayout::ImageFile;
    // all is the six files a full copy holds. snapOnly is what remains when the walk fails after
    // the snap file and its CRC.
    const std::set<std::string> all = named({ImageFile::Snap, ImageFile::SnapCrc, ImageFile::Ovf, ImageFile::OvfCrc,
                                             ImageFile::DisksOvf, ImageFile::DisksOvfCrc});
    const std::set<std::string> snapOnly = named({ImageFile::Snap, ImageFile::SnapCrc});
    const std::string snapCrc = RepoLayout::ImageFileName(Repo(), id, ImageFile::SnapCrc);
    // The original CRC and machine description are kept, so each case can restore them before the
    // next.
    const std::string goodCrc = ReadWholeFile(snapCrc);
    // Writes the value in host byte order as the whole CRC side file.
    const auto writeCrc = [&](uint32_t value) {
        WriteWholeFile(snapCrc, std::string(reinterpret_cast<const char*>(&value), 4));
    };
    const std::string ovf = RepoLayout::ImageFileName(Repo(), id, ImageFile::Ovf);
    const std::string ovfBytes = ReadWholeFile(ovf);
    const struct {
        const char* label;
        std::function<void()> prepare;
        SnapStoreRetCode result;
        std::set<std::string> copies;
    } cases[] = {
        {"all six files", [] {}, SUCCESS, all},
        {"no machine description", [&] { std::filesystem::remove(ovf); }, FAILURE, snapOnly},
        {"a stored CRC of 0 passes", [&] { writeCrc(0); }, SUCCESS, all},
        {"a wrong CRC fails after both copies", [&] { writeCrc(0x12345678); }, FAILURE, snapOnly},
    };
    // Each case prepares the files, then generates the copies. It checks the result and the copied
    // names, and that each copy equals its original. It then deletes the copies and restores the
    // originals.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.prepare();
        EXPECT_EQ(Snap::GenerateRedundantFile(Repo(), id), c.result);
        EXPECT_EQ(FilesIn(rf), c.copies);
        for (const std::string& name : c.copies) {
            EXPECT_EQ(ReadWholeFile(rf + name), ReadWholeFile(SnapsDir() + name)) << name;
        }
        EXPECT_EQ(Snap::DeleteRedundantFile(Repo(), id), SUCCESS);
        EXPECT_TRUE(FilesIn(rf).empty());
        WriteWholeFile(snapCrc, goodCrc);
        WriteWholeFile(ovf, ovfBytes);
    }
    // Deleting when no copy exists still succeeds.
    EXPECT_EQ(Snap::DeleteRedundantFile(Repo(), id), SUCCESS);  // none there

    // A copy of the snap file that cannot be removed keeps the other five.
    ASSERT_EQ(Snap::GenerateRedundantFile(Repo(), id), SUCCESS);
    // Replacing the snap file's copy with a non-empty directory makes its removal fail. FAILURE
    // comes back, and the listing still shows all six names.
    const std::string snapCopy =
        RepoLayout::ImageFileName(Repo(), id, ImageFile::Snap, RepoLayout::Place::RedundantDir);
    ASSERT_TRUE(std::filesystem::remove(snapCopy));
    std::filesystem::create_directories(snapCopy + "/in-the-way");
    EXPECT_EQ(Snap::DeleteRedundantFile(Repo(), id), FAILURE);
    EXPECT_EQ(FilesIn(rf), all);
}

}  // namespace
