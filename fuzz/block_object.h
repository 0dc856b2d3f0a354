// The input of the block_object fuzz target, shared with the seed writer: a
// read record of one block, then the stored object.
//
//   0  1  flags: bit 0 a compressing handle, bit 1 a ranged read
//   1  1  snap version of the owning image
//   2  4  stored size of the object (little-endian, as all below)
//   6  12 stored sizes of fragments 0, 1 and 2
//  18  4  offset of a ranged read
//  22  4  length of a ranged read (at most a block)
//  26  .. the object's bytes
#ifndef DVK_FUZZ_BLOCK_OBJECT_H
#define DVK_FUZZ_BLOCK_OBJECT_H

#include "block_info.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct BlockObjectInput {
    static constexpr size_t kHeaderSize = 26;
    static constexpr uint8_t kCompress = 1;
    static constexpr uint8_t kRanged = 2;

    // The header of `record` for a handle that compresses or not.
    static std::string Header(const BlockInfo& record, bool compress)
    {
        std::string header(kHeaderSize, '\0');
        header[0] = static_cast<char>((compress ? kCompress : 0) | (record.isOffsetRead ? kRanged : 0));
        header[1] = static_cast<char>(record.snapVersion);
        const uint32_t fields[] = {record.blockRealSize, record.blockPart0RealSize, record.blockPart1RealSize,
                                   record.blockPart2RealSize, record.offset, record.bufferSize};
        memcpy(&header[2], fields, sizeof(fields));
        return header;
    }
    // The read record of a header: the fields as they stand, the data buffer
    // left to the reader.
    static BlockInfo Record(const uint8_t* header)
    {
        BlockInfo record;
        record.snapVersion = header[1];
        uint32_t fields[6];
        memcpy(fields, header + 2, sizeof(fields));
        record.blockRealSize = fields[0];
        record.blockPart0RealSize = fields[1];
        record.blockPart1RealSize = fields[2];
        record.blockPart2RealSize = fields[3];
        record.offset = fields[4];
        record.bufferSize = fields[5];
        record.isOffsetRead = (header[0] & kRanged) != 0;
        return record;
    }
};

#endif  // DVK_FUZZ_BLOCK_OBJECT_H
