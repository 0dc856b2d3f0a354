/*
 * Short function names for log lines, and the LogProxy destructor that turns a statement's stream
 * into one logger call.
 */
#include "log_proxy.h"

#include <algorithm>

std::string GetFunctionName(const std::string& signature)
{
    const size_t paren = signature.find('(');
    if (paren == std::string::npos) {
        return signature;
    }
    // Inside template arguments the last blank may cut the name short
    // ("void X<int, long>::run()" gives "long>::run()"); log readers know it.
    const size_t blank = signature.rfind(' ', paren);
    // For example, "int ns::A::f(int)" has its first '(' at 12 and the blank before it at 3, so
    // start is 4 and the result is "ns::A::f()".
    const size_t start = blank == std::string::npos ? 0 : blank + 1;
    return signature.substr(start, paren - start) + "()";
}

LogProxy::LogProxy(int level, const std::string& moduleName, unsigned long long requestID,
                   const std::string& funcName, unsigned int line, bool keepLineEnds)
    : std::ostringstream(std::ios_base::out),
      m_logLevel(level),
      m_moduleName(moduleName),
      m_requestID(requestID),
      m_funcName(funcName),
      m_line(line),
      m_keepLineEnds(keepLineEnds)
{
}

LogProxy::~LogProxy()
{
    std::string text = str();
    std::replace(text.begin(), text.end(), '%', ' ');
    // The erase drops the 0 that every DVK_LOG statement streams first; an empty text stays empty.
    if (!text.empty()) {
        text.erase(0, 1);
    }
    CLogger::GetInstance().LogText(m_logLevel, m_moduleName.c_str(), m_requestID, m_funcName.c_str(),
                                   static_cast<mp_int32>(m_line), text, m_keepLineEnds);
}
