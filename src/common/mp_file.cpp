/*
 * Reads a whole text file into a string for CMpFile and logs each outcome through the CLogger
 * singleton, naming only the file's base name. ReadFile checks existence with FileExist, opens the
 * file close-on-exec, measures it by seeking to its end, then reads it with fgets into one buffer
 * sized to the whole file plus one. After fopen succeeds, every return passes through CloseAndLog,
 * so each such read ends with an INFO line giving fclose's result.
 */
#include "mp_file.h"

#include "logger.h"
#include "system_util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Sizes and positions of a file that ReadFile can hold in one buffer.
const long MAX_READ_LENGTH = INT32_MAX - 1;

mp_string BaseName(const mp_string& path)
{
    // Keeps the text after the last '/'; a path without a slash comes back whole, and one ending
    // in '/' gives an empty name.
    const size_t slash = path.rfind('/');
    return slash == mp_string::npos ? path : path.substr(slash + 1);
}

// Closes `file` and logs the result, as every exit of ReadFile does.
void CloseAndLog(FILE* file, const mp_string& name)
{
    const int ret = fclose(file);
    CLogger::GetInstance().Log(INFO, __LINE__, LOG_ID_INFO, __FILE__, "Close file(%s) ret is %d.", name.c_str(), ret);
}

}  // namespace

mp_int32 CMpFile::ReadFile(const mp_string& path, mp_string& content)
{
    CLogger& logger = CLogger::GetInstance();
    // Clearing first means every failure returns with content empty.
    content.clear();
    const mp_string name = BaseName(path);
    // FileExist gives 0 for a directory as well as for a missing path, so both log the same WARN
    // line.
    if (FileExist(path.c_str()) == 0) {
        logger.Log(WARN, __LINE__, LOG_ID_INFO, __FILE__, "Can't find file %s.", name.c_str());
        return -1;
    }
    // The "e" mode flag opens the file with close-on-exec.
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        // errno is saved before logging, which could change it.
        const int err = errno;
        logger.Log(ERR, __LINE__, LOG_ID_ERR, __FILE__, "Open file %s failed, errno[%d]:%s.", name.c_str(), err,
                   txc_strerror(err).c_str());
        return -1;
    }
    long length = -1;
    // Evaluated left to right with short-circuiting: length is set only after the seek to the end
    // succeeds, and the position returns to the start before reading.
    if (fseek(file, 0, SEEK_END) != 0 || (length = ftell(file)) < 0 || fseek(file, 0, SEEK_SET) != 0) {
        const int err = errno;
        logger.Log(ERR, __LINE__, LOG_ID_ERR, __FILE__, "Call fseek failed, errno[%d]:%s.", err,
                   txc_strerror(err).c_str());
        CloseAndLog(file, name);
        return -1;
    }
    if (length == 0) {
        logger.Log(INFO, __LINE__, LOG_ID_INFO, __FILE__, "File %s to be read is empty.", name.c_str());
        CloseAndLog(file, name);
        return 0;
    }
    // Since MAX_READ_LENGTH is INT32_MAX - 1, the length + 1 below still fits an int.
    if (length > MAX_READ_LENGTH) {
        logger.Log(ERR, __LINE__, LOG_ID_ERR, __FILE__, "File %s is too large to be read.", name.c_str());
        CloseAndLog(file, name);
        return -1;
    }
    // One byte more than the file leaves room for the NUL that fgets adds; fgets still stops at
    // each line feed, so the loop reads one line per call.
    const int bufferSize = static_cast<int>(length) + 1;
    std::unique_ptr<mp_char[]> buffer(new (std::nothrow) mp_char[bufferSize]);
    if (buffer == nullptr) {
        logger.Log(ERR, __LINE__, LOG_ID_ERR, __FILE__, "New %s failed", "mp_char");
        logger.Log(WARN, __LINE__, LOG_ID_INFO, __FILE__, "New failed.");
        CloseAndLog(file, name);
        return -1;
    }
    // fgets ends what it read with a NUL, so a NUL inside a line also ends
    // the text taken from that line.
    while (fgets(buffer.get(), bufferSize, file) != nullptr) {
        content.append(buffer.get());
    }
    CloseAndLog(file, name);
    return 0;
}
