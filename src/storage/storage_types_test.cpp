/*
 * Pins at compile time the numbers of the engine, dedupe, file-system and backend status codes,
 * and checks in one test that a value-initialized block record holds zeros, null pointers and
 * false everywhere except its snapshot version.
 */
#include "backend_engine_interface.h"

#include <gtest/gtest.h>

#include <type_traits>

// The numbers cross layers and are translated by table: they must not move.
static_assert(ENGINE_STATUS_SUCCESS == 0 && ENGINE_STATUS_FAILURE == 2 && ENGINE_STATUS_NOT_IMPLEMENTED == 3 &&
              ENGINE_STATUS_NOT_EXIST == 6 && ENGINE_STATUS_LAST == 8);
static_assert(DEDUPE_GENERAL_ERROR == 9 && DEDUPE_NOT_INITIALIZED == 12 && DEDUPE_ALREADY_INITIALIZED == 21 &&
              DEDUPE_LAST == 29);
static_assert(FS_GENERAL_ERROR == 30 && FS_INVALID_HANDLE == 34 && FS_IO_ERROR == 36 && FS_UNKNOWN == 37 &&
              FS_CRC_ERROR == 38 && FS_LAST == 39);
static_assert(BACKEND_SUCCESS == 0 && BACKEND_ERROR_INVALID_HANDLE == 4 && BACKEND_ERROR_NO_SPACE == 7 &&
              BACKEND_NOT_EXIST == 12 && BACKEND_ERROR_UNDEFINED == 15);
// BlockInfo must stay the same type as BlockInfo_S, not a copy of it.
static_assert(std::is_same_v<BlockInfo, BlockInfo_S>);

namespace {

TEST(BlockInfo, DefaultRecordIsEmptyWithSnapVersionUnset)
{
    const BlockInfo_S info{};
    EXPECT_EQ(info.blockId, 0u);
    EXPECT_TRUE(info.blockName.empty());
    EXPECT_EQ(info.blockDataBuffer, nullptr);
    EXPECT_EQ(info.bufferSize, 0u);
    EXPECT_EQ(info.blockRealSize, 0u);
    EXPECT_EQ(info.bucketNum, 0u);
    EXPECT_EQ(info.offset, 0u);
    EXPECT_EQ(info.blockDataBufferPointer, nullptr);
    EXPECT_FALSE(info.useVpp);
    // The snapshot version starts at 255, not 0, so an unset version can be told apart from
    // version 0.
    EXPECT_EQ(info.snapVersion, 255u);
    EXPECT_EQ(info.blockPart0RealSize, 0u);
    EXPECT_EQ(info.blockPart1RealSize, 0u);
    EXPECT_EQ(info.blockPart2RealSize, 0u);
    EXPECT_FALSE(info.isOffsetRead);
}

}  // namespace
