// A scratch directory for a benchmark's files, on tmpfs where there is one,
// so that comparisons show the layers' own cost rather than the disk's.
#ifndef DVK_BENCH_SCRATCH_REPOSITORY_H
#define DVK_BENCH_SCRATCH_REPOSITORY_H

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

// The directory goes with the object, at the end of the program: an atexit
// handler registered while the path was made would run after the path
// itself was destroyed.
class ScratchRepository {
public:
    ScratchRepository()
    {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : getenv("TMPDIR");
        m_path = std::string(base != nullptr ? base : "/tmp") + "/dvk_bench_XXXXXX";
        if (mkdtemp(m_path.data()) == nullptr) {
            abort();
        }
    }
    ~ScratchRepository()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchRepository(const ScratchRepository&) = delete;
    ScratchRepository& operator=(const ScratchRepository&) = delete;

    const std::string& Path() const
    {
        return m_path;
    }

private:
    std::string m_path;
};

}  // namespace bench

#endif  // DVK_BENCH_SCRATCH_REPOSITORY_H
