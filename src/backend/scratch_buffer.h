// Temporary block buffers that a thread uses again and again, so that block
// reads and writes do not allocate (and fault in) 4 MiB for every block.
#ifndef DVK_BACKEND_SCRATCH_BUFFER_H
#define DVK_BACKEND_SCRATCH_BUFFER_H

#include <cstddef>
#include <memory>

// One temporary buffer, taken from the calling thread's cache and given back
// to it when the object goes. A thread caches two buffers of the LZ4 bound of
// a block, the most that one block operation holds; larger requests get a
// buffer of their own that is freed afterwards. Used on the thread that made it.
class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ~ScratchBuffer();
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    // At least `size` bytes of unspecified content; null when memory runs
    // out. A second call replaces the first buffer.
    char* Acquire(size_t size);
    char* Data() const
    {
        return m_data.get();
    }

private:
    void Release();

    std::unique_ptr<char[]> m_data;
    size_t m_capacity = 0;
};

#endif  // DVK_BACKEND_SCRATCH_BUFFER_H
