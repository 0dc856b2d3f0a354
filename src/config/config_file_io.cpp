#include "config_file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The errno of the call that just failed.
int LastError()
{
    return errno != 0 ? errno : EIO;
}

// Closes `fd`; the answer of the step that used it, or else of the close.
int CloseWith(int fd, int result)
{
    const int closed = ::close(fd) == 0 ? 0 : LastError();
    return result != 0 ? result : closed;
}

}  // namespace

int CreateNewFile(const std::string& path, mode_t mode, int& fd)
{
    fd = -1;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return LastError();
    }
    // Should another file or link take the name meanwhile, the creation fails.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd < 0 ? LastError() : 0;
}

int WriteAndSync(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? LastError() : EIO;
        }
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0 ? 0 : LastError();
}

int ReadFileText(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return LastError();
    }
    text.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return CloseWith(fd, n < 0 ? LastError() : 0);
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

int SyncDirectory(const std::string& directory)
{
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return LastError();
    }
    return CloseWith(fd, ::fsync(fd) == 0 ? 0 : LastError());
}
