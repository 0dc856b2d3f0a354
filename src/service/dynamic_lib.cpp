/*
 * Wraps dlopen, dlsym, dlclose and dlerror. Every wrapper except DlibError opens a log guard,
 * which writes the Enter and Leave DEBUG lines as its scope opens and closes, so DlibOpen's lines
 * enclose DlibOpenEx's.
 */
#include "dynamic_lib.h"

#include "log_guard.h"
#include "securec.h"

#include <dlfcn.h>

#define DLIB_LOG_GUARD() CLogGuard logGuard(__LINE__, __func__, __FILE__, "")

mp_handle_t DlibOpen(const mp_char* pszLibName)
{
    DLIB_LOG_GUARD();
    return DlibOpenEx(pszLibName, 1);
}

mp_handle_t DlibOpenEx(const mp_char* pszLibName, mp_bool bLocal)
{
    DLIB_LOG_GUARD();
    const int mode = bLocal != 0 ? RTLD_NOW : (RTLD_NOW | RTLD_GLOBAL);
    return dlopen(pszLibName, mode);
}

mp_void DlibClose(mp_handle_t hDlib)
{
    DLIB_LOG_GUARD();
    if (hDlib != nullptr) {
        (void)dlclose(hDlib);
    }
}

mp_void* DlibDlsym(mp_handle_t hDlib, const mp_char* pszFname)
{
    DLIB_LOG_GUARD();
    return dlsym(hDlib, pszFname);
}

const mp_char* DlibError(mp_char* szMsg, mp_uint32 isz)
{
    if (szMsg == nullptr || isz == 0) {
        return nullptr;
    }
    const mp_char* error = dlerror();
    // dlerror clears the pending error, so a second call finds none. Copying at most isz - 1
    // characters leaves room for the terminator, and a size of 1 yields an empty text.
    if (error == nullptr || strncpy_s(szMsg, isz, error, isz - 1) != 0) {
        szMsg[0] = '\0';
        return nullptr;
    }
    szMsg[isz - 1] = '\0';
    return szMsg;
}
