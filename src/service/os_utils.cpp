/*
 * Thin wrappers over sigaction, errno, the library's error text and gethostname, each returning 0
 * or an error code.
 */
#include "os_utils.h"

#include "securec.h"
#include "system_util.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Size of the host name buffer, terminator included.
const size_t szHostName = 260;

}  // namespace

mp_int32 SignalRegister(mp_int32 signo, signal_proc func)
{
    struct sigaction action;
    (void)memset_s(&action, sizeof(action), 0, sizeof(action));
    if (sigemptyset(&action.sa_mask) != 0) {
        return -1;
    }
    action.sa_flags = 0;
    action.sa_handler = func;
    // The replaced handler is read into previous but not returned.
    struct sigaction previous;
    if (sigaction(signo, &action, &previous) != 0) {
        return -1;
    }
    return 0;
}

mp_int32 InitAgentRoot(mp_char* pszBinFilePath)
{
    (void)pszBinFilePath;
    return 0;
}

mp_int32 GetOSError()
{
    return errno;
}

mp_char* GetOSStrErr(mp_int32 err, mp_char* buf, mp_size buf_len)
{
    // strerror_r: the thread-safe form of the same text. A null buffer or a
    // length of 0 is refused by strncpy_s without a write.
    (void)strncpy_s(buf, buf_len, txc_strerror(err).c_str(), buf_len - 1);
    return buf;
}

mp_int32 GetHostName(mp_string& strHostName)
{
    mp_char name[szHostName] = {0};
    mp_int32 ret = 0;
    if (gethostname(name, sizeof(name)) != 0) {
        ret = GetOSError();
    }
    // gethostname need not terminate a cut name, so strnlen bounds the length to the buffer.
    strHostName.assign(name, strnlen(name, sizeof(name)));
    return ret;
}
