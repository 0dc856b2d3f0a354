// A deduplication domain of the benchmarks, driven through the engine's
// facade (DedupeSS) as the storage backend drives it: every block operation
// takes a permit of the handle table and is admitted on the handle. A fresh
// directory under the benchmarks' root, opened when made; closed and
// removed when destroyed.
#ifndef DVK_BENCH_DEDUPE_ENGINE_DOMAIN_H
#define DVK_BENCH_DEDUPE_ENGINE_DOMAIN_H

#include "block_format.h"
#include "dedupe_bench_root.h"
#include "dedupe_ss.h"
#include "test_temp_dir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

class EngineDomain {
public:
    explicit EngineDomain(bool compressed)
    {
        m_engine = DedupeSS::AllocDedupeSS();
        if (m_engine == nullptr ||
            m_engine->OpenHandle(m_dir.Path() + "/domain", "", m_handle, compressed) != ENGINE_STATUS_SUCCESS) {
            fprintf(stderr, "deduplication domain open failed\n");
            abort();
        }
    }
    ~EngineDomain()
    {
        Dedupe::Stats stats;
        if (m_engine->CloseHandle(m_handle, &stats) != ENGINE_STATUS_SUCCESS) {
            fprintf(stderr, "deduplication domain close failed\n");
        }
    }
    EngineDomain(const EngineDomain&) = delete;
    EngineDomain& operator=(const EngineDomain&) = delete;

    bool Write(const std::string& name, const unsigned char* data)
    {
        return m_engine->Write(m_handle, name, reinterpret_cast<const char*>(data), kBlockSize) ==
               ENGINE_STATUS_SUCCESS;
    }
    // A write that names the same block of the previous image as its hint,
    // with the ranges unchanged against it.
    bool Write(const std::string& name, const unsigned char* data, const std::string& hint, const CleanRanges& ranges)
    {
        return m_engine->Write(m_handle, name, reinterpret_cast<const char*>(data), kBlockSize, hint, ranges) ==
               ENGINE_STATUS_SUCCESS;
    }
    bool Read(const std::string& name, unsigned char* out)
    {
        uint32_t size = kBlockSize;
        return m_engine->Read(m_handle, name, reinterpret_cast<char*>(out), size) == ENGINE_STATUS_SUCCESS;
    }
    // The bytes of every file of the domain: data, metadata and index.
    uint64_t StoredBytes() const
    {
        uint64_t bytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.Path())) {
            if (entry.is_regular_file()) {
                bytes += entry.file_size();
            }
        }
        return bytes;
    }

private:
    const TempDir m_dir{DedupeRoot::Get().Path()};
    DedupeSS* m_engine = nullptr;
    int32_t m_handle = 0;
};

}  // namespace bench

#endif  // DVK_BENCH_DEDUPE_ENGINE_DOMAIN_H
