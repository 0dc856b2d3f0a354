// The installation root of the deduplication benchmarks, on tmpfs where
// there is one: a configuration whose "DedupeEngine" section lets hint
// segments be taken over, gives eight open containers (one per writing
// thread) and eight permits of the handle table, and keeps the engine's
// cache small, and the engine's parameters
// built from it. Made once per process, removed at exit.
#ifndef DVK_BENCH_DEDUPE_BENCH_ROOT_H
#define DVK_BENCH_DEDUPE_BENCH_ROOT_H

#include "dedupe_params.h"
#include "logger.h"
#include "path.h"
#include "test_temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

class DedupeRoot {
public:
    static const DedupeRoot& Get()
    {
        static const DedupeRoot root;
        return root;
    }
    const std::string& Path() const
    {
        return m_dir.Path();
    }

private:
    DedupeRoot()
    {
        std::filesystem::create_directories(Path() + "/conf");
        std::ofstream(Path() + "/conf/vadozu.conf") << "[DedupeEngine]\n"
                                                       "UseCleanRange=1\n"
                                                       "NumberOpenContainers=8\n"
                                                       "MaxThreads=8\n"
                                                       "CacheMaxBlocks=64\n"
                                                       "CacheMaxContainers=128\n"
                                                       "CacheMaxBuffers=32\n";
        CPath::GetInstance().SetRootPath(Path());
        CLogger::GetInstance().SetLogConf(CRIT, 3, 100, false);
        if (DedupeParams::Alloc() == nullptr) {
            fprintf(stderr, "deduplication parameters\n");
            abort();
        }
    }
    const TempDir m_dir{MemoryTempBase()};
};

}  // namespace bench

#endif  // DVK_BENCH_DEDUPE_BENCH_ROOT_H
