// The whole-object cache: an in-memory image of one open object. The engine
// loads the object into it at open, serves every read, write, append, seek and
// truncation from it, and stores the image as the object at close.
#ifndef DVK_IO_DEVICE_OBJECT_CACHE_H
#define DVK_IO_DEVICE_OBJECT_CACHE_H

#include "icache.h"

#include <cstddef>
#include <memory>
#include <string>

// Invariants: the size never exceeds the capacity, the capacity is 0 or a
// multiple of 4 MiB, and the bytes between size and capacity are zero. The
// cache holds no lock: it belongs to one open object used by one thread.
class Cache : public ICache {
public:
    // The capacity grows in steps of this many bytes.
    static constexpr size_t kGrowthStep = 4194304;

    Cache();
    ~Cache() override;
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    size_t Read(char* buf, size_t bufSize) override;
    // Writing past the end leaves the bytes between the old end and the
    // position zero.
    size_t Write(const char* buf, size_t bufSize) override;
    // Adds at the end; the handle is ignored and the position stays.
    size_t Append(DVKFileHandle* handle, const char* buf, size_t bufSize) override;
    size_t ReadSegement(char* buf, size_t bufSize) override;
    size_t WriteSegement(const char* buf, size_t bufSize) override;
    // Cut bytes become zero; the position never moves. A negative length
    // changes nothing.
    void Truncate(long pos) override;
    // Frees the image and forgets a lost one; the saved position stays.
    void Reset() override;
    size_t Size() const override;
    // The size follows the data alone: this changes nothing.
    void SetSize(size_t size) override;
    size_t Capacity() const override;
    size_t Offset() const override;
    // No bounds test: the engine tests against Size() first.
    void SetOffset(long offset) override;
    void SaveOffset() override;
    void RecoverOffset() override;
    // The whole image from its first byte, whatever the position. A file that
    // does not exist yet is created with mode 0600: an object may hold a
    // database that only its owner should read.
    bool DumpToLocalFile(const std::string& fileName) override;
    bool Reserve(size_t size) override;
    bool Broken() const override;

private:
    // Grows the capacity to `need` rounded up to the growth step. When memory
    // runs out the image is lost and the cache is broken until Reset.
    bool MyRealloc(size_t need);
    // Copies the bytes into the image at `at`, growing it first; false when
    // either fails. A failed copy is logged under the operation's name.
    bool Place(size_t at, const char* buf, size_t bufSize, const char* operation);
    // A zero-filled buffer of `capacity` bytes holding the image's bytes, or
    // null.
    std::unique_ptr<char[]> Renew(size_t capacity) const;

    std::unique_ptr<char[]> m_data;
    size_t m_dataBufferSize = 0;
    size_t m_dataSize = 0;
    size_t m_offset = 0;
    size_t m_oldOffset = 0;
    bool m_broken = false;
};

#endif  // DVK_IO_DEVICE_OBJECT_CACHE_H
