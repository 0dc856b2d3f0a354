// Running test code on a thread with a stack of a chosen size.
#ifndef DVK_COMMON_TEST_THREAD_STACK_H
#define DVK_COMMON_TEST_THREAD_STACK_H

#include "mp_thread.h"

#include <gtest/gtest.h>

#include <functional>

// Runs `body` on a thread of its own with a stack of `stackBytes`, as a host
// program's thread may have, and waits for it.
inline void RunOnStack(mp_uint32 stackBytes, const std::function<void()>& body)
{
    const auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    thread_id_t thread;
    ASSERT_EQ(CMpThread::Create(&thread, run, const_cast<std::function<void()>*>(&body), stackBytes), 0);
    ASSERT_EQ(CMpThread::WaitForEnd(&thread, nullptr), 0);
}

#endif  // DVK_COMMON_TEST_THREAD_STACK_H
