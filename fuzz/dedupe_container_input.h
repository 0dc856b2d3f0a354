// The input of the dedupe_container fuzz target, shared with the seed
// writer: a container's metadata record and its data object.
//
//   0  4  length n of the metadata record (little-endian)
//   4  1  flags: bit 0 stores the added segment LZ4-compressed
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

    static std::string Make(const std::string& record, const std::string& data, bool compress)
    {
        std::string input(kHeaderSize, '\0');
        const auto length = static_cast<uint32_t>(record.size());
        memcpy(&input[0], &length, sizeof(length));
        input[4] = static_cast<char>(compress ? kCompress : 0);
        return input + record + data;
    }
};

#endif  // DVK_FUZZ_DEDUPE_CONTAINER_INPUT_H
