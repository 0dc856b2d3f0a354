// dvkDeleteImage on images made with dvkCreateImage and dvkWriteBlock in a
// bucket of the S3 test server. Each case keeps its images under a
// repository of its own, so that what a case leaves is seen by its prefix.
#include "block_format.h"
#include "created_image_fixture.h"
#include "kyx_test_hooks.h"
#include "query_refusal_test_util.h"
#include "repo_layout.h"
#include "snap.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

const char kDisk[] = "0d1e2f3a-0000-4000-8000-00000000000d";

class DeleteImageTest : public CreatedImageFixture {
protected:
    // Makes an image under repository `repo` with `dataBlocks` data blocks at
    // the front of its one disk, then a zero block and a never written one.
    std::string MakeImage(const std::string& repo, unsigned int dataBlocks)
    {
        m_imagePath = "/" + m_bucket + "/" + repo;
        dvkHandle handle = nullptr;
        EXPECT_EQ(Create({Disk(kDisk, (dataBlocks + 2ULL) * kBlock)}, &handle), 0);
        if (handle == nullptr) {
            return "";
        }
        char disk[sizeof(kDisk)];
        strcpy(disk, kDisk);
        std::vector<char> data(kBlock);
        for (unsigned int index = 0; index < dataBlocks; ++index) {
            std::fill(data.begin(), data.end(), static_cast<char>(index + 1));
            dvkBlockInfo info{data.data(), kBlock, 0, 0};
            EXPECT_EQ(dvkWriteBlock(handle, disk, index, &info), 0);
        }
        std::vector<char> zeros(kBlock, 0);
        dvkBlockInfo zero{zeros.data(), kBlock, 0, 0};
        EXPECT_EQ(dvkWriteBlock(handle, disk, dataBlocks, &zero), 0);
        char id[37];
        EXPECT_EQ(dvkGetImageUUID(handle, id, 36), 0);
        EXPECT_EQ(dvkCloseImage(handle), 0);
        EXPECT_EQ(dvkClose(handle), 0);
        return id;
    }

    // Turns the image `id` of the repository last made into the image of a
    // later backup of the chain, made through the snap layer as the backup
    // service makes it: block 1 is written anew, the other blocks of its map
    // name the earlier image. It carries the marker of an image made here.
    void MakeIncremental(const std::string& repo, std::string& id)
    {
        const boost::uuids::uuid disk = boost::uuids::string_generator()(kDisk);
        std::unique_ptr<Snap> previous;
        ASSERT_EQ(Snap::Open(boost::uuids::string_generator()(id), FullPath(), Layout(), previous, "t", nullptr, 0, "",
                             false),
                  SUCCESS);
        ASSERT_EQ(previous->GetDisksMap().count(disk), 1u);
        std::unique_ptr<Snap> snap =
            Snap::CreateNew({DiskInfo(previous->GetDisksMap().at(disk)->_GetSize(), disk)}, FullPath(), Layout(), "t",
                            true, nullptr, previous.get(), 3, boost::uuids::uuid{}, false, SnapCommParams());
        ASSERT_NE(snap, nullptr);
        std::vector<char> data(4096, 'i');
        BlockInfo info;
        info.blockId = 1;
        info.blockDataBuffer = data.data();
        info.bufferSize = static_cast<uint32_t>(data.size());
        ASSERT_EQ(snap->WriteBlock(disk, info, {}, boost::uuids::uuid{}, false), 0);
        id = boost::uuids::to_string(snap->GetSnapId());
        ASSERT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);
        ASSERT_EQ(Snap::Close(std::move(previous), false, nullptr, nullptr, SnapCommParams()), SUCCESS);
        Store(RepoLayout::MarkerName(repo, boost::uuids::string_generator()(id)), "");
    }

    int Delete(const std::string& repo, std::string id)
    {
        std::string path = "/" + m_bucket + "/" + repo;
        return dvkDeleteImage(path.data(), id.data(), &m_layout, &m_info);
    }

    // The keys under the repository, without the repository's own
    // description files, which no image delete touches.
    std::vector<std::string> RepoKeys(const std::string& repo) const
    {
        const std::vector<std::string> shared = {
            RepoLayout::DirPath(repo, RepoLayout::kBlockStoreDir) + "/.metadata.json",
            RepoLayout::DirPath(repo, RepoLayout::kBlockStoreDir) + "/.CRCmetadata_Json",
            RepoLayout::DirPath(repo, RepoLayout::kBlockStoreDir) + "/.metadata"};
        std::vector<std::string> keys;
        for (const std::string& key : Keys()) {
            if (key.compare(0, repo.size() + 1, repo + "/") == 0 &&
                std::find(shared.begin(), shared.end(), key) == shared.end()) {
                keys.push_back(key);
            }
        }
        return keys;
    }
    static std::vector<std::string> SnapsDir(const std::vector<std::string>& keys)
    {
        std::vector<std::string> found;
        for (const std::string& key : keys) {
            if (key.find(RepoLayout::DirPath("", RepoLayout::kSnapsDir) + "/") != std::string::npos) {
                found.push_back(key);
            }
        }
        return found;
    }
};

// Condition → code, and what stays on storage.
TEST_F(DeleteImageTest, Scenarios)
{
    // The snap layer's own steps below reach the bucket through a unit of
    // the test's, as closing a created image gives up the image's unit.
    RegisterStorageUnit();
    const std::string counted = MakeImage("counted", 0);
    // The existence tests before the marker's: the snap file's, then those
    // of opening the image as the delete opens it.
    uint64_t testsBeforeMarker = 1;
    {
        SnapStore store;
        store.Init(FullPath(), Layout(), "");
        const boost::uuids::uuid id = boost::uuids::string_generator()(counted);
        uint64_t chainSize = 0;
        kyx_test_reset();
        ASSERT_EQ(store.Open(id, true, &chainSize, "", 1, 0), SUCCESS);
        testsBeforeMarker += kyx_test_call_count(KYX_TEST_CALL_GET_OBJECT_METADATA);
        ASSERT_EQ(store.Close(id, false, &chainSize, nullptr, Full, "", TYPE_NONE, SnapCommParams()), SUCCESS);
    }
    // The deletes an image without blocks takes: its metadata and marker.
    kyx_test_reset();
    ASSERT_EQ(Delete("counted", counted), 0);
    const uint64_t metadataDeletes = kyx_test_call_count(KYX_TEST_CALL_DELETE_OBJECT);
    ASSERT_GT(metadataDeletes, 0U);

    enum class Stays {
        Nothing,
        Everything,
        WhatWasBeforePrepare,  // what the repository held before `prepare`
        AllButTheFirstMetadataFile,  // the one whose deletion failed after its request
    };
    struct Case {
        const char* repo;
        unsigned int dataBlocks;
        // Changes storage or the id before the delete.
        std::function<void(const std::string& repo, std::string& id)> prepare;
        // Injects faults of the stand-in for the delete.
        std::function<void()> inject;
        int result;
        Stays stays;
    };
    const std::vector<Case> cases = {
        {"empty", 0, nullptr, nullptr, 0, Stays::Nothing},
        {"written", 3, nullptr, nullptr, 0, Stays::Nothing},
        {"no-marker", 2,
         [this](const std::string& repo, std::string& id) {
             TXC::test::RawRequest(
                 m_endpoint, "DELETE",
                 "/" + m_bucket + "/" + RepoLayout::MarkerName(repo, boost::uuids::string_generator()(id)));
         },
         nullptr, EC_VADOZU_NO_DELETE_PERMISSION, Stays::Everything},
        {"unknown-id", 2, [](const std::string&, std::string& id) { id = "0d1e2f3a-0000-4000-8000-0000000000ff"; },
         nullptr, EC_VADOZU_CLOSE_FAILED, Stays::Everything},
        {"id-not-a-uuid", 1, [](const std::string&, std::string& id) { id = "image"; }, nullptr,
         EC_VADOZU_INVALID_PARAMETER, Stays::Everything},
        {"marker-unanswered", 0, nullptr,
         [testsBeforeMarker]() {
             kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT_METADATA, static_cast<unsigned int>(testsBeforeMarker),
                                    1, KYX_STATUS_ServiceUnavailable);
         },
         EC_VADOZU_NO_ACESS_PERMISSION, Stays::Everything},
        // The image's own blocks go; those its map names of the earlier
        // image stay, as does everything else of that image.
        {"incremental", 1, [this](const std::string& repo, std::string& id) { MakeIncremental(repo, id); }, nullptr, 0,
         Stays::WhatWasBeforePrepare},
        {"metadata-delete-fails", 0, nullptr,
         []() { kyx_test_inject_status(KYX_TEST_CALL_DELETE_OBJECT, 0, 1, KYX_STATUS_ServiceUnavailable); },
         EC_VADOZU_ERR_FAILED, Stays::AllButTheFirstMetadataFile},
        // The marker is gone when its removal comes: the removal counts as done.
        {"marker-vanished", 0, nullptr,
         [metadataDeletes]() {
             kyx_test_inject_status(KYX_TEST_CALL_DELETE_OBJECT, static_cast<unsigned int>(metadataDeletes - 1), 1,
                                    KYX_STATUS_HttpErrorNotFound);
         },
         0, Stays::Nothing},
    };
    for (const Case& c : cases) {
        std::string id = MakeImage(c.repo, c.dataBlocks);
        ASSERT_FALSE(id.empty()) << c.repo;
        const std::vector<std::string> beforePrepare = RepoKeys(c.repo);
        if (c.prepare) {
            c.prepare(c.repo, id);
        }
        const std::vector<std::string> before = RepoKeys(c.repo);
        if (c.dataBlocks > 0) {
            EXPECT_GT(before.size(), SnapsDir(before).size()) << c.repo << ": no block objects";
        }
        kyx_test_reset();
        if (c.inject) {
            c.inject();
        }
        EXPECT_EQ(Delete(c.repo, id), c.result) << c.repo;
        kyx_test_reset();
        std::vector<std::string> stays;
        switch (c.stays) {
            case Stays::Nothing:
                break;
            case Stays::Everything:
                stays = before;
                break;
            case Stays::WhatWasBeforePrepare:
                stays = beforePrepare;
                break;
            case Stays::AllButTheFirstMetadataFile:
                stays = before;
                stays.erase(std::remove(stays.begin(), stays.end(),
                                        RepoLayout::ImageFileName(c.repo, id, RepoLayout::ImageFile::DisksOvf)),
                            stays.end());
                break;
        }
        EXPECT_EQ(RepoKeys(c.repo), stays) << c.repo;
    }
}

// The second of three block deletions fails: the first block is gone; the
// third, the metadata and the marker stay; a second delete finishes.
TEST_F(DeleteImageTest, FailingBlockStopsTheDeleteAndASecondDeleteFinishes)
{
    const std::string id = MakeImage("failing", 3);
    ASSERT_FALSE(id.empty());
    const std::vector<std::string> before = RepoKeys("failing");
    const std::vector<std::string> metadata = SnapsDir(before);
    ASSERT_EQ(before.size(), metadata.size() + 3);

    kyx_test_inject_status(KYX_TEST_CALL_DELETE_OBJECT, 1, 1, KYX_STATUS_ServiceUnavailable);
    EXPECT_EQ(Delete("failing", id), EC_VADOZU_ERR_FAILED);
    kyx_test_reset();
    const std::vector<std::string> after = RepoKeys("failing");
    EXPECT_EQ(SnapsDir(after), metadata);
    EXPECT_TRUE(std::find(after.begin(), after.end(),
                          RepoLayout::MarkerName("failing", boost::uuids::string_generator()(id))) != after.end());
    // The first block is gone and the third stays; the stand-in sends the
    // failing request, so the second may be gone too.
    EXPECT_GE(after.size(), metadata.size() + 1);
    EXPECT_LE(after.size(), metadata.size() + 2);

    EXPECT_EQ(Delete("failing", id), 0);
    EXPECT_TRUE(RepoKeys("failing").empty());
}

// The queries need an image opened for reading: a created one is refused.
TEST_F(DeleteImageTest, QueriesRefuseACreateHandle)
{
    dvkHandle handle = nullptr;
    ASSERT_EQ(Create({Disk(kDisk, kBlock)}, &handle), 0);
    ExpectQueriesRefused(handle, kDisk);
    EXPECT_EQ(dvkCloseImage(handle), 0);
    EXPECT_EQ(dvkClose(handle), 0);
}

}  // namespace
