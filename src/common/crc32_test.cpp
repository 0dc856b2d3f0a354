/*
 * Checks TXC::Crc32 and Crc32Update against fixed check values and against two separate
 * implementations, Boost's crc_32_type and zlib's crc32. It also covers chaining a CRC over split
 * input.
 */
#include "crc32.h"

#include <boost/crc.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

uint32_t BoostCrc(const uint8_t* data, size_t size)
{
    boost::crc_32_type crc;
    crc.process_bytes(data, size);
    return crc.checksum();
}

uint32_t ZlibCrc(const uint8_t* data, size_t size)
{
    return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(size)));
}

TEST(Crc32, CheckValues)
{
    const std::string check = "123456789";
    // The standard nine-digit check string of this CRC-32 variant.
    EXPECT_EQ(TXC::Crc32(check.data(), check.size()), 0xCBF43926u);
    // A size of 0 returns the starting value 0 unchanged, so the data pointer is never read and
    // may be null.
    EXPECT_EQ(TXC::Crc32(nullptr, 0), 0u);
    EXPECT_EQ(TXC::Crc32(check.data(), 0), 0u);

    const std::vector<uint8_t> zeros24(24, 0);
    EXPECT_EQ(TXC::Crc32(zeros24.data(), zeros24.size()), 0xA3C1CA20u);
    // Four MiB in a single call, the block size the implementation's comment mentions.
    const std::vector<uint8_t> zeros4m(4u << 20, 0);
    EXPECT_EQ(TXC::Crc32(zeros4m.data(), zeros4m.size()), 0x1147406Au);
}

// Odd lengths and every start alignment, against two independent references.
TEST(Crc32, MatchesBoostAndZlibOnRandomBuffers)
{
    // A fixed seed keeps every run's buffer the same, so a failure can be reproduced.
    std::mt19937 rng(12345);
    std::vector<uint8_t> buffer((1u << 20) + 64);
    for (auto& b : buffer) {
        b = static_cast<uint8_t>(rng());
    }
    const size_t lengths[] = {1, 2, 3, 7, 15, 16, 17, 31, 63, 64, 65, 127, 255, 256, 257,
                              1023, 4095, 4097, 65537, (1u << 20) + 1};
    // Offsets 0 to 15 cover each start alignment up to 16 bytes. The lengths sit on both sides of
    // powers of two.
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length : lengths) {
            const uint8_t* p = buffer.data() + offset;
            const uint32_t expected = BoostCrc(p, length);
            ASSERT_EQ(TXC::Crc32(p, length), expected) << "offset " << offset << " length " << length;
            // Also checks zlib against Boost, so a disagreement between the two references shows
            // up too.
            ASSERT_EQ(ZlibCrc(p, length), expected);
        }
    }
}

TEST(Crc32, UpdateChainsPieces)
{
    std::vector<uint8_t> data(100003);
    std::mt19937 rng(7);
    for (auto& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    const uint32_t whole = TXC::Crc32(data.data(), data.size());
    // The splits at 0 and at data.size() make one piece empty; Crc32Update then returns the CRC it
    // was given.
    for (size_t split : {size_t{0}, size_t{1}, size_t{4096}, size_t{99999}, data.size()}) {
        const uint32_t first = TXC::Crc32(data.data(), split);
        EXPECT_EQ(TXC::Crc32Update(first, data.data() + split, data.size() - split), whole) << split;
    }
}

}  // namespace
