// Blocks for the deduplication benchmarks: every block distinct from every
// other in every segment, so that the engine finds nothing to share and
// does the whole work of a new block, as the raw reference does. Half of a
// block is text of words (LZ4 halves it), half random bytes (LZ4 gains
// nothing); a stamp of the block's number and its own offset every 1 KiB,
// closer than the shortest segment, makes every segment unique.
#ifndef DVK_BENCH_DEDUPE_BENCH_DATA_H
#define DVK_BENCH_DEDUPE_BENCH_DATA_H

#include "block_format.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace bench {

inline constexpr uint32_t kStampSpacing = 1024;

class DistinctBlocks {
public:
    DistinctBlocks() : m_block(kBlockSize)
    {
        static const char* const words[] = {"block ", "segment ", "container ", "index ", "the ", "of ",
                                            "hint ", "chain ", "domain ", "write ", "read ", "and "};
        std::mt19937 random(29);
        uint32_t i = 0;
        while (i < kBlockSize / 2) {
            const char* word = words[random() % (sizeof words / sizeof words[0])];
            for (; *word != '\0' && i < kBlockSize / 2; ++word) {
                m_block[i++] = static_cast<unsigned char>(*word);
            }
        }
        for (; i < kBlockSize; ++i) {
            m_block[i] = static_cast<unsigned char>(random());
        }
    }

    // Makes the buffer block number `number`; its data.
    unsigned char* Make(uint32_t number)
    {
        for (uint32_t offset = 0; offset < kBlockSize; offset += kStampSpacing) {
            const uint32_t stamp[2] = {number, offset};
            std::memcpy(m_block.data() + offset, stamp, sizeof stamp);
        }
        return m_block.data();
    }
    // The name of block `number`.
    static std::string Name(uint32_t number)
    {
        return "block_" + std::to_string(number);
    }

private:
    std::vector<unsigned char> m_block;
};

}  // namespace bench

#endif  // DVK_BENCH_DEDUPE_BENCH_DATA_H
