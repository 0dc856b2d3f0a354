#include <dirent.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// The threads of this process.
int ThreadCount()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return -1;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

TEST(LibraryUnload, TheProducerThreadEndsWithTheLibrary)
{
    const int before = ThreadCount();
    void* library = dlopen(DVK_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(ThreadCount(), before + 1) << "loading starts the rate limiters' producer thread, and nothing else";

    ASSERT_EQ(dlclose(library), 0) << dlerror();
    ASSERT_EQ(dlopen(DVK_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the library stayed mapped, so its unload was not tested";
    EXPECT_EQ(ThreadCount(), before);
    // Past two ticks of the producer: a thread left running in the unmapped
    // code would have crashed the process by now.
    std::this_thread::sleep_for(std::chrono::seconds(2));
}

}  // namespace
