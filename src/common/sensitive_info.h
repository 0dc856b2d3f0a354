// Handling of secrets in memory and in log text.
#ifndef DVK_COMMON_SENSITIVE_INFO_H
#define DVK_COMMON_SENSITIVE_INFO_H

#include "mp_types.h"

// Overwrites every character with 0xCC, keeping the length; for key and
// password text before it goes out of scope.
void cleanMemoryPwd(mp_string& text);

// Masks parts of a text, one regular expression at a time:
//     SensitiveInfoWiper(cmd)("password=\\S+", "password=WIPED").toString()
class SensitiveInfoWiper {
public:
    explicit SensitiveInfoWiper(const mp_string& info);

    // Replaces every match of `pattern` (Perl syntax) with `replacement`
    // ("$&" and "$n" refer to the match and its groups). A bad pattern
    // leaves the text as it was and writes an ERR line.
    SensitiveInfoWiper& operator()(const mp_string& pattern, const mp_string& replacement);
    const mp_string& toString() const;

private:
    mp_string m_info;
};

// A copy of a text meant for the log with its backslashes removed and the
// values of secret keys (passwords, certificates, keys, session ids, in any
// case of their letters) masked, in JSON and in "key: value" form.
mp_string WipeSensitiveDataForLog(const mp_string& text);

#endif  // DVK_COMMON_SENSITIVE_INFO_H
