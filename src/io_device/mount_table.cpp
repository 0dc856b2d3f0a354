/*
 * Renders each line of the kernel's mount table in the mount command's form and tests it against a
 * POSIX extended regular expression, all in process. MountTableMatches compiles the pattern once
 * through Regex, reads the table line by line, and passes each line through MountListingLine.
 * MountListingLine splits off the first four blank-separated fields and decodes each with
 * DecodeField. The search stops at the first line that matches.
 */
#include "mount_table.h"

#include "io_device.h"
#include "log_proxy.h"

#include <regex.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

bool IsOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

// The kernel writes blank, tab, newline and backslash of a field as a
// backslash and three octal digits.
std::string DecodeField(const std::string& field)
{
    std::string decoded;
    decoded.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // An escape needs a backslash and three octal digits after it, so "\04" at the end of a
        // field, or "\9z9", is copied as typed.
        if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) && IsOctalDigit(field[i + 2]) &&
            IsOctalDigit(field[i + 3])) {
            // The three digits are read base 8: "\040" gives 0*64+4*8+0 = 32, a blank, and "\134"
            // gives 1*64+3*8+4 = 92, a backslash.
            decoded.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                                (field[i + 3] - '0')));
            // The loop's own increment then steps past the last digit.
            i += 3;
        } else {
            decoded.push_back(field[i]);
        }
    }
    return decoded;
}

// Frees a compiled expression when it goes.
class Regex {
public:
    // REG_NOSUB fits here, because only whether a line matches is asked and no match position is
    // needed; the result of regcomp is kept for Error.
    explicit Regex(const std::string& pattern)
        : m_error(regcomp(&m_regex, pattern.c_str(), REG_EXTENDED | REG_NOSUB))
    {
    }
    ~Regex()
    {
        // Only an expression that compiled is freed.
        if (m_error == 0) {
            regfree(&m_regex);
        }
    }
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    int Error() const
    {
        return m_error;
    }
    bool Matches(const std::string& text) const
    {
        return regexec(&m_regex, text.c_str(), 0, nullptr, 0) == 0;
    }

private:
    regex_t m_regex;
    int m_error;
};

}  // namespace

std::string MountListingLine(const std::string& tableLine)
{
    std::istringstream in(tableLine);
    std::vector<std::string> fields;
    std::string field;
    // Fields are split while still escaped, so a blank inside a target, written "\040", does not
    // split it. The dump and pass fields after the fourth are never read.
    while (fields.size() < 4 && in >> field) {
        fields.push_back(DecodeField(field));
    }
    // With fewer than four fields the raw line is returned, undecoded.
    if (fields.size() < 4) {
        return tableLine;
    }
    return fields[0] + " on " + fields[1] + " type " + fields[2] + " (" + fields[3] + ")";
}

bool MountTableMatches(const std::string& pattern, const std::string& tablePath)
{
    const Regex regex(pattern);
    if (regex.Error() != 0) {
        DVK_LOG(ERR, IODeviceModule) << "regcomp failed, error: " << regex.Error() << ", pattern: " << pattern;
        return false;
    }
    std::ifstream table(tablePath);
    if (!table) {
        DVK_LOG(ERR, IODeviceModule) << "Open mount table failed, path: " << tablePath;
        return false;
    }
    std::string line;
    while (std::getline(table, line)) {
        // Lines are matched in their rendered form, so a pattern written for mount's output works
        // here.
        if (regex.Matches(MountListingLine(line))) {
            return true;
        }
    }
    return false;
}
