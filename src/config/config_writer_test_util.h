// Helpers of the configuration writer's tests: the service account that
// written files are given to, and taking root's privileges away from the
// calling thread so that permission failures can be staged.
#ifndef DVK_CONFIG_CONFIG_WRITER_TEST_UTIL_H
#define DVK_CONFIG_CONFIG_WRITER_TEST_UTIL_H

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

// Why files cannot be given to txcprocess:txc here, or "" when they can.
inline std::string ServiceAccountMissing()
{
    if (getpwnam("txcprocess") == nullptr) {
        return "the user txcprocess does not exist";
    }
    if (getgrnam("txc") == nullptr) {
        return "the group txc does not exist";
    }
    if (geteuid() != 0) {
        return "only root may give files to txcprocess";
    }
    return "";
}

// The CI environment variable, which scripts/test.sh also sets.
inline bool InContinuousIntegration()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

// For a test that needs written files to get their owner: skips it where the
// service account is missing, but fails it in CI, which must have it.
#define REQUIRE_SERVICE_ACCOUNT()                                                                      \
    do {                                                                                               \
        const std::string missing = ServiceAccountMissing();                                           \
        if (!missing.empty()) {                                                                        \
            if (InContinuousIntegration()) {                                                           \
                FAIL() << missing << " in CI; scripts/install-deps.sh (run as root) creates it";       \
            }                                                                                          \
            GTEST_SKIP() << missing << "; run scripts/install-deps.sh as root to create the account"; \
        }                                                                                              \
    } while (0)

// Takes capabilities out of the calling thread's effective set while it lives
// (they stay permitted and come back), so that root meets the checks an
// ordinary user meets. A thread without them is not changed.
class WithoutCapabilities {
public:
    explicit WithoutCapabilities(std::initializer_list<int> capabilities)
    {
        if (syscall(SYS_capget, &m_header, m_saved) != 0) {
            throw std::runtime_error("capget failed");
        }
        __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
        std::memcpy(reduced, m_saved, sizeof(reduced));
        for (const int capability : capabilities) {
            reduced[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        }
        if (syscall(SYS_capset, &m_header, reduced) != 0) {
            throw std::runtime_error("capset failed");
        }
    }
    ~WithoutCapabilities() { (void)syscall(SYS_capset, &m_header, m_saved); }
    WithoutCapabilities(const WithoutCapabilities&) = delete;
    WithoutCapabilities& operator=(const WithoutCapabilities&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};  // pid 0: the calling thread
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3]{};
};

#endif  // DVK_CONFIG_CONFIG_WRITER_TEST_UTIL_H
