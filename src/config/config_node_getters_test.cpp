/*
 * Tests the node getters of ConfigReader against the item defaults and against txcconf.ini
 * contents, checking both the values returned and the log records that ConfigFixture captures.
 * UseConfig rebuilds the reader over a given text for each case, so one test can run many cases in
 * a loop. Table-driven cases cover address validation, leader selection, load-balancer host
 * extraction and the parsing of the error-code list.
 */
#include "config_reader.h"

#include "config_test_util.h"
#include "request_id.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class NodeGettersTest : public ConfigFixture {
protected:
    // The reader built afresh over a txcconf.ini of this text; the lines of
    // its building are left out of the log.
    void UseConfig(const std::string& text)
    {
        // The reader is destroyed first so that the next instance() builds a new one, which reads
        // the file written below.
        ConfigReader::destroy();
        WriteConf("txcconf.ini", text);
        // The level is set to CRIT before the build and every level is enabled again afterwards;
        // NewRecords then discards whatever the build logged, so each case sees only its own
        // lines.
        CLogger::GetInstance().SetLogConf(CRIT, 5, 100, false);
        (void)ConfigReaderImpl::instance();
        EnableAllLogLevels();
        (void)NewRecords();
    }
};

TEST_F(NodeGettersTest, DefaultsWithoutAnyFile)
{
    EXPECT_EQ("127.0.0.1", ConfigReader::getManagementIP());
    EXPECT_THAT(Records(), Contains(Line("DEBUG", "The value for General.TXCManagementPlane is valid for ipv4")));
    for (auto getter : {&ConfigReader::getInternalIP, &ConfigReader::getPEManagementIP,
                        &ConfigReader::getPEStorageIP, &ConfigReader::getBackupStorageIP,
                        &ConfigReader::GetLeaderIP, &ConfigReader::GetPrimaryAndStandbyIP,
                        &ConfigReader::AdminNodeGetLeaderIP, &ConfigReader::getLoadbalanceIP}) {
        // The defaults of each of these items all lead to the same loopback result; for
        // AdminNodeGetLeaderIP this is a single leader with no comma, which is returned unchanged.
        EXPECT_EQ("127.0.0.1", getter());
    }
    EXPECT_EQ("5570", ConfigReader::GetDvkMgrBindPort());
    EXPECT_EQ("5569", ConfigReader::GetDvkAdminBindPort());
    EXPECT_EQ("", ConfigReader::getAdminNodeIAMUser());
    EXPECT_EQ("", ConfigReader::getAdminNodeIAMPasswd());

    const std::set<int> codes = ConfigReader::getMerrowDiskArrayNotRetryErrorCode();
    // The default list holds 24 distinct codes, from -20001 up to 1077987871.
    EXPECT_EQ(24u, codes.size());
    EXPECT_EQ(-20001, *codes.begin());
    EXPECT_EQ(1077987871, *codes.rbegin());
    EXPECT_EQ(1u, codes.count(50331651));
    EXPECT_THAT(Records(), Contains(Line("DEBUG", "Get the number of NotRetryErrorCode:24")));

    // Section BackupNode registers neither account item.
    (void)NewRecords();
    EXPECT_EQ("", ConfigReader::getBackupNodeIAMUser());
    EXPECT_EQ("", ConfigReader::getBackupNodeIAMPasswd());
    // readValue logs at CRIT when an item is not registered, and the record labels that level
    // "CRI".
    EXPECT_THAT(NewRecords(),
                ElementsAre(Line("CRI", "Reading non-existed configuration item: {BackupNode,IAMUser}."),
                            Line("CRI", "Reading non-existed configuration item: {BackupNode,IAMPasswd}.")));
}

TEST_F(NodeGettersTest, PlaneAddressesAreCheckedWhole)
{
    const struct {
        const char* value;
        const char* address;  // "" when refused
        const char* kind;
    } cases[] = {
        {"10.0.0.0", "10.0.0.0", "ipv4"},
        {"10.20.30.40|00:11:22:33:44:55", "10.20.30.40", "ipv4"},
        {"255.255.255.255|", "255.255.255.255", "ipv4"},
        {"0.1.2.3", "", nullptr},
        {"10.0.0.01", "", nullptr},
        {"256.1.1.1", "", nullptr},
        {"10.0.0", "", nullptr},
        {"10.0.0.1 ", "", nullptr},
        {"fe80::1%eth0", "fe80::1%eth0", "ipv6"},
        {"fe80::1|00:11:22:33:44:55", "fe80::1", "ipv6"},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1", "ipv6"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", "ipv6"},
        {"[fe80::1]", "", nullptr},
        {"fe80::1%", "", nullptr},
        {"1::2::3", "", nullptr},
        {"|10.0.0.1", "", nullptr},
        {"host.example", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        UseConfig(std::string("[General]\nBackupStoragePlane=") + c.value + "\n");
        EXPECT_EQ(c.address, ConfigReader::getPlaneIP("General", "BackupStoragePlane"));
        const std::string prefix = "The value for General.BackupStoragePlane ";
        const ::testing::Matcher<const LogRecord&> expected = c.kind != nullptr
                                                                  ? Line("DEBUG", prefix + "is valid for " + c.kind)
                                                                  : Line("ERR", prefix + "is invalid.");
        // Contains is used because building and reading can log other lines as well.
        EXPECT_THAT(NewRecords(), Contains(expected));
    }
}

TEST_F(NodeGettersTest, EachPlaneGetterReadsItsOwnItem)
{
    UseConfig(
        "[General]\nTXCManagementPlane=10.0.0.1\nTXCInternalPlane=10.0.0.2\n"
        "ProtectedEnvironmentManagementPlane=10.0.0.3\nProtectedEnvironmentStoragePlane=10.0.0.4\n"
        "BackupStoragePlane=10.0.0.5\nCurrentLeaderIP=a,b\nPrimaryAndStandbyIP=x|y\n"
        "[BackupNode]\nHeartBeatDefaultBindPort=6000\n[AdminNode]\nHeartBeatServerPort=6001\nIAMUser=admin\n");
    EXPECT_EQ("10.0.0.1", ConfigReader::getManagementIP());
    EXPECT_EQ("10.0.0.2", ConfigReader::getInternalIP());
    EXPECT_EQ("10.0.0.3", ConfigReader::getPEManagementIP());
    EXPECT_EQ("10.0.0.4", ConfigReader::getPEStorageIP());
    EXPECT_EQ("10.0.0.5", ConfigReader::getBackupStorageIP());
    // The General leader is returned raw, comma included, unlike AdminNodeGetLeaderIP.
    EXPECT_EQ("a,b", ConfigReader::GetLeaderIP());
    // This value is not cut at '|', unlike the plane addresses.
    EXPECT_EQ("x|y", ConfigReader::GetPrimaryAndStandbyIP());
    EXPECT_EQ("6000", ConfigReader::GetDvkMgrBindPort());
    EXPECT_EQ("6001", ConfigReader::GetDvkAdminBindPort());
    EXPECT_EQ("admin", ConfigReader::getAdminNodeIAMUser());
}

TEST_F(NodeGettersTest, LeaderOfThisNodeMatchesWholeAddresses)
{
    const struct {
        const char* leaders;
        const char* internal;
        const char* leader;
    } cases[] = {
        {"10.0.0.1,10.0.0.2", "10.0.0.2", "10.0.0.2"},
        {"10.0.0.1,10.0.0.2", "10.0.0.1", "10.0.0.1"},
        {"10.0.0.1,10.0.0.2", "10.0.0.12", ""},  // 10.0.0.1 lies inside the text, yet is another node
        {"10.0.0.2,10.0.0.1", "10.0.0.12", ""},
        {",10.0.0.2", "10.0.0.1", ""},  // the empty part is no address
        {"10.0.0.1,10.0.0.2,10.0.0.3", "10.0.0.2", ""},
        {"10.0.0.9", "10.0.0.1", "10.0.0.9"},  // one leader: unchanged
        {"", "10.0.0.1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.leaders) + " / " + c.internal);
        // The suffix after '|' checks that the internal address is cut before it is compared; the
        // leaders go under BackupNode, the section that AdminNodeGetLeaderIP reads.
        UseConfig(std::string("[General]\nTXCInternalPlane=") + c.internal + "|00:00:00:00:00:00\n[BackupNode]\n" +
                  "CurrentLeaderIP=" + c.leaders + "\n");
        EXPECT_EQ(c.leader, ConfigReader::AdminNodeGetLeaderIP());
    }
}

TEST_F(NodeGettersTest, LoadbalanceHostLiesBetweenTheLastSlashAndTheLastColon)
{
    // DVK_LOG lines carry the current request id, which is set here and checked on each ERR line;
    // it is reset at the end so that later tests log with 0.
    TSP_RequestID.reset(0x4711);
    const struct {
        const char* address;
        const char* host;
        const char* error;  // nullptr when none
    } cases[] = {
        {"https://[::1]:59000", "::1", nullptr},
        {"https://10.1.2.3:59000", "10.1.2.3", nullptr},
        {"http://lb.example:80", "lb.example", nullptr},
        {"https://[fe80::1]:1", "fe80::1", nullptr},
        {"https://127.0.0.1", "", "LoadbalanceAddress is invalid."},
        {"https://lb.example", "", "LoadbalanceAddress is invalid."},
        {"https://127.0.0.1:59000/api", "", "LoadbalanceAddress is invalid."},
        {"https://[::1]", "[:", nullptr},  // the last ':' lies inside the address: no address
        {"127.0.0.1:59000", "", "The string don't contain / char."},
        {"https/127.0.0.1", "", "The string don't contain : char."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        UseConfig(std::string("[MicroService]\nLoadbalanceAddress=") + c.address + "\n");
        EXPECT_EQ(c.host, ConfigReader::getLoadbalanceIP());
        std::vector<LogRecord> errors;
        // Only ERR lines are compared, because DEBUG lines from the nested reads may also appear.
        for (const LogRecord& line : NewRecords()) {
            if (line.level == "ERR") {
                EXPECT_EQ(0x4711u, line.requestId);
                errors.push_back(line);
            }
        }
        if (c.error == nullptr) {
            EXPECT_THAT(errors, IsEmpty());
        } else {
            EXPECT_THAT(errors, ElementsAre(Line("ERR", c.error)));
        }
    }

    UseConfig("[MicroService]\nLoadbalanceAddress=\n");
    EXPECT_EQ("", ConfigReader::getLoadbalanceIP());
    EXPECT_THAT(NewRecords(), Contains(Line("ERR", "Get LoadbalanceAddress ip failed.")));
    TSP_RequestID.reset(0);
}

TEST_F(NodeGettersTest, ErrorCodeListPartsAreReadLikeAtoi)
{
    // Of these parts, "" is skipped, the second 12 is a duplicate, and the two out-of-range
    // numbers are clamped, which leaves seven distinct codes.
    UseConfig("[BackupNode]\nNotRetryErrorCodeForDiskArray= 12,-3,abc,7x,,+5,12,99999999999,-99999999999\n");
    EXPECT_EQ((std::set<int>{INT_MIN, -3, 0, 5, 7, 12, INT_MAX}), ConfigReader::getMerrowDiskArrayNotRetryErrorCode());
    EXPECT_THAT(Records(), Contains(Line("DEBUG", "Get the number of NotRetryErrorCode:7")));
}

}  // namespace
