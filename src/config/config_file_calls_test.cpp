// The configuration writers' calls of the C library, which this program
// defines over the C library's own for the calls of its code (the writers
// call them directly): a rename of a written file into place is followed by
// a sync of its directory, so that it lasts through a crash; and a link that
// someone puts at a name the writer has just cleared for a new file is never
// written through.
#include "config_test_util.h"
#include "config_writer.h"
#include "config_writer_test_util.h"
#include "config_xml_parser.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_callsMutex;
std::vector<std::string> g_calls;  // "rename <new path>" and "fsync <path>", in order
// Run once, right after the removal of this path.
std::string g_afterUnlinkPath;
std::function<void()> g_afterUnlink;

void Record(const std::string& call)
{
    const std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back(call);
}

std::string PathOf(int fd)
{
    char path[PATH_MAX] = {};
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : "<unknown>";
}

template <class Function>
Function* Next(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd)
{
    static auto* const next = Next<int(int)>("fsync");
    Record("fsync " + PathOf(fd));
    return next(fd);
}

extern "C" int unlink(const char* path)
{
    static auto* const next = Next<int(const char*)>("unlink");
    const int result = next(path);
    std::function<void()> action;
    {
        const std::lock_guard<std::mutex> lock(g_callsMutex);
        if (g_afterUnlink && g_afterUnlinkPath == path) {
            action.swap(g_afterUnlink);
        }
    }
    if (action) {
        action();
    }
    return result;
}

extern "C" int rename(const char* oldName, const char* newName)
{
    static auto* const next = Next<int(const char*, const char*)>("rename");
    Record(std::string("rename ") + std::filesystem::weakly_canonical(newName).string());
    return next(oldName, newName);
}

namespace {

class ConfigFileCallsTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        InitLogger(ERR);
        const std::lock_guard<std::mutex> lock(g_callsMutex);
        g_calls.clear();
        g_afterUnlink = nullptr;
    }
    // Runs `action` right after the next removal of `path`.
    static void AfterUnlink(const std::string& path, std::function<void()> action)
    {
        const std::lock_guard<std::mutex> lock(g_callsMutex);
        g_afterUnlinkPath = path;
        g_afterUnlink = std::move(action);
    }
    static std::vector<std::string> Calls()
    {
        const std::lock_guard<std::mutex> lock(g_callsMutex);
        return g_calls;
    }
    // Every rename into `directory` is followed by a sync of it, and the
    // last call of the two kinds that concerns it is that sync.
    static void ExpectSyncedAfterRenames(const std::string& directory, size_t renames)
    {
        const std::string dir = std::filesystem::canonical(directory).string();
        const std::string sync = "fsync " + dir;
        size_t seen = 0;
        bool syncedSince = true;
        for (const std::string& call : Calls()) {
            if (call.rfind("rename " + dir + "/", 0) == 0) {
                ++seen;
                syncedSince = false;
            } else if (call == sync) {
                syncedSince = true;
            }
        }
        EXPECT_EQ(seen, renames) << dir;
        EXPECT_TRUE(syncedSince) << "no sync of " << dir << " after its last rename";
    }

    TempDir m_other;
};

TEST_F(ConfigFileCallsTest, WriterSyncsEveryDirectoryAfterItsRenames)
{
    REQUIRE_SERVICE_ACCOUNT();
    const std::string second = m_other / "second.ini";
    WriteConf("txcconf.ini", "[General]\nLogLevel=2\n[IncludeFile]\na=third.ini\nb=" + second + "\n");
    WriteConf("third.ini", "[Third]\nk=1\n");
    WriteWholeFile(second, "[Other]\nx=y\n");
    ASSERT_EQ(ConfigWriter::writeConfig({ConfigWriteValue("Other", "x", "z", CONFIG_ITEM_VALUE_TYPE_STRING)}),
              WRITE_CONFIG_OK);
    ExpectSyncedAfterRenames(ConfDir(), 2);
    ExpectSyncedAfterRenames(m_other.Path(), 1);
    EXPECT_EQ(ReadWholeFile(second), "[Other]\nx=z\n");
}

TEST_F(ConfigFileCallsTest, XmlSaveSyncsTheDirectoryAfterItsRename)
{
    const std::string path = m_other / "config.xml";
    WriteWholeFile(path, "<Config><General><LogLevel value=\"2\"/></General></Config>");
    CConfigXmlParser parser;
    ASSERT_EQ(0, parser.Init(path));
    ASSERT_EQ(0, parser.SetValue("General", "LogLevel", "3"));
    ExpectSyncedAfterRenames(m_other.Path(), 1);
    // The new file's data was synced before its rename.
    const std::vector<std::string> calls = Calls();
    const auto rename = std::find(calls.begin(), calls.end(), "rename " + std::filesystem::canonical(path).string());
    ASSERT_NE(rename, calls.end());
    EXPECT_TRUE(std::any_of(calls.begin(), rename, [&](const std::string& call) {
        return call.rfind("fsync " + std::filesystem::canonical(path).string() + ".", 0) == 0;
    }));
}

// Someone who may write the configuration directory puts a link to another
// file at a name the writer has just cleared for a new file (the temporary
// file's or the backup's): the creation fails and the request with it,
// nothing is written through the link, the target keeps its content.
TEST_F(ConfigFileCallsTest, ALinkPutAtAClearedNameIsNotWrittenThrough)
{
    REQUIRE_SERVICE_ACCOUNT();
    const std::string main = ConfPath("txcconf.ini");
    const std::string victim = m_other / "victim";
    const struct {
        std::string name;
        WRITE_CONFIG_RC_E rc;
        std::string error;
    } rows[] = {
        {ConfPath("tmp_txcconf.ini"), WRITE_CONFIG_WRITE_ERROR,
         "Config file(" + ConfPath("tmp_txcconf.ini") + ") does not exist or can't write."},
        {ConfPath("back_txcconf.ini"), WRITE_CONFIG_LAST_RC, "Copy txcconfig.ini failed,reason = File exists"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(row.name);
        WriteConf("txcconf.ini", "[General]\nLogLevel=2\n");
        WriteWholeFile(victim, "the victim's own");
        AfterUnlink(row.name, [&] { std::filesystem::create_symlink(victim, row.name); });
        EXPECT_EQ(ConfigWriter::writeConfig({ConfigWriteValue("General", "LogLevel", "3",
                                                              CONFIG_ITEM_VALUE_TYPE_STRING)}),
                  row.rc);
        EXPECT_EQ(ReadWholeFile(victim), "the victim's own");
        EXPECT_EQ(ReadWholeFile(main), "[General]\nLogLevel=2\n");
        EXPECT_FALSE(std::filesystem::is_symlink(main));
        EXPECT_TRUE(Logged("ERR", "ConfigWriter", row.error)) << row.error;
    }
}

}  // namespace
