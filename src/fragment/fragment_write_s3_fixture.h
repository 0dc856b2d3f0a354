// A bucket of the S3 test server as the repository of write-side tests: the
// segment interval of the test image, the buffer pool, and the objects of a
// repository as plain requests find them.
#ifndef DVK_FRAGMENT_FRAGMENT_WRITE_S3_FIXTURE_H
#define DVK_FRAGMENT_FRAGMENT_WRITE_S3_FIXTURE_H

#include "backend_s3_fixture.h"
#include "fragment_test_util.h"
#include "fragment_write_test_util.h"

#include <map>
#include <string>

class FragmentWriteS3Fixture : public BackendS3Fixture {
protected:
    void SetUp() override
    {
        BackendS3Fixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Configure("[BackupNode]\nS3RetryTimes=0\nS3RetryTimeout=1\n" + TestImageWriter::IniItems());
        USE_POOL(80, 8);
    }

    // A repository in the bucket.
    std::string RepoPath(const std::string& name) const
    {
        return m_params.bucketFullName + "/" + name;
    }
    // Every object of repository `name` by its key below the repository,
    // with its content; the store's records (names beginning with a dot)
    // are the repository's own and left out.
    std::map<std::string, std::string> RepoObjects(const std::string& name) const
    {
        const std::string prefix = name + "/";
        std::map<std::string, std::string> objects;
        for (const std::string& key : Keys()) {
            const std::string relative = key.substr(0, prefix.size()) == prefix ? key.substr(prefix.size()) : "";
            const size_t slash = relative.rfind('/');
            if (!relative.empty() && relative[slash == std::string::npos ? 0 : slash + 1] != '.') {
                objects[relative] = Fetch(key);
            }
        }
        return objects;
    }
};

#endif  // DVK_FRAGMENT_FRAGMENT_WRITE_S3_FIXTURE_H
