// The process-wide file logger. It exists from library load and writes
// nothing until Init has given it a file name and a directory. Modules log
// through the statements of log_proxy.h; framework helpers through Log.
#ifndef DVK_COMMON_LOGGER_H
#define DVK_COMMON_LOGGER_H

#include "mp_types.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <queue>

enum severity_level { TRACE = 0, DEBUG = 1, INFO = 2, WARN = 3, ERR = 4, CRIT = 5 };

// Request-id codes that framework helpers writing through CLogger::Log put
// in place of the thread's request id.
const mp_uint64 LOG_ID_DEBUG = 0x531600001535ULL;
const mp_uint64 LOG_ID_INFO = 0x531600001536ULL;  // INFO and WARN lines
const mp_uint64 LOG_ID_ERR = 0x531600001537ULL;

// Owner given to a new log file.
extern const mp_string MICROSERVICE_RUNNING_USER;
extern const mp_string MICROSERVICE_RUNNING_GROUP;

class CLogger {
public:
    static const mp_int32 MAX_MESSAGE_LEN = 393215;  // longer messages are dropped whole
    static const mp_int32 DEFAULT_MAX_SIZE = 31457280;
    static const mp_int32 DEFAULT_LEVEL = INFO;
    static const mp_int32 DEFAULT_COUNT = 5;
    static const mp_int32 LEVEL_WORD_SIZE = 10;

    static CLogger& GetInstance();

    // Sets file name and directory, then SetLogConf; opens nothing. May run
    // again at any time while other threads log; a new file name or
    // directory closes the file in use, so the next line goes to the new one.
    // With an empty file name lines are dropped, as before the first Init.
    void Init(const mp_char* fileName, mp_string filePath, mp_int32 level, mp_int32 count, mp_int32 maxSizeMiB,
              bool useBoost);
    // Keeps the old level unless 0..5 and the old count unless above 0; a
    // size of 0 or less gives 30 MiB. Returns 0.
    mp_int32 SetLogConf(mp_int32 level, mp_int32 count, mp_int32 maxSizeMiB, bool useBoost);

    mp_int32 GetLogLevel() const
    {
        return m_iLogLevel.load(std::memory_order_relaxed);
    }
    mp_int32 GetLogCount();
    // The size limit of the live file in bytes.
    mp_int32 GetLogMaxSize();
    bool GetUseBoost() const
    {
        return m_UseBoost.load();
    }

    // Whether a line of `level` would be written; log statements test it
    // before they format anything.
    bool IsEnabled(mp_int32 level) const
    {
        return level >= m_iLogLevel.load(std::memory_order_relaxed);
    }

    // One line "[time][pid][0xthread][0xrequest][LEVEL][module][function,line]message".
    // A control character of the message is written as an escape ("\n",
    // "\r", "\t", else "\x" and two upper-case hex digits) and a backslash
    // as two, so that no value a message carries can end the line or start
    // another, and the line decodes back to the message one way only.
    void LogEx(mp_int32 level, const mp_char* module, mp_uint64 requestId, const mp_char* funcName, mp_int32 line,
               const mp_char* format, ...) __attribute__((format(printf, 7, 8)));
    // As LogEx with an already formatted message. With `keepLineEnds` its
    // line feeds are written as they are: only for a message that spans
    // lines of the library's own making and carries no outside text.
    void LogText(mp_int32 level, const mp_char* module, mp_uint64 requestId, const mp_char* funcName, mp_int32 line,
                 const mp_string& message, bool keepLineEnds = false);
    // One line naming the source file's base name instead of module and function.
    void Log(mp_int32 level, mp_int32 line, mp_uint64 id, const mp_char* sourcePath, const mp_char* format, ...)
        __attribute__((format(printf, 6, 7)));

    // The level word ("TRACE" .. "CRI", empty for other levels) into `buffer`; 0 or -1.
    static mp_int32 MkHead(mp_int32 level, mp_char* buffer, mp_int32 bufferLen);
    // The text after the last '/' at or beyond the second character.
    static const mp_char* BaseFileName(const mp_char* path);

    // Flushes and closes the log file; the next line opens it again.
    void SyncBeforeKill();
    mp_string GetLogPath();
    // Whether Init has named a file; until then every line is dropped.
    bool HasLogFile();

    // The memory cache: while open, lines are queued instead of written.
    void OpenLogCache();
    // Writes the queue to the file when the last opener closes; -1 when
    // the file cannot be opened (the queue is kept).
    mp_int32 CloseLogCache();

    // The log file; every one of these runs with m_tLock held.
    //
    // The stream of the live file, made and reopened as needed. When the
    // size test finds the file at its limit, the file is rotated, but only
    // with `microServiceName` (which must be read before m_tLock is taken)
    // and while the shell runner's command mutex is free; otherwise the
    // rotation is left to a later line and this line still goes to the file.
    FILE* OpenLogFile(const mp_string* microServiceName = nullptr);
    mp_int32 CreateLogDir(const mp_char* path);
    mp_int32 CreateLogFile(const mp_char* fullPath);
    // Compresses the live file `directory`/`name` into archive 1 with gzip
    // (a "dvk_copy.log" is moved uncompressed), moves archives 1..count-1 up
    // by one, drops archive `count` and creates an empty live file. Archives
    // are "<directory>/<name>.<n>.gz" with mode 0440. When the live file
    // cannot be compressed (a name too long, a path the shell runner refuses,
    // gzip failing) -1, and the live file and the archives stay as they were.
    mp_int32 SwitchLogFile(const mp_char* directory, const mp_char* name, mp_int32 count,
                           const mp_string& microServiceName);
    // Whether the rotation starts gzip in the process library's default way:
    // the logger's flag, except that the service "dvk_backup" always uses vfork.
    static bool CompressWithBoost(bool useBoost, const mp_string& microServiceName);

private:
    struct _CacheData {
        mp_int32 codeType;  // 1: narrow text, the only kind stored
        mp_string logCache;
        mp_wstring logCacheW;
        mp_uint32 cacheLen;
    };

    static const mp_int32 MSG_BUFFER_SIZE = MAX_MESSAGE_LEN + 1;

    CLogger();
    // Never destroyed: late log lines at process exit must find it intact.
    ~CLogger() = delete;
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    void SetLogConfLocked(mp_int32 level, mp_int32 count, mp_int32 maxSizeMiB, bool useBoost);
    mp_int32 SetLogLevel(mp_int32 level);
    mp_int32 SetLogCount(mp_int32 count);
    mp_int32 SetLogMaxSize(mp_int32 maxSizeMiB);
    // The body of LogEx and Log: formats and writes one line of an enabled
    // level; a null `funcName` gives the Log form.
    void LogFormat(mp_int32 level, const mp_char* module, mp_uint64 requestId, const mp_char* funcName, mp_int32 line,
                   const mp_char* format, va_list args) __attribute__((format(printf, 7, 0)));
    // Builds the line and hands it to the cache or the file; m_tLock held.
    // A null `funcName` gives the Log form, where `module` is the file name.
    // `keepLineEnds`: as LogText.
    void WriteLineLocked(mp_int32 level, const mp_char* module, mp_uint64 requestId, const mp_char* funcName,
                         mp_int32 line, const mp_char* message, size_t messageLen,
                         const std::optional<mp_string>& microServiceName, bool keepLineEnds);
    // MicroServiceName when the last size test left a rotation due, read
    // before m_tLock is taken: the configuration reader may log, or build
    // itself and log, so it is never called under the logger's mutex.
    std::optional<mp_string> ReadServiceNameIfRotationDue() const;
    // Rotates when it may (see OpenLogFile); true when a rotation was tried.
    bool RotateLocked(const mp_string* microServiceName);
    // Formats into m_acMsg; the message length, or -1 when it is too long.
    int FormatMessageLocked(const mp_char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void WriteLog2Cache(const mp_string& line);
    void CloseStream();

    thread_lock_t m_tLock;
    mp_string m_strFileName;
    mp_string m_strFilePath;
    mp_int32 m_iLogMaxSize;
    std::atomic<mp_int32> m_iLogLevel;
    mp_int32 m_iLogCount;
    mp_int32 m_cacheFlg;
    mp_uint64 m_cacheThreshold;
    mp_uint64 m_cacheSize;
    std::queue<_CacheData> m_cacheContent;
    mp_int32 m_OpenCacheNum;
    FILE* m_logFile;
    std::atomic<bool> m_UseBoost;
    // The last size test found the file at its limit and nothing was rotated.
    std::atomic<bool> m_rotationDue;

    // Reused under m_tLock so that a line costs no allocation once warm.
    mp_char m_acMsg[MSG_BUFFER_SIZE];
    mp_string m_line;
    // Local time of the second last converted; one conversion per second.
    time_t m_cachedSecond;
    struct tm m_cachedTime;
};

// The logger's directory, for logs that live beside it.
mp_string get_log_directory_str();
// Nothing to change: log files get their owner and mode when created.
void change_logs_file_permission(const mp_char* filePath);

#endif  // DVK_COMMON_LOGGER_H
