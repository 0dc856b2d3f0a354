/*
 * Tests of the path singleton: the getters join text without normalising it, Init keeps the parent
 * of the program's directory or leaves the root alone, and stores racing with reads never expose a
 * mixed value.
 */
#include "path.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

class CPathTest : public ::testing::Test {
protected:
    // The singleton outlives every test, so the root is emptied here to keep one test's root out
    // of the next.
    void TearDown() override
    {
        CPath::GetInstance().SetRootPath("");
    }
};

TEST_F(CPathTest, DirectoriesBelowTheRoot)
{
    CPath& path = CPath::GetInstance();
    // The third case shows that a trailing slash on the root is kept, which doubles the slash in
    // every derived path.
    const struct {
        const char* root;
        const char* conf;
        const char* confFile;
        const char* lib;
        const char* tmp;
    } cases[] = {
        {"/opt/app", "/opt/app/conf", "/opt/app/conf/version", "/opt/app/lib", "/opt/app/tmp"},
        {"", "/conf", "/conf/version", "/lib", "/tmp"},
        {"/opt/app/", "/opt/app//conf", "/opt/app//conf/version", "/opt/app//lib", "/opt/app//tmp"},
    };
    for (const auto& c : cases) {
        path.SetRootPath(c.root);
        EXPECT_EQ(path.GetConfPath(), c.conf);
        EXPECT_EQ(path.GetConfFilePath("version"), c.confFile);
        EXPECT_EQ(path.GetLibPath(), c.lib);
        EXPECT_EQ(path.GetTmpPath(), c.tmp);
    }
}

TEST_F(CPathTest, InitTakesTheParentOfTheProgramDirectory)
{
    CPath& path = CPath::GetInstance();
    const struct {
        const char* program;
        int result;
        const char* root;
    } cases[] = {
        {"/opt/app/bin/agent", 0, "/opt/app"}, {"/agent", 0, ""},   {"/bin/agent", 0, ""},
        {"agent", -1, "kept"},                 {"bin/agent", -1, "kept"},
    };
    for (const auto& c : cases) {
        // Storing "kept" before each Init lets the failing cases prove that the root was left
        // unchanged.
        path.SetRootPath("kept");
        char program[64];
        // The text is copied into a writable buffer because Init hands it to dirname, which may
        // modify it.
        strcpy(program, c.program);
        EXPECT_EQ(path.Init(program), c.result) << c.program;
        EXPECT_EQ(path.GetLibPath(), std::string(c.root) + "/lib") << c.program;
    }
    path.SetRootPath("kept");
    EXPECT_EQ(path.Init(nullptr), -1);
    // The 2100 'd's make the directory text longer than the 2048-character limit, so Init refuses
    // it before looking for a slash.
    std::string longPath = "/" + std::string(2100, 'd') + "/agent";
    EXPECT_EQ(path.Init(longPath.data()), -1);
    EXPECT_EQ(path.GetLibPath(), "kept/lib");
}

TEST_F(CPathTest, RootMayBeStoredWhileOthersRead)
{
    CPath& path = CPath::GetInstance();
    path.SetRootPath("/short");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const std::string conf = path.GetConfPath();
            // Each read must equal one of the two stored roots exactly; any other text, such as a
            // blend of the short and long roots, fails the assertion.
            ASSERT_TRUE(conf == "/short/conf" || conf == std::string("/") + std::string(300, 'l') + "/conf");
        }
    });
    for (int i = 0; i < 2000; ++i) {
        path.SetRootPath(i % 2 == 0 ? "/short" : "/" + std::string(300, 'l'));
    }
    stop = true;
    reader.join();
}

}  // namespace
