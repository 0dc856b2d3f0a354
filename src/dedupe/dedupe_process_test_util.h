// Test support for tests with a second process: a signal one process gives
// and the other awaits.
#ifndef DVK_DEDUPE_DEDUPE_PROCESS_TEST_UTIL_H
#define DVK_DEDUPE_DEDUPE_PROCESS_TEST_UTIL_H

#include <unistd.h>

namespace Dedupe {

// A one-way signal between two processes, one byte at a time. Each process
// keeps only its own end, so that a reader learns of a writer that is gone.
class ProcessSignal {
public:
    ProcessSignal()
    {
        if (pipe(m_fds) != 0) {
            m_fds[0] = m_fds[1] = -1;
        }
    }
    ~ProcessSignal()
    {
        CloseEnd(0);
        CloseEnd(1);
    }
    ProcessSignal(const ProcessSignal&) = delete;
    ProcessSignal& operator=(const ProcessSignal&) = delete;

    void KeepReadEnd()
    {
        CloseEnd(1);
    }
    void KeepWriteEnd()
    {
        CloseEnd(0);
    }
    void Give()
    {
        const char byte = 1;
        (void)!write(m_fds[1], &byte, 1);
    }
    // False when the other side went without giving it.
    bool Await()
    {
        char byte = 0;
        return read(m_fds[0], &byte, 1) == 1;
    }
    // No more signals: an Await on the other side answers false.
    void CloseWriteEnd()
    {
        CloseEnd(1);
    }

private:
    void CloseEnd(int end)
    {
        if (m_fds[end] >= 0) {
            close(m_fds[end]);
            m_fds[end] = -1;
        }
    }

    int m_fds[2];
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_PROCESS_TEST_UTIL_H
