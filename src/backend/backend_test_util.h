// Helpers shared by the tests of the file-system storage service.
#ifndef DVK_BACKEND_BACKEND_TEST_UTIL_H
#define DVK_BACKEND_BACKEND_TEST_UTIL_H

#include "config_test_util.h"
#include "file_system_ss.h"
#include "repo_layout.h"
#include "task_err_message.h"

#include <string>

// The log module of the storage service's lines.
inline constexpr char kFileSystemSSModule[] = "FileSystemSS";

// A service of its own, outside the process-wide one, so that each test
// starts with an empty handle table and the configuration it wrote.
class TestFileSystemSS : public CFileSystemSSForVADOZU {
public:
    TestFileSystemSS() : CFileSystemSSForVADOZU(OBJECT_NO_CACHE_DATA) {}
    ~TestFileSystemSS() override = default;
};

// An installation root with a configuration directory and the logger at
// every level; a repository directory below it.
class ServiceFixture : public ConfigFixture {
protected:
    std::string Repo() const
    {
        return m_dir / "repo";
    }
    // The file of a block's object in the repository's bucket 0.
    static std::string ObjectFile(const std::string& repo, const std::string& objectName)
    {
        return RepoLayout::DirPath(repo, RepoLayout::kBlockStoreDir) + "/" + objectName.substr(0, 2) + "/" + objectName;
    }
    static std::string Detail()
    {
        TaskErrMessage* holder = TaskErrMessage::GetInstance();
        return holder->EmptyMsg() ? std::string() : holder->GetErrorMessage().msgList[0];
    }
};

#endif  // DVK_BACKEND_BACKEND_TEST_UTIL_H
