// One open of a deduplication domain at a time, across processes: an
// advisory lock on the domain's lock file, taken by the open before it
// builds or repairs anything and released by the close after its last
// write. A second open, in another process or in this one, meanwhile
// finds the domain in use and is refused without touching it. The kernel
// releases the lock of a process that dies; the file stays and holds
// nothing:
//
//   <domain>/DEDUPE_SS/domain_lock   0 bytes, mode 0600
//
// The lock is flock(2): it belongs to the open file description, so a
// second descriptor of the same process does not share it and closing
// another descriptor of the file does not drop it, as it would with the
// per-process record locks of fcntl(2).
#ifndef DVK_DEDUPE_DEDUPE_DOMAIN_LOCK_H
#define DVK_DEDUPE_DEDUPE_DOMAIN_LOCK_H

#include "engine_ret_code.h"

#include <string>

namespace Dedupe {

class DomainLock {
public:
    DomainLock() = default;
    ~DomainLock();
    DomainLock(const DomainLock&) = delete;
    DomainLock& operator=(const DomainLock&) = delete;

    // Takes the lock of the domain at `domainPath`, whose "DEDUPE_SS"
    // directory exists, without waiting: an open that ran into a held domain
    // could wait as long as a whole closing pass, holding up every other open
    // of the process's handle table. DEDUPE_ITEM_LOCKED when another open
    // holds it; DEDUPE_IO_ERROR when the file cannot be opened or locked.
    // Both are logged.
    EngineRetCode Acquire(const std::string& domainPath);
    // Lets the lock go, also for children that inherited the descriptor.
    void Release();

private:
    int m_fd = -1;
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_DOMAIN_LOCK_H
