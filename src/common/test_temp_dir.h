// Test and benchmark helpers of every layer: a fresh directory under $TMPDIR
// (or /tmp), or under a base of the caller's, removed with everything in it
// when the object goes; whole files read and written.
#ifndef DVK_COMMON_TEST_TEMP_DIR_H
#define DVK_COMMON_TEST_TEMP_DIR_H

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// $TMPDIR, or /tmp when it is unset or empty.
inline std::string TempBase()
{
    const char* base = getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

// /dev/shm where there is one (tmpfs: no disk in the figures), else TempBase().
inline std::string MemoryTempBase()
{
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : TempBase();
}

class TempDir {
public:
    explicit TempDir(const std::string& base = TempBase())
    {
        std::string name = base + "/dvk_test_XXXXXX";
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = name;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const
    {
        return m_path;
    }
    std::string operator/(const std::string& name) const
    {
        return m_path + "/" + name;
    }

private:
    std::string m_path;
};

inline std::string ReadWholeFile(const std::string& path)
{
    // One bulk copy: a character iterator costs seconds on the large
    // objects of the end-to-end tests in the unoptimised sanitizer builds.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();  // a missing or empty file inserts nothing
    return bytes.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// Permission bits of a file (links followed); 0 when it is missing.
inline mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Whether anything, a dangling link too, stands at the path.
inline bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The lines of a text, each without its "\n"; a last line without "\n" counts too.
inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

#endif  // DVK_COMMON_TEST_TEMP_DIR_H
