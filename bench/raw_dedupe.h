// The raw work of one deduplicated block, done directly with the libraries
// the engine uses and with the engine's content-defined cutting (the one
// part of the work that no library offers):
//   write: CRC-32 of the block (ISA-L), the cuts, the SHA-1 of every segment
//     (OpenSSL), LZ4 of every segment (liblz4; a segment LZ4 does not shrink
//     is kept raw), and two files written durably: the segments' stored
//     bytes and a record per segment;
//   read: the two files read, every segment restored with LZ4, the CRC-32
//     checked.
// Every segment counts as new: the benchmarks write distinct blocks.
//
// Files of a block <name> in the writer's directory:
//
//   <name>.dat  the segments' stored bytes, one after the other
//   <name>.rec  offset 0: u32 CRC-32 of the block, u32 count of segments,
//               then per segment: u32 size, u32 stored size, 20 bytes SHA-1
//               (host byte order)
#ifndef DVK_BENCH_RAW_DEDUPE_H
#define DVK_BENCH_RAW_DEDUPE_H

#include "block_format.h"
#include "dedupe_params.h"
#include "dedupe_segmentation.h"
#include "raw_files.h"

#include <isa-l/crc.h>
#include <lz4.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

struct RawSegmentRecord {
    uint32_t size = 0;
    uint32_t stored = 0;
    unsigned char sha1[20] = {};
};
static_assert(sizeof(RawSegmentRecord) == 28, "raw segment record layout");

struct RawBlockHeader {
    uint32_t crc = 0;
    uint32_t count = 0;
};

// The most segments of a block: cuts lie at least segmentMinSize apart.
inline uint32_t RawMaxSegments()
{
    return kBlockSize / DedupeParams::GetInstance()->segmentMinSize + 1;
}

// The cuts, SHA-1 and LZ4 of one block into memory; one per thread.
class RawSegmenter {
public:
    RawSegmenter() : m_records(RawMaxSegments()), m_data(LZ4_COMPRESSBOUND(kBlockSize)) {}

    // Cuts and hashes `block` of `size` bytes and, when `compress`, LZ4s
    // every segment; false when a digest fails.
    bool Segment(const unsigned char* block, uint32_t size, bool compress)
    {
        m_header.crc = crc32_gzip_refl(0, block, size);
        m_header.count = 0;
        m_stored = 0;
        for (uint32_t offset = 0; offset < size;) {
            RawSegmentRecord& record = m_records[m_header.count++];
            record.size = Dedupe::CalcSegmentSize<Dedupe::CyclicPolynomialOptimized>(block + offset, size - offset);
            unsigned int digestSize = 0;
            if (EVP_Digest(block + offset, record.size, record.sha1, &digestSize, EVP_sha1(), nullptr) != 1) {
                return false;
            }
            record.stored = compress ? Compress(block + offset, record.size) : 0;
            if (record.stored == 0) {
                std::memcpy(m_data.data() + m_stored, block + offset, record.size);
                record.stored = record.size;
            }
            m_stored += record.stored;
            offset += record.size;
        }
        return true;
    }
    const RawBlockHeader& Header() const
    {
        return m_header;
    }
    const RawSegmentRecord* Records() const
    {
        return m_records.data();
    }
    // The stored bytes of the segments of the last Segment.
    const char* Data() const
    {
        return m_data.data();
    }
    size_t StoredSize() const
    {
        return m_stored;
    }

private:
    // The LZ4 size of the segment appended at m_stored, 0 when it does not shrink.
    uint32_t Compress(const unsigned char* segment, uint32_t size)
    {
        const int bound = LZ4_compressBound(static_cast<int>(size));
        const int stored = LZ4_compress_default(reinterpret_cast<const char*>(segment), m_data.data() + m_stored,
                                                static_cast<int>(size), bound);
        return stored > 0 && static_cast<uint32_t>(stored) < size ? static_cast<uint32_t>(stored) : 0;
    }

    RawBlockHeader m_header;
    std::vector<RawSegmentRecord> m_records;
    std::vector<char> m_data;
    size_t m_stored = 0;
};

// The raw write of whole blocks into a directory; one per thread.
class RawDedupeWriter {
public:
    RawDedupeWriter(std::string dir, bool compress) : m_dir(std::move(dir)), m_compress(compress) {}

    bool Write(const std::string& name, const unsigned char* block)
    {
        if (!m_segmenter.Segment(block, kBlockSize, m_compress)) {
            return false;
        }
        // The records go behind their header in one buffer, as one write.
        const RawBlockHeader& header = m_segmenter.Header();
        m_recordFile.resize(sizeof header + header.count * sizeof(RawSegmentRecord));
        std::memcpy(m_recordFile.data(), &header, sizeof header);
        std::memcpy(m_recordFile.data() + sizeof header, m_segmenter.Records(),
                    header.count * sizeof(RawSegmentRecord));
        return RawWriteFile(m_dir + "/" + name + ".dat", m_segmenter.Data(), m_segmenter.StoredSize()) &&
               RawWriteFile(m_dir + "/" + name + ".rec", m_recordFile.data(), m_recordFile.size());
    }

private:
    std::string m_dir;
    bool m_compress;
    RawSegmenter m_segmenter;
    std::vector<char> m_recordFile;
};

// The raw read of blocks a RawDedupeWriter wrote; one per thread.
class RawDedupeReader {
public:
    // The buffers take their largest size and touch their pages here, as
    // the engine's preallocated data buffers do: growing them inside a read
    // would add copies and page faults that are no part of the raw work.
    explicit RawDedupeReader(std::string dir)
        : m_dir(std::move(dir)),
          m_recordFile(sizeof(RawBlockHeader) + RawMaxSegments() * sizeof(RawSegmentRecord)),
          m_data(LZ4_COMPRESSBOUND(kBlockSize))
    {
    }

    // Restores block `name` into `block` (kBlockSize bytes); false when a
    // file is missing or short, a segment is damaged or the CRC-32 differs.
    bool Read(const std::string& name, unsigned char* block)
    {
        if (!RawReadFile(m_dir + "/" + name + ".rec", m_recordFile) ||
            !RawReadFile(m_dir + "/" + name + ".dat", m_data) || m_recordFile.size() < sizeof(RawBlockHeader)) {
            return false;
        }
        RawBlockHeader header;
        std::memcpy(&header, m_recordFile.data(), sizeof header);
        if (m_recordFile.size() != sizeof header + header.count * sizeof(RawSegmentRecord)) {
            return false;
        }
        const auto* records = reinterpret_cast<const RawSegmentRecord*>(m_recordFile.data() + sizeof header);
        size_t in = 0;
        uint32_t out = 0;
        for (uint32_t i = 0; i < header.count; ++i) {
            const RawSegmentRecord& record = records[i];
            if (record.size > kBlockSize - out || record.stored > m_data.size() - in) {
                return false;
            }
            char* segment = reinterpret_cast<char*>(block) + out;
            if (record.stored == record.size) {
                std::memcpy(segment, m_data.data() + in, record.size);
            } else if (LZ4_decompress_safe(m_data.data() + in, segment, static_cast<int>(record.stored),
                                           static_cast<int>(record.size)) != static_cast<int>(record.size)) {
                return false;
            }
            in += record.stored;
            out += record.size;
        }
        return crc32_gzip_refl(0, block, out) == header.crc;
    }

private:
    std::string m_dir;
    std::vector<char> m_recordFile;
    std::vector<char> m_data;
};

}  // namespace bench

#endif  // DVK_BENCH_RAW_DEDUPE_H
