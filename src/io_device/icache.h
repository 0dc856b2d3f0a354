// The data buffer of an open object on object storage. The object-as-file
// engine keeps one per open object and forwards every file operation to it;
// the client library's data callbacks move bytes through the two segment
// operations: data arriving from a get go in through WriteSegement, data for
// a put come out through ReadSegement.
#ifndef DVK_IO_DEVICE_ICACHE_H
#define DVK_IO_DEVICE_ICACHE_H

#include "file_def.h"

#include <cstddef>
#include <string>

class ICache {
public:
    // Where an append resumes. The handle is ignored by buffers that need none.
    virtual bool CreateHandle(DVKFileHandle* /*handle*/)
    {
        return true;
    }
    virtual ~ICache() = default;

    // Points the buffer at memory it does not own.
    virtual void Init(char* /*buffer*/, size_t /*len*/) {}
    // Bytes copied from the current position into buf; the position advances.
    virtual size_t Read(char* buf, size_t bufSize) = 0;
    // Bytes written at the current position; bufSize, or 0 on failure.
    virtual size_t Write(const char* buf, size_t bufSize) = 0;
    // Bytes added at the end; bufSize, or 0 on failure.
    virtual size_t Append(DVKFileHandle* handle, const char* buf, size_t bufSize) = 0;
    // Data for a put, taken from the buffer.
    virtual size_t ReadSegement(char* buf, size_t bufSize) = 0;
    // Data of a get, added to the buffer.
    virtual size_t WriteSegement(const char* buf, size_t bufSize) = 0;
    virtual void Truncate(long pos) = 0;
    virtual void Reset() = 0;
    virtual size_t Size() const = 0;
    virtual void SetSize(size_t size) = 0;
    virtual size_t Capacity() const = 0;
    virtual size_t Offset() const = 0;
    virtual void SetOffset(long offset) = 0;
    virtual void SetObjectKey(const std::string& /*key*/) {}
    // Remember the position before the first attempt of a request, and go
    // back to it before every attempt, so that a retry moves the same bytes.
    virtual void SaveOffset() = 0;
    virtual void RecoverOffset() = 0;
    // Writes the whole object to a local file.
    virtual bool DumpToLocalFile(const std::string& /*fileName*/)
    {
        return false;
    }
    // Raw bytes of the customer key for server-side encryption.
    virtual void SetDEK(const std::string& /*dek*/) {}
    // Ends the object: PAUSE keeps appended parts, FINISH completes it.
    virtual bool Finish(DVKFileHandle* /*handle*/, FileCloseStatus /*status*/)
    {
        return true;
    }

    // Makes room for an object of `size` bytes before its data arrive, so
    // that a whole-object load copies every byte once. False when the room
    // cannot be had; the buffer is then unusable until Reset (see Broken).
    virtual bool Reserve(size_t /*size*/)
    {
        return true;
    }
    // True once the buffer lost the data it held (memory ran out while it
    // grew); stays true until Reset. An object whose buffer is broken must
    // not be stored: it would replace the object with a partial image.
    virtual bool Broken() const
    {
        return false;
    }
};

#endif  // DVK_IO_DEVICE_ICACHE_H
