// The record that carries one block through a read or a write, from the
// snapshot layers through the backend to an engine and its storage.
#ifndef DVK_STORAGE_BLOCK_INFO_H
#define DVK_STORAGE_BLOCK_INFO_H

#include <cstdint>
#include <string>

// Owned by the caller for one call on one thread. The data buffer is the
// caller's: engines read into it or write from it directly, never copy it
// into the record, and never free it.
typedef struct BlockInfo_S {
    uint64_t blockId = 0;                   // index inside the disk (byte offset >> 22); logged only
    std::string blockName;                  // the stored object's name is derived from it
    char* blockDataBuffer = nullptr;        // the caller's data
    uint32_t bufferSize = 0;                // bytes to write, or room to read (4194304 for a whole block)
    uint32_t blockRealSize = 0;             // stored size of the block object
    uint8_t bucketNum = 0;                  // storage bucket of the block object
    uint32_t offset = 0;                    // where a read inside the block starts
    char** blockDataBufferPointer = nullptr;  // no block operation reads or sets it
    bool useVpp = false;                    // out: served through the accelerator proxy
    uint8_t snapVersion = 255;              // format version of the owning image; 255: not set
    uint32_t blockPart0RealSize = 0;        // stored sizes of fragments 0 to 2 of a fragment-compressed
    uint32_t blockPart1RealSize = 0;        // block; fragment 3 is blockRealSize minus the three
    uint32_t blockPart2RealSize = 0;
    bool isOffsetRead = false;              // read bufferSize bytes from offset, not the whole block
} BlockInfo;

#endif  // DVK_STORAGE_BLOCK_INFO_H
