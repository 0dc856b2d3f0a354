// The storage of one container's data while a container accessor of the
// object cache uses it: one block-sized buffer, allocated once when the
// cache is built and reused for ever, keyed by the container id.
#ifndef DVK_DEDUPE_DEDUPE_DATA_BUFFER_H
#define DVK_DEDUPE_DEDUPE_DATA_BUFFER_H

#include "dedupe_zeroed_pages.h"

#include <cstdint>

namespace Dedupe {

class DedupeDataBuffer {
public:
    // A buffer of the engine's block size that reads as zeros until its
    // first use; without parameters or memory the item stays without one
    // (logged), and a container bound to it cannot load or save its data.
    DedupeDataBuffer();
    DedupeDataBuffer(const DedupeDataBuffer&) = delete;
    DedupeDataBuffer& operator=(const DedupeDataBuffer&) = delete;

    // The start of the buffer; null when it has none.
    operator char*() const
    {
        return m_buffer.get();
    }
    uint64_t GetId() const
    {
        return m_id;
    }
    void SetId(uint64_t id)
    {
        m_id = id;
    }
    // Unkeys the buffer; its bytes stay, since every load overwrites them.
    void Reset()
    {
        m_id = 0;
    }

private:
    ZeroedPages<char> m_buffer;
    uint64_t m_id = 0;  // the container id; 0 when unkeyed
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_DATA_BUFFER_H
