// Test helper: the syslog lines the process writes while the object lives.
// syslog is opened with an identity of the test's own and LOG_PERROR, which
// makes glibc copy every line to standard error as "<identity>: <text>";
// standard error goes to a file meanwhile.
#ifndef DVK_API_SYSLOG_CAPTURE_TEST_UTIL_H
#define DVK_API_SYSLOG_CAPTURE_TEST_UTIL_H

#include "test_temp_dir.h"

#include <syslog.h>
#include <unistd.h>

#include <fcntl.h>

#include <stdexcept>
#include <string>
#include <vector>

class SyslogCapture {
public:
    SyslogCapture()
    {
        openlog(kIdentity, LOG_PERROR, LOG_USER);
        m_savedStderr = dup(STDERR_FILENO);
        const int file = open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_savedStderr < 0 || file < 0 || dup2(file, STDERR_FILENO) < 0) {
            throw std::runtime_error("cannot redirect standard error");
        }
        close(file);
    }
    ~SyslogCapture()
    {
        Stop();
        closelog();
    }
    SyslogCapture(const SyslogCapture&) = delete;
    SyslogCapture& operator=(const SyslogCapture&) = delete;

    // Every text written so far, each as given to syslog (its final "\n"
    // included); other standard-error output is left out.
    std::vector<std::string> Texts() const
    {
        const std::string prefix = std::string(kIdentity) + ": ";
        std::vector<std::string> texts;
        for (const std::string& line : SplitLines(ReadWholeFile(m_file))) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                texts.push_back(line.substr(prefix.size()) + "\n");
            }
        }
        return texts;
    }

    // Gives standard error back; the texts stay readable.
    void Stop()
    {
        if (m_savedStderr >= 0) {
            dup2(m_savedStderr, STDERR_FILENO);
            close(m_savedStderr);
            m_savedStderr = -1;
        }
    }

private:
    static constexpr char kIdentity[] = "dvk_syslog_capture";

    TempDir m_dir;
    const std::string m_file = m_dir / "stderr";
    int m_savedStderr = -1;
};

#endif  // DVK_API_SYSLOG_CAPTURE_TEST_UTIL_H
