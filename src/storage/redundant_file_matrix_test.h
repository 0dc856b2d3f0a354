// The redundant-file helpers on every kind of storage a repository can lie
// on. The tests of redundant_file_matrix_test.cpp run against the repository
// that each test program supplies: a directory of the file system, or a
// bucket on the S3 test server reached through the device registry.
#ifndef DVK_STORAGE_REDUNDANT_FILE_MATRIX_TEST_H
#define DVK_STORAGE_REDUNDANT_FILE_MATRIX_TEST_H

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

// Where the files of a test lie. Names are relative ("dir/file"); content is
// put and looked at past the code under test.
class TestRepository {
public:
    virtual ~TestRepository() = default;

    // Makes the storage reachable; may skip or fail the test. `confDir`
    // holds the test's configuration, which the repository may write.
    virtual void Open(const std::string& confDir) = 0;
    // The path the code under test is given for `name`.
    virtual std::string PathOf(const std::string& name) const = 0;
    virtual void Put(const std::string& name, const std::string& content) const = 0;
    // The content; "<absent>" when there is no such file.
    virtual std::string Get(const std::string& name) const = 0;
    virtual bool Exists(const std::string& name) const = 0;
};

struct StorageKind {
    const char* label;  // names the tests: unique among the test programs
    std::unique_ptr<TestRepository> (*make)();
    bool objectStorage;  // the tests skip what the object device does not yet do alike
};

inline void PrintTo(const StorageKind& kind, std::ostream* os)
{
    *os << kind.label;
}

// Names a test after its storage.
inline std::string StorageName(const ::testing::TestParamInfo<StorageKind>& info)
{
    return info.param.label;
}

// The storage of the test program: each defines it once.
extern const StorageKind kStorageUnderTest;

#endif  // DVK_STORAGE_REDUNDANT_FILE_MATRIX_TEST_H
