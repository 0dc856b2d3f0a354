// The answers of the image and block queries for a handle whose image has
// no read-side snap: one from dvkCreateImage, or one after dvkCloseImage.
#ifndef DVK_API_QUERY_REFUSAL_TEST_UTIL_H
#define DVK_API_QUERY_REFUSAL_TEST_UTIL_H

#include "dvksdk.h"

#include <gtest/gtest.h>

#include <vector>

inline void ExpectQueriesRefused(dvkHandle handle, const char* diskUUID)
{
    const unsigned int sentinel = 99;
    unsigned int value = sentinel;
    std::vector<char> buffer(64);
    char* disk = const_cast<char*>(diskUUID);
    EXPECT_EQ(dvkGetElementSize(handle, &value), EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(dvkGetDisksCount(handle, &value), EC_VADOZU_GET_DISK_INFO_FAILED);
    dvkDiskInfo info;
    EXPECT_EQ(dvkGetDisksInfo(handle, &info, 1, &value), EC_VADOZU_GET_DISK_INFO_FAILED);
    EXPECT_EQ(dvkGetBlocksMeta(handle, disk, 0, buffer.data(), 64, &value), EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(dvkGetBlocksMetaFromBackupStorage(handle, disk, 0, buffer.data(), 64, buffer.data(), 64, &value),
              EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(dvkGetBlockCRC(handle, disk, 0, &value), EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(value, sentinel);
}

#endif  // DVK_API_QUERY_REFUSAL_TEST_UTIL_H
