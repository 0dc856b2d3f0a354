// The reader answers the configuration reads of the code below it (shell
// runner, log rotation, process utilities) once it is linked in.
#include "config_source.h"

#include "config_test_util.h"
#include "log_proxy.h"
#include "process_util.h"
#include "shell_cmd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ConfigSourceTest = ConfigFixture;

TEST_F(ConfigSourceTest, CommonItemsReadTheReader)
{
    EXPECT_TRUE(ConfigRunShellByBoost());
    EXPECT_EQ(ReadConfigString(CONFIG_SECTION_GENERAL, CONFIG_KEY_MICROSERVICE_NAME), "");
    EXPECT_EQ(GetDravikRootPath("mod", 0), "/opt/tessil-data-protection/dravik");
    EXPECT_EQ(ReadConfigInt(CONFIG_SECTION_GENERAL, CONFIG_KEY_SAVE_TIMESTAMP_INTERVAL), 30);
    ConfigReader::destroy();

    WriteConf("txcconf.ini",
              "[MicroService]\nRunShellByBoost=0\n[General]\nMicroServiceName=dvk_backup\nDravikRootPath=/root/x\n"
              "SaveTimeStampInterval=45\n");
    EXPECT_FALSE(ConfigRunShellByBoost());
    EXPECT_EQ(ReadConfigString(CONFIG_SECTION_GENERAL, CONFIG_KEY_MICROSERVICE_NAME), "dvk_backup");
    EXPECT_EQ(GetDravikRootPath("mod", 0), "/root/x");
    EXPECT_EQ(ReadConfigInt(CONFIG_SECTION_GENERAL, CONFIG_KEY_SAVE_TIMESTAMP_INTERVAL), 45);
    // The runner starts its child with the vfork option now.
    EXPECT_EQ(RunLoggedSystemCommand(INFO, "mod", 0, "exit 6", {}, true), 6);
}

TEST_F(ConfigSourceTest, RotationBuildsTheReaderOutsideTheLoggerLock)
{
    WriteConf("txcconf.ini", "[General]\nMicroServiceName=dvk_backup\n");
    // No reader yet: the line after the one that finds the file at its limit
    // builds it while reading MicroServiceName, and the reader's own lines
    // go through the logger meanwhile.
    CLogger::GetInstance().Init("vadozu.log", LogDir(), INFO, 3, 1, true);
    const std::string payload(1000, 'p');
    for (int i = 0; i < 1200; ++i) {
        DVK_LOG(INFO, "mod") << i << payload;
    }
    CLogger::GetInstance().SyncBeforeKill();
    const std::string archive = ReadWholeFile(LogDir() + "/vadozu.log.1.gz");
    ASSERT_GE(archive.size(), 2u);
    EXPECT_EQ(archive.substr(0, 2), "\x1f\x8b");
    bool built = false;
    for (const LogRecord& line : Records()) {
        built = built || line.message == "Add config file. path=" + ConfPath("txcconf.ini");
    }
    EXPECT_TRUE(built);
}

}  // namespace
