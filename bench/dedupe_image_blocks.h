// The images of the real-data comparison (scripts/bench_real_data.sh makes
// them), read block by block as a backup tool reads a disk: 4 MiB blocks, a
// short last block filled with zeros.
#ifndef DVK_BENCH_DEDUPE_IMAGE_BLOCKS_H
#define DVK_BENCH_DEDUPE_IMAGE_BLOCKS_H

#include "block_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

class ImageBlocks {
public:
    // Exits the program (2) when the image cannot be opened.
    explicit ImageBlocks(const std::string& path) : m_file(path, std::ios::binary), m_block(kBlockSize)
    {
        if (!m_file) {
            fprintf(stderr, "cannot open image %s\n", path.c_str());
            exit(2);
        }
    }
    // The next block, null at the end.
    const unsigned char* Next()
    {
        m_file.read(reinterpret_cast<char*>(m_block.data()), kBlockSize);
        const std::streamsize got = m_file.gcount();
        if (got <= 0) {
            return nullptr;
        }
        std::memset(m_block.data() + got, 0, kBlockSize - static_cast<size_t>(got));
        return m_block.data();
    }

private:
    std::ifstream m_file;
    std::vector<unsigned char> m_block;
};

inline bool IsZeroBlock(const unsigned char* block)
{
    return block[0] == 0 && std::memcmp(block, block + 1, kBlockSize - 1) == 0;
}

// The name under which block `index` of image `image` is stored.
inline std::string ImageBlockName(const std::string& image, uint32_t index)
{
    return image + "_" + std::to_string(index);
}

}  // namespace bench

#endif  // DVK_BENCH_DEDUPE_IMAGE_BLOCKS_H
