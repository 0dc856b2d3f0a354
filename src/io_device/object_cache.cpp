/*
 * Keeps one object as a growable in-memory image. Write, Append and WriteSegement all go through
 * Place, which grows the buffer with MyRealloc and then copies in; Read and ReadSegement copy out
 * from the position. Growth rounds up to kGrowthStep and builds a new buffer with Renew, which
 * copies only the bytes in use and zeroes the rest, so the bytes past the size always stay zero. A
 * failed growth frees the image and sets m_broken; from then on every growing call, Truncate and
 * DumpToLocalFile refuse until Reset clears the flag.
 */
#include "object_cache.h"

#include "copy_failure_text.h"
#include "log_proxy.h"
#include "s3_params.h"
#include "securec.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

Cache::Cache()
{
    DVK_LOG(DEBUG, Libs3IOModule) << "Enter construct...";
}

Cache::~Cache()
{
    DVK_LOG(DEBUG, Libs3IOModule) << "Enter disconstruct...";
}

// `capacity` must be at least m_dataSize for the memset below. MyRealloc only calls this with a
// rounded capacity that is at least need, which is above the old capacity and so above the size.
std::unique_ptr<char[]> Cache::Renew(size_t capacity) const
{
    // Not value-initialised: unoptimised builds zero such an array a byte at
    // a time, which made growing the image the costliest step of writing a
    // block in the sanitizer builds.
    std::unique_ptr<char[]> data(new (std::nothrow) char[capacity]);
    if (data == nullptr) {
        return nullptr;
    }
    // Only the bytes in use are copied; the spare capacity is zeroed.
    if (m_dataSize > 0 && memcpy_s(data.get(), m_dataSize, m_data.get(), m_dataSize) != 0) {
        return nullptr;
    }
    // Zeroing from the size to the capacity is what keeps the invariant that spare bytes read as
    // zero.
    std::memset(data.get() + m_dataSize, 0, capacity - m_dataSize);
    return data;
}

bool Cache::MyRealloc(size_t need)
{
    if (m_broken) {
        return false;
    }
    if (need <= m_dataBufferSize) {
        return true;
    }
    std::unique_ptr<char[]> data;
    // Rounds up to a multiple of the step; the mask only works because the step is a power of two.
    // For example, need 5242880 gives 8388608 (two steps), and need 4194304 stays 4194304.
    const size_t capacity = (need + (kGrowthStep - 1)) & ~(kGrowthStep - 1);
    if (capacity >= need) {  // else the rounding overflowed: no memory is that large
        data = Renew(capacity);
    }
    if (data == nullptr) {
        // The image cannot be trusted any more; storing what is left would
        // replace the object with a part of it.
        DVK_LOG(ERR, Libs3IOModule) << "Grow the object image failed, the image is lost. need=" << need
                                    << ", size=" << m_dataSize << ", capacity=" << m_dataBufferSize;
        // All three are cleared together, so size ≤ capacity still holds with no buffer at all.
        m_data.reset();
        m_dataBufferSize = 0;
        m_dataSize = 0;
        m_broken = true;
        return false;
    }
    m_data = std::move(data);
    m_dataBufferSize = capacity;
    return true;
}

size_t Cache::Read(char* buf, size_t bufSize)
{
    // This also covers a position left past the end by a cut or by SetOffset.
    if (m_offset >= m_dataSize) {
        DVK_LOG(DEBUG, Libs3IOModule) << "m_dataSize: " << m_dataSize << " is less than m_offset: " << m_offset;
        return 0;
    }
    // count is 0 here only when bufSize is 0.
    const size_t count = std::min(bufSize, m_dataSize - m_offset);
    if (count == 0) {
        return 0;
    }
    if (memcpy_s(buf, count, m_data.get() + m_offset, count) != 0) {
        DVK_LOG(ERR, Libs3IOModule) << CopyFailureText("Read", __LINE__);
        return 0;
    }
    m_offset += count;
    return count;
}

bool Cache::Place(size_t at, const char* buf, size_t bufSize, const char* operation)
{
    // end < at catches a sum that wrapped past SIZE_MAX; without it a wrapped end could pass the
    // growth test and the copy would run past the buffer.
    const size_t end = at + bufSize;
    if (end < at || !MyRealloc(end)) {
        return false;
    }
    if (memcpy_s(m_data.get() + at, bufSize, buf, bufSize) != 0) {
        DVK_LOG(ERR, Libs3IOModule) << CopyFailureText(operation, __LINE__);
        return false;
    }
    return true;
}

size_t Cache::Write(const char* buf, size_t bufSize)
{
    // A write ending inside the image overwrites in place. Any gap between the old end and
    // m_offset is already zero, because spare capacity is kept zero.
    if (buf == nullptr || bufSize == 0 || !Place(m_offset, buf, bufSize, "Write")) {
        return 0;
    }
    m_offset += bufSize;
    m_dataSize = std::max(m_dataSize, m_offset);
    return bufSize;
}

size_t Cache::Append(DVKFileHandle* /*handle*/, const char* buf, size_t bufSize)
{
    if (buf == nullptr || bufSize == 0 || !Place(m_dataSize, buf, bufSize, "Append")) {
        return 0;
    }
    // The position is left where it was: appends do not move the read cursor.
    m_dataSize += bufSize;
    return bufSize;
}

size_t Cache::ReadSegement(char* buf, size_t bufSize)
{
    return Read(buf, bufSize);
}

size_t Cache::WriteSegement(const char* buf, size_t bufSize)
{
    // Get data always land at the end of the image, so a load from the start fills it in order and
    // leaves the position alone.
    return Append(nullptr, buf, bufSize);
}

void Cache::Truncate(long pos)
{
    if (pos < 0) {
        DVK_LOG(ERR, Libs3IOModule) << "Invalid truncate length: " << pos;
        return;
    }
    const size_t newSize = static_cast<size_t>(pos);
    if (m_broken || newSize == m_dataSize) {
        return;
    }
    if (newSize < m_dataSize) {
        // A later extension must show zeros, not the cut bytes.
        std::fill(m_data.get() + newSize, m_data.get() + m_dataSize, '\0');
    } else if (!MyRealloc(newSize)) {
        return;
    }
    m_dataSize = newSize;
}

void Cache::Reset()
{
    // m_oldOffset is not touched, so RecoverOffset after Reset still restores the saved position.
    m_data.reset();
    m_dataBufferSize = 0;
    m_dataSize = 0;
    m_offset = 0;
    m_broken = false;
}

size_t Cache::Size() const
{
    return m_dataSize;
}

void Cache::SetSize(size_t /*size*/) {}

size_t Cache::Capacity() const
{
    return m_dataBufferSize;
}

size_t Cache::Offset() const
{
    return m_offset;
}

void Cache::SetOffset(long offset)
{
    // A negative offset becomes a huge size_t. Read then answers 0, and Place either refuses the
    // write or fails to grow.
    m_offset = static_cast<size_t>(offset);
}

void Cache::SaveOffset()
{
    m_oldOffset = m_offset;
}

void Cache::RecoverOffset()
{
    m_offset = m_oldOffset;
}

bool Cache::Reserve(size_t size)
{
    return MyRealloc(size);
}

bool Cache::Broken() const
{
    return m_broken;
}

bool Cache::DumpToLocalFile(const std::string& fileName)
{
    if (m_broken) {
        DVK_LOG(ERR, Libs3IOModule) << "The object image is lost. fileName=" << fileName;
        return false;
    }
    // O_TRUNC empties an existing file. The 0600 mode applies only when the file is created, so an
    // existing file keeps its own mode.
    const int fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Once fdopen succeeds, the stream owns fd; the fd is closed by hand only when fdopen fails.
    FILE* fp = fd < 0 ? nullptr : fdopen(fd, "w");
    if (fp == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        DVK_LOG(ERR, Libs3IOModule) << "open file failed:" << " fileName=" << fileName;
        return false;
    }
    // An empty image skips fwrite, because its data pointer may be null; the result is an empty
    // file.
    const size_t written = m_dataSize == 0 ? 0 : fwrite(m_data.get(), 1, m_dataSize, fp);
    // The bytes reach the file only when the stream is flushed at close.
    const bool closed = fclose(fp) == 0;
    // A short write and a failed close both count as failure, since a full device only shows its
    // error when fclose flushes.
    const bool rv = written == m_dataSize && closed;
    if (!rv) {
        DVK_LOG(ERR, Libs3IOModule) << "write to file failed:" << " fileName=" << fileName << " result=" << written
                                    << " m_dataSize=" << m_dataSize;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "DumpToLocalFile complete." << " fileName=" << fileName << " rv=" << rv;
    return rv;
}
