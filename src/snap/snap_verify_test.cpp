// Verification of a snap's metadata files and block objects over a
// temporary repository.
#include "snap.h"

#include "snap_write_fixture.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {


class SnapVerifyTest : public SnapWriteTest {
protected:
    void SetUp() override
    {
        SnapWriteTest::SetUp();
        m_backend->engineLog = std::make_shared<EngineLog>();
    }
    // A saved image as its creation leaves it, reopened: block 0 data,
    // block 1 zero, block 2 never written, with both description files.
    std::unique_ptr<Snap> MakeImage(BackendType type = FileSpace, uint8_t version = 3, bool doCrc = true)
    {
        std::unique_ptr<Snap> snap = Create(type, version, doCrc, 3);
        EXPECT_NE(snap, nullptr);
        EXPECT_EQ(Write(*snap, 0, DataBlock()), 0);
        EXPECT_EQ(Write(*snap, 1, std::vector<char>(4096, 0)), 0);
        EXPECT_EQ(snap->SaveOvf(""), SUCCESS);
        EXPECT_EQ(snap->SaveDiskOvfList({"{\"disk\":1}"}, "DefaultVmName"), SUCCESS);
        return Open(Close(std::move(snap), true), type);
    }
    static SnapStoreRetCode Quick(const Snap& snap, uint64_t index)
    {
        return snap.CheckBlock(kDisk, index, false, boost::uuids::uuid{}, 0);
    }
    SnapStoreRetCode Full(const Snap& snap, uint64_t index, boost::uuids::uuid disk = kDisk)
    {
        return snap.CheckBlockCRC(disk, index, m_buffer.data(), kBlockSize);
    }
    // Whether an ERR line of the snap layer holds `text`.
    bool ErrLogged(const std::string& text) const
    {
        for (const LogRecord& line : Records()) {
            if (line.level == "ERR" && line.module == "SnapStore" && line.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string SnapsFile(boost::uuids::uuid id, const std::string& suffix) const
    {
        return SnapsDir() + to_string(id) + suffix;
    }

    std::vector<unsigned char> m_buffer = std::vector<unsigned char>(kBlockSize);
};

// The quick check's own mapping of a failed existence query; the full
// check gives the same result without reading any data.
TEST_F(SnapVerifyTest, QuickCheckTable)
{
    std::unique_ptr<Snap> snap = MakeImage();
    ASSERT_NE(snap, nullptr);
    const struct {
        EngineRetCode engine;
        BackEndRetCode backend;
        SnapStoreRetCode result;
    } cases[] = {
        {ENGINE_STATUS_SUCCESS, BACKEND_SUCCESS, SUCCESS},
        {DEDUPE_IO_ERROR, BACKEND_ERROR_IO_ERROR, IO_ERROR},
        {FS_BLOCK_NOT_FOUND, BACKEND_FS_BLOCK_NOT_FOUND, BLOCK_DOES_NOT_EXIST},
        {DEDUPE_NOT_FOUND, BACKEND_NOT_EXIST, BLOCK_DOES_NOT_EXIST},
        {DEDUPE_CRC_ERROR, BACKEND_CRC_ERROR, CRC_ERROR},
        {DEDUPE_GENERAL_ERROR, BACKEND_FAILURE, FAILURE},
        {FS_INVALID_HANDLE, BACKEND_ERROR_INVALID_HANDLE, FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend);
        m_backend->engineLog->checkResult = c.engine;
        EXPECT_EQ(Quick(*snap, 0), c.result);
        if (c.result != SUCCESS) {
            EXPECT_TRUE(ErrLogged("Quick Check Block BackendSS::CheckObj failed with error: " + std::to_string(c.result) +
                               ", rv: " + std::to_string(c.backend)));
            const int reads = m_backend->engineLog->blockReads;
            EXPECT_EQ(Full(*snap, 0), c.result);
            EXPECT_EQ(m_backend->engineLog->blockReads, reads) << "no data read after a failed quick check";
        }
    }
    Close(std::move(snap), false);
}

// Damage done to the repository of a saved image and what each check makes
// of it, for both file-space layouts.
TEST_F(SnapVerifyTest, CorruptionTable)
{
    const struct {
        const char* label;
        std::function<void(const std::string& object, const std::string& snapSideFile)> damage;
        SnapStoreRetCode quick;
        SnapStoreRetCode full;
        SnapStoreRetCode metadata;
    } cases[] = {
        {"intact", [](const std::string&, const std::string&) {}, SUCCESS, SUCCESS, SUCCESS},
        {"one stored byte flipped",
         [](const std::string& object, const std::string&) {
             std::fstream file(object, std::ios::in | std::ios::out | std::ios::binary);
             file.seekg(100);
             const char byte = static_cast<char>(file.get());
             file.seekp(100);
             file.put(static_cast<char>(byte ^ 0x01));
         },
         SUCCESS, FAILURE, SUCCESS},
        {"object deleted",
         [](const std::string& object, const std::string&) { std::filesystem::remove(object); },
         BLOCK_DOES_NOT_EXIST, BLOCK_DOES_NOT_EXIST, SUCCESS},
        {"snap file's side file truncated",
         [](const std::string&, const std::string& snapSideFile) { std::filesystem::resize_file(snapSideFile, 2); },
         SUCCESS, SUCCESS, IO_ERROR},
    };
    for (const BackendType type : {FileSpace, FileSpaceCompressed}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + " layout " + std::to_string(type));
            std::unique_ptr<Snap> snap = MakeImage(type);
            ASSERT_NE(snap, nullptr);
            const boost::uuids::uuid id = snap->GetSnapId();
            c.damage(StoredFile(id, 0), Snap::GetCRCSnapFileName(Repo(), id));
            EXPECT_EQ(Quick(*snap, 0), c.quick);
            EXPECT_EQ(Full(*snap, 0), c.full);
            EXPECT_EQ(snap->CheckMetadata(), c.metadata);
            if (c.full == FAILURE && type == FileSpace) {
                EXPECT_TRUE(ErrLogged("In Verify Full, CRC checksum mismatch. currentCRC = "));
            }
            Close(std::move(snap), false);
        }
    }
}

// The metadata check stops at the first file that fails and names it.
TEST_F(SnapVerifyTest, MetadataCheckNamesTheFirstFailingFile)
{
    const struct {
        const char* label;
        std::vector<std::string> broken;  // suffixes of files whose content changes
        const char* named;
    } cases[] = {
        {"description, disk descriptions and snap file", {".ovf", "disksOvf.xml", ".snap"}, ".ovf"},
        {"disk descriptions and snap file", {"disksOvf.xml", ".snap"}, "disksOvf.xml"},
        {"snap file", {".snap"}, ".snap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<Snap> snap = MakeImage();
        ASSERT_NE(snap, nullptr);
        const boost::uuids::uuid id = snap->GetSnapId();
        for (const std::string& suffix : c.broken) {
            std::ofstream(SnapsFile(id, suffix), std::ios::app) << "x";
        }
        BackendSS::CleanErrMessage();
        const size_t before = Records().size();
        EXPECT_EQ(snap->CheckMetadata(), FAILURE);
        int named = 0;
        const std::vector<LogRecord> lines = Records();
        for (size_t i = before; i < lines.size(); ++i) {
            const LogRecord& line = lines[i];
            if (line.message.rfind("CRC Failed! On metatdata file: ", 0) == 0) {
                ++named;
                EXPECT_EQ(line.message, "CRC Failed! On metatdata file: " + SnapsFile(id, c.named));
            }
        }
        EXPECT_EQ(named, 1);
        EXPECT_EQ(Detail(), "CRC error");
        Close(std::move(snap), false);
    }
}

// Never-written and zero blocks pass both checks without a storage access;
// a disk the snap lacks or an index beyond the disk does not exist.
TEST_F(SnapVerifyTest, BlocksWithoutObjectsAndUnknownBlocks)
{
    std::unique_ptr<Snap> snap = MakeImage();
    ASSERT_NE(snap, nullptr);
    for (const uint64_t index : {1, 2}) {
        BackendSS::CleanErrMessage();
        EXPECT_EQ(Quick(*snap, index), SUCCESS) << index;
        EXPECT_EQ(Detail(), index == 2 ? "data not back up" : "") << index;
        EXPECT_EQ(Full(*snap, index), SUCCESS) << index;
    }
    EXPECT_EQ(m_backend->engineLog->blockChecks, 0);
    EXPECT_EQ(m_backend->engineLog->blockReads, 0);

    const struct {
        boost::uuids::uuid disk;
        uint64_t index;
    } unknown[] = {{kOtherDisk, 0}, {kDisk, 3}, {kDisk, ~0ull}};
    for (const auto& u : unknown) {
        EXPECT_EQ(snap->CheckBlock(u.disk, u.index, false, boost::uuids::uuid{}, 0), DOES_NOT_EXIST) << u.index;
        BackendSS::CleanErrMessage();
        EXPECT_EQ(Full(*snap, u.index, u.disk), DOES_NOT_EXIST) << u.index;
        EXPECT_EQ(Detail(), "disk not back up");
    }

    // A replicated block is looked for under the caller's owner and bucket.
    const boost::uuids::uuid id = snap->GetSnapId();
    EXPECT_EQ(snap->CheckBlock(kDisk, 0, true, kOtherDisk, 0), BLOCK_DOES_NOT_EXIST);
    EXPECT_EQ(snap->CheckBlock(kDisk, 2, true, id, 0), BLOCK_DOES_NOT_EXIST) << "not the element's nil owner";
    EXPECT_EQ(snap->CheckBlock(kDisk, 0, true, boost::uuids::uuid{}, 0), SUCCESS);
    Close(std::move(snap), false);
}

// A recorded CRC of 0 is taken as "not computed" only on the deduplicating
// layouts; a file-space block must then really have the CRC 0.
TEST_F(SnapVerifyTest, RecordedCrcOfZero)
{
    const struct {
        BackendType type;
        SnapStoreRetCode full;
    } cases[] = {{FileSpace, FAILURE}, {FileSpaceCompressed, FAILURE}, {DeDupe, SUCCESS}, {DeDupeCompressed, SUCCESS}};
    for (const auto& c : cases) {
        std::unique_ptr<Snap> snap = MakeImage(c.type, 3, false);
        ASSERT_NE(snap, nullptr);
        ASSERT_EQ(Element(*snap, 0).m_BlockCRC32, 0u);
        EXPECT_EQ(Full(*snap, 0), c.full) << c.type;
        Close(std::move(snap), false);
    }
}

// A snap opened by a task that writes a newer element version still reads
// its blocks in the version of its file.
TEST_F(SnapVerifyTest, FullCheckReadsInTheVersionOfTheFile)
{
    std::unique_ptr<Snap> snap = MakeImage(FileSpaceCompressed, 2);
    ASSERT_NE(snap, nullptr);
    snap->SetWriteSnapVersion(3);
    EXPECT_EQ(Full(*snap, 0), SUCCESS);
    std::vector<char> buffer(kBlockSize);
    BlockInfo info = Record(0, buffer);
    EXPECT_EQ(snap->ReadBlock(kDisk, info), 0);
    EXPECT_TRUE(buffer == DataBlock());
    Close(std::move(snap), false);
}

}  // namespace
