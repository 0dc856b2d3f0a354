/*
 * Converts block elements between the 64-byte in-memory form and each version's width on file, and
 * checks that a buffer holds exactly one snap file. Encoding and decoding both copy a shared
 * prefix. The file check walks the header and the section heads in order.
 */
#include "snap_file_format.h"

#include <algorithm>
#include <cstring>

size_t SnapElementSize(uint8_t version)
{
    switch (version) {
        case 0:
            return sizeof(BlockElementV0);
        case 1:
            return sizeof(BlockElementV1);
        case 2:
            return sizeof(BlockElementV2);
        default:
            // Version 3 and any higher or unknown version get the full 64-byte element.
            return sizeof(BlockElement);
    }
}

size_t SnapElementWidthOnFile(uint8_t version, uint8_t elementSizeByte)
{
    if (version < 2 || elementSizeByte == 0) {
        return SnapElementSize(version);
    }
    return elementSizeByte;
}

void EncodeBlockElements(const BlockElement* elements, uint64_t count, uint8_t version, uint8_t* out)
{
    const size_t width = SnapElementSize(version);
    // At most the 44 bytes before `reserve` are copied. For version 3, the 20 bytes after them are
    // written as zeros. For version 1, all 24 bytes are copied and nothing is zeroed.
    const size_t copied = std::min(width, offsetof(BlockElement, reserve));
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* target = out + i * width;
        memcpy(target, &elements[i], copied);
        memset(target + copied, 0, width - copied);
    }
}

void DecodeBlockElements(const uint8_t* in, uint64_t count, size_t width, BlockElement* out)
{
    // A width above 64 keeps only the first 64 bytes of each element. A narrower width leaves the
    // element's tail untouched.
    const size_t copied = std::min(width, sizeof(BlockElement));
    for (uint64_t i = 0; i < count; ++i) {
        memcpy(&out[i], in + i * width, copied);
    }
}

bool IsWholeSnapFile(const unsigned char* bytes, uint64_t size)
{
    SnapHeadInfo head;
    if (size < sizeof(head)) {
        return false;
    }
    memcpy(&head, bytes, sizeof(head));
    const size_t width = SnapElementWidthOnFile(head.snapVersion, head.elementSize);
    uint64_t offset = sizeof(head);
    for (uint32_t i = 0; i < head.diskNumber; ++i) {
        DiskHeadInfo disk;
        // Offset never passes size here, so comparing against the remainder cannot overflow.
        if (size - offset < sizeof(disk)) {
            return false;
        }
        memcpy(&disk, bytes + offset, sizeof(disk));
        offset += sizeof(disk);
        // Dividing instead of multiplying keeps a huge count from overflowing. For example, 100
        // bytes left at width 32 allow at most 3 blocks.
        if (disk.blockCounts > (size - offset) / width) {
            return false;
        }
        offset += disk.blockCounts * width;
    }
    // Any trailing bytes mean the buffer is not one whole file.
    return offset == size;
}
