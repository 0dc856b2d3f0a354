#include "easy_handle_cache.h"

#include <vector>

#include "global_init.h"

namespace kyx {
namespace {

// Handles beyond this many idle ones per thread are closed: only nested
// requests need more than one at a time.
constexpr size_t kMaxIdleHandles = 4;

class ThreadHandleCache {
public:
    ThreadHandleCache() { m_idle.reserve(kMaxIdleHandles); }
    ThreadHandleCache(const ThreadHandleCache&) = delete;
    ThreadHandleCache& operator=(const ThreadHandleCache&) = delete;

    ~ThreadHandleCache() {
        for (CURL* handle : m_idle) {
            curl_easy_cleanup(handle);
        }
    }

    CURL* Take() {
        if (m_idle.empty()) {
            CURL* handle = curl_easy_init();
            if (handle != nullptr && curl_easy_setopt(handle, CURLOPT_SHARE, SharedCache()) != CURLE_OK) {
                curl_easy_cleanup(handle);
                return nullptr;
            }
            return handle;
        }
        CURL* handle = m_idle.back();
        m_idle.pop_back();
        // Keeps the handle's connections and its share, drops every option.
        curl_easy_reset(handle);
        return handle;
    }

    void Give(CURL* handle) {
        if (m_idle.size() < kMaxIdleHandles) {
            m_idle.push_back(handle);
        } else {
            curl_easy_cleanup(handle);
        }
    }

private:
    std::vector<CURL*> m_idle;
};

thread_local ThreadHandleCache t_cache;

}  // namespace

BorrowedEasyHandle::BorrowedEasyHandle() : m_handle(t_cache.Take()) {}

BorrowedEasyHandle::~BorrowedEasyHandle() {
    if (m_handle != nullptr) {
        t_cache.Give(m_handle);
    }
}

}  // namespace kyx
