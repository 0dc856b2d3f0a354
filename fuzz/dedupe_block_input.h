// The input of the dedupe_block fuzz target, shared with the seed writer: a
// block metadata object behind one byte of flags.
//
//   0  1  flags: bit 0 seals the object: its two CRCs are made right for its
//         bytes (the arrays as its counts give them), so that the checks
//         behind the CRCs are reached
//   1  ..  the object
#ifndef DVK_FUZZ_DEDUPE_BLOCK_INPUT_H
#define DVK_FUZZ_DEDUPE_BLOCK_INPUT_H

#include "crc32.h"
#include "dedupe_block_format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct DedupeBlockInput {
    static constexpr size_t kHeaderSize = 1;
    static constexpr uint8_t kSeal = 1;

    static std::string Make(const std::string& object, uint8_t flags)
    {
        return std::string(1, static_cast<char>(flags)) + object;
    }
    // The object of an input, sealed when its flags say so.
    static std::string Object(const uint8_t* data, size_t size)
    {
        std::string object(reinterpret_cast<const char*>(data) + kHeaderSize, size - kHeaderSize);
        if ((data[0] & kSeal) == 0 || object.size() < Dedupe::kBlockHeaderSize) {
            return object;
        }
        Dedupe::BlockHeader header;
        memcpy(&header, object.data(), sizeof(header));
        if (header.segmentIndex >= 0) {
            const size_t arrays =
                Dedupe::BlockArraysSize(header.nContainers, header.nIndexHs, static_cast<uint32_t>(header.segmentIndex));
            if (arrays <= object.size() - sizeof(header)) {
                header.metadataCrc = TXC::Crc32(object.data() + sizeof(header), arrays);
            }
        }
        const size_t start = Dedupe::BlockHeader::kCrcStart;
        header.headerCrc = TXC::Crc32(reinterpret_cast<const char*>(&header) + start, sizeof(header) - start);
        memcpy(&object[0], &header, sizeof(header));
        return object;
    }
};

#endif  // DVK_FUZZ_DEDUPE_BLOCK_INPUT_H
