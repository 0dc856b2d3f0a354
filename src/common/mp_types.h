// Type names of the common framework, shared by every layer of the library.
#ifndef DVK_COMMON_MP_TYPES_H
#define DVK_COMMON_MP_TYPES_H

#include <pthread.h>

#include <cstdint>
#include <ctime>
#include <string>

using mp_string = std::string;
using mp_wstring = std::wstring;
using mp_char = char;
using mp_void = void;
using mp_bool = int;  // 1 true, 0 false
using mp_int32 = int32_t;
using mp_uint32 = uint32_t;
using mp_int64 = int64_t;
using mp_uint64 = uint64_t;
using mp_float = float;
using mp_size = size_t;
using mp_time = time_t;

// A POSIX mutex; a zero-initialised static one is a default, non-recursive
// mutex and needs no set-up call.
using thread_lock_t = pthread_mutex_t;
using thread_os_id_t = pthread_t;

typedef struct tag_thread_id {
    thread_os_id_t os_id;
} thread_id_t;

typedef struct tag_thread_cond {
    pthread_mutex_t lock;
    pthread_cond_t cond;
} thread_cond_t;

#endif  // DVK_COMMON_MP_TYPES_H
