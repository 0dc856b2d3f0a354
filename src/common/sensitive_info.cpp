#include "sensitive_info.h"

#include "log_proxy.h"

#include <boost/regex.hpp>

#include <exception>

void cleanMemoryPwd(mp_string& text)
{
    // Volatile stores: the clear must not be dropped as a dead store.
    volatile mp_char* data = &text[0];
    for (size_t i = 0; i < text.size(); ++i) {
        data[i] = static_cast<mp_char>(0xCC);
    }
}

SensitiveInfoWiper::SensitiveInfoWiper(const mp_string& info) : m_info(info) {}

SensitiveInfoWiper& SensitiveInfoWiper::operator()(const mp_string& pattern, const mp_string& replacement)
{
    try {
        m_info = boost::regex_replace(m_info, boost::regex(pattern), replacement);
    } catch (const std::exception& e) {
        DVK_LOG_ID(ERR, "SecuritySS", 0) << "incs/SecuritySS/system,get an exception: " << e.what();
    }
    return *this;
}

const mp_string& SensitiveInfoWiper::toString() const
{
    return m_info;
}
