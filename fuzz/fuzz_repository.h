// The file-system repository of the fuzz targets that read stored files: a
// temporary directory, made once per process and removed at its exit, with
// an open backend handle. A target stores its input as one of the
// repository's files and runs the reader over it, as a backup program would
// over a damaged or foreign repository.
#ifndef DVK_FUZZ_FUZZ_REPOSITORY_H
#define DVK_FUZZ_FUZZ_REPOSITORY_H

#include "backend_ss.h"
#include "logger.h"
#include "path.h"
#include "test_temp_dir.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

class FuzzRepository {
public:
    // The process's repository; its configuration directory is empty, so
    // every setting has its built-in default.
    static FuzzRepository& Get()
    {
        static FuzzRepository repository;
        return repository;
    }

    const std::string& Path() const
    {
        return m_repo;
    }
    int32_t Handle() const
    {
        return m_handle;
    }
    // The file of the repository's snap `SnapId()`, below "SNAPS_DIR".
    std::string SnapFile(const std::string& suffix) const
    {
        return m_repo + "/SNAPS_DIR/" + kSnapIdText + suffix;
    }
    // Replaces the file at `path` with the bytes.
    static void Put(const std::string& path, const uint8_t* data, size_t size)
    {
        WriteWholeFile(path, std::string(reinterpret_cast<const char*>(data), size));
    }

    static constexpr const char* kSnapIdText = "5b2c7f0e-3d4a-4e8b-9c1d-2a3b4c5d6e7f";
    static boost::uuids::uuid SnapId()
    {
        return boost::uuids::string_generator()(kSnapIdText);
    }

private:
    FuzzRepository() : m_repo(m_dir / "repo")
    {
        // Lines are dropped (no log file), and not even formatted below CRIT.
        CLogger::GetInstance().SetLogConf(CRIT, 1, 1, false);
        std::filesystem::create_directories(m_dir / "conf");
        std::filesystem::create_directories(m_repo + "/SNAPS_DIR");
        CPath::GetInstance().SetRootPath(m_dir.Path());
        BackendSS* backend = BackendSS::GetInstance();
        if (backend == nullptr || backend->OpenHandle(m_repo, "", FileSpace, m_handle, false) != BACKEND_SUCCESS) {
            abort();
        }
    }

    TempDir m_dir;
    const std::string m_repo;
    int32_t m_handle = 0;
};

#endif  // DVK_FUZZ_FUZZ_REPOSITORY_H
