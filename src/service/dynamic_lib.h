// Thin wrappers over the dynamic loader, each logging its entry and exit at
// DEBUG.
#ifndef DVK_SERVICE_DYNAMIC_LIB_H
#define DVK_SERVICE_DYNAMIC_LIB_H

#include "mp_types.h"

using mp_handle_t = void*;  // a loaded library

// Loads with RTLD_NOW and local symbols; null on failure (see DlibError).
mp_handle_t DlibOpen(const mp_char* pszLibName);
// RTLD_NOW, and RTLD_GLOBAL as well when `bLocal` is 0.
mp_handle_t DlibOpenEx(const mp_char* pszLibName, mp_bool bLocal);
// Unloads a library; a null handle is ignored.
mp_void DlibClose(mp_handle_t hDlib);
// The address of `pszFname` in the library; null when it is missing.
mp_void* DlibDlsym(mp_handle_t hDlib, const mp_char* pszFname);
// The loader's pending error text (which it then forgets) in `szMsg`, cut
// to isz - 1 characters, and `szMsg`; null and an empty `szMsg` when no error
// is pending. A null buffer or a size of 0 is left alone (null).
const mp_char* DlibError(mp_char* szMsg, mp_uint32 isz);

#endif  // DVK_SERVICE_DYNAMIC_LIB_H
