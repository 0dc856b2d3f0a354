/*
 * Runs a command line through /bin/bash -c and collects its output. Launch builds the boost child,
 * optionally vfork-based, for the Start* variants, which differ only in where standard output and
 * error go. StartBoostChild pairs two pipes from MakeChildPipe with ReadChildLines and then waits;
 * StartvForkChild does the same with posix_spawn and local Pipe objects. ReadChildLines polls both
 * read ends at once and feeds each stream's bytes to its own LineSplitter, which passes complete
 * lines to one callback tagged with the stream.
 */
#include "shell_child.h"

#include <boost/process/args.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>
#include <boost/process/posix.hpp>
#include <boost/process/start_dir.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace bp = boost::process;

namespace {

const char* const SHELL = "/bin/bash";
// Children start in the root directory, whatever the caller's working directory is.
const char* const CHILD_DIRECTORY = "/";
const size_t READ_CHUNK = 65536;

// The whole line is one argument after -c, so bash does the word splitting, quoting and
// redirection; io says where the standard streams go.
template <class... Io>
bp::child Launch(const mp_string& line, bool useVfork, Io&&... io)
{
    const std::vector<mp_string> args{"-c", line};
    if (useVfork) {
        return bp::child(bp::exe = SHELL, bp::args = args, bp::start_dir = CHILD_DIRECTORY, bp::posix::use_vfork,
                         std::forward<Io>(io)...);
    }
    return bp::child(bp::exe = SHELL, bp::args = args, bp::start_dir = CHILD_DIRECTORY, std::forward<Io>(io)...);
}

// Splits one stream's bytes into lines as they arrive.
class LineSplitter {
public:
    LineSplitter(ChildStream stream, const std::function<void(ChildStream, mp_string&&)>& onLine)
        : m_stream(stream), m_onLine(onLine)
    {
    }
    // A line may span reads. With chunks "ab\nc" and "d\n", the callback gets "ab" and then "cd",
    // while the "c" waits in m_pending between them.
    void Add(const char* data, size_t size)
    {
        for (const char* end = data + size; data < end;) {
            const char* feed = static_cast<const char*>(memchr(data, '\n', static_cast<size_t>(end - data)));
            if (feed == nullptr) {
                m_pending.append(data, end);
                return;
            }
            m_pending.append(data, feed);
            m_onLine(m_stream, std::move(m_pending));
            // A moved-from string has an unspecified value; clearing it makes the next line start
            // empty.
            m_pending.clear();
            data = feed + 1;
        }
    }
    // Called at end of stream to deliver a last line that has no trailing newline. Output ending
    // in '\n' leaves nothing pending, so no extra empty line appears.
    void Finish()
    {
        if (!m_pending.empty()) {
            m_onLine(m_stream, std::move(m_pending));
            m_pending.clear();
        }
    }

private:
    ChildStream m_stream;
    const std::function<void(ChildStream, mp_string&&)>& m_onLine;
    mp_string m_pending;
};

// Both ends of one pipe, closed on exec and closed with the object.
struct Pipe {
    int source = -1;
    int sink = -1;

    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        CloseSink();
        if (source >= 0) {
            (void)close(source);
        }
    }
    bool Open()
    {
        int fds[2];
        // O_CLOEXEC keeps these descriptors out of every exec'd program. A child gets only the
        // copies that dup2 places on its standard streams, and those copies lose the flag.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        source = fds[0];
        sink = fds[1];
        return true;
    }
    void CloseSink()
    {
        if (sink >= 0) {
            (void)close(sink);
            sink = -1;
        }
    }
};

[[noreturn]] void ThrowErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

bp::pipe MakeChildPipe()
{
    Pipe fds;
    if (!fds.Open()) {
        ThrowErrno("pipe2");
    }
    bp::pipe made(fds.source, fds.sink);
    // The boost pipe now holds both descriptors; resetting them stops Pipe's destructor from
    // closing them.
    fds.source = fds.sink = -1;
    return made;
}

bp::child StartChild(const mp_string& line, bp::pipe& out, bp::pipe& err, bool useVfork)
{
    return Launch(line, useVfork, bp::std_out > out, bp::std_err > err);
}

bp::child StartChildWithoutOutput(const mp_string& line, bp::pipe& err, bool useVfork)
{
    return Launch(line, useVfork, bp::std_out > bp::null, bp::std_err > err);
}

bp::child StartChild4Upgrade(const mp_string& line)
{
    return Launch(line, false, bp::std_out > bp::null, bp::std_err > bp::null);
}

void ReadChildLines(int outFd, int errFd, const std::function<void(ChildStream, mp_string&&)>& onLine)
{
    LineSplitter splitters[] = {LineSplitter(ChildStream::Out, onLine), LineSplitter(ChildStream::Err, onLine)};
    // Both ends are polled together, because reading one to its end first could stall a child that
    // is blocked writing to the other's full pipe.
    pollfd fds[] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    char buffer[READ_CHUNK];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // No timeout: the loop waits until both streams reach end of file, and a signal only
        // restarts the wait.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno("poll");
        }
        for (size_t i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                splitters[i].Add(buffer, static_cast<size_t>(got));
            } else if (got == 0) {
                splitters[i].Finish();
                fds[i].fd = -1;  // poll skips negative descriptors
            } else if (errno != EINTR && errno != EAGAIN) {
                ThrowErrno("read");
            }
        }
    }
}

int StartBoostChild(const mp_string& line, std::vector<mp_string>& stdOut, std::vector<mp_string>& stdErr,
                    bool useVfork)
{
    bp::pipe out = MakeChildPipe();
    bp::pipe err = MakeChildPipe();
    bp::child child = StartChild(line, out, err, useVfork);
    // Collected apart, so that a caller passing one list for both gets all
    // standard output before all standard error.
    std::vector<mp_string> outLines;
    std::vector<mp_string> errLines;
    ReadChildLines(out.native_source(), err.native_source(), [&outLines, &errLines](ChildStream stream, mp_string&& text) {
        (stream == ChildStream::Out ? outLines : errLines).push_back(std::move(text));
    });
    // Waiting comes after both pipes are drained, so the child never blocks on a full pipe while
    // the parent waits.
    child.wait();
    stdOut.insert(stdOut.end(), std::make_move_iterator(outLines.begin()), std::make_move_iterator(outLines.end()));
    stdErr.insert(stdErr.end(), std::make_move_iterator(errLines.begin()), std::make_move_iterator(errLines.end()));
    return child.exit_code();
}

// Does the same job without boost: posix_spawn of /bin/bash with an empty environment. It returns
// 1, with a reason in failure, when the line is empty, a pipe can't be made or the spawn fails.
// Once the child has run it returns 0 whatever the exit status, and empty lines are dropped.
int StartvForkChild(std::vector<mp_string>& stdOut, std::vector<mp_string>& stdErr, const mp_string& line,
                    std::stringstream& failure)
{
    if (line.empty()) {
        failure << "cmd is empty\n";
        return 1;
    }
    Pipe out;
    Pipe err;
    if (!out.Open()) {
        failure << "pipe stdoutput failed errno:" << errno << "\n";
        return 1;
    }
    if (!err.Open()) {
        failure << "pipe stderr failed errno:" << errno << "\n";
        return 1;
    }
    posix_spawn_file_actions_t actions;
    (void)posix_spawn_file_actions_init(&actions);
    (void)posix_spawn_file_actions_adddup2(&actions, out.sink, STDOUT_FILENO);
    (void)posix_spawn_file_actions_adddup2(&actions, err.sink, STDERR_FILENO);
    // Kept as locals because argv points into their buffers until posix_spawn returns.
    mp_string argv0 = "bash";
    mp_string argv1 = "-c";
    mp_string argv2 = line;
    char* const argv[] = {argv0.data(), argv1.data(), argv2.data(), nullptr};
    char* const envp[] = {nullptr};
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno, so that value is what gets
    // recorded.
    const int spawned = posix_spawn(&pid, SHELL, &actions, nullptr, argv, envp);
    (void)posix_spawn_file_actions_destroy(&actions);
    // Only the child may hold the write ends, or the reads never end.
    out.CloseSink();
    err.CloseSink();
    if (spawned != 0) {
        failure << "execve error, errno:" << spawned << "\n";
        return 1;
    }
    try {
        ReadChildLines(out.source, err.source, [&stdOut, &stdErr](ChildStream stream, mp_string&& text) {
            if (!text.empty()) {
                (stream == ChildStream::Out ? stdOut : stdErr).push_back(std::move(text));
            }
        });
    } catch (const std::system_error& e) {
        // A poll or read failure is recorded, and the child is still reaped below.
        failure << e.what() << "\n";
    }
    int status = 0;
    // Retrying on EINTR makes sure the child is reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}
