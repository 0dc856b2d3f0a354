// The image and block queries on the test images of the S3 test server: the
// plain image's disk A holds data, data, zero, never written, data, zero;
// its disk B data and never written.
#include "api_image_fixture.h"
#include "crc32.h"
#include "query_refusal_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace image_test {
namespace {

// Fixture for the query tests: after the base setup it opens the plain image once per test and
// keeps the handle in m_plain, so each test starts from one open handle.
class QueryTest : public ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        // The base setup may skip the test or fail it; opening the image then would only add a
        // second failure, so the setup stops here.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_plain = OpenOrFail(m_env->Plain());
        // An ASSERT inside SetUp ends the setup, and gtest then does not run the test body, so no
        // test runs with a null handle.
        ASSERT_NE(m_plain, nullptr);
    }

    // The attribute entries of a query: each as (isZeroBlock, hasDataBlock),
    // the reserved bytes checked untouched.
    static std::vector<std::pair<int, int>> Entries(const std::vector<char>& buffer, unsigned int count)
    {
        std::vector<std::pair<int, int>> entries;
        for (unsigned int i = 0; i < count; ++i) {
            dvkBlockMetaInfo entry;
            // Entries are copied out with memcpy because the char buffer holds no dvkBlockMetaInfo
            // objects and need not be aligned for one; entry i starts at i * sizeof(entry).
            std::memcpy(&entry, buffer.data() + i * sizeof(entry), sizeof(entry));
            for (char c : entry.reserved) {
                EXPECT_EQ(c, kUntouched) << "entry " << i;
            }
            // Each entry is kept as a pair, so a whole query result compares against the expected
            // table with one EXPECT_EQ.
            entries.emplace_back(entry.blockAttributes.isZeroBlock, entry.blockAttributes.hasDataBlock);
        }
        return entries;
    }

    dvkHandle m_plain = nullptr;
};

TEST_F(QueryTest, ImageUUIDCopiesTheCharactersAsked)
{
    const std::string& id = m_env->Plain().id;
    struct Case {
        unsigned int buffLength;
        int result;
        std::string text;  // what the buffer holds before the zero
    };
    // Each case gives the buffer length, the code and the text before the zero: lengths 37 and 36
    // both give the whole id, 8 gives its first 8 characters, 0 gives an empty string, and 38 is
    // refused.
    for (const Case& c : {Case{37, 0, id}, Case{36, 0, id}, Case{8, 0, id.substr(0, 8)}, Case{0, 0, ""},
                          Case{38, EC_VADOZU_INVALID_PARAMETER, ""}}) {
        // 64 bytes are preset to kUntouched, so any byte the call writes past what the case allows
        // shows up.
        std::vector<char> buffer(64, kUntouched);
        EXPECT_EQ(dvkGetImageUUID(m_plain, buffer.data(), c.buffLength), c.result) << c.buffLength;
        if (c.result == 0) {
            EXPECT_EQ(std::string(buffer.data()), c.text) << c.buffLength;
            // std::string stops at the first zero, so the line above checks where the zero is;
            // this checks that the byte after the zero was not written. For length 36 the 36
            // characters and the zero fill 37 bytes, and byte 37 stays kUntouched.
            EXPECT_EQ(buffer[c.text.size() + 1], kUntouched) << c.buffLength;
        } else {
            // A refused length writes nothing, not even the zero.
            EXPECT_EQ(buffer[0], kUntouched);
        }
    }
    // A null buffer is refused even with a length that would otherwise be accepted.
    EXPECT_EQ(dvkGetImageUUID(m_plain, nullptr, 37), EC_VADOZU_NULL_POINTER);
}

TEST_F(QueryTest, DisksCountAndInfo)
{
    unsigned int count = 0;
    ASSERT_EQ(dvkGetDisksCount(m_plain, &count), 0);
    EXPECT_EQ(count, 2U);

    std::vector<dvkDiskInfo> disks(3);
    // Three slots are preset to kUntouched, one more than the image has disks, so a write past the
    // second slot shows in the third.
    std::memset(disks.data(), kUntouched, disks.size() * sizeof(dvkDiskInfo));
    // The call is given room for 3 and returns in count the number of slots it filled, 2.
    ASSERT_EQ(dvkGetDisksInfo(m_plain, disks.data(), 3, &count), 0);
    ASSERT_EQ(count, 2U);
    // Sizes in MiB: four per block.
    EXPECT_EQ(disks[0].diskSize, 24U);
    EXPECT_STREQ(disks[0].diskUUID, kDiskA);
    EXPECT_EQ(disks[1].diskSize, 8U);
    EXPECT_STREQ(disks[1].diskUUID, kDiskB);
    // The reserved field of a filled slot is left as it was.
    EXPECT_EQ(disks[0].reserved2[0], kUntouched);
    EXPECT_EQ(disks[2].diskUUID[0], kUntouched);

    // Room for one: the lower disk id alone.
    std::memset(disks.data(), kUntouched, disks.size() * sizeof(dvkDiskInfo));
    // With room for one, count comes back as 1 and only slot 0 is filled; the second slot must
    // stay untouched.
    ASSERT_EQ(dvkGetDisksInfo(m_plain, disks.data(), 1, &count), 0);
    EXPECT_EQ(count, 1U);
    EXPECT_STREQ(disks[0].diskUUID, kDiskA);
    EXPECT_EQ(disks[1].diskUUID[0], kUntouched);

    // Each null output pointer is refused with EC_VADOZU_NULL_POINTER.
    EXPECT_EQ(dvkGetDisksCount(m_plain, nullptr), EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(dvkGetDisksInfo(m_plain, nullptr, 1, &count), EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(dvkGetDisksInfo(m_plain, disks.data(), 1, nullptr), EC_VADOZU_NULL_POINTER);
}

TEST_F(QueryTest, ElementSizeIsAStoredElementSize)
{
    unsigned int size = 0;
    ASSERT_EQ(dvkGetElementSize(m_plain, &size), 0);
    // The test pins no single value; any of these four sizes is accepted, and the later tests size
    // their cache buffers from the size read here.
    EXPECT_TRUE(size == 20 || size == 24 || size == 32 || size == 64) << size;
    EXPECT_EQ(dvkGetElementSize(m_plain, nullptr), EC_VADOZU_NULL_POINTER);
}

// Both attribute queries, each run by the same table: the entries given and
// their attributes, as far as the caller's buffers reach.
TEST_F(QueryTest, BlocksMetaOfBothQueries)
{
    unsigned int elementSize = 0;
    ASSERT_EQ(dvkGetElementSize(m_plain, &elementSize), 0);
    // Each pair is (isZeroBlock, hasDataBlock): a written block is (0, 1), a zero block (1, 1), a
    // never written block (0, 0).
    const std::pair<int, int> data{0, 1}, zero{1, 1}, never{0, 0};
    struct Case {
        const char* name;
        unsigned long long index;
        unsigned int buffLength;
        unsigned int wanted;
        unsigned int cacheLength;
        std::vector<std::pair<int, int>> expected;
    };
    const unsigned int room = 1024;
    // Disk A has six blocks. A 40-byte buffer holds two whole entries, so only 2 of the 5 wanted
    // come back; starting at index 3 only three blocks remain; index 5 is the last block; wanting
    // 0 returns 0 entries and succeeds.
    const std::vector<Case> cases = {
        {"whole disk", 0, room, 10, 10 * elementSize, {data, data, zero, never, data, zero}},
        {"buffer of 2.5 entries", 0, 40, 5, 10 * elementSize, {data, data}},
        {"3 before the end", 3, room, 10, 10 * elementSize, {never, data, zero}},
        {"last block", 5, room, 1, 10 * elementSize, {zero}},
        {"none wanted", 1, room, 0, 10 * elementSize, {}},
    };
    for (const Case& c : cases) {
        for (bool fromStorage : {false, true}) {
            std::vector<char> buffer(room, kUntouched);
            // The cache allows ten elements, more than any case asks for, so only the entry buffer
            // and the disk end limit the result; the 64 spare bytes catch writes past cacheLength.
            std::vector<char> cache(c.cacheLength + 64, kUntouched);
            // count is both input, how many entries are wanted, and output, how many were filled.
            unsigned int count = c.wanted;
            const int result =
                fromStorage ? dvkGetBlocksMetaFromBackupStorage(m_plain, const_cast<char*>(kDiskA), c.index,
                                                                buffer.data(), c.buffLength, cache.data(),
                                                                c.cacheLength, &count)
                            : dvkGetBlocksMeta(m_plain, const_cast<char*>(kDiskA), c.index, buffer.data(),
                                               c.buffLength, &count);
            ASSERT_EQ(result, 0) << c.name << " storage " << fromStorage;
            EXPECT_EQ(count, c.expected.size()) << c.name << " storage " << fromStorage;
            EXPECT_EQ(Entries(buffer, count), c.expected) << c.name << " storage " << fromStorage;
            // The byte just past the last filled entry must be untouched, so the query wrote no
            // partial entry.
            EXPECT_EQ(buffer[count * sizeof(dvkBlockMetaInfo)], kUntouched) << c.name;
            if (fromStorage) {
                // The storage query writes one element of elementSize into the cache per returned
                // entry, and nothing after them.
                EXPECT_EQ(cache[count * elementSize], kUntouched) << c.name;
            }
        }
    }
}

TEST_F(QueryTest, BlocksMetaFromStorageIsLimitedByTheCache)
{
    unsigned int elementSize = 0;
    ASSERT_EQ(dvkGetElementSize(m_plain, &elementSize), 0);
    std::vector<char> buffer(1024, kUntouched);
    // There are two elements of room, of which the call is told one and a half, so
    // cache[elementSize] lies inside the vector and shows whether a second element was written.
    std::vector<char> cache(2 * elementSize, kUntouched);
    unsigned int count = 5;
    // A cache of one and a half elements holds one.
    ASSERT_EQ(dvkGetBlocksMetaFromBackupStorage(m_plain, const_cast<char*>(kDiskA), 0, buffer.data(), 1024,
                                                cache.data(), elementSize + elementSize / 2, &count),
              0);
    EXPECT_EQ(count, 1U);
    EXPECT_EQ(cache[elementSize], kUntouched);
    // The first element was written: its bytes are no longer all kUntouched.
    EXPECT_NE(std::vector<char>(cache.begin(), cache.begin() + elementSize), std::vector<char>(elementSize, kUntouched));
}

TEST_F(QueryTest, BlocksMetaRefusals)
{
    std::vector<char> buffer(1024, kUntouched);
    std::vector<char> cache(1024, kUntouched);
    char* diskA = const_cast<char*>(kDiskA);
    struct Case {
        const char* name;
        char* disk;
        unsigned long long index;
        char* entries;
        bool withCount;
        char* cacheBuffer;
        int result;
    };
    // A null count gives EC_VADOZU_NO_NEED_GET_META rather than a null pointer code; index 6 is
    // one past disk A's last block; a disk id that parses but names no disk is told apart from
    // text that is not a UUID.
    const std::vector<Case> cases = {
        {"null count", diskA, 0, buffer.data(), false, cache.data(), EC_VADOZU_NO_NEED_GET_META},
        {"null entries", diskA, 0, nullptr, true, cache.data(), EC_VADOZU_NULL_POINTER},
        {"index at the end", diskA, 6, buffer.data(), true, cache.data(), EC_VADOZU_BLOCK_NOT_EXIST},
        {"unknown disk", const_cast<char*>(kNoDisk), 0, buffer.data(), true, cache.data(),
         EC_VADOZU_DISK_ID_NOT_EXIST},
        {"disk id not a UUID", const_cast<char*>("disk"), 0, buffer.data(), true, cache.data(),
         EC_VADOZU_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // count is reset before each call in case a refused call changed it.
        unsigned int count = 2;
        unsigned int* countArg = c.withCount ? &count : nullptr;
        EXPECT_EQ(dvkGetBlocksMeta(m_plain, c.disk, c.index, c.entries, 1024, countArg), c.result) << c.name;
        count = 2;
        EXPECT_EQ(dvkGetBlocksMetaFromBackupStorage(m_plain, c.disk, c.index, c.entries, 1024, c.cacheBuffer, 1024,
                                                    countArg),
                  c.result)
            << c.name;
    }
    // A null cache is refused by the storage query alone, with EC_VADOZU_INVALID_PARAMETER, though
    // its other arguments are valid.
    unsigned int count = 2;
    EXPECT_EQ(dvkGetBlocksMetaFromBackupStorage(m_plain, diskA, 0, buffer.data(), 1024, nullptr, 1024, &count),
              EC_VADOZU_INVALID_PARAMETER);
    // No refused call wrote to the entry buffer.
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char ch) { return ch == kUntouched; }));
}

TEST_F(QueryTest, BlockCRCIsTheWrittenBlocksCRC)
{
    unsigned int crc = 0;
    // Indexes 0, 1 and 4 are disk A's data blocks; each CRC must equal the Crc32 of the bytes
    // written to that block.
    for (uint64_t index : {0, 1, 4}) {
        ASSERT_EQ(dvkGetBlockCRC(m_plain, const_cast<char*>(kDiskA), index, &crc), 0) << index;
        const std::vector<char>& data = BlockData(kDiskA, index);
        EXPECT_EQ(crc, TXC::Crc32(data.data(), data.size())) << index;
    }
    ASSERT_EQ(dvkGetBlockCRC(m_plain, const_cast<char*>(kDiskB), 0, &crc), 0);
    // Disk B's block 0 holds data; its CRC is taken over a full kBlock bytes.
    EXPECT_EQ(crc, TXC::Crc32(BlockData(kDiskB, 0).data(), kBlock));
    // Index 6 is past disk A's six blocks.
    EXPECT_EQ(dvkGetBlockCRC(m_plain, const_cast<char*>(kDiskA), 6, &crc), EC_VADOZU_BLOCK_NOT_EXIST);
    EXPECT_EQ(dvkGetBlockCRC(m_plain, const_cast<char*>(kNoDisk), 0, &crc), EC_VADOZU_DISK_ID_NOT_EXIST);
    EXPECT_EQ(dvkGetBlockCRC(m_plain, const_cast<char*>(kDiskA), 0, nullptr), EC_VADOZU_NULL_POINTER);
}

// A handle after dvkCloseImage of the image's only open handle: the image is
// no longer open for reading; its id still comes from the handle alone.
TEST_F(QueryTest, ClosedHandle)
{
    ASSERT_EQ(dvkCloseImage(m_plain), 0);
    ExpectQueriesRefused(m_plain, kDiskA);
    // A 37-byte array with length 36 takes the whole id and its zero, as in the UUID test.
    char text[37];
    EXPECT_EQ(dvkGetImageUUID(m_plain, text, 36), 0);
    EXPECT_EQ(std::string(text), m_env->Plain().id);
    Release(m_plain);
}

}  // namespace
}  // namespace image_test
