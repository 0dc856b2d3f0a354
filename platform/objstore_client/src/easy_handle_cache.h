// libcurl easy handles kept per thread, so that a thread's requests reuse its
// open connections.
#ifndef KYX_EASY_HANDLE_CACHE_H
#define KYX_EASY_HANDLE_CACHE_H

#include <curl/curl.h>

namespace kyx {

// An easy handle lent to one request: taken from the calling thread's cache (or
// made) with every option reset, and given back when the request is done. A
// request started from inside another one's callback gets a handle of its own.
class BorrowedEasyHandle {
public:
    BorrowedEasyHandle();
    ~BorrowedEasyHandle();
    BorrowedEasyHandle(const BorrowedEasyHandle&) = delete;
    BorrowedEasyHandle& operator=(const BorrowedEasyHandle&) = delete;

    // NULL when no handle could be made.
    CURL* get() const { return m_handle; }

private:
    CURL* m_handle;
};

}  // namespace kyx

#endif  // KYX_EASY_HANDLE_CACHE_H
