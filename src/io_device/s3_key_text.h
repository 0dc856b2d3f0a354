// Small helpers on object keys shared by the engine's namespace queries and
// removals, and on the texts the client library hands back. A bucket has no
// directories: the directory "d" is the key prefix "d/".
#ifndef DVK_IO_DEVICE_S3_KEY_TEXT_H
#define DVK_IO_DEVICE_S3_KEY_TEXT_H

#include <string>

inline bool EndsWithSlash(const std::string& text)
{
    return !text.empty() && text.back() == '/';
}

// The directory path or key `text` as a key prefix ending with "/".
inline std::string AsDirectory(const std::string& text)
{
    return EndsWithSlash(text) ? text : text + "/";
}

inline bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// A text the client library may leave null, as a string.
inline std::string TextOf(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

#endif  // DVK_IO_DEVICE_S3_KEY_TEXT_H
