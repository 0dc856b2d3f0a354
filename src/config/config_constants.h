// Shared names of configuration sections and keys, service modules and a few
// fixed paths and sizes. Every text is byte-exact, odd spellings included:
// stored configuration files and other services use the same texts.
#ifndef DVK_CONFIG_CONFIG_CONSTANTS_H
#define DVK_CONFIG_CONFIG_CONSTANTS_H

#include <cstddef>
#include <cstdint>
#include <string>

// Section names.
inline const std::string MS_CFG_GENERAL_SECTION = "General";
inline const std::string MS_CFG_BACKUPNODE_SECTION = "BackupNode";
inline const std::string MS_CFG_MICROSERVICE_SECTION = "MicroService";
inline const std::string MS_CFG_DATABASE_SECTION = "DataBase";

// Key names; the comment names the section whose item uses the key.
inline const std::string MS_CFG_WRITE_RETRY_TIMES = "reTryTimes";  // no item has this key
inline const std::string MS_CFG_FCGI_HANDLER_SIZE = "FCGI_HANDLER_SIZE";                  // General
inline const std::string MS_CFG_REQ_MAX_SIZE = "REQ_MAX_SIZE";                            // General
inline const std::string MS_CFG_HTTP_BUSY_REPEAT_TIME = "HTTP_BUSY_REPEAT_TIME";          // General
inline const std::string MS_CFG_HTTP_BUSY_REPEAT_INTERVAL = "HTTP_BUSY_REPEAT_INTERVAL";  // General
inline const std::string MS_CFG_WRITE_BLOCK_TASK_NUM = "CommonTaskUsingMaxThread4Backup";  // BackupNode
inline const std::string MS_CFG_WRITE_BLOCK_THREAD_TOTAL = "WriteBlockThreadTotal";        // BackupNode
inline const std::string MS_CFG_WRITE_BLOCK_TASK_SLEEP_TIME = "WriteBlockTaskSleepTime";   // BackupNode
inline const std::string MS_CFG_READ_BLOCK_TASK_SLEEP_TIME = "ReadBlockTaskSleepTime";     // BackupNode
inline const std::string MS_CFG_READ_BLOCK_BUF_SIZE = "ReadBlockBufSize";                  // BackupNode
inline const std::string MS_CFG_READ_BLOCK_BUF_SIZE_ON_32G_MEM = "ReadBlockBufSizeOn32GMem";  // BackupNode
inline const std::string MS_CFG_READ_BLOCK_BUF_TOTAL_SIZE = "ReadBlockBufTotalSize";       // BackupNode
inline const std::string MS_CFG_READ_BLOCK_BUF_TOTAL_SIZE_ON_32G_MEM = "ReadBlockBufTotalSizeOn32GMem";  // BackupNode
inline const std::string MS_CFG_UPDATE_SNAP_FILE_INTERVAL = "UpdateSnapFileInterval";      // BackupNode
inline const std::string MS_CFG_MAX_VERIFY_TASK_NUM = "CommonTaskUsingMaxThread4Verify";   // BackupNode
inline const std::string MS_CFG_READ_BLOCK_TASK_NUM = "CommonTaskUsingMaxThread4Restore";  // BackupNode
inline const std::string MS_CFG_S3_URL_STYLE = "S3URLStyle";                               // BackupNode
inline const std::string MS_CFG_RW_Parallel_Num = "ProductStorageRWParallelNum";           // MicroService
inline const std::string MS_CFG_RW_QOS_HEAVY_LEVEL = "ProductStorageRWVelocityHeavy";      // MicroService
inline const std::string MS_CFG_RW_QOS_MIDDLE_LEVEL = "ProductStorageRWVelocityMiddle";    // MicroService
inline const std::string MS_CFG_RW_QOS_LOW_LEVEL = "ProductStorageRWVelocityLow";          // MicroService
inline const std::string MS_CFG_RW_QOS_NA_LEVEL = "ProductStorageRWVelocityNA";            // MicroService
inline const std::string MS_CFG_RW_QOS_EMPTY_LEVEL = "ProductStorageRWVelocityEmpty";      // MicroService
inline const std::string MS_CFG_RW_QOS_BUTT_LEVEL = "ProductStorageRWVelocityFaultTolerant";  // MicroService
inline const std::string MS_CFG_PRODUCT_RETRY_TIMES = "ProductStorageRetryTimes";          // MicroService
inline const std::string MS_CFG_PRODUCT_RETRY_INTERVAL = "ProductStorageRetryInterval";    // MicroService
inline const std::string MS_CFG_S3_RETRY_TIMES = "S3RetryTimes";                           // BackupNode
inline const std::string MS_CFG_S3_RETRY_TIMEOUT = "S3RetryTimeout";                       // BackupNode
inline const std::string MS_CFG_NODE_NORMAL_RETRY_TIMES = "NodeNormalRetryTimes";          // MicroService
inline const std::string MS_CFG_NODE_NORMAL_RETRY_INTERVAL = "NodeNormalRetryInterval";    // MicroService
inline const std::string MS_CFG_MIRVAN_CLEANER_MAX_TIME = "MirvanCleanerMaxTime";          // BackupNode
inline const std::string MS_CFG_FORCE_FULLBACKUP_DISKID = "ForceFullBackupDiskID";         // BackupNode
inline const std::string MS_CFG_FORCE_RESTORE = "ForceRestore";                            // BackupNode
inline const std::string MS_CFG_FORCE_RESTORE_DISKID = "ForceRestoreDiskID";               // BackupNode
inline const std::string MS_CFG_DO_VERIFY_SNAP = "DoSnapVerify";                           // BackupNode
inline const std::string MS_CFG_DATABASE_SLEEPTIME = "DBOpRetrySleepTime";                 // DataBase
inline const std::string MS_CFG_DATABASE_RETRY_TIMES = "DBOpRetrys";                       // DataBase
inline const std::string MS_CFG_DATABASE_RETRY_TRANSACTION_TIMES = "DBTRansactionRetrys";  // DataBase
inline const std::string MS_CFG_YARL_RETRY_TIMES = "YarlOpRetryTimes";                     // BackupNode
inline const std::string MS_CFG_YARL_RETRY_INTERVAL_TIME = "YarlOpRetryIntervlTimeMillisecond";  // BackupNode
inline const std::string MS_CFG_AUTO_MEMORY_CHECK = "AutoMemoryCheck";                     // BackupNode
inline const std::string MS_CFG_COPY_SERVER_MEMORY_LIMIT = "CopyServiceMemoryLimit";       // BackupNode
inline const std::string MS_CFG_AUTO_RSS_MEMORY_CHECK = "AutoRSSMemoryCheck";              // BackupNode
inline const std::string MS_CFG_REP_RSS_MEMORY_LIMIT = "ReplicationRSSMemoryLimit";        // BackupNode
inline const std::string MS_CFG_RUN_SHELL_BY_BOOST = "RunShellByBoost";                    // MicroService
inline const std::string MS_CFG_FAILED_BLOCK_RETRY_TIMES = "FailedBlockRetryTimes";        // MicroService
inline const std::string MS_CFG_FAILED_BLOCK_INTERVAL = "FailedBlockRetryInterval";        // MicroService
inline const std::string MS_CFG_FORCE_UPGRADE_SNAP_VERSION = "ForceUpgradeSnapVersion";    // BackupNode

// Defaults and bounds of items that code outside the item table also needs.
constexpr std::size_t MS_CFG_DEFAULT_VALUE_UPDATE_SNAP_FILE_INTERVAL = 15000;  // UpdateSnapFileInterval
constexpr std::size_t INT_REP_MAX_RSS_VALUME = 20971520;                       // ReplicationRSSMemoryLimit
constexpr std::size_t INT_REP_MIN_RSS_VALUME = 2097152;
constexpr std::size_t INT_REP_RSS_DEFAULT = 8388608;

// The configuration writer's module word and its placeholder for a missing property.
inline const std::string CONFIG_WRITER_MODULE = "ConfigWriter";
inline const std::string DEFAULT_ERROR_PROPERTY_VALUE = "Error:THE_PROPERTY_NOT_EXIST";

// The backup service's default configuration directory; the library finds its
// own configuration under the installation root instead.
constexpr const char* DEFAULT_CONFIG_PATH = "/opt/tessil-data-protection/dravik/conf";

// Size of a buffer for a system error text.
constexpr std::uint32_t STRING_ERROR_SIZE = 1024;
// A size of the task error detail, shared with the backup service.
constexpr std::int32_t MAX_ERRNUM_SIZE = 8;

// Names of the backup service's processes.
inline const std::string SERVICE_MS_BACKUP = "dvk_backup";
inline const std::string SERVICE_MS_RESTORE = "dvk_restore";
inline const std::string SERVICE_MS_DELETE = "dvk_delete";
inline const std::string SERVICE_MS_COPY = "dvk_copy";
inline const std::string SERVICE_MS_ACCELERATOR = "dvk_accelerator";
inline const std::string SERVICE_MS_IAM = "dvk_iam";
inline const std::string SERVICE_MS_ALARM = "dvk_alarm";
inline const std::string SERVICE_MS_GOVERNANCE = "dvk_governance";
inline const std::string SERVICE_NGINX = "nginx";
inline const std::string SERVICE_PXAGENT = "pxagent";
inline const std::string SERVICE_MS_VMWARE = "dvk_vmware";
inline const std::string SERVICE_VADOZU = "dvk_vadozu";
inline const std::string SERVICE_MS_MGR = "dvk_mgr";

// Certificate files of the object-storage service.
inline const std::string CERTIFICATE_PATH = "/opt/tessil-data-protection/dravik/conf/ovt.crt";
inline const std::string CERTIFICATE_TMP_PATH = "/opt/tessil-data-protection/dravik/conf/ovt_tmp.crt";

// Request field names and result codes of remote shell-command runs.
inline const std::string REST_PARAM_EXEC_TYPE = "cmdType";
inline const std::string REST_PARAM_EXEC_CMD = "shellCmd";
inline const std::string REST_PARAM_EXEC_CMDCODE = "cmdCode";
inline const std::string REST_PARAM_EXEC_PARAM = "param";
inline const std::string REST_PARAM_EXCE_CMD_REQID = "requestId";
constexpr std::uint32_t REST_EXCEL_CMD_TYPE_OUTPUT = 0;
constexpr std::uint32_t REST_EXCEL_CMD_TYPE_NO_OUTPUT = 1;
constexpr std::uint32_t RUN_SHELL_CMD_FAILED = 1000000;
constexpr std::uint32_t RUN_SHELL_TMPBLOCK_NOFOUND = 1000001;

#endif  // DVK_CONFIG_CONFIG_CONSTANTS_H
