/*
 * Checks ConfigReader against its item table and its INI files. Each test writes files into the
 * fixture's conf directory and then reads through the static facade, or drives
 * ConfigReaderImpl::refresh directly so that a reload happens at once, without the reload thread.
 * The reader is built by the first read and reads the files present at that moment, so files are
 * written before that read; ConfigReader::destroy() lets a later read build a reader again. The
 * log lines the reader writes are collected and matched by level and text with Records(),
 * NewRecords() and Line().
 */
#include "config_reader.h"

#include "config_items.h"
#include "config_test_util.h"
#include "request_id.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <set>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// The built-in default of BackupNode.NotRetryErrorCodeForDiskArray, character for character: it
// holds an empty field between two commas and a negative code, and both tests compare the whole
// text, so any change to the table's default must be made here too.
const char* const kNotRetryDefault =
    "50331651,1077949061,1077949006,1077987871,1077949081,1077949070,1077949071,,1077937889,1077937880,"
    "1073745412,1077937498,1077937500,1073804552,1077936861,1073804554,1077949004,1073846111,1073846112,"
    "1077949001,1077951819,1077950342,1077949002,-20001,1077936867";

using ConfigReaderTest = ConfigFixture;

// With no file in the conf directory, every item reads its registered default. Each of the four
// files logs one ERR line for its modification time and one WARN line for being left out, and
// every defaulted item logs its own WARN line.
TEST_F(ConfigReaderTest, DefaultsWithoutAnyFile)
{
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 2);
    EXPECT_EQ(ConfigReader::getInt("General", "ReadConfInterval", true), 30);
    EXPECT_EQ(ConfigReader::getInt("BackupNode", "VadozuMemPoolSnapFragmentNumber", true), 3600);
    EXPECT_EQ(ConfigReader::getInt("BackupNode", "VadozuMemPoolSnapFragmentSize", true), 80);
    EXPECT_EQ(ConfigReader::getInt("DedupeEngine", "MinSizeToDefrag", true), 10485760);
    // PID's default of -1 lies below its range 0..1000 and is still what getInt returns, because
    // the range applies to file values, not to the default.
    EXPECT_EQ(ConfigReader::getInt("General", "PID", true), -1);
    EXPECT_EQ(ConfigReader::getString("General", "MicroServiceName", true), "");
    EXPECT_EQ(ConfigReader::getString("BackupNode", "NotRetryErrorCodeForDiskArray", true), kNotRetryDefault);

    // Directory-derived defaults follow the root set when the reader was built.
    const std::string conf = ConfDir();
    // These defaults are built from the conf directory, so they equal ConfDir() plus a relative
    // tail, for example "<conf>/../db".
    EXPECT_EQ(ConfigReader::getString("AdminNode", "AdminDBBackupDir", true), conf + "/../db");
    EXPECT_EQ(ConfigReader::getString("AdminNode", "EventDumpDirPath", true), conf + "/../logs/events_dump");
    EXPECT_EQ(ConfigReader::getString("BackupNode", "VDDKCfgPath", true), conf + "/../conf/vddk.cfg");

    const std::vector<LogRecord> lines = Records();
    for (const char* name : {"txcconf.ini", "privateconf.ini", "secret.ini", "vadozu.conf"}) {
        EXPECT_THAT(lines, Contains(Line("ERR", "Get last modify time failed. path=" + conf + "/" + name)));
        EXPECT_THAT(lines, Contains(Line("WARN", std::string("Add config file ") + name + " failed")));
    }
    EXPECT_THAT(
        lines,
        Contains(Line("WARN", "Config item General.LogLevel is not exist in config file, use the default value: 2")));
}

// A row of the golden table; note that its field order (default, minimum, maximum) differs from
// setIntConfigInfo's order (minimum, maximum, default).
struct GoldenIntRow {
    const char* section;
    const char* key;
    int defaultValue;
    int minValue;
    int maxValue;
};

struct GoldenStringRow {
    const char* section;
    const char* key;
    const char* defaultValue;
};

// The items the library reads, as the service defines them.
const GoldenIntRow kGoldenIntRows[] = {
    {"General", "ReadConfInterval", 30, 1, 30},
    {"General", "LogLevel", 2, 0, 5},
    {"General", "SaveTimeStampInterval", 30, 30, 300},
    {"General", "FileSystemUseMemPool", 0, 0, 1},
    {"General", "FileSystemSSMemPoolSize", 40, 1, 10000},
    {"General", "S3UseCachedLoad", 0, 0, 1},
    {"General", "KYXS3ipv6PortHttp", 5080, 1024, 65535},
    {"General", "KYXS3ipv6PortHttps", 5443, 1024, 65535},
    {"General", "LogCount", 3, 0, 100},
    {"General", "LogMaxSize", 30, 0, 100},
    {"General", "PID", -1, 0, 1000},
    {"BackupNode", "HeartBeatDefaultBindPort", 5570, 1024, 65535},
    {"BackupNode", "CollectSysInfoInterval", 60, 1, 100000},
    {"BackupNode", "ReadBlockBufTotalSize", 120, 1, 1024},
    {"BackupNode", "ReadBlockBufTotalSizeOn32GMem", 60, 1, 1024},
    {"BackupNode", "ReservedSpacePercent", 1, 0, 100},
    {"BackupNode", "UpdateSnapFileInterval", 15000, 1, 200000000},
    {"BackupNode", "S3Timeout", 300, 1, 600},
    {"BackupNode", "S3RetryTimes", 3, 0, 3},
    {"BackupNode", "S3RetryTimeout", 60, 1, 60},
    {"BackupNode", "NeedInitS3", 1, 0, 1},
    {"BackupNode", "VadozuMemPoolSnapFragmentSize", 80, 1, 8192},
    {"BackupNode", "VadozuMemPoolSnapFragmentNumber", 3600, 1, 10800},
    {"BackupNode", "S3ConnectionTimeOut", 180, 1, 3600},
    {"BackupNode", "S3BucketFullControl", 1, 0, 1},
    {"BackupNode", "OpenSnapWaitTime", 0, 0, 120000},
    {"BackupNode", "CheckLocalChainDBIntegrity", 1, 0, 1},
    {"BackupNode", "ForceFullBackup", 0, 0, 1},
    {"BackupNode", "S3URLStyle", 0, 0, 1},
    {"AdminNode", "HeartBeatServerPort", 5569, 1024, 65535},
    {"DedupeEngine", "MaxContainersPerBlock", 4, 1, 16},
    {"DedupeEngine", "ContainerSize", 4194304, 4194304, 33554432},
    {"DedupeEngine", "SegmentMinSize", 2048, 2048, 2048},
    {"DedupeEngine", "SegmentMaxSize", 16384, 16384, 16384},
    {"DedupeEngine", "NumberOfHsPerBlock", 4, 1, 16},
    {"DedupeEngine", "MaxNumIndexSameH", 2, 1, 4},
    {"DedupeEngine", "MaxNumberOfHandles", 256, 16, 4096},
    {"DedupeEngine", "IndexCacheSize", 20971520, 16777216, 268435456},
    {"DedupeEngine", "MinSizeToDefrag", 10485760, 1048576, 2097152},
    {"DedupeEngine", "CacheMaxBlocks", 512, 16, 4096},
    {"DedupeEngine", "CacheMaxContainers", 1024, 16, 4096},
    {"DedupeEngine", "CacheMaxBuffers", 128, 16, 1024},
    {"DedupeEngine", "MaxThreads", 48, 2, 128},
    {"DedupeEngine", "NumberOpenContainers", 1, 1, 128},
    {"DedupeEngine", "DedupeLog", 0, 0, 1},
    {"DedupeEngine", "UseCleanRange", 0, 0, 1},
    {"DedupeEngine", "CheckCleanRange", 0, 0, 1},
    {"DedupeEngine", "UseContainerCRC", 1, 0, 1},
    {"MicroService", "BackupStorageMemoryPoolBlockNum", 9, 1, 30256},
    {"MicroService", "ProductStorageMemoryPoolBlockNum", 3, 1, 30256},
    {"MicroService", "RunShellByBoost", 1, 0, 1},
    {"Vpp", "TCPListenPort", 31120, 1024, 65535},
    {"Vpp", "ISVPP", 0, 0, 1},
};

// The plane items hold "address|hardware address", which getPlaneIP splits at the first "|".
const GoldenStringRow kGoldenStringRows[] = {
    {"General", "VadOZULogPath", "/opt/tessil-data-protection/dravik/VadOZU/log"},
    {"General", "TXCManagementPlane", "127.0.0.1|00:00:00:00:00:00"},
    {"General", "TXCInternalPlane", "127.0.0.1|00:00:00:00:00:00"},
    {"General", "ProtectedEnvironmentManagementPlane", "127.0.0.1|00:00:00:00:00:00"},
    {"General", "ProtectedEnvironmentStoragePlane", "127.0.0.1|00:00:00:00:00:00"},
    {"General", "BackupStoragePlane", "127.0.0.1|00:00:00:00:00:00"},
    {"General", "PrimaryAndStandbyIP", "127.0.0.1"},
    {"General", "CurrentLeaderIP", "127.0.0.1"},
    {"General", "DravikRootPath", "/opt/tessil-data-protection/dravik"},
    {"General", "MicroServiceName", ""},
    {"BackupNode", "CurrentLeaderIP", "127.0.0.1"},
    {"BackupNode", "NotRetryErrorCodeForDiskArray", kNotRetryDefault},
    {"BackupNode", "ForceFullBackupDiskID", "0"},
    {"BackupNode", "SupportSnapVersionList", "0,1,2,3"},
    {"AdminNode", "IAMUser", ""},
    {"AdminNode", "IAMPasswd", ""},
    {"MicroService", "LoadbalanceAddress", "https://127.0.0.1:59000"},
};

// Every golden item must be registered with its kind, default and range. An integer item read as
// text gives "", and a text item read as an integer gives -1, both without a log line. Each
// integer range is probed at both ends and one step outside them.
TEST_F(ConfigReaderTest, ReadItemsHaveTheirTypeDefaultAndRange)
{
    // 53 integer rows plus 17 text rows; the count makes any row added or dropped from the tables
    // fail here before the loops run.
    ASSERT_EQ(std::size(kGoldenIntRows) + std::size(kGoldenStringRows), 70u);
    for (const GoldenIntRow& row : kGoldenIntRows) {
        SCOPED_TRACE(std::string(row.section) + "." + row.key);
        EXPECT_EQ(ConfigReader::getInt(row.section, row.key, true), row.defaultValue);
        EXPECT_EQ(ConfigReader::getString(row.section, row.key, true), "");
        bool isInt = false;
        EXPECT_TRUE(ConfigReader::checkConfigInfo(row.section, row.key, std::to_string(row.minValue), isInt));
        EXPECT_TRUE(isInt);
        EXPECT_TRUE(ConfigReader::checkConfigInfo(row.section, row.key, std::to_string(row.maxValue), isInt));
        // The value is computed in long long, so the probe is one past the maximum even for a
        // maximum of INT_MAX; for 65535 it is "65536".
        EXPECT_FALSE(ConfigReader::checkConfigInfo(row.section, row.key, std::to_string(row.maxValue + 1LL), isInt));
        // A minimum of 0 is skipped: its probe would be "-1", which is refused as signed text
        // anyway, so it would say nothing about the range.
        if (row.minValue > 0) {
            EXPECT_FALSE(ConfigReader::checkConfigInfo(row.section, row.key, std::to_string(row.minValue - 1), isInt));
        }
    }
    for (const GoldenStringRow& row : kGoldenStringRows) {
        SCOPED_TRACE(std::string(row.section) + "." + row.key);
        EXPECT_EQ(ConfigReader::getString(row.section, row.key, true), row.defaultValue);
        EXPECT_EQ(ConfigReader::getInt(row.section, row.key, true), -1);
        bool isInt = true;
        // A plain text item accepts any text, and isInt is set to false even though it started
        // true.
        EXPECT_TRUE(ConfigReader::checkConfigInfo(row.section, row.key, "anything", isInt));
        EXPECT_FALSE(isInt);
    }
}

// The kind the reader registered (section, key) under, probed through
// checkConfigInfo: "int", "string" or "none".
std::string RegisteredKind(const std::string& section, const std::string& key)
{
    // isInt becomes true for any integer item, even one whose range leaves out 0, because the kind
    // is reported whether or not the value is accepted. An unregistered item leaves isInt false
    // and returns false, which gives "none".
    bool isInt = false;
    const bool accepted = ConfigReader::checkConfigInfo(section, key, "0", isInt);
    return isInt ? "int" : accepted ? "string" : "none";
}

TEST_F(ConfigReaderTest, TableRegistersEveryItemOnce)
{
    // 342 integer plus 101 text items make 443, the size the key set must reach below; a smaller
    // set would mean some (section, key) appears twice in the tables.
    ASSERT_EQ(g_configIntItemCount, 342u);
    ASSERT_EQ(g_configStringItemCount, 101u);

    // Items per section, as (integer, string) counts.
    const std::map<std::string, std::pair<int, int>> expected = {
        {"General", {63, 34}},
        {"NodeQos", {2, 2}},
        {"BackupNode", {84, 7}},
        {"AdminNode", {73, 13}},
        {"BackupService", {4, 0}},
        {"FileLevelRestore", {0, 1}},
        {"ProcessMonitor", {2, 5}},
        {"DedupeEngine", {18, 0}},
        {"NASMountParams", {0, 2}},
        {"JobBrickWorkload", {23, 0}},
        {"BrickDefaultWorkload", {4, 0}},
        {"BrickAdvancedWorkload", {1, 0}},
        {"LDAP", {3, 6}},
        {"Cert", {1, 0}},
        {"MicroService", {22, 4}},
        {"HttpServer", {0, 1}},
        {"DataBase", {7, 3}},
        {"Vpp", {7, 3}},
        {"Replication", {26, 7}},
        {"ReplicationServer", {0, 1}},
        {"UnifyCert", {2, 8}},
        {"CloudOpsPortal", {0, 2}},
        {"CloudOpsAuth", {0, 2}},
    };
    std::map<std::string, std::pair<int, int>> counted;
    std::set<std::pair<std::string, std::string>> keys;
    for (size_t i = 0; i < g_configIntItemCount; ++i) {
        const ConfigIntItem& item = g_configIntItems[i];
        ++counted[item.section].first;
        keys.emplace(item.section, item.key);
        // Registration keeps the first kind, so an integer row whose key was registered earlier as
        // text would show up here as "string".
        EXPECT_EQ(RegisteredKind(item.section, item.key), "int") << item.section << "." << item.key;
    }
    for (size_t i = 0; i < g_configStringItemCount; ++i) {
        const ConfigStringItem& item = g_configStringItems[i];
        ++counted[item.section].second;
        keys.emplace(item.section, item.key);
        EXPECT_EQ(RegisteredKind(item.section, item.key), "string") << item.section << "." << item.key;
    }
    // The per-section counts add up to 342 integer and 101 text items, the same totals that are
    // asserted above.
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(keys.size(), 443u);

    // The same key in two sections is two items; names are case-sensitive.
    EXPECT_EQ(RegisteredKind("Vpp", "LogLevel"), "int");
    EXPECT_EQ(RegisteredKind("general", "LogLevel"), "none");
    EXPECT_EQ(RegisteredKind("General", "loglevel"), "none");
    // The table has no IAMUser in section BackupNode, which is why getBackupNodeIAMUser logs a
    // CRIT line.
    EXPECT_EQ(RegisteredKind("BackupNode", "IAMUser"), "none");
}

// Every table item that IsSecretConfigKey picks must have an empty default, and at least eight
// such items must exist. An item registered later with a default must have its value masked in the
// log.
TEST_F(ConfigReaderTest, SecretItemsHaveNoBuiltInValue)
{
    int secrets = 0;
    for (size_t i = 0; i < g_configStringItemCount; ++i) {
        const ConfigStringItem& item = g_configStringItems[i];
        if (IsSecretConfigKey(item.key)) {
            ++secrets;
            EXPECT_STREQ(item.defaultValue, "") << item.section << "." << item.key;
        }
    }
    EXPECT_GE(secrets, 8);

    // A secret registered with a default is masked in the line that reports it.
    ConfigReader::setStringConfigInfo("Extra", "DBPasswd", "hunter2");
    // An empty list reloads from no file at all, so every item, including the newly registered
    // Extra.DBPasswd, takes its default; before this reload it would read "".
    ConfigReaderImpl::instance()->refresh(std::vector<std::string>());
    EXPECT_EQ(ConfigReader::getString("Extra", "DBPasswd", true), "hunter2");
    const std::vector<LogRecord> lines = Records();
    EXPECT_THAT(
        lines,
        Contains(Line("WARN", "Config item Extra.DBPasswd is not exist in config file, use the default value: ****")));
    for (const LogRecord& line : lines) {
        // No collected line may hold the raw value, not even one at debug level.
        EXPECT_EQ(line.message.find("hunter2"), std::string::npos) << line.message;
    }
}

// Only plain decimal numbers within range are used. 2097152 is exactly MinSizeToDefrag's maximum
// and is used. SegmentMinSize=4096 lies outside 2048..2048, MaxThreads=007 has leading zeros, and
// LogCount=-1 and LogMaxSize=+5 carry signs, so all four read their defaults.
TEST_F(ConfigReaderTest, FileValuesWithinRangeApply)
{
    WriteConf("txcconf.ini",
              "[DedupeEngine]\nMinSizeToDefrag=2097152\nSegmentMinSize=4096\nMaxThreads=007\n"
              "[General]\nLogCount=-1\nLogMaxSize=+5\nMicroServiceName=dvk_backup\n");
    // The second header differs from the first only in case, yet it counts as a repeat for the
    // file parser, even though item lookups are case-sensitive.
    WriteConf("vadozu.conf", "[DedupeEngine]\nCacheMaxBlocks=2048\n[dedupeengine]\n");
    EXPECT_EQ(ConfigReader::getInt("DedupeEngine", "MinSizeToDefrag", true), 2097152);
    EXPECT_EQ(ConfigReader::getInt("DedupeEngine", "SegmentMinSize", true), 2048);
    EXPECT_EQ(ConfigReader::getInt("DedupeEngine", "MaxThreads", true), 48);
    EXPECT_EQ(ConfigReader::getInt("General", "LogCount", true), 3);
    EXPECT_EQ(ConfigReader::getInt("General", "LogMaxSize", true), 30);
    EXPECT_EQ(ConfigReader::getString("General", "MicroServiceName", true), "dvk_backup");
    // vadozu.conf repeats a section, so the whole file is left out.
    EXPECT_EQ(ConfigReader::getInt("DedupeEngine", "CacheMaxBlocks", true), 512);
    EXPECT_THAT(Records(), Contains(Line("ERR", "Init config file failed. fullpath=" + ConfPath("vadozu.conf"))));

    // 2097153 is one past the maximum, so the default 10485760 comes back. This reload lists only
    // txcconf.ini, so vadozu.conf plays no part in it.
    WriteConf("txcconf.ini", "[DedupeEngine]\nMinSizeToDefrag=2097153\n");
    ConfigReaderImpl::instance()->refresh(std::vector<std::string>{ConfPath("txcconf.ini")});
    EXPECT_EQ(ConfigReader::getInt("DedupeEngine", "MinSizeToDefrag", true), 10485760);
}

// The WARN lines about file values an item cannot use.
size_t UnusableValueLines(const std::vector<LogRecord>& records)
{
    // Counts the WARN lines whose text contains " has the value ", which only the line about an
    // unusable file value does.
    return static_cast<size_t>(std::count_if(records.begin(), records.end(), [](const LogRecord& record) {
        return record.level == "WARN" && record.message.find(" has the value ") != std::string::npos;
    }));
}

// A value the reader cannot use still gives the default, and one WARN line
// says which item, value and default; reading the item again says nothing.
TEST_F(ConfigReaderTest, UnusableFileValueIsSaidOnce)
{
    // The rows cover a value below the minimum ("0"), a signed value ("-5"), a value above the
    // maximum ("100000000") and a non-number ("abc"); only the in-range "64" is used, and it logs
    // nothing.
    const struct {
        const char* section;
        const char* key;
        const char* text;
        const char* range;
        int expected;
        bool said;
    } cases[] = {
        {"BackupNode", "VadozuMemPoolSnapFragmentNumber", "0", "1 to 10800", 3600, true},
        {"BackupNode", "VadozuMemPoolSnapFragmentNumber", "-5", "1 to 10800", 3600, true},
        {"BackupNode", "VadozuMemPoolSnapFragmentNumber", "100000000", "1 to 10800", 3600, true},
        {"General", "LogLevel", "abc", "0 to 5", 2, true},
        {"BackupNode", "VadozuMemPoolSnapFragmentNumber", "64", "1 to 10800", 64, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        // The reader is destroyed first so that the next read builds a new one from the rewritten
        // vadozu.conf.
        ConfigReader::destroy();
        WriteConf("vadozu.conf", std::string("[") + c.section + "]\n" + c.key + "=" + c.text + "\n");
        // Earlier lines are taken off here, so the NewRecords() call after the loop returns only
        // what the three reads logged; three reads and one line show that the line comes from the
        // reload, not from each read.
        NewRecords();
        for (int read = 0; read < 3; ++read) {
            EXPECT_EQ(ConfigReader::getInt(c.section, c.key, true), c.expected);
        }
        const std::vector<LogRecord> records = NewRecords();
        EXPECT_EQ(UnusableValueLines(records), c.said ? 1u : 0u);
        if (c.said) {
            EXPECT_THAT(records, Contains(Line("WARN", std::string("Config item ") + c.section + "." + c.key +
                                                           " has the value \"" + c.text + "\" in " +
                                                           ConfPath("vadozu.conf") +
                                                           ", which is no plain decimal number from " + c.range +
                                                           "; use the default value: " +
                                                           std::to_string(c.expected))));
        }
    }
    // Each reload says it again, once.
    ConfigReaderImpl::instance()->refresh(std::vector<std::string>{ConfPath("vadozu.conf")});
    EXPECT_EQ(UnusableValueLines(NewRecords()), 0u);
    WriteConf("vadozu.conf", "[General]\nLogLevel=abc\n");
    ConfigReaderImpl::instance()->refresh(std::vector<std::string>{ConfPath("vadozu.conf")});
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 2);
    EXPECT_EQ(UnusableValueLines(NewRecords()), 1u);
}

// The first read comes before the log has a file, which drops every line
// until then: the line about an unusable value is kept and written once the
// log has a file.
TEST_F(ConfigReaderTest, UnusableValueReadBeforeTheLogIsWrittenOnceItHasAFile)
{
    WriteConf("vadozu.conf", "[General]\nLogLevel=abc\n");
    // The logger is set up at INFO with empty path arguments, before the reader is built by the
    // next read.
    CLogger::GetInstance().Init("", "", INFO, CLogger::DEFAULT_COUNT, 30, true);
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 2);
    InitLogger(TRACE);
    // The log now has a file, but the kept line has not been written yet.
    EXPECT_EQ(UnusableValueLines(NewRecords()), 0u);
    // The second call writes nothing new, so the kept lines are written once and then dropped.
    WriteKeptConfigLines();
    WriteKeptConfigLines();
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 2);
    const std::vector<LogRecord> records = NewRecords();
    EXPECT_EQ(UnusableValueLines(records), 1u);
    EXPECT_THAT(records, Contains(Line("WARN", "Config item General.LogLevel has the value \"abc\" in " +
                                                   ConfPath("vadozu.conf") +
                                                   ", which is no plain decimal number from 0 to 5; use the "
                                                   "default value: 2")));
}

// The first file that holds the key decides, even when its value is unusable. txcconf.ini's
// LogLevel=9 is out of range, so the default 2 is read instead of vadozu.conf's 3. LogCount is
// missing from txcconf.ini, so privateconf.ini's 7 is used, and LogMaxSize appears only in
// vadozu.conf.
TEST_F(ConfigReaderTest, FirstFileHoldingTheKeyDecides)
{
    WriteConf("txcconf.ini", "[General]\nLogLevel=9\n");
    WriteConf("privateconf.ini", "[General]\nLogCount=7\n");
    WriteConf("vadozu.conf", "[General]\nLogLevel=3\nLogCount=8\nLogMaxSize=9\n");
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 2);
    EXPECT_EQ(ConfigReader::getInt("General", "LogCount", true), 7);
    EXPECT_EQ(ConfigReader::getInt("General", "LogMaxSize", true), 9);
}

TEST_F(ConfigReaderTest, OnlyVadozuConf)
{
    WriteConf("vadozu.conf", "[General]\nLogCount=9\n");
    EXPECT_EQ(ConfigReader::getInt("General", "LogCount", true), 9);
    const std::vector<LogRecord> lines = Records();
    size_t warnings = 0;
    for (const LogRecord& line : lines) {
        // rfind with position 0 tests for a prefix. The INFO line "Add config file. path=..." has
        // a dot after "file", so it does not match, which leaves the three WARN lines of the
        // missing files.
        warnings += line.level == "WARN" && line.message.rfind("Add config file ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(warnings, 3u);
    EXPECT_THAT(lines, Contains(Line("INFO", "Add config file. path=" + ConfPath("vadozu.conf"))));
}

TEST_F(ConfigReaderTest, BrokenFileIsLeftOut)
{
    // The line without "=" makes the whole file fail, not just that line, so LogLevel comes from
    // secret.ini's 3 instead of txcconf.ini's 1.
    WriteConf("txcconf.ini", "[General]\nLogLevel=1\nno equals sign\n");
    WriteConf("privateconf.ini", "[General]\nLogCount=4\n");
    WriteConf("secret.ini", "[General]\nLogLevel=3\n");
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 3);
    EXPECT_EQ(ConfigReader::getInt("General", "LogCount", true), 4);
    const std::vector<LogRecord> lines = Records();
    EXPECT_THAT(lines, Contains(Line("ERR", "Init config file failed. fullpath=" + ConfPath("txcconf.ini"))));
    EXPECT_THAT(lines, Contains(Line("ERR", "Init file failed! path=" + ConfPath("txcconf.ini"), "IniFile")));
}

// Each of four files holds LogLevel (default 2, range 0..5) usably, not at
// all, out of range or malformed; the value is that of the first file holding
// a plain number, or the default when that number is out of range.
TEST_F(ConfigReaderTest, ResolutionMatrixOverFourFiles)
{
    enum State { kPresent, kAbsent, kOutOfRange, kMalformed };
    const char* const names[] = {"txcconf.ini", "privateconf.ini", "secret.ini", "vadozu.conf"};
    std::vector<std::string> paths;
    for (const char* name : names) {
        paths.push_back(ConfPath(name));
    }
    ConfigReaderImpl* reader = ConfigReaderImpl::instance();
    CLogger::GetInstance().SetLogConf(CRIT, 5, 100, false);  // thousands of reloads: keep the log quiet
    // 256 is 4^4, one state per file taken from two bits each. In combination 7 (binary 00000111),
    // txcconf.ini is malformed (3), privateconf.ini is absent (1) and secret.ini is present (0)
    // with "3", so 3 is expected and vadozu.conf's "4" is ignored.
    for (int combination = 0; combination < 256; ++combination) {
        int expected = 2;
        bool decided = false;
        for (int file = 0; file < 4; ++file) {
            const State state = static_cast<State>((combination >> (2 * file)) & 3);
            // A present file writes its own number plus one (1 to 4, all inside 0..5). "9" is out
            // of range, and "03" is malformed because of its leading zero.
            const std::string value = state == kPresent ? std::to_string(file + 1) : state == kOutOfRange ? "9" : "03";
            WriteWholeFile(paths[file], "[General]\n" + (state == kAbsent ? "Other=1" : "LogLevel=" + value) + "\n");
            // A malformed value does not decide and passes on to the later files; an out-of-range
            // value decides and yields the default 2.
            if (!decided && (state == kPresent || state == kOutOfRange)) {
                decided = true;
                expected = state == kPresent ? file + 1 : 2;
            }
        }
        // Reloads all four files at once, without the reload thread's wait.
        reader->refresh(paths);
        EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), expected) << combination;
    }
}

TEST_F(ConfigReaderTest, UnknownItemsAndKindMismatch)
{
    // A request id is set, so the lines written under it can be checked for it further down.
    TSP_RequestID.reset(0x1234);
    EXPECT_EQ(ConfigReader::getInt("General", MS_CFG_WRITE_RETRY_TIMES, true), -1);
    EXPECT_EQ(ConfigReader::getString("General", "reTryTimes", false), "");
    EXPECT_EQ(ConfigReader::getInt("General", "loglevel", false), -1);
    EXPECT_EQ(ConfigReader::getInt("General", "MicroServiceName", true), -1);
    EXPECT_EQ(ConfigReader::getString("General", "LogLevel", true), "");
    // PID's default of -1 is negative, so getUint logs the ERR line and returns 0;
    // ReadConfInterval's 30 passes through without a line.
    EXPECT_EQ(ConfigReader::getUint("General", "PID"), 0u);
    EXPECT_EQ(ConfigReader::getUint("General", "ReadConfInterval"), 30u);
    EXPECT_EQ(ConfigReader::getUint("Nowhere", "Nothing"), 0u);

    std::vector<LogRecord> reads;
    bool built = false;
    for (const LogRecord& line : Records()) {
        // Lines after the reader's own construction lines.
        built = built || line.message.rfind("Reading non-existed", 0) == 0;
        if (built) {
            reads.push_back(line);
        }
    }
    EXPECT_THAT(reads, ElementsAre(Line("CRI", "Reading non-existed configuration item: {General,reTryTimes}."),
                                   Line("ERR", "config: General value maybe is wrong"),
                                   Line("CRI", "Reading non-existed configuration item: {Nowhere,Nothing}."),
                                   Line("ERR", "config: Nowhere value maybe is wrong")));
    ASSERT_EQ(reads.size(), 4u);
    // The CRIT line carries request id 0, while getUint's ERR line carries the id set above.
    EXPECT_EQ(reads[0].requestId, 0u);
    EXPECT_EQ(reads[1].requestId, 0x1234u);  // the caller's request id
    TSP_RequestID.reset(0);
}

TEST_F(ConfigReaderTest, StringValueSetSplitsAtCommas)
{
    // Parts are split at commas, empty parts are dropped and blanks are kept. "a,,b , c,,a," gives
    // "a", "b ", " c" and "a", and the repeated "a" merges in the set. The "z" that was already
    // there stays, because the set is not cleared.
    WriteConf("txcconf.ini", "[BackupNode]\nSupportSnapVersionList=a,,b , c,,a,\nForceFullBackupDiskID=\n");
    std::set<std::string> values = {"z"};
    ConfigReader::getStringValueSet("BackupNode", "SupportSnapVersionList", values);
    EXPECT_EQ(values, (std::set<std::string>{"z", "a", "b ", " c"}));
    // The empty value adds nothing, so the set keeps its four members.
    ConfigReader::getStringValueSet("BackupNode", MS_CFG_FORCE_FULLBACKUP_DISKID, values);
    EXPECT_EQ(values.size(), 4u);

    const std::vector<LogRecord> lines = Records();
    EXPECT_THAT(lines, Contains(Line("DEBUG", "Get the number of SupportSnapVersionList:4")));
    // The DEBUG count is the size of the set after the call, not the number of parts added, which
    // is why the empty item also reports 4.
    EXPECT_THAT(lines, Contains(Line("DEBUG", "Get the number of ForceFullBackupDiskID:4")));
    EXPECT_THAT(lines, Contains(Line("DEBUG", " c")));
}

TEST_F(ConfigReaderTest, RegistrationAfterConstruction)
{
    WriteConf("txcconf.ini", "[Extra]\nAddr=10.0.0.255\nBad=999.999.999.999\n");
    ConfigReader::setIntConfigInfo("Extra", "Number", 1, 10, 5);
    ConfigReader::setStringConfigInfo("Extra", "Kind", "text");
    ConfigReader::setIntConfigInfo("Extra", "Kind", 0, 1, 1);  // already registered: ignored
    ConfigReader::setPConfigInfo("Extra", "Addr", "127.0.0.1");
    ConfigReader::setPConfigInfo("Extra", "Bad", "127.0.0.1");
    ConfigReader::setIntConfigInfo("General", "LogLevel", 0, 9, 9);  // the table's item stays
    EXPECT_EQ(ConfigReader::getInt("Extra", "Number", true), 0);     // until the next reload
    EXPECT_EQ(ConfigReader::getString("Extra", "Kind", true), "");

    // Only after this reload do the new items take their defaults or their file values;
    // General.LogLevel keeps the table's range and default of 2.
    ConfigReaderImpl::instance()->refresh(std::vector<std::string>{ConfPath("txcconf.ini")});
    EXPECT_EQ(ConfigReader::getInt("Extra", "Number", true), 5);
    EXPECT_EQ(ConfigReader::getString("Extra", "Kind", true), "text");
    EXPECT_EQ(ConfigReader::getString("Extra", "Addr", true), "10.0.0.255");
    EXPECT_EQ(ConfigReader::getString("Extra", "Bad", true), "127.0.0.1");
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 2);
}

TEST_F(ConfigReaderTest, CheckConfigInfo)
{
    // Only plain decimal text within 1..30 is accepted. A leading zero, a sign, a blank, the empty
    // text and 2147483648 (one past INT_MAX) are all refused, yet isInt is set to true for every
    // case.
    const struct {
        const char* value;
        bool accepted;  // for ReadConfInterval, range 1..30
    } cases[] = {
        {"30", true},  {"1", true},   {"15", true},  {"31", false}, {"0", false},          {"05", false},
        {"+5", false}, {"-1", false}, {" 5", false}, {"", false},   {"2147483648", false},
    };
    for (const auto& c : cases) {
        bool isInt = false;
        EXPECT_EQ(ConfigReader::checkConfigInfo("General", "ReadConfInterval", c.value, isInt), c.accepted) << c.value;
        EXPECT_TRUE(isInt) << c.value;
    }
    bool isInt = true;
    EXPECT_TRUE(ConfigReader::checkConfigInfo("General", "MicroServiceName", "-x", isInt));
    EXPECT_FALSE(isInt);
    // An unregistered item leaves isInt as it was, which is checked once from false and once from
    // true.
    EXPECT_FALSE(ConfigReader::checkConfigInfo("General", "Unknown", "1", isInt));
    EXPECT_FALSE(isInt);  // untouched
    isInt = true;
    EXPECT_FALSE(ConfigReader::checkConfigInfo("General", "Unknown", "1", isInt));
    EXPECT_TRUE(isInt);  // untouched
}

TEST_F(ConfigReaderTest, VersionIsReadOnceAndCached)
{
    // With no version file the result is "" and an ERR line is logged. The failure is not cached,
    // so the next call reads the file once it exists.
    EXPECT_EQ(ConfigReader::getConfigVersion(), "");
    EXPECT_THAT(Records(), Contains(Line("ERR", "Open version file error. File is:" + ConfPath("version"))));

    WriteConf("version", "8.1.0\nsecond line\n");
    EXPECT_EQ(ConfigReader::getConfigVersion(), "8.1.0");
    // The cached first line wins over the rewritten file, and "Got version" is logged only once.
    WriteConf("version", "9.0.0\n");
    EXPECT_EQ(ConfigReader::getConfigVersion(), "8.1.0");
    EXPECT_THAT(Records(), Contains(Line("INFO", "Got version from file:8.1.0")).Times(1));
}

TEST_F(ConfigReaderTest, DestroyBuildsAFreshReader)
{
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 2);
    // txcconf.ini did not exist when the running reader was built, so it is not watched and the
    // value stays 2. After destroy(), the next read builds a reader that finds the file and reads
    // 4.
    WriteConf("txcconf.ini", "[General]\nLogLevel=4\n");
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 2);  // the running reader keeps its values
    ConfigReader::destroy();
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 4);
}

}  // namespace
