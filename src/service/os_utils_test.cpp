/*
 * Checks the helpers against the system itself: the handler, flags and mask sigaction reports
 * after SignalRegister, and refusals for signals that cannot be caught or do not exist. It also
 * checks errno pass-through, the cut-off rules of GetOSStrErr and the host name from gethostname.
 */
#include "os_utils.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t g_received = 0;

void RecordSignal(int signo)
{
    // Only a sig_atomic_t store, so the handler stays async-signal-safe.
    g_received = signo;
}

TEST(OsUtils, SignalRegisterInstallsAHandlerWithoutRestartOrMask)
{
    ASSERT_EQ(SignalRegister(SIGUSR1, RecordSignal), 0);
    ASSERT_EQ(raise(SIGUSR1), 0);
    EXPECT_EQ(g_received, SIGUSR1);

    struct sigaction installed;
    ASSERT_EQ(sigaction(SIGUSR1, nullptr, &installed), 0);
    EXPECT_EQ(installed.sa_handler, RecordSignal);
    // No restart, siginfo or one-shot flag may be set, matching the sa_flags of 0 that
    // SignalRegister installs.
    EXPECT_EQ(installed.sa_flags & (SA_RESTART | SA_SIGINFO | SA_RESETHAND), 0);
    for (int signo = 1; signo < NSIG; ++signo) {
        EXPECT_EQ(sigismember(&installed.sa_mask, signo), 0) << signo;
    }
}

TEST(OsUtils, SignalRegisterReportsARefusal)
{
    // SIGKILL cannot be caught, and 0 and NSIG + 1 are not signal numbers, so sigaction fails each
    // time.
    EXPECT_EQ(SignalRegister(SIGKILL, RecordSignal), -1);
    EXPECT_EQ(SignalRegister(0, RecordSignal), -1);
    EXPECT_EQ(SignalRegister(NSIG + 1, RecordSignal), -1);
}

TEST(OsUtils, GetOSErrorIsTheThreadsErrno)
{
    errno = EACCES;
    EXPECT_EQ(GetOSError(), EACCES);
    errno = 0;
    EXPECT_EQ(GetOSError(), 0);
}

TEST(OsUtils, GetOSStrErrCopiesTheSystemTextCutToTheBuffer)
{
    const std::string full = strerror(ENOENT);
    char buf[256];
    EXPECT_EQ(GetOSStrErr(ENOENT, buf, sizeof(buf)), buf);
    EXPECT_EQ(std::string(buf), full);

    char small[6];
    memset(small, 'x', sizeof(small));
    EXPECT_EQ(GetOSStrErr(ENOENT, small, sizeof(small)), small);
    // A 6-byte buffer takes 5 characters and the terminator.
    EXPECT_EQ(std::string(small), full.substr(0, 5));

    char one = 'x';
    EXPECT_EQ(GetOSStrErr(ENOENT, &one, 1), &one);
    // A 1-byte buffer holds only the terminator.
    EXPECT_EQ(one, '\0');

    char untouched = 'x';
    EXPECT_EQ(GetOSStrErr(ENOENT, &untouched, 0), &untouched);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(GetOSStrErr(ENOENT, nullptr, 8), nullptr);
}

TEST(OsUtils, GetHostNameAgreesWithTheSystem)
{
    char expected[256] = {0};
    // Passing size minus one keeps a terminator in the zero-filled buffer even if the name is cut.
    ASSERT_EQ(gethostname(expected, sizeof(expected) - 1), 0);
    std::string name = "old";
    EXPECT_EQ(GetHostName(name), 0);
    EXPECT_EQ(name, expected);
}

TEST(OsUtils, InitAgentRootDoesNothing)
{
    char path[] = "/nonexistent/bin/agent";
    EXPECT_EQ(InitAgentRoot(path), 0);
    EXPECT_EQ(InitAgentRoot(nullptr), 0);
}

}  // namespace
