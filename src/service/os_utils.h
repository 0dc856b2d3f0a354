// Small operating-system helpers of the service framework: signal handlers,
// the error number and its text, and the host name.
#ifndef DVK_SERVICE_OS_UTILS_H
#define DVK_SERVICE_OS_UTILS_H

#include "mp_types.h"

using signal_proc = void (*)(int);

// Installs `func` for `signo` with an empty mask and no flags (an
// interrupted call is not restarted); 0, or -1 when the system refuses.
mp_int32 SignalRegister(mp_int32 signo, signal_proc func);
// Nothing to set up: the library finds its root on its own. Returns 0.
mp_int32 InitAgentRoot(mp_char* pszBinFilePath);
// The calling thread's errno.
mp_int32 GetOSError();
// The system's text for `err` in `buf`, cut to buf_len - 1 characters;
// returns `buf`. A null buffer or a length of 0 is left alone.
mp_char* GetOSStrErr(mp_int32 err, mp_char* buf, mp_size buf_len);
// The host name; 0, or the errno of the failed call. The name is assigned
// either way (empty when the call wrote nothing).
mp_int32 GetHostName(mp_string& strHostName);

#endif  // DVK_SERVICE_OS_UTILS_H
