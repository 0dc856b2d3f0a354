// The input of the dedupe_container fuzz target, shared with the seed
// writer: a container's metadata record and its data object.
//
//   0  4  length n of the metadata record (little-endian)
//   4  1  flags: bit 0 stores the added segment LZ4-compressed; bit 1 seals
//         the record: its two CRCs are made right for its bytes and its data
//         CRC is cleared, so that the checks behind the CRCs are reached
//   5  n  the metadata record, as the record file holds its body
//   .. ..  the data object
#ifndef DVK_FUZZ_DEDUPE_CONTAINER_INPUT_H
#define DVK_FUZZ_DEDUPE_CONTAINER_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct ContainerInput {
    static constexpr size_t kHeaderSize = 5;
    static constexpr uint8_t kCompress = 1;
    static constexpr uint8_t kSeal = 2;

    static std::string Make(const std::string& record, const std::string& data, uint8_t flags)
    {
        std::string input(kHeaderSize, '\0');
        const auto length = static_cast<uint32_t>(record.size());
        memcpy(&input[0], &length, sizeof(length));
        input[4] = static_cast<char>(flags);
        return input + record + data;
    }
};

#endif  // DVK_FUZZ_DEDUPE_CONTAINER_INPUT_H
