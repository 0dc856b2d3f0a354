// Log checks that also accept the lines written through CLogger::Log, which
// name the source file in place of module and function.
#ifndef DVK_FRAGMENT_LOG_LINES_TEST_UTIL_H
#define DVK_FRAGMENT_LOG_LINES_TEST_UTIL_H

#include <cstddef>
#include <string>
#include <vector>

// Lines of level word `level` from `where` (a module word or a source file
// name) whose message holds `text`.
inline size_t CountLogLines(const std::vector<std::string>& lines, const std::string& level, const std::string& where,
                            const std::string& text)
{
    const std::string tag = "][" + level + "][" + where + "]";
    const std::string fileTag = "][" + level + "][" + where + ",";
    size_t count = 0;
    for (const std::string& line : lines) {
        size_t at = line.find(tag);
        if (at == std::string::npos) {
            at = line.find(fileTag);
        }
        if (at != std::string::npos && line.find(text, at) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

inline bool HasLogLine(const std::vector<std::string>& lines, const std::string& level, const std::string& where,
                       const std::string& text)
{
    return CountLogLines(lines, level, where, text) != 0;
}

#endif  // DVK_FRAGMENT_LOG_LINES_TEST_UTIL_H
