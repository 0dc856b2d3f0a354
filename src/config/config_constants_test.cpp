/*
 * Pins each shared configuration text and number to its exact value, so that a changed spelling or
 * size fails here rather than in stored files or other services. Texts are checked in one loop
 * over pairs of a constant and the literal it must equal, and numbers one by one. The replication
 * RSS bounds and default, and the snapshot-file interval default, are also compared with the
 * entries of the integer item table for the same section and key, so the header and the table
 * cannot drift apart.
 */
#include "config_constants.h"

#include "config_items.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ConfigConstantsTest, TextsAreExact)
{
    // Each row binds the constant by reference, next to the literal it must equal, so a new
    // constant needs only one more row.
    const struct {
        const std::string& constant;
        const char* text;
    } cases[] = {
        {MS_CFG_GENERAL_SECTION, "General"},
        {MS_CFG_BACKUPNODE_SECTION, "BackupNode"},
        {MS_CFG_MICROSERVICE_SECTION, "MicroService"},
        {MS_CFG_DATABASE_SECTION, "DataBase"},
        {MS_CFG_WRITE_RETRY_TIMES, "reTryTimes"},
        {MS_CFG_FCGI_HANDLER_SIZE, "FCGI_HANDLER_SIZE"},
        {MS_CFG_REQ_MAX_SIZE, "REQ_MAX_SIZE"},
        {MS_CFG_HTTP_BUSY_REPEAT_TIME, "HTTP_BUSY_REPEAT_TIME"},
        {MS_CFG_HTTP_BUSY_REPEAT_INTERVAL, "HTTP_BUSY_REPEAT_INTERVAL"},
        {MS_CFG_WRITE_BLOCK_TASK_NUM, "CommonTaskUsingMaxThread4Backup"},
        {MS_CFG_WRITE_BLOCK_THREAD_TOTAL, "WriteBlockThreadTotal"},
        {MS_CFG_WRITE_BLOCK_TASK_SLEEP_TIME, "WriteBlockTaskSleepTime"},
        {MS_CFG_READ_BLOCK_TASK_SLEEP_TIME, "ReadBlockTaskSleepTime"},
        {MS_CFG_READ_BLOCK_BUF_SIZE, "ReadBlockBufSize"},
        {MS_CFG_READ_BLOCK_BUF_SIZE_ON_32G_MEM, "ReadBlockBufSizeOn32GMem"},
        {MS_CFG_READ_BLOCK_BUF_TOTAL_SIZE, "ReadBlockBufTotalSize"},
        {MS_CFG_READ_BLOCK_BUF_TOTAL_SIZE_ON_32G_MEM, "ReadBlockBufTotalSizeOn32GMem"},
        {MS_CFG_UPDATE_SNAP_FILE_INTERVAL, "UpdateSnapFileInterval"},
        {MS_CFG_MAX_VERIFY_TASK_NUM, "CommonTaskUsingMaxThread4Verify"},
        {MS_CFG_READ_BLOCK_TASK_NUM, "CommonTaskUsingMaxThread4Restore"},
        {MS_CFG_S3_URL_STYLE, "S3URLStyle"},
        {MS_CFG_RW_Parallel_Num, "ProductStorageRWParallelNum"},
        {MS_CFG_RW_QOS_HEAVY_LEVEL, "ProductStorageRWVelocityHeavy"},
        {MS_CFG_RW_QOS_MIDDLE_LEVEL, "ProductStorageRWVelocityMiddle"},
        {MS_CFG_RW_QOS_LOW_LEVEL, "ProductStorageRWVelocityLow"},
        {MS_CFG_RW_QOS_NA_LEVEL, "ProductStorageRWVelocityNA"},
        {MS_CFG_RW_QOS_EMPTY_LEVEL, "ProductStorageRWVelocityEmpty"},
        {MS_CFG_RW_QOS_BUTT_LEVEL, "ProductStorageRWVelocityFaultTolerant"},
        {MS_CFG_PRODUCT_RETRY_TIMES, "ProductStorageRetryTimes"},
        {MS_CFG_PRODUCT_RETRY_INTERVAL, "ProductStorageRetryInterval"},
        {MS_CFG_S3_RETRY_TIMES, "S3RetryTimes"},
        {MS_CFG_S3_RETRY_TIMEOUT, "S3RetryTimeout"},
        {MS_CFG_NODE_NORMAL_RETRY_TIMES, "NodeNormalRetryTimes"},
        {MS_CFG_NODE_NORMAL_RETRY_INTERVAL, "NodeNormalRetryInterval"},
        {MS_CFG_MIRVAN_CLEANER_MAX_TIME, "MirvanCleanerMaxTime"},
        {MS_CFG_FORCE_FULLBACKUP_DISKID, "ForceFullBackupDiskID"},
        {MS_CFG_FORCE_RESTORE, "ForceRestore"},
        {MS_CFG_FORCE_RESTORE_DISKID, "ForceRestoreDiskID"},
        {MS_CFG_DO_VERIFY_SNAP, "DoSnapVerify"},
        {MS_CFG_DATABASE_SLEEPTIME, "DBOpRetrySleepTime"},
        {MS_CFG_DATABASE_RETRY_TIMES, "DBOpRetrys"},
        {MS_CFG_DATABASE_RETRY_TRANSACTION_TIMES, "DBTRansactionRetrys"},
        {MS_CFG_YARL_RETRY_TIMES, "YarlOpRetryTimes"},
        {MS_CFG_YARL_RETRY_INTERVAL_TIME, "YarlOpRetryIntervlTimeMillisecond"},
        {MS_CFG_AUTO_MEMORY_CHECK, "AutoMemoryCheck"},
        {MS_CFG_COPY_SERVER_MEMORY_LIMIT, "CopyServiceMemoryLimit"},
        {MS_CFG_AUTO_RSS_MEMORY_CHECK, "AutoRSSMemoryCheck"},
        {MS_CFG_REP_RSS_MEMORY_LIMIT, "ReplicationRSSMemoryLimit"},
        {MS_CFG_RUN_SHELL_BY_BOOST, "RunShellByBoost"},
        {MS_CFG_FAILED_BLOCK_RETRY_TIMES, "FailedBlockRetryTimes"},
        {MS_CFG_FAILED_BLOCK_INTERVAL, "FailedBlockRetryInterval"},
        {MS_CFG_FORCE_UPGRADE_SNAP_VERSION, "ForceUpgradeSnapVersion"},
        {CONFIG_WRITER_MODULE, "ConfigWriter"},
        {DEFAULT_ERROR_PROPERTY_VALUE, "Error:THE_PROPERTY_NOT_EXIST"},
        {SERVICE_MS_BACKUP, "dvk_backup"},
        {SERVICE_MS_RESTORE, "dvk_restore"},
        {SERVICE_MS_DELETE, "dvk_delete"},
        {SERVICE_MS_COPY, "dvk_copy"},
        {SERVICE_MS_ACCELERATOR, "dvk_accelerator"},
        {SERVICE_MS_IAM, "dvk_iam"},
        {SERVICE_MS_ALARM, "dvk_alarm"},
        {SERVICE_MS_GOVERNANCE, "dvk_governance"},
        {SERVICE_NGINX, "nginx"},
        {SERVICE_PXAGENT, "pxagent"},
        {SERVICE_MS_VMWARE, "dvk_vmware"},
        {SERVICE_VADOZU, "dvk_vadozu"},
        {SERVICE_MS_MGR, "dvk_mgr"},
        {CERTIFICATE_PATH, "/opt/tessil-data-protection/dravik/conf/ovt.crt"},
        {CERTIFICATE_TMP_PATH, "/opt/tessil-data-protection/dravik/conf/ovt_tmp.crt"},
        {REST_PARAM_EXEC_TYPE, "cmdType"},
        {REST_PARAM_EXEC_CMD, "shellCmd"},
        {REST_PARAM_EXEC_CMDCODE, "cmdCode"},
        {REST_PARAM_EXEC_PARAM, "param"},
        {REST_PARAM_EXCE_CMD_REQID, "requestId"},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ of a std::string and a C string compares contents byte by byte, so a change of
        // case, a trailing space or a fixed typo all fail.
        EXPECT_EQ(c.constant, c.text);
    }
    // DEFAULT_CONFIG_PATH is a plain char pointer, so EXPECT_STREQ is needed to compare its text;
    // EXPECT_EQ would compare pointers.
    EXPECT_STREQ(DEFAULT_CONFIG_PATH, "/opt/tessil-data-protection/dravik/conf");
}

TEST(ConfigConstantsTest, NumbersAreExact)
{
    // Unsigned literals match the std::uint32_t constants and avoid signed/unsigned comparisons;
    // MAX_ERRNUM_SIZE is std::int32_t and is compared with a plain 8.
    EXPECT_EQ(REST_EXCEL_CMD_TYPE_OUTPUT, 0u);
    EXPECT_EQ(REST_EXCEL_CMD_TYPE_NO_OUTPUT, 1u);
    EXPECT_EQ(RUN_SHELL_CMD_FAILED, 1000000u);
    EXPECT_EQ(RUN_SHELL_TMPBLOCK_NOFOUND, 1000001u);
    EXPECT_EQ(STRING_ERROR_SIZE, 1024u);
    EXPECT_EQ(MAX_ERRNUM_SIZE, 8);
}

// Scans all g_configIntItemCount entries and returns the first whose section and key both match
// exactly with strcmp; it returns nullptr when no entry matches, and a duplicate entry after the
// first is never seen.
const ConfigIntItem* FindIntItem(const char* section, const char* key)
{
    for (size_t i = 0; i < g_configIntItemCount; ++i) {
        if (std::strcmp(g_configIntItems[i].section, section) == 0 && std::strcmp(g_configIntItems[i].key, key) == 0) {
            return &g_configIntItems[i];
        }
    }
    return nullptr;
}

TEST(ConfigConstantsTest, IntegerConstantsMatchTheItemTable)
{
    const ConfigIntItem* rss = FindIntItem("BackupNode", MS_CFG_REP_RSS_MEMORY_LIMIT.c_str());
    // ASSERT_NE ends the test before a missing entry could be dereferenced as a null pointer.
    ASSERT_NE(rss, nullptr);
    // The table's fields are cast to size_t so that they compare with the std::size_t constants of
    // the header.
    EXPECT_EQ(static_cast<size_t>(rss->minValue), INT_REP_MIN_RSS_VALUME);
    EXPECT_EQ(static_cast<size_t>(rss->maxValue), INT_REP_MAX_RSS_VALUME);
    EXPECT_EQ(static_cast<size_t>(rss->defaultValue), INT_REP_RSS_DEFAULT);
    // The constants are also pinned to their own numbers, so that changing the table and the
    // constant together still fails, and the order min 2097152 < default 8388608 < max 20971520
    // stays visible.
    EXPECT_EQ(INT_REP_MIN_RSS_VALUME, 2097152u);
    EXPECT_EQ(INT_REP_MAX_RSS_VALUME, 20971520u);
    EXPECT_EQ(INT_REP_RSS_DEFAULT, 8388608u);

    const ConfigIntItem* interval = FindIntItem("BackupNode", MS_CFG_UPDATE_SNAP_FILE_INTERVAL.c_str());
    ASSERT_NE(interval, nullptr);
    // Only the default is compared, because the header exports no bounds for this item.
    EXPECT_EQ(static_cast<size_t>(interval->defaultValue), MS_CFG_DEFAULT_VALUE_UPDATE_SNAP_FILE_INTERVAL);
    EXPECT_EQ(MS_CFG_DEFAULT_VALUE_UPDATE_SNAP_FILE_INTERVAL, 15000u);
}

}  // namespace
