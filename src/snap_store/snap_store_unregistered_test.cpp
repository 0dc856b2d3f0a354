// Every registry operation of the store, asked about an id it never
// registered: the result of its kind, and what is left as the thread's
// task error detail.
#include "snap_store.h"

#include "request_id.h"
#include "snap_store_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace {

const boost::uuids::uuid kId = Uuid("5a5a5a5a-0000-4000-8000-000000000001");
// A second id that the calls pass as the disk. No row registers it, so each call fails before it
// reaches a disk.
const boost::uuids::uuid kUnregisteredDisk = Uuid("d15c0000-0000-4000-8000-000000000001");

using UnregisteredTest = StoreFixture;

// One registry operation called with the unknown snap id. It records the result the operation must
// give, and how it must leave the thread's task error detail when a detail was set before the call
// and when none was.
struct Row {
    const char* name;
    // Returns int64_t so that bool, int and SnapStoreRetCode results all compare against one
    // column. A bool false converts to 0 and true to 1.
    std::function<int64_t(SnapStore&)> call;
    // Compared with the call's result after that conversion. Rows for void operations put 0 here,
    // because their lambda returns 0 itself.
    int64_t expected;
    bool clearsDetail;  // the thread's detail is cleared first
    bool guarded;       // a failure leaves "Internal error" when there is no detail
};

// Builds a new table on each call. None of the lambdas captures anything; each uses only the two
// file-level ids and locals it makes itself.
std::vector<Row> Rows()
{
    return {
        {"SetDek", [](SnapStore& s) { return s.SetDek(kId, ""); }, FAILURE, true, true},
        {"SetReadOnly",
         [](SnapStore& s) {
             // SetReadOnly gives no result, so the lambda returns 0. The row then checks only the
             // detail, which this operation clears and then marks.
             s.SetReadOnly(kId, true);
             return 0;
         },
         0, true, true},
        {"SetDoCrc",
         [](SnapStore& s) {
             s.SetDoCrc(kId, true);
             return 0;
         },
         0, false, false},
        {"ComputeBlockSnapIndex", [](SnapStore& s) { return s.ComputeBlockSnapIndex(kId, {}); }, DOES_NOT_EXIST,
         false, false},
        {"Close",
         [](SnapStore& s) { return s.Close(kId, true, nullptr, nullptr, Full, "", 0, SnapCommParams()); }, FAILURE,
         true, true},
        {"UpdateBlockCompressedSize", [](SnapStore& s) { return s.UpdateBlockCompressedSize(kId, kNil, kUnregisteredDisk, 0); },
         FAILURE, true, true},
        {"UpdateBlockDataSizeAndBucketNum",
         [](SnapStore& s) { return s.UpdateBlockDataSizeAndBucketNum(kId, kNil, kUnregisteredDisk, 0, 0); }, -1, true, true},
        {"UpdateBlockMapSnapIndex", [](SnapStore& s) { return s.UpdateBlockMapSnapIndex(kId, kUnregisteredDisk, 0, 1); }, -1,
         true, true},
        {"UpdateBlockMapBeforeWriteBlock",
         [](SnapStore& s) { return s.UpdateBlockMapBeforeWriteBlock(kId, kUnregisteredDisk, kNil, 0, 0, 0, false); }, -1, true,
         true},
        {"WriteBlock",
         [](SnapStore& s) {
             // A default BlockInfo: no data buffer, a size of 0 and a snap version of 255. The
             // call must fail on the id before it touches the record.
             BlockInfo info;
             return s.WriteBlock(kId, kUnregisteredDisk, info, CleanRanges());
         },
         -1, true, true},
        {"WriteReplicatedBlock",
         [](SnapStore& s) {
             BlockInfo info;
             return s.WriteReplicatedBlock(kId, kNil, kUnregisteredDisk, info, CleanRanges(), true);
         },
         -1, true, true},
        {"ReadBlock",
         [](SnapStore& s) {
             BlockInfo info;
             return s.ReadBlock(kId, kUnregisteredDisk, info);
         },
         -1, true, true},
        {"WriteBlockNotUpdateSnap",
         [](SnapStore& s) {
             const unsigned char data[1] = {1};
             return s.WriteBlockNotUpdateSnap(kId, kUnregisteredDisk, 0, data, 1, 3);
         },
         FAILURE, true, true},
        {"CheckBlockPorpertyBeforeRead", [](SnapStore& s) { return s.CheckBlockPorpertyBeforeRead(kId, kUnregisteredDisk, 0); },
         1, false, false},
        {"CheckMDObject", [](SnapStore& s) { return s.CheckMDObject(kId, "/x"); }, FAILURE, false, false},
        {"GetBlockAttributes",
         [](SnapStore& s) {
             BlockAttributes attributes;
             // Preset to 7 so that the check after the call proves the failing lookup left the
             // out-parameter unwritten.
             attributes.isZeroBlock = 7;
             const SnapStoreRetCode rv = s.GetBlockAttributes(kId, kUnregisteredDisk, 0, attributes);
             EXPECT_EQ(attributes.isZeroBlock, 7);
             return rv;
         },
         FAILURE, true, true},
        {"GetBlockSnapCRC",
         [](SnapStore& s) {
             // The same preset check as above: a failure leaves the caller's crc at 7.
             uint32_t crc = 7;
             const SnapStoreRetCode rv = s.GetBlockSnapCRC(kId, kUnregisteredDisk, 0, crc);
             EXPECT_EQ(crc, 7u);
             return rv;
         },
         DOES_NOT_EXIST, true, true},
        {"GetBlockSnapID",
         [](SnapStore& s) {
             // A nil owner that is not checked afterwards. Only the result and the detail count
             // for this row.
             boost::uuids::uuid owner{};
             return s.GetBlockSnapID(kId, kUnregisteredDisk, 0, owner);
         },
         FAILURE, true, true},
        {"CheckBlock", [](SnapStore& s) { return s.CheckBlock(kId, kUnregisteredDisk, 0); }, DOES_NOT_EXIST, true, false},
        {"CheckReplicatedBlock", [](SnapStore& s) { return s.CheckReplicatedBlock(kId, kNil, kUnregisteredDisk, 0, 0); },
         DOES_NOT_EXIST, true, false},
        {"CheckBlockCRC",
         [](SnapStore& s) {
             // One uninitialised byte. The call must fail on the id before it compares any CRC
             // over this buffer.
             unsigned char buffer[1];
             return s.CheckBlockCRC(kId, kUnregisteredDisk, 0, buffer, 1);
         },
         DOES_NOT_EXIST, true, true},
        {"CheckMetadata", [](SnapStore& s) { return s.CheckMetadata(kId); }, DOES_NOT_EXIST, false, false},
        {"GetBlockSize",
         [](SnapStore& s) {
             uint64_t size = 7;
             // The bool result becomes the row's int64_t through the std::function. It must be
             // false, and size must keep its preset 7.
             const bool rv = s.GetBlockSize(kId, kUnregisteredDisk, 0, size);
             EXPECT_EQ(size, 7u);
             return rv;
         },
         false, false, false},
        {"RetrieveBlockSize", [](SnapStore& s) { return s.RetrieveBlockSize(kId, kUnregisteredDisk, 0, 1); }, DOES_NOT_EXIST,
         false, false},
        {"GetBlockSizeFromOtherSnap",
         [](SnapStore& s) {
             uint64_t size = 0;
             return s.GetBlockSizeFromOtherSnap(kId, kNil, kUnregisteredDisk, 0, size);
         },
         false, true, true},
        {"GetCurrentSnapBlocksWrittenTotalSize",
         [](SnapStore& s) {
             uint64_t bytes = 0;
             uint64_t blocks = 0;
             return s.GetCurrentSnapBlocksWrittenTotalSize(kId, bytes, blocks);
         },
         false, true, true},
        {"FindZeroBlockSize", [](SnapStore& s) { return s.FindZeroBlockSize(kId); }, DOES_NOT_EXIST, false, false},
        {"GetShouldDeleteSize", [](SnapStore& s) { return s.GetShouldDeleteSize(kId); }, 0, false, false},
        {"GetIsBackupBlockSize", [](SnapStore& s) { return s.GetIsBackupBlockSize(kId); }, 0, false, false},
        {"GetPrevSnapVersion",
         [](SnapStore& s) {
             // Preset to 77 so that the check shows the version is not written when the id is
             // unknown.
             uint8_t version = 77;
             const SnapStoreRetCode rv = s.GetPrevSnapVersion(kId, version);
             EXPECT_EQ(version, 77);
             return rv;
         },
         DOES_NOT_EXIST, false, false},
        {"GetReadSnapVersion",
         [](SnapStore& s) {
             uint8_t version = 77;
             const SnapStoreRetCode rv = s.GetReadSnapVersion(kId, version);
             EXPECT_EQ(version, 77);
             return rv;
         },
         DOES_NOT_EXIST, false, false},
        {"SetWriteSnapVersion", [](SnapStore& s) { return s.SetWriteSnapVersion(kId, 3); }, DOES_NOT_EXIST, false,
         false},
        {"SetSnapIndex", [](SnapStore& s) { return s.SetSnapIndex(kId, 4); }, DOES_NOT_EXIST, false, false},
        {"InitBucketsInfo", [](SnapStore& s) { return s.InitBucketsInfo(kId, S3BucketsInfo()); }, FAILURE, false,
         true},
        {"LoadSnaps", [](SnapStore& s) { return s.LoadSnaps(kId, kNil, kNil, nullptr); }, false, true, true},
        {"ShouldDeleteBlock", [](SnapStore& s) { return s.ShouldDeleteBlock(kId, kUnregisteredDisk, 0, kNil); }, false, true,
         false},
        {"DeleteBlock", [](SnapStore& s) { return s.DeleteBlock(kId, kUnregisteredDisk, 0, kNil); }, FAILURE, true, true},
        {"DeleteBlocks", [](SnapStore& s) { return s.DeleteBlocks(kId, kUnregisteredDisk, {0, 1}, 3, kNil); }, false, true,
         true},
        {"CheckIsNilAndDeleteBlock", [](SnapStore& s) { return s.CheckIsNilAndDeleteBlock(kUnregisteredDisk, kId, 0); },
         FAILURE, false, true},
        {"GetDisksInfo",
         [](SnapStore& s) {
             // The list is filled with one entry before the call. The size check shows the failing
             // call neither clears the list nor adds to it.
             std::list<DiskInfo> disks{DiskInfo(1, kUnregisteredDisk)};
             const int rv = s.GetDisksInfo(kId, disks);
             EXPECT_EQ(disks.size(), 1u);
             return rv;
         },
         -1, true, true},
        {"LoadOvf",
         [](SnapStore& s) {
             std::string ovf;
             return s.LoadOvf(kId, ovf);
         },
         FAILURE, true, true},
        {"SaveOvf", [](SnapStore& s) { return s.SaveOvf(kId, ""); }, FAILURE, true, true},
        {"LoadDiskOvfList",
         [](SnapStore& s) {
             std::list<std::string> ovfs;
             std::string name;
             return s.LoadDiskOvfList(kId, ovfs, name);
         },
         FAILURE, true, true},
        {"SaveDiskOvfList", [](SnapStore& s) { return s.SaveDiskOvfList(kId, {}, "DefaultVmName"); }, FAILURE, true,
         true},
        {"SetBitInBlockMap", [](SnapStore& s) { return s.SetBitInBlockMap(kId, kUnregisteredDisk, 0); }, -1, true, true},
        {"SaveJournalFile", [](SnapStore& s) { return s.SaveJournalFile(kId); }, FAILURE, true, true},
        {"LoadJournalFile", [](SnapStore& s) { return s.LoadJournalFile(kId); }, FAILURE, true, true},
        {"DeleteJournalFile", [](SnapStore& s) { return s.DeleteJournalFile(kId); }, FAILURE, true, true},
        {"SaveMetaData", [](SnapStore& s) { return s.SaveMetaData(kId); }, FAILURE, false, true},
        {"SaveMetaDataV2",
         [](SnapStore& s) {
             // A preset size that is never checked. This row tests only the result and the detail.
             uint64_t size = 5;
             return s.SaveMetaDataV2(kId, size);
         },
         FAILURE, false, true},
        {"DeleteFlashedSnapFromMD", [](SnapStore& s) { return s.DeleteFlashedSnapFromMD(kId); }, FAILURE, false,
         true},
        // Sizes and chain-size records.
        {"GetSnapSize",
         [](SnapStore& s) {
             uint64_t size = 5;
             // A failure must leave the caller's size at its preset 5.
             const SnapStoreRetCode rv = s.GetSnapSize(kId, size);
             EXPECT_EQ(size, 5u);
             return rv;
         },
         FAILURE, false, true},
        {"GetSnapMap",
         [](SnapStore& s) {
             unsigned char byte = 7;
             // GetSnapMap is given a one-byte buffer. The byte must still be 7, so the failure
             // writes nothing into it.
             const SnapStoreRetCode rv = s.GetSnapMap(kId, 1, &byte);
             EXPECT_EQ(byte, 7);
             return rv;
         },
         FAILURE, false, true},
        {"RestoreTaskSize", [](SnapStore& s) { return s.RestoreTaskSize(kId, true); }, FAILURE, true, true},
        {"AddTaskSizeToChainSizeFile", [](SnapStore& s) { return s.AddTaskSizeToChainSizeFile(kId, "x", 1); },
         FAILURE, true, true},
        {"RemoveTaskSizeByInsideSize", [](SnapStore& s) { return s.RemoveTaskSizeByInsideSize(kId, "x"); }, FAILURE,
         true, true},
        {"ReviseChainSize", [](SnapStore& s) { return s.ReviseChainSize(kId, 0); }, FAILURE, true, true},
        {"computeDiskSnapSizeSub",
         [](SnapStore& s) {
             // The size list holds one entry for the unknown disk, at 5. This operation reports
             // through `status` rather than a return value, so the lambda returns `status`.
             DiskSnapSizeList sizes{{kUnregisteredDisk, 5}};
             // Preset to SUCCESS so that the FAILURE the row expects must come from the call
             // itself. The size entry must stay at 5.
             SnapStoreRetCode status = SUCCESS;
             s.computeDiskSnapSizeSub(kId, sizes, status, false);
             EXPECT_EQ(sizes.at(kUnregisteredDisk), 5u);
             return status;
         },
         FAILURE, true, true},
        {"GetSnapAllBlockMetaData",
         [](SnapStore& s) {
             // One default element. The size check shows the failing call does not clear or refill
             // the list.
             std::list<BlockRefIndex> refs(1);
             const SnapStoreRetCode rv = s.GetSnapAllBlockMetaData(kId, refs);
             EXPECT_EQ(refs.size(), 1u);
             return rv;
         },
         FAILURE, false, false},
        {"GetSnapRefInfo",
         [](SnapStore& s) {
             SnapRefSizeMap refs;
             SizePair total;
             total.frontend = 3;
             // A one-entry index map is passed. On DOES_NOT_EXIST the ref map must stay empty and
             // total.frontend must keep its preset 3.
             const SnapStoreRetCode rv = s.GetSnapRefInfo(kId, {{0, kId}}, refs, total);
             EXPECT_TRUE(refs.empty());
             EXPECT_EQ(total.frontend, 3u);
             return rv;
         },
         DOES_NOT_EXIST, false, false},
        // Replication.
        {"GetCRCMetadata",
         [](SnapStore& s) {
             // Presets 1, 2 and 3 sum to 6. The sum check after the call shows the three
             // out-values are left as they were.
             uint32_t crcs[3] = {1, 2, 3};
             const bool rv = s.GetCRCMetadata(kId, crcs[0], crcs[1], crcs[2]);
             EXPECT_EQ(crcs[0] + crcs[1] + crcs[2], 6u);
             return rv;
         },
         false, false, false},
        {"copyDisksMapForRep",
         [](SnapStore& s) {
             std::map<boost::uuids::uuid, BlockMap*> maps;
             return s.copyDisksMapForRep(kId, maps);
         },
         FAILURE, false, true},
        {"SaveSnapForRep", [](SnapStore& s) { return s.SaveSnapForRep(boost::uuids::to_string(kId)); }, FAILURE,
         false, true},
        {"ReadBlockForRep",
         [](SnapStore& s) {
             BlockInfo info;
             return s.ReadBlockForRep(kId, kId, kUnregisteredDisk, info);
         },
         FAILURE, false, false},
        {"InitBlockMapForRep", [](SnapStore& s) { return s.InitBlockMapForRep(kId, ""); }, FAILURE, false, true},
        {"ReadBlockMetaDataForRep",
         [](SnapStore& s) {
             std::vector<unsigned char> meta;
             return s.ReadBlockMetaDataForRep(kId, kId, kUnregisteredDisk, 0, meta);
         },
         FAILURE, false, false},
        {"ReadMissDataForRep",
         [](SnapStore& s) {
             std::vector<unsigned char> meta;
             std::vector<unsigned char> hashes;
             std::vector<unsigned char> data;
             return s.ReadMissDataForRep(kId, kId, kUnregisteredDisk, 0, meta, hashes, data);
         },
         FAILURE, false, false},
        {"GetReplicateBlock",
         [](SnapStore& s) {
             // Starts as nullptr. Only the false result is checked, not whether the pointer is
             // set.
             BlockMap* map = nullptr;
             return s.GetReplicateBlock(kId, kUnregisteredDisk, map);
         },
         false, false, false},
        // Backup and restore progress.
        {"UpdateSnapFileForBackup", [](SnapStore& s) { return s.UpdateSnapFileForBackup(kId); }, false, false, true},
        {"UpdateSnapFileForRestore", [](SnapStore& s) { return s.UpdateSnapFileForRestore(kId, "t"); }, false, false,
         true},
        {"UpdateBlockForBackup", [](SnapStore& s) { return s.UpdateBlockForBackup(kId, kUnregisteredDisk, 0); }, false, false,
         true},
        {"UpdateBlockForRestore", [](SnapStore& s) { return s.UpdateBlockForRestore(kId, kUnregisteredDisk, 0, "t"); }, false,
         false, true},
        {"UpdateBlockForRemoteRestore", [](SnapStore& s) { return s.UpdateBlockForRemoteRestore(kId, kUnregisteredDisk, 0); },
         false, false, true},
        {"DeleteProgressBakFiles",
         [](SnapStore& s) {
             // A void call. The lambda's 0 matches the row's expected 0, and the row expects
             // "Internal error" to be left when no detail was set first.
             s.DeleteProgressBakFiles(kId);
             return 0;
         },
         0, false, true},
        {"DeleteRestoreSnapFile",
         [](SnapStore& s) {
             s.DeleteRestoreSnapFile(kId);
             return 0;
         },
         0, false, true},
        {"LoadRedoProcessSnap", [](SnapStore& s) { return s.LoadRedoProcessSnap(kId, 1); }, FAILURE, true, true},
        {"CheckBlockIsZeroBlock", [](SnapStore& s) { return s.CheckBlockIsZeroBlock(kUnregisteredDisk, kId, 0); }, FAILURE,
         false, true},
        {"CheckBlockIsBackuped", [](SnapStore& s) { return s.CheckBlockIsBackuped(kUnregisteredDisk, kId, 0, false, false); },
         FAILURE, false, true},
        {"CheckBlockIsRestored", [](SnapStore& s) { return s.CheckBlockIsRestored(kUnregisteredDisk, kId, 0, "t"); }, false,
         false, true},
        {"CheckBlockIsRestoredFromRemote",
         [](SnapStore& s) { return s.CheckBlockIsRestoredFromRemote(kUnregisteredDisk, kId, 0); }, false, false, true},
        {"GetRemoteRestoreProgressBlocksNum",
         [](SnapStore& s) { return s.GetRemoteRestoreProgressBlocksNum(kId, kUnregisteredDisk); }, 0, false, true},
        {"GetRestoredBlocksNum", [](SnapStore& s) { return s.GetRestoredBlocksNum(kUnregisteredDisk, kId, "t"); }, 0, false,
         true},
    };
}

// Runs every row twice: once with no detail set and once with a detail already set. After each run
// it checks both the result and the detail.
TEST_F(UnregisteredTest, EachOperationGivesItsResultAndLeavesTheDetailAsItsGuardSays)
{
    // The process-wide holder of task error messages. It is cleaned before each run so that one
    // row's detail cannot carry into the next.
    TaskErrMessage* holder = TaskErrMessage::GetInstance();
    ASSERT_NE(holder, nullptr);
    for (const Row& row : Rows()) {
        for (const bool priorDetail : {false, true}) {
            holder->CleanErrorMessage();
            if (priorDetail) {
                // Plants a detail. A row whose operation does not clear the detail first must then
                // leave this text in place.
                SetTaskErrDetail("earlier");
            }
            EXPECT_EQ(row.call(*m_store), row.expected) << row.name;

            // Expected detail, traced for three rows. SetDoCrc (no clearing, not guarded) gives
            // "earlier" after a planted detail and "" without one. CheckBlock (clears, not
            // guarded) gives "" both times. InitBucketsInfo (no clearing, guarded) gives "earlier"
            // after a planted detail and "Internal error" without one.
            std::string expected;
            if (priorDetail && !row.clearsDetail) {
                expected = "earlier";
            } else if (row.guarded) {
                expected = "Internal error";
            }
            EXPECT_EQ(Detail(), expected) << row.name << (priorDetail ? " after a detail" : " without detail");
        }
    }
    // Leaves the holder empty for the tests that run after this one.
    holder->CleanErrorMessage();
}

TEST_F(UnregisteredTest, NotFoundLinesNameTheIdAndStatisticsLinesCarryRequestIdZero)
{
    // Sets the thread's request id to 4242. The expected table then tells which failure lines
    // carry it and which carry 0.
    TSP_RequestID.reset(4242);
    BlockInfo info;
    m_store->WriteBlock(kId, kUnregisteredDisk, info, CleanRanges());
    m_store->SaveMetaData(kId);
    std::list<DiskInfo> disks;
    m_store->GetDisksInfo(kId, disks);
    m_store->UpdateSnapFileForBackup(kId);
    m_store->LoadRedoProcessSnap(kId, 1);
    uint64_t size = 0;
    m_store->GetSnapSize(kId, size);
    m_store->ReviseChainSize(kId, 0);
    // Passes a string that is not a uuid. The failure line reports the string itself, "uuid
    // string: xyz", rather than a snap id.
    m_store->SaveSnapForRep("xyz");

    const std::string id = boost::uuids::to_string(kId);
    const struct {
        std::string message;
        unsigned long requestId;
    } expected[] = {
        {"SnapStore::WriteBlock - snap id: " + id + " not found.", 4242},
        {"save metadata file failed - snap id: " + id + " not found", 0},
        {"SnapStore::GetDisksInfo - snap id: " + id + " not found.", 4242},
        {"update snap file failed - snap id: " + id + " not found", 0},
        {"snap id: " + id + " not found", 4242},
        {"SnapStore::GetSnapSize - snap id: " + id + " not found", 0},
        {"SnapStore::ReviseChainSize - snap id: " + id + " not found.", 4242},
        {"uuid string: xyz", 0},
    };
    // The log lines collected by the fixture while the calls above ran.
    const std::vector<LogRecord> lines = Records();
    for (const auto& e : expected) {
        bool found = false;
        for (const LogRecord& line : lines) {
            // Matches level, module and the whole message exactly. Each matching line has its
            // request id checked, so repeated lines with the same text must all carry the same id.
            if (line.level == "ERR" && line.module == "SnapStore" && line.message == e.message) {
                found = true;
                EXPECT_EQ(line.requestId, e.requestId) << e.message;
            }
        }
        // Each expected message must appear at least once among the error lines of the SnapStore
        // module.
        EXPECT_TRUE(found) << e.message;
    }
}

TEST_F(UnregisteredTest, BucketSettingsChangeOnlyForARegisteredSnapOrForCleaning)
{
    // Store-wide bucket settings: a virtual bucket size of 9 and one bucket entry whose
    // freeObjCount is 100.
    S3BucketsInfo first;
    first.virtulBucketSize = 9;
    first.bucketsList.push_back({0, 100});
    // Cleaning sets the settings without any snap id, and the getter shows them at once.
    EXPECT_EQ(m_store->SetBucketsInfoForClean(first), SUCCESS);
    EXPECT_EQ(m_store->GetS3BucketsInfo().virtulBucketSize, 9);

    S3BucketsInfo second;
    second.virtulBucketSize = 4;
    // For the unknown id, InitBucketsInfo fails. The checks that follow show the size 9 and the
    // one entry with 100 are still in place.
    EXPECT_EQ(m_store->InitBucketsInfo(kId, second), FAILURE);
    EXPECT_EQ(m_store->GetS3BucketsInfo().virtulBucketSize, 9);
    ASSERT_EQ(m_store->GetS3BucketsInfo().bucketsList.size(), 1u);
    EXPECT_EQ(m_store->GetS3BucketsInfo().bucketsList[0].freeObjCount, 100);
}

TEST_F(UnregisteredTest, StoreWideRequestsAnswerTheBackend)
{
    std::string connection = "untouched";
    // Gives GetDBConnectionString a BackendType cast from a plain integer. The call must return
    // false, leave the caller's string as it was, and leave some detail behind.
    EXPECT_FALSE(m_store->GetDBConnectionString(static_cast<BackendType>(7), Repo(), connection));
    EXPECT_EQ(connection, "untouched");
    EXPECT_FALSE(Detail().empty());

    // These checks report what the fixture's store was set up with: the repository path and the
    // FileSpace backend. No snap has been loaded yet, so GetLastSnap is null.
    EXPECT_EQ(m_store->GetBackupStoragePath(), Repo());
    EXPECT_EQ(m_store->GetBackendType(), FileSpace);
    EXPECT_EQ(m_store->GetLastSnap(), nullptr);
    const struct {
        BackendType type;
        bool dedupe;
    } layouts[] = {{FileSpace, false}, {DeDupe, true}, {FileSpaceCompressed, false}, {DeDupeCompressed, true}};
    for (const auto& layout : layouts) {
        // A new store for each layout, initialised with the fixture's repository path and an empty
        // third argument. The table expects IsDedupe to be true for the two DeDupe types and false
        // for the two FileSpace types.
        SnapStore store;
        store.Init(Repo(), layout.type, "");
        EXPECT_EQ(store.IsDedupe(), layout.dedupe) << layout.type;
    }
}

}  // namespace
