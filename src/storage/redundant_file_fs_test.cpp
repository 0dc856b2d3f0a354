// The redundant-file helpers on a file-system repository: a fresh directory.
#include "redundant_file_matrix_test.h"

#include "test_temp_dir.h"

#include <filesystem>
#include <memory>
#include <string>

namespace {

class FileSystemRepository : public TestRepository {
public:
    // No setup is needed: every name is a path under the fresh directory.
    void Open(const std::string&) override {}
    std::string PathOf(const std::string& name) const override
    {
        return m_dir / name;
    }
    void Put(const std::string& name, const std::string& content) const override
    {
        // Parent directories are made first, so names that contain subdirectories can be put.
        std::filesystem::create_directories(std::filesystem::path(PathOf(name)).parent_path());
        WriteWholeFile(PathOf(name), content);
    }
    std::string Get(const std::string& name) const override
    {
        // "<absent>" marks a missing file, so tests can compare a single string.
        return Exists(name) ? ReadWholeFile(PathOf(name)) : "<absent>";
    }
    bool Exists(const std::string& name) const override
    {
        // Calls the global Exists, not this member, which would call itself.
        return ::Exists(PathOf(name));
    }

private:
    TempDir m_dir;
};

std::unique_ptr<TestRepository> MakeFileSystemRepository()
{
    return std::make_unique<FileSystemRepository>();
}

}  // namespace

// Defined outside the unnamed namespace so the shared matrix tests can link to it.
const StorageKind kStorageUnderTest = {"FileSystem", MakeFileSystemRepository, false};
