// The log statement every module writes through:
//
//     DVK_LOG(ERR, "vadozu") << "open failed, path=" << path;
//     DVK_LOG_ID(INFO, "ConfigValue", 0) << "reloaded";   // explicit request id
//     DVK_LOG_LINES(DEBUG, "DedupeSS") << "Totals:\n  a = 1";  // keeps its line feeds
//
// A statement whose level is filtered out costs one comparison: nothing is
// streamed or formatted. An enabled one writes one line when it ends, with
// the thread's request id (or the given one) and the short function name.
#ifndef DVK_COMMON_LOG_PROXY_H
#define DVK_COMMON_LOG_PROXY_H

#include "logger.h"
#include "request_id.h"

#include <sstream>
#include <string>

// The name of the function a compiler signature (__PRETTY_FUNCTION__) names:
// the text between the last blank before the first '(' and that '(', then
// "()". A text without '(' comes back unchanged.
std::string GetFunctionName(const std::string& signature);

// One log statement: text streamed into it becomes one line when it is
// destroyed. Every '%' of the text is written as a blank, and the first
// character (the 0 every statement streams first) is dropped. The logger
// escapes the line's backslashes and control characters, its line feeds too
// unless `keepLineEnds` is set (CLogger::LogText).
class LogProxy : public std::ostringstream {
public:
    LogProxy(int level, const std::string& moduleName, unsigned long long requestID, const std::string& funcName,
             unsigned int line, bool keepLineEnds = false);
    ~LogProxy() override;
    LogProxy(const LogProxy&) = delete;
    // The statement's stream as an lvalue, so that every insertion of a
    // statement finds the ordinary stream operators.
    std::ostream& Stream()
    {
        return *this;
    }
    LogProxy& operator=(const LogProxy&) = delete;

private:
    int m_logLevel;
    std::string m_moduleName;
    unsigned long long m_requestID;
    std::string m_funcName;
    unsigned int m_line;
    bool m_keepLineEnds;
};

// Turns the statement's stream expression into void, so that it can stand
// in both branches of the level test.
struct LogStatementEnd {
    void operator&(std::ostream&) const {}
};

#define DVK_LOG_STATEMENT(level, module, requestId, keepLineEnds)                                              \
    !CLogger::GetInstance().IsEnabled(level)                                                                   \
        ? (void)0                                                                                              \
        : LogStatementEnd() & LogProxy((level), (module), (requestId), GetFunctionName(__PRETTY_FUNCTION__),   \
                                       __LINE__, (keepLineEnds))                                               \
                                      .Stream()                                                                \
                                  << 0

#define DVK_LOG_ID(level, module, requestId) DVK_LOG_STATEMENT(level, module, requestId, false)

#define DVK_LOG(level, module) DVK_LOG_ID(level, module, *TSP_RequestID.get())

// A statement whose text spans lines of the library's own making, with no
// value from outside in it: its line feeds are written as they are.
#define DVK_LOG_LINES(level, module) DVK_LOG_STATEMENT(level, module, *TSP_RequestID.get(), true)

#endif  // DVK_COMMON_LOG_PROXY_H
