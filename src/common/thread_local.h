// A value per thread under a POSIX thread key: made empty on the thread's
// first use and deleted when the thread ends.
#ifndef DVK_COMMON_THREAD_LOCAL_H
#define DVK_COMMON_THREAD_LOCAL_H

#include <pthread.h>

#include <map>
#include <string>

template <typename T>
class ThreadLocal {
public:
    ThreadLocal()
    {
        (void)pthread_key_create(&pkey_, &ThreadLocal::destructor);
    }
    // Threads' values are not deleted here: other threads still own theirs.
    ~ThreadLocal()
    {
        (void)pthread_key_delete(pkey_);
    }
    ThreadLocal(const ThreadLocal&) = delete;
    ThreadLocal& operator=(const ThreadLocal&) = delete;

    T& value()
    {
        T* current = static_cast<T*>(pthread_getspecific(pkey_));
        if (current == nullptr) {
            current = new T();
            (void)pthread_setspecific(pkey_, current);
        }
        return *current;
    }

    static void destructor(void* value)
    {
        delete static_cast<T*>(value);
    }

private:
    pthread_key_t pkey_{};
};

// Per-thread notes of the chain database check of the object-storage layer.
extern ThreadLocal<std::map<std::string, std::string>> TSP_CHAINDB_CHKERR;

#endif  // DVK_COMMON_THREAD_LOCAL_H
