// The configuration items that this library's own code reads (the shell
// runner's start mode, the service name the log rotation looks at, a few
// process utilities). The configuration reader is built above this library,
// so it installs its read functions here when it is loaded; until then, and
// whenever it gives no answer, a read answers as the reader does for an item
// it does not know: -1 or the empty text.
//
// A read may build the reader and write log lines, so it must never run while
// the logger's mutex is held.
#ifndef DVK_COMMON_CONFIG_SOURCE_H
#define DVK_COMMON_CONFIG_SOURCE_H

#include "mp_types.h"

using ConfigIntReader = int (*)(const mp_string& section, const mp_string& key);
using ConfigStringReader = mp_string (*)(const mp_string& section, const mp_string& key);

// Installs both read functions; null uninstalls. Safe while other threads read.
void InstallConfigSource(ConfigIntReader readInt, ConfigStringReader readString);

int ReadConfigInt(const mp_string& section, const mp_string& key);
mp_string ReadConfigString(const mp_string& section, const mp_string& key);

// Items read through the functions above, named as the reader names them.
constexpr const char CONFIG_SECTION_GENERAL[] = "General";
constexpr const char CONFIG_SECTION_MICROSERVICE[] = "MicroService";
constexpr const char CONFIG_SECTION_BACKUPNODE[] = "BackupNode";
constexpr const char CONFIG_KEY_RUN_SHELL_BY_BOOST[] = "RunShellByBoost";        // MicroService
constexpr const char CONFIG_KEY_MICROSERVICE_NAME[] = "MicroServiceName";        // General
constexpr const char CONFIG_KEY_DRAVIK_ROOT_PATH[] = "DravikRootPath";           // General
constexpr const char CONFIG_KEY_SAVE_TIMESTAMP_INTERVAL[] = "SaveTimeStampInterval";  // General
constexpr const char CONFIG_KEY_COLLECT_SYSINFO_INTERVAL[] = "CollectSysInfoInterval";  // BackupNode

// RunShellByBoost: 1 starts children in the process library's default way,
// anything else with its vfork option.
bool ConfigRunShellByBoost();

#endif  // DVK_COMMON_CONFIG_SOURCE_H
