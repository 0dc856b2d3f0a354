// Fuzzes the reader of INI configuration files: the input is the file, read
// whole and then looked up.
#include "ini_file.h"
#include "test_temp_dir.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TempDir dir;
    const std::string file = dir / "txcconf.ini";
    WriteWholeFile(file, std::string(reinterpret_cast<const char*>(data), size));
    ConfigLogBuffer log;
    CIniFile ini(&log);
    if (ini.Init(file) == 0) {
        std::string text;
        int32_t number = 0;
        ini.GetStrValue("BackupNode", "SupportSnapVersionList", text);
        ini.GetIntValue("BackupNode", "OpenSnapWaitTime", number);
        ini.GetSection("backupnode");
    }
    return 0;
}
