// Definitions shared by every layer that opens files: how an object-storage
// device buffers an open object, how a close ends it, and the point where an
// interrupted append resumes.
#ifndef DVK_IO_DEVICE_FILE_DEF_H
#define DVK_IO_DEVICE_FILE_DEF_H

#include <cstdint>
#include <string>

enum OBJECT_TYPE {
    OBJECT_CACHE_DATA = 0,     // the whole object is held in memory while open
    OBJECT_FILE_DATA = 1,      // whole-file transfers between objects and local files
    OBJECT_NO_CACHE_DATA = 2,  // data goes straight between caller and storage
};

enum FileCloseStatus {
    FILE_CLOSE_STATUS_PAUSE = 0,   // keep appended parts for a later resume
    FILE_CLOSE_STATUS_FINISH = 1,  // complete the file
};

// The resume point of an append. Devices only read it; a caller that wants
// to resume later keeps its own counts and fills a fresh record from them.
struct DVKFileHandle {
    std::string handle;       // task text; while empty, partNum is the object-storage resume point
    uint64_t partNum = 0;     // number of the next part object of an appended object
    uint64_t fileOffset = 0;  // file-system position of a resumed append; 0 means the end
};

// On object storage every append to an object is stored as an object of its
// own, a part: the object's key, this separator and the part number in
// decimal. The object itself exists only once a close finishes it, so an
// append left paused is seen by its parts alone.
constexpr char kPartKeySeparator[] = "_";

#endif  // DVK_IO_DEVICE_FILE_DEF_H
