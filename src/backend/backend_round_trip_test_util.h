// One image's storage seen through the backend singleton, per file-space
// layout, on whatever device serves the repository path: a block written and
// read whole and by range, its size, existence and removal, a snap file
// written as a metadata object and read back by range, and the sizes
// reported at close. Shared by the tests of each device.
#ifndef DVK_BACKEND_BACKEND_ROUND_TRIP_TEST_UTIL_H
#define DVK_BACKEND_BACKEND_ROUND_TRIP_TEST_UTIL_H

#include "backend_ss.h"
#include "block_format.h"
#include "repo_layout.h"
#include "task_err_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

struct LayoutCase {
    const char* label;
    BackendType type;
    uint8_t snapVersion;
};

inline void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.label;
}

inline const LayoutCase kFileSpaceLayouts[] = {
    {"FileSpace", FileSpace, 255},
    {"FileSpaceCompressed whole block", FileSpaceCompressed, 2},
    {"FileSpaceCompressed fragments", FileSpaceCompressed, 3},
};

// Runs the round trip on a repository path, through the process's backend.
inline void BackendRoundTrip(const std::string& repo, const LayoutCase& c)
{
    const std::string image = "0d6b4f7e-4c1f-4a36-9d57-2b7d1f0f6a11";
    const std::string blockName = image + "_snap/6a1c2b9e-0f0e-4f7b-8a41-3c5d2e1f0a99_disk/0000000000000002";
    BackendSS* backend = BackendSS::GetInstance();
    ASSERT_NE(backend, nullptr);
    int32_t handle = 0;
    ASSERT_EQ(backend->OpenHandle(repo, "chain-e2e", c.type, handle, true), BACKEND_SUCCESS);
    EXPECT_EQ(handle, 1);

    // Incompressible and compressible megabytes side by side.
    std::vector<char> data(kBlockSize);
    std::mt19937 random(7);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = i < 2 * kFragmentSize ? static_cast<char>(random()) : static_cast<char>("block map "[i % 10]);
    }
    BlockInfo written;
    written.blockName = blockName;
    written.blockDataBuffer = data.data();
    written.bufferSize = kBlockSize;
    written.snapVersion = c.snapVersion;
    ASSERT_EQ(backend->WriteObject(handle, written), BACKEND_SUCCESS);
    EXPECT_EQ(written.blockRealSize < kBlockSize, c.type == FileSpaceCompressed);
    uint64_t size = 0;
    EXPECT_EQ(backend->GetObjectSize(handle, blockName, size, 0), BACKEND_SUCCESS);
    EXPECT_EQ(size, written.blockRealSize);
    EXPECT_EQ(backend->CheckObject(handle, blockName, 0), BACKEND_SUCCESS);

    // The block map hands the stored sizes back on every read.
    std::vector<char> whole(kBlockSize);
    BlockInfo read = written;
    read.blockDataBuffer = whole.data();
    ASSERT_EQ(backend->ReadObject(handle, read), BACKEND_SUCCESS);
    EXPECT_TRUE(whole == data);

    // A range across the end of the second megabyte.
    std::vector<char> range(1000);
    BlockInfo ranged = written;
    ranged.blockDataBuffer = range.data();
    ranged.bufferSize = static_cast<uint32_t>(range.size());
    ranged.offset = 2 * kFragmentSize - 500;
    ranged.isOffsetRead = true;
    ASSERT_EQ(backend->ReadObject(handle, ranged), BACKEND_SUCCESS);
    EXPECT_TRUE(std::equal(range.begin(), range.end(), data.begin() + ranged.offset));

    // The image's snap file, and a block-map fragment read out of it.
    const std::string snap = RepoLayout::ImageFileName(repo, image, RepoLayout::ImageFile::Snap);
    uint32_t md = 0;
    ASSERT_EQ(backend->OpenMDObject(handle, snap, "w", &md), BACKEND_SUCCESS);
    std::vector<char> snapBytes(8192);
    for (size_t i = 0; i < snapBytes.size(); ++i) {
        snapBytes[i] = static_cast<char>(i * 7 + 3);
    }
    EXPECT_EQ(backend->WriteMDObject(handle, snapBytes.data(), 64, snapBytes.size() / 64, md), BACKEND_SUCCESS);
    EXPECT_EQ(backend->CloseMDObject(handle, md), BACKEND_SUCCESS);
    std::vector<char> fragment(640);
    size_t fragmentRead = 0;
    ASSERT_EQ(backend->ReadNoCache(handle, snap.c_str(), 4096, fragment.data(), fragment.size(), fragmentRead),
              BACKEND_SUCCESS);
    EXPECT_EQ(fragmentRead, fragment.size());
    EXPECT_TRUE(std::equal(fragment.begin(), fragment.end(), snapBytes.begin() + 4096));

    // The failure leaves a detail: the device's own, or the backend's default.
    TaskErrMessage::GetInstance()->CleanErrorMessage();
    EXPECT_EQ(backend->DeleteObject(handle, blockName, 0), BACKEND_SUCCESS);
    EXPECT_EQ(backend->CheckObject(handle, blockName, 0), BACKEND_FS_BLOCK_NOT_FOUND);
    EXPECT_FALSE(TaskErrMessage::GetInstance()->EmptyMsg());

    const uint64_t unset = UINT64_MAX;
    uint64_t total = unset;
    uint64_t task = unset;
    EXPECT_EQ(backend->CloseHandle(handle, total, task), BACKEND_SUCCESS);
    EXPECT_NE(total, unset);
    EXPECT_NE(task, unset);
    EXPECT_EQ(backend->ReadObject(handle, read), BACKEND_ERROR_INVALID_HANDLE);
}

#endif  // DVK_BACKEND_BACKEND_ROUND_TRIP_TEST_UTIL_H
