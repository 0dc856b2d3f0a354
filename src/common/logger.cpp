#include "logger.h"

#include "config_source.h"
#include "mp_thread.h"
#include "request_id.h"
#include "securec.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstring>

const mp_string MICROSERVICE_RUNNING_USER = "txcprocess";
const mp_string MICROSERVICE_RUNNING_GROUP = "txc";

namespace {

const mp_char* const LEVEL_WORDS[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERR", "CRI"};
const mp_int32 MIB_SHIFT = 20;
const mp_uint64 CACHE_THRESHOLD = 31457280;

// The logger is built at load (with it the request-id key), as statics of
// other units may log from their own initialisers; at exit its file is
// flushed and closed under the lock while the object itself stays valid for
// threads that still log.
struct LoggerLifetime {
    LoggerLifetime()
    {
        (void)CLogger::GetInstance();
    }
    ~LoggerLifetime()
    {
        CLogger::GetInstance().SyncBeforeKill();
    }
} g_loggerLifetime;

// getpid is a system call; every line prints the id, so it is kept here and
// taken again in the child of a fork.
std::atomic<int> g_processId{0};

void RefreshProcessId()
{
    g_processId.store(static_cast<int>(getpid()), std::memory_order_relaxed);
}

bool IsControl(char c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Appends the message with each control character written as an escape
// ("\n", "\r", "\t", else "\x" and two hex digits) and each backslash as
// two: the messages carry paths, names and ids from callers and stored files,
// and whatever they hold, every record stays one line of the file and reads
// back as exactly the text logged (a name holding a backslash and an "n"
// cannot pass for a line feed). Other text is appended as it is, and so are
// line feeds when `keepLineEnds` is set.
void AppendEscaped(mp_string& line, const mp_char* message, size_t messageLen, bool keepLineEnds)
{
    static const char kHex[] = "0123456789ABCDEF";
    const auto escaped = [keepLineEnds](char c) {
        return c == '\\' || (IsControl(c) && !(keepLineEnds && c == '\n'));
    };
    const mp_char* const end = message + messageLen;
    for (const mp_char* next = message; next != end;) {
        const mp_char* special = std::find_if(next, end, escaped);
        line.append(next, special);
        if (special == end) {
            break;
        }
        const unsigned char byte = static_cast<unsigned char>(*special);
        switch (byte) {
            case '\\':
                line.append("\\\\");
                break;
            case '\n':
                line.append("\\n");
                break;
            case '\r':
                line.append("\\r");
                break;
            case '\t':
                line.append("\\t");
                break;
            default:
                line.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0x0F]);
                break;
        }
        next = special + 1;
    }
}

}  // namespace

CLogger& CLogger::GetInstance()
{
    static CLogger* const instance = new CLogger();
    return *instance;
}

CLogger::CLogger()
    : m_iLogMaxSize(DEFAULT_MAX_SIZE),
      m_iLogLevel(DEFAULT_LEVEL),
      m_iLogCount(DEFAULT_COUNT),
      m_cacheFlg(0),
      m_cacheThreshold(CACHE_THRESHOLD),
      m_cacheSize(0),
      m_OpenCacheNum(0),
      m_logFile(nullptr),
      m_UseBoost(true),
      m_rotationDue(false),
      m_acMsg(),
      m_cachedSecond(-1),
      m_cachedTime()
{
    (void)CMpThread::InitLock(&m_tLock);
    (void)TXCTSP::Key();
    RefreshProcessId();
    (void)pthread_atfork(nullptr, nullptr, RefreshProcessId);
}

void CLogger::Init(const mp_char* fileName, mp_string filePath, mp_int32 level, mp_int32 count,
                   mp_int32 maxSizeMiB, bool useBoost)
{
    const mp_string name = fileName != nullptr ? fileName : "";
    CThreadAutoLock lock(&m_tLock);
    if (name != m_strFileName || filePath != m_strFilePath) {
        CloseStream();
    }
    m_strFilePath = std::move(filePath);
    m_strFileName = name;
    SetLogConfLocked(level, count, maxSizeMiB, useBoost);
}

mp_int32 CLogger::SetLogConf(mp_int32 level, mp_int32 count, mp_int32 maxSizeMiB, bool useBoost)
{
    CThreadAutoLock lock(&m_tLock);
    SetLogConfLocked(level, count, maxSizeMiB, useBoost);
    return 0;
}

void CLogger::SetLogConfLocked(mp_int32 level, mp_int32 count, mp_int32 maxSizeMiB, bool useBoost)
{
    // Each setter keeps its old value on a refusal; the rest still apply.
    (void)SetLogLevel(level);
    (void)SetLogCount(count);
    (void)SetLogMaxSize(maxSizeMiB);
    m_UseBoost.store(useBoost);
}

mp_int32 CLogger::GetLogCount()
{
    CThreadAutoLock lock(&m_tLock);
    return m_iLogCount;
}

mp_int32 CLogger::GetLogMaxSize()
{
    CThreadAutoLock lock(&m_tLock);
    return m_iLogMaxSize;
}

mp_int32 CLogger::SetLogLevel(mp_int32 level)
{
    if (level < TRACE || level > CRIT) {
        return -1;
    }
    m_iLogLevel.store(level, std::memory_order_relaxed);
    return 0;
}

mp_int32 CLogger::SetLogCount(mp_int32 count)
{
    if (count <= 0) {
        return -1;
    }
    m_iLogCount = count;
    return 0;
}

mp_int32 CLogger::SetLogMaxSize(mp_int32 maxSizeMiB)
{
    // Above 2047 MiB the byte count would not fit; the limit is 100 MiB
    // in the configuration anyway.
    const mp_int32 maxMiB = INT32_MAX >> MIB_SHIFT;
    if (maxSizeMiB <= 0 || maxSizeMiB > maxMiB) {
        m_iLogMaxSize = DEFAULT_MAX_SIZE;
        return -1;
    }
    m_iLogMaxSize = maxSizeMiB << MIB_SHIFT;
    return 0;
}

void CLogger::LogEx(mp_int32 level, const mp_char* module, mp_uint64 requestId, const mp_char* funcName,
                    mp_int32 line, const mp_char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogFormat(level, module, requestId, funcName, line, format, args);
    va_end(args);
}

void CLogger::LogText(mp_int32 level, const mp_char* module, mp_uint64 requestId, const mp_char* funcName,
                      mp_int32 line, const mp_string& message, bool keepLineEnds)
{
    if (!IsEnabled(level) || message.size() > static_cast<size_t>(MAX_MESSAGE_LEN)) {
        return;
    }
    const std::optional<mp_string> serviceName = ReadServiceNameIfRotationDue();
    CThreadAutoLock lock(&m_tLock);
    WriteLineLocked(level, module, requestId, funcName, line, message.data(), message.size(), serviceName,
                    keepLineEnds);
}

void CLogger::Log(mp_int32 level, mp_int32 line, mp_uint64 id, const mp_char* sourcePath, const mp_char* format, ...)
{
    // The file name is looked for only when the line is written.
    if (!IsEnabled(level)) {
        return;
    }
    va_list args;
    va_start(args, format);
    LogFormat(level, BaseFileName(sourcePath), id, nullptr, line, format, args);
    va_end(args);
}

void CLogger::LogFormat(mp_int32 level, const mp_char* module, mp_uint64 requestId, const mp_char* funcName,
                        mp_int32 line, const mp_char* format, va_list args)
{
    if (!IsEnabled(level)) {
        return;
    }
    const std::optional<mp_string> serviceName = ReadServiceNameIfRotationDue();
    CThreadAutoLock lock(&m_tLock);
    const int len = FormatMessageLocked(format, args);
    if (len >= 0) {
        WriteLineLocked(level, module, requestId, funcName, line, m_acMsg, static_cast<size_t>(len), serviceName,
                        false);
    }
}

int CLogger::FormatMessageLocked(const mp_char* format, va_list args)
{
    // -1 for a message longer than the limit: it is dropped, never cut.
    m_acMsg[0] = '\0';
    return vsnprintf_s(m_acMsg, sizeof(m_acMsg), MAX_MESSAGE_LEN, format, args);
}

std::optional<mp_string> CLogger::ReadServiceNameIfRotationDue() const
{
    if (!m_rotationDue.load(std::memory_order_relaxed)) {
        return std::nullopt;
    }
    return ReadConfigString(CONFIG_SECTION_GENERAL, CONFIG_KEY_MICROSERVICE_NAME);
}

void CLogger::WriteLineLocked(mp_int32 level, const mp_char* module, mp_uint64 requestId, const mp_char* funcName,
                              mp_int32 line, const mp_char* message, size_t messageLen,
                              const std::optional<mp_string>& microServiceName, bool keepLineEnds)
{
    // Date, seconds and microseconds all come from this one reading, taken
    // under the lock so that the file's lines are in time order.
    struct timeval now;
    (void)gettimeofday(&now, nullptr);
    if (now.tv_sec != m_cachedSecond) {
        if (localtime_r(&now.tv_sec, &m_cachedTime) == nullptr) {
            m_cachedSecond = -1;
            return;
        }
        m_cachedSecond = now.tv_sec;
    }
    mp_char levelWord[LEVEL_WORD_SIZE];
    if (MkHead(level, levelWord, sizeof(levelWord)) != 0) {
        return;
    }

    const struct tm& t = m_cachedTime;
    mp_char head[128];
    const int headLen =
        snprintf_s(head, sizeof(head), sizeof(head) - 1, "[%04d-%02d-%02d %02d:%02d:%02d.%06ld][%d][0x%08x][0x%08x][%s][",
                   t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                   static_cast<long>(now.tv_usec), g_processId.load(std::memory_order_relaxed),
                   static_cast<unsigned>(CMpThread::GetThreadId() & 0xFFFFFFFFu),
                   static_cast<unsigned>(requestId & 0xFFFFFFFFu), levelWord);
    if (headLen < 0) {
        return;
    }
    mp_char lineText[16];
    const auto lineEnd = std::to_chars(lineText, lineText + sizeof(lineText), line).ptr;

    m_line.assign(head, static_cast<size_t>(headLen));
    m_line.append(module != nullptr ? module : "");
    if (funcName != nullptr) {
        m_line.append("][").append(funcName);
    }
    m_line.append(",").append(lineText, lineEnd).append("]");
    AppendEscaped(m_line, message, messageLen, keepLineEnds);
    m_line.append("\n");

    if (m_cacheFlg == 1) {
        WriteLog2Cache(m_line);
        return;
    }
    FILE* file = OpenLogFile(microServiceName.has_value() ? &*microServiceName : nullptr);
    if (file == nullptr) {
        return;
    }
    if (fwrite(m_line.data(), 1, m_line.size(), file) != m_line.size()) {
        // The next line opens the file again.
        CloseStream();
    }
}

mp_int32 CLogger::MkHead(mp_int32 level, mp_char* buffer, mp_int32 bufferLen)
{
    const mp_char* word = (level >= TRACE && level <= CRIT) ? LEVEL_WORDS[level] : "";
    if (buffer == nullptr || bufferLen <= 0) {
        return -1;
    }
    const size_t size = static_cast<size_t>(bufferLen);
    return snprintf_s(buffer, size, size - 1, "%s", word) < 0 ? -1 : 0;
}

const mp_char* CLogger::BaseFileName(const mp_char* path)
{
    // A '/' in the first position is not a separator: "/File.cpp" stays whole.
    const mp_char* slash = strrchr(path, '/');
    return (slash != nullptr && slash != path) ? slash + 1 : path;
}

void CLogger::SyncBeforeKill()
{
    CThreadAutoLock lock(&m_tLock);
    CloseStream();
}

void CLogger::CloseStream()
{
    if (m_logFile != nullptr) {
        (void)fflush(m_logFile);
        (void)fclose(m_logFile);
        m_logFile = nullptr;
    }
}

mp_string CLogger::GetLogPath()
{
    CThreadAutoLock lock(&m_tLock);
    return m_strFilePath;
}

bool CLogger::HasLogFile()
{
    CThreadAutoLock lock(&m_tLock);
    return !m_strFileName.empty();
}

void CLogger::OpenLogCache()
{
    CThreadAutoLock lock(&m_tLock);
    m_cacheFlg = 1;
    ++m_OpenCacheNum;
}

mp_int32 CLogger::CloseLogCache()
{
    CThreadAutoLock lock(&m_tLock);
    --m_OpenCacheNum;
    if (m_OpenCacheNum >= 1) {
        return 0;
    }
    m_cacheFlg = 0;
    FILE* file = OpenLogFile();
    if (file == nullptr) {
        return -1;
    }
    for (; !m_cacheContent.empty(); m_cacheContent.pop()) {
        (void)fputs(m_cacheContent.front().logCache.c_str(), file);
    }
    m_cacheSize = 0;
    CloseStream();
    return 0;
}

void CLogger::WriteLog2Cache(const mp_string& line)
{
    m_cacheSize += line.size();
    while (m_cacheSize > m_cacheThreshold && !m_cacheContent.empty()) {
        m_cacheSize -= m_cacheContent.front().cacheLen;
        m_cacheContent.pop();
    }
    m_cacheContent.push(_CacheData{1, line, mp_wstring(), static_cast<mp_uint32>(line.size())});
}

mp_string get_log_directory_str()
{
    return CLogger::GetInstance().GetLogPath();
}

void change_logs_file_permission(const mp_char* /* filePath */) {}
