// A deduplication domain of the benchmarks, opened and closed through the
// engine's facade (DedupeSS) as the storage backend does. Each block
// operation runs in the handle table's frame (a permit of the table's
// semaphore, admission of the handle, the operation counted), as the
// table's own block entry points run it. A fresh directory under the
// benchmarks' root, opened when made; closed and removed when destroyed.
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
        return Guarded([&](Dedupe::Handle& domain) {
            return domain.Write(m_handle, name, reinterpret_cast<const char*>(data), kBlockSize);
        });
    }
    // A write that names the same block of the previous image as its hint,
    // with the ranges unchanged against it.
    bool Write(const std::string& name, const unsigned char* data, const std::string& hint, const CleanRanges& ranges)
    {
        return Guarded([&](Dedupe::Handle& domain) {
            return domain.Write(m_handle, name, reinterpret_cast<const char*>(data), kBlockSize, hint, ranges);
        });
    }
    bool Read(const std::string& name, unsigned char* out)
    {
        return Guarded([&](Dedupe::Handle& domain) {
            uint32_t size = kBlockSize;
            return domain.Read(m_handle, name, reinterpret_cast<char*>(out), size);
        });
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
    template <class Op>
    bool Guarded(Op op)
    {
        bool admitted = false;
        return m_engine->m_handlesManager.Guarded(m_handle, true, admitted, op) == ENGINE_STATUS_SUCCESS;
    }

    const TempDir m_dir{DedupeRoot::Get().Path()};
    DedupeSS* m_engine = nullptr;
    int32_t m_handle = 0;
};

}  // namespace bench

#endif  // DVK_BENCH_DEDUPE_ENGINE_DOMAIN_H
