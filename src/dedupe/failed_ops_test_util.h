// The operations that failed on the threads of a test, by name, so that the
// test says which went wrong, not only how many.
#ifndef DVK_DEDUPE_FAILED_OPS_TEST_UTIL_H
#define DVK_DEDUPE_FAILED_OPS_TEST_UTIL_H

#include <mutex>
#include <string>
#include <vector>

namespace Dedupe {

class FailedOps {
public:
    // Notes `operation` unless it went as expected (`ok`).
    void Expect(bool ok, const std::string& operation)
    {
        if (!ok) {
            const std::lock_guard<std::mutex> lock(m_mu);
            m_failed.push_back(operation);
        }
    }
    // The failed operations in the order they were noted: compared with an
    // empty list, an assertion prints them.
    std::vector<std::string> Get() const
    {
        const std::lock_guard<std::mutex> lock(m_mu);
        return m_failed;
    }

private:
    mutable std::mutex m_mu;
    std::vector<std::string> m_failed;
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_FAILED_OPS_TEST_UTIL_H
