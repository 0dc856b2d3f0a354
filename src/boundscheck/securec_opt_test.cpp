// The optimised copy and fill variants against their base functions: same
// result and same bytes for every small size, alignment, value and failure.
#include "securec.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

using ByteCopy = errno_t (*)(void*, size_t, const void*, size_t);
using ByteFill = errno_t (*)(void*, size_t, int, size_t);

// Big enough for the furthest request: position 87 plus 67 bytes in the overlap tests, and 8 + 200
// in the large copies.
constexpr size_t kArenaSize = 256;

// Because 37 is odd, the 256 bytes are distinct, and the different seeds for arena and source keep
// copied bytes distinguishable from the ones already there.
std::vector<unsigned char> Pattern(size_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 37 + seed);
    }
    return bytes;
}

// The whole arena is kept, not just the destination, so a write past the range also counts as a
// difference.
struct Outcome {
    errno_t code;
    std::vector<unsigned char> arena;
};

// Source position: an offset into a separate buffer, or, with `inArena`, an
// offset into the destination's own arena (for overlaps); `nullSource` passes
// null.
struct CopyRequest {
    size_t dest;
    size_t destMax;
    size_t src;
    bool inArena;
    bool nullSource;
    size_t count;
};

Outcome RunCopy(ByteCopy function, const CopyRequest& r)
{
    // Each run starts from a new arena, so the base and each variant see identical bytes.
    Outcome outcome{0, Pattern(kArenaSize, 11)};
    const std::vector<unsigned char> source = Pattern(kArenaSize, 5);
    const void* src = r.nullSource ? nullptr : r.inArena ? outcome.arena.data() + r.src : source.data() + r.src;
    outcome.code = function(outcome.arena.data() + r.dest, r.destMax, src, r.count);
    return outcome;
}

void ExpectSameAsBase(const CopyRequest& r)
{
    const Outcome base = RunCopy(memcpy_s, r);
    // Every capacity used here is far below the byte limit, where the Tc form must give the same
    // result as memcpy_s.
    for (const ByteCopy variant : {memcpy_sOptAsm, memcpy_sOptTc}) {
        const Outcome opt = RunCopy(variant, r);
        ASSERT_EQ(opt.code, base.code) << "dest " << r.dest << " src " << r.src << " count " << r.count
                                       << " destMax " << r.destMax;
        ASSERT_EQ(opt.arena, base.arena) << "dest " << r.dest << " src " << r.src << " count " << r.count
                                         << " destMax " << r.destMax;
    }
}

// The vector's storage is 16-byte aligned, so offsets 0 and 8 are the
// aligned cases and the others unaligned.
TEST(OptimisedCopy, SameBytesAsMemcpySForEverySmallSizeAndAlignment)
{
    // Counts 1 to 72 cross each width switch of the small copy (2, 4, 8, 16, 32) and the 64-byte
    // inline limit; 16 offsets on each side mix aligned and unaligned cases.
    for (size_t count = 1; count <= 72; ++count) {
        for (size_t dest = 0; dest < 16; ++dest) {
            for (size_t src = 0; src < 16; ++src) {
                ExpectSameAsBase({dest, count, src, false, false, count});
                // A capacity 5 above the count checks that nothing beyond count bytes is written.
                ExpectSameAsBase({dest, count + 5, src, false, false, count});
            }
        }
    }
    // Sizes above the inline limit, which go to memcpy, at one unaligned and one aligned pair.
    for (const size_t count : {100, 128, 129, 200}) {
        ExpectSameAsBase({3, count, 1, false, false, count});
        ExpectSameAsBase({8, count, 0, false, false, count});
    }
}

TEST(OptimisedCopy, SameFailuresAsMemcpyS)
{
    for (size_t count = 0; count <= 66; ++count) {
        for (size_t dest = 0; dest < 8; ++dest) {
            // Oversized count, null source, zero capacity.
            ExpectSameAsBase({dest, count, 0, false, false, count + 1});
            ExpectSameAsBase({dest, count + 1, 0, false, true, count});
            ExpectSameAsBase({dest, 0, 0, false, false, count});
            // Every source position around the destination: touching,
            // overlapping by any amount, equal, in both directions.
            const size_t base = 80 + dest;
            // The source runs from one byte before touching below to one byte past touching above,
            // through every overlap and the equal position. The lowest start, 80 - 66 - 1 = 13,
            // stays inside the arena.
            for (size_t src = base - count - 1; src <= base + count + 1; ++src) {
                ExpectSameAsBase({base, count, src, true, false, count});
            }
        }
    }
}

struct FillRequest {
    size_t dest;
    size_t destMax;
    int value;
    size_t count;
};

Outcome RunFill(ByteFill function, const FillRequest& r)
{
    Outcome outcome{0, Pattern(kArenaSize, 11)};
    outcome.code = function(outcome.arena.data() + r.dest, r.destMax, r.value, r.count);
    return outcome;
}

TEST(OptimisedFill, SameBytesAsMemsetSForEverySmallSizeAlignmentAndValue)
{
    // Negative and over-byte values must reduce to the same byte in every variant; INT_MIN and
    // -256 both give 0, and 0x1FF gives 0xFF.
    const int values[] = {0, 0xFF, -1, 0x41, 0x100, 0x1FF, -256, INT_MIN};
    // Counts 0 to 40 span the 32-byte limit of the inline fill, which divides the small and memset
    // paths.
    for (size_t count = 0; count <= 40; ++count) {
        for (size_t dest = 0; dest < 16; ++dest) {
            for (const int value : values) {
                std::vector<FillRequest> requests = {{dest, count, value, count}, {dest, count + 3, value, count}};
                if (count > 0) {
                    // A capacity one below the count sends the call down the classification path,
                    // which fills the whole capacity.
                    requests.push_back({dest, count - 1, value, count});  // oversized count
                }
                for (const FillRequest& r : requests) {
                    const Outcome base = RunFill(memset_s, r);
                    for (const ByteFill variant : {memset_sOptAsm, memset_sOptTc}) {
                        const Outcome opt = RunFill(variant, r);
                        ASSERT_EQ(opt.code, base.code) << "dest " << dest << " count " << count << " value " << value;
                        ASSERT_EQ(opt.arena, base.arena) << "dest " << dest << " count " << count << " value " << value;
                    }
                }
            }
        }
    }
}

}  // namespace
