// Whole files written durably and read back with the plain system calls:
// the file work of the raw references.
#ifndef DVK_BENCH_RAW_FILES_H
#define DVK_BENCH_RAW_FILES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bench {

// open, write, fsync and close; false when one fails.
inline bool RawWriteFile(const std::string& path, const void* data, size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, data, size) == static_cast<ssize_t>(size) && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

// Reads the whole file into `out` (resized to it); false on failure.
inline bool RawReadFile(const std::string& path, std::vector<char>& out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        ok = read(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    }
    close(fd);
    return ok;
}

}  // namespace bench

#endif  // DVK_BENCH_RAW_FILES_H
