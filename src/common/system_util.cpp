/*
 * Wraps a few POSIX calls behind standard types: sleeps taking a timespec or whole seconds, getenv
 * and strerror_r returning strings, and a directory maker that walks the path one component at a
 * time.
 */
#include "system_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

void txc_sleep(const struct timespec& interval)
{
    std::this_thread::sleep_for(std::chrono::seconds(interval.tv_sec) + std::chrono::nanoseconds(interval.tv_nsec));
}

void txc_sleep(const long& seconds)
{
    txc_sleep(timespec{seconds, 0});
}

mp_string txc_getenv(const char* name)
{
    const char* value = getenv(name);
    return value == nullptr ? mp_string() : mp_string(value);
}

mp_string txc_strerror(int errnum)
{
    char buffer[1024];
    // The GNU form returns either `buffer` or a static text.
    const char* text = strerror_r(errnum, buffer, sizeof(buffer));
    return text == nullptr ? mp_string() : mp_string(text);
}

void MakeDirectories(const std::filesystem::path& directory, mode_t mode,
                     std::vector<std::filesystem::path>& created, std::error_code& ec)
{
    ec.clear();
    std::filesystem::path made;
    // For "/a/b" the parts are "/", "a" and "b", so mkdir sees "/", "/a" and "/a/b"; the root
    // fails with EEXIST and is passed over.
    for (const std::filesystem::path& part : directory) {
        made /= part;
        if (mkdir(made.c_str(), mode) == 0) {
            created.push_back(made);
        } else if (errno != EEXIST) {
            ec.assign(errno, std::generic_category());
            return;
        }
    }
    // EEXIST also covers a last component that is a file, so the final check reports that case.
    if (!std::filesystem::is_directory(directory, ec) && !ec) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
}
