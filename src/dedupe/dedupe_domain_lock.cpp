/*
 * Takes and gives back an exclusive, non-blocking flock on the lock file inside a domain
 * directory. Acquire first drops any lock this object already holds, then opens or creates the
 * file and keeps its descriptor in m_fd only once the lock is taken. Release unlocks and closes
 * that descriptor, and the destructor calls it.
 */
#include "dedupe_domain_lock.h"

#include "dedupe_defs.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "system_util.h"
#include "task_err_message.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace Dedupe {

namespace {

constexpr char kInUse[] = "Deduplication domain in use.";

}  // namespace

DomainLock::~DomainLock()
{
    Release();
}

EngineRetCode DomainLock::Acquire(const std::string& domainPath)
{
    Release();
    const std::string path = domainPath + "/" + RepoLayout::kDedupeLockName;
    // O_CLOEXEC keeps an exec'd program from inheriting the descriptor; the 0600 mode applies only
    // when the file is created.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        DVK_LOG(ERR, kModule) << " cannot open " << path << " " << txc_strerror(errno);
        return DEDUPE_IO_ERROR;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved first because the close that follows may overwrite it.
        const int error = errno;
        (void)close(fd);
        // Only EWOULDBLOCK means another open holds the lock; any other flock failure is reported
        // as an I/O error.
        if (error == EWOULDBLOCK) {
            DVK_LOG(ERR, kModule) << " domain in use by another open, refused, domainPath=" << domainPath;
            SetTaskErrDetail(kInUse);
            return DEDUPE_ITEM_LOCKED;
        }
        DVK_LOG(ERR, kModule) << " cannot lock " << path << " " << txc_strerror(error);
        return DEDUPE_IO_ERROR;
    }
    m_fd = fd;
    return ENGINE_STATUS_SUCCESS;
}

void DomainLock::Release()
{
    if (m_fd < 0) {
        return;
    }
    // Explicitly: a forked child's copy of the descriptor would hold it on.
    (void)flock(m_fd, LOCK_UN);
    (void)close(m_fd);
    // -1 marks that no lock is held, so a later Release or the destructor does nothing.
    m_fd = -1;
}

}  // namespace Dedupe
