/*
 * Tests the shell runner end to end. Most runner tests run twice, once under each start mode that
 * RunShellByBoost selects, and start real bash children inside the log fixture's directory. After
 * each run they compare the log records that the run added against an expected list. Table tests
 * pin down the helpers that start no process: the parameter check, mark filling, the sudo rule and
 * masking. Further tests flood both pipes, watch the caller's working directory from another
 * thread and probe the command mutex. Process-wide changes, such as ignoring SIGCHLD or moving the
 * working directory, run inside EXPECT_EXIT's child process so they cannot leak into other tests.
 */
#include "shell_cmd.h"

#include "log_proxy.h"
#include "shell_child.h"
#include "test_config_source.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// The exact refusal text written by the runners that call Prepare. It has three spaces before
// "include" because the two streamed pieces each bring their own spaces.
const std::string REFUSED_LINE = "######The params of cmd str   include  illegal chars(| ; & $ > <).";

struct Expected {
    std::string level;
    std::string message;
};

// Replaces every "{dir}" with the case directory. The next search starts after the inserted text,
// so a directory name that itself contains "{dir}" cannot loop. For example, "touch {dir}/made?"
// with dir "/t/case2" gives "touch /t/case2/made?".
std::string Expand(std::string text, const std::string& dir)
{
    for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size())) {
        text.replace(at, 5, dir);
    }
    return text;
}

std::string CurrentDirectory()
{
    char buffer[4096];
    // Gives an empty string when getcwd fails, for example when the path is longer than the
    // 4096-byte buffer. Comparisons against it then fail instead of crashing.
    return getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
}

// The runners under the two start modes of RunShellByBoost: 1 (the process
// library's default) and 0 (its vfork option).
class ShellRunnerTest : public LogFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        // The fake configuration is in place before any runner reads RunShellByBoost. TearDown
        // drops it again before the log fixture, which is the reverse of the setup order.
        m_config = std::make_unique<FakeConfigSource>(
            FakeConfigSource::Items{{{"MicroService", "RunShellByBoost"}, std::to_string(GetParam())}});
    }
    void TearDown() override
    {
        m_config.reset();
        LogFixture::TearDown();
    }

    // Checks only the records added since the previous check; each table case in LoggedRunnerTable
    // relies on this. A size mismatch stops the comparison, because ASSERT returns from this
    // helper.
    void ExpectRecords(const std::vector<Expected>& expected, const std::string& module)
    {
        const std::vector<LogRecord> records = NewRecords();
        ASSERT_EQ(records.size(), expected.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].level, expected[i].level) << i << ": " << records[i];
            EXPECT_EQ(records[i].module, module) << i << ": " << records[i];
            EXPECT_EQ(records[i].message, expected[i].message) << i << ": " << records[i];
        }
    }
    // A script that writes 1 MiB to standard output, 1 MiB to standard error
    // and 1 MiB more to standard output, in lines of 1023 characters.
    std::string FloodScript()
    {
        // Writes three blocks of 1024 lines; each line is 1023 characters plus a line feed, so
        // each block is 1 MiB. A reader that finished one pipe before starting the other would
        // leave the child blocked on the pipe it is not reading.
        const std::string path = m_dir / "flood.sh";
        WriteWholeFile(path,
                       "o=$(printf 'o%.0s' $(seq 1023)); e=${o//o/e}\n"
                       "yes \"$o\" | head -n 1024\n"
                       "yes \"$e\" | head -n 1024 >&2\n"
                       "yes \"$o\" | head -n 1024\n");
        return path;
    }
    // Uses ASSERT on each line so that a broken stream reports its first bad line instead of up to
    // 2048 failures.
    static void ExpectFlood(const std::vector<std::string>& lines, size_t count, char c)
    {
        ASSERT_EQ(lines.size(), count);
        for (const std::string& line : lines) {
            ASSERT_EQ(line, std::string(1023, c));
        }
    }

    std::unique_ptr<FakeConfigSource> m_config;
};

// Parameter 1 is named Default and 0 is named Vfork, so a failing case names its start mode.
INSTANTIATE_TEST_SUITE_P(StartModes, ShellRunnerTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("Default") : std::string("Vfork");
                         });

TEST_P(ShellRunnerTest, LoggedRunnerTable)
{
    // Set before the runs so the root-directory case can show that the child inherits the caller's
    // environment.
    setenv("DVK_TEST_ENV", "inherited", 1);
    const struct {
        const char* name;
        const char* cmd;
        // Every case gets its own directory caseN, so files made by one case cannot satisfy the
        // checks of another.
        std::vector<std::string> params;  // "{dir}" stands for the case's directory
        bool bSec;
        int result;
        std::vector<Expected> lines;
        std::vector<std::string> before;  // files made first, relative to the directory
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"remove exactly the quoted path",
         "rm -rf '?'",
         {"{dir}/x?x S3CRET"},
         false,
         0,
         {{"WARN", "stdout of @@@ rm -rf '?' @@@"}, {"WARN", "stderr of @@@ rm -rf '?' @@@"}},
         {"x?x S3CRET/f", "xax S3CRET/f"},
         {"xax S3CRET/f"},
         {"x?x S3CRET"}},
        {"two marks, one parameter",
         "touch '?' '?'",
         {"{dir}/made"},
         false,
         1,
         {{"WARN", "######The param is not match, the cmd need 2 params. But the parma list size is:1"},
          {"WARN", "######Re combine str failed. The input str is: touch '?' '?'"}},
         {},
         {},
         {"made"}},
        {"one mark, no parameter",
         "touch {dir}/made?",
         {},
         false,
         1,
         {{"WARN", "######The param is not match, the cmd need 1 params. But the parma list size is:0"},
          {"WARN", "######Re combine str failed. The input str is: touch {dir}/made?"}},
         {},
         {},
         {"made", "made?"}},
        {"a mark inside a parameter is never filled",
         "touch '?'",
         {"{dir}/a?b"},
         false,
         0,
         {{"WARN", "stdout of @@@ touch '?' @@@"}, {"WARN", "stderr of @@@ touch '?' @@@"}},
         {},
         {"a?b"},
         {}},
        {"exit code and its line",
         "echo oops >&2; exit 3",
         {},
         false,
         3,
         {{"WARN", "stdout of @@@ echo oops >&2; exit 3 @@@"},
          {"WARN", "stderr of @@@ echo oops >&2; exit 3 @@@"},
          {"ERR", "stderr: oops"},
          {"WARN", "exit status of 'echo oops >&2; exit 3' was: 3"}},
         {},
         {},
         {}},
        {"bSec keeps only the standard-error lines",
         "echo oops >&2; exit 3",
         {},
         true,
         3,
         {{"ERR", "stderr: oops"}},
         {},
         {},
         {}},
        {"password words masked, parameters never logged",
         ": password passwords Password pwd PWD PASSWORD PASSWD '?'",
         {"S3CRET"},
         false,
         0,
         {{"WARN", "stdout of @@@ : WIPED WIPEDs Password WIPED WIPED WIPED WIPED '?' @@@"},
          {"WARN", "stderr of @@@ : WIPED WIPEDs Password WIPED WIPED WIPED WIPED '?' @@@"}},
         {},
         {},
         {}},
        {"every standard-error line, empty ones too; standard output unread",
         "echo visible-out; printf 'a\\n\\nb' >&2",
         {},
         false,
         0,
         // The log writes each backslash of the command twice.
         {{"WARN", "stdout of @@@ echo visible-out; printf 'a\\\\n\\\\nb' >&2 @@@"},
          {"WARN", "stderr of @@@ echo visible-out; printf 'a\\\\n\\\\nb' >&2 @@@"},
          {"ERR", "stderr: a"},
          {"ERR", "stderr: "},
          {"ERR", "stderr: b"}},
         {},
         {},
         {}},
        {"starts in the root directory with the caller's environment",
         "pwd >&2; echo $DVK_TEST_ENV >&2",
         {},
         true,
         0,
         {{"ERR", "stderr: /"}, {"ERR", "stderr: inherited"}},
         {},
         {},
         {}},
    };
    // Parameters and expected messages get the same "{dir}" expansion as the template, so the
    // mismatch lines can name the real path.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string dir = m_dir / ("case" + std::to_string(i));
        std::filesystem::create_directories(dir);
        for (const std::string& file : c.before) {
            std::filesystem::create_directories(std::filesystem::path(dir + "/" + file).parent_path());
            WriteWholeFile(dir + "/" + file, "x");
        }
        std::vector<std::string> params;
        for (const std::string& param : c.params) {
            params.push_back(Expand(param, dir));
        }
        EXPECT_EQ(RunLoggedSystemCommand(WARN, "shelltest", 0x1234, Expand(c.cmd, dir), params, c.bSec), c.result);
        std::vector<Expected> lines = c.lines;
        for (Expected& line : lines) {
            line.message = Expand(line.message, dir);
        }
        ExpectRecords(lines, "shelltest");
        for (const std::string& file : c.present) {
            EXPECT_TRUE(Exists(dir + "/" + file)) << file;
        }
        for (const std::string& file : c.absent) {
            EXPECT_FALSE(Exists(dir + "/" + file)) << file;
        }
    }
    // Searches the whole log from every case for the secret, because parameters must never reach
    // any record.
    for (const std::string& line : Lines()) {
        EXPECT_EQ(line.find("S3CRET"), std::string::npos) << line;
    }
}

TEST_P(ShellRunnerTest, RefusedParameterCharactersStartNothing)
{
    const std::string dir = m_dir.Path();
    // This string covers the 12 printable and line-end characters; NUL is covered in the
    // CheckParam test. The command must not run for any of them, so checking both the full name
    // and "made" catches a run that kept the whole parameter as well as one that stopped at the
    // character.
    for (const char c : std::string("|;&$><`\\'\"\r\n")) {
        SCOPED_TRACE(static_cast<int>(c));
        const std::string param = dir + "/made" + std::string(1, c) + "x";
        EXPECT_EQ(RunLoggedSystemCommand(WARN, "shelltest", 0, "touch '?'", {param}, false), 1);
        ExpectRecords({{"WARN", REFUSED_LINE}}, "shelltest");
        EXPECT_FALSE(Exists(param));
        EXPECT_FALSE(Exists(dir + "/made"));
    }
}

TEST(CheckParam, RefusesShellSyntaxQuotesAndLineEnds)
{
    // A std::string built from a plain literal stops at the first NUL, so NUL has to be added with
    // an explicit length or as a character.
    for (const char c : std::string("|;&$><`\\'\"\r\n", 13) + std::string(1, '\0')) {
        EXPECT_FALSE(checkParam({"ok", std::string("a") + c + "b"})) << static_cast<int>(c);
    }
    EXPECT_TRUE(checkParam({}));
    // '?' and '*' pass the check; the first table case shows how the quotes around a mark keep
    // them from globbing.
    EXPECT_TRUE(checkParam({"", "a b", "x?y", "*", "/data/dir-1_2.3", "{}", "()", "#!~%^=+,:@"}));
}

TEST(CombineCmdstr, FillsMarksFromTheLastBackwards)
{
    const struct {
        const char* cmd;
        std::vector<std::string> params;
        bool ok;
        const char* line;
    } cases[] = {
        {"a ? b ?", {"1", "2"}, true, "a 1 b 2"},
        {"??", {"x", "y"}, true, "xy"},
        {"?", {"p?q"}, true, "p?q"},
        {"? ?", {"??", "?"}, true, "?? ?"},
        {"echo hi", {}, true, "echo hi"},
        {"", {}, true, ""},
        {"? ?", {"1"}, false, "untouched"},
        {"echo hi", {"1"}, false, "untouched"},
    };
    for (const auto& c : cases) {
        std::string line = "untouched";
        EXPECT_EQ(combineCmdstr("mod", 0, c.cmd, c.params, line), c.ok) << c.cmd;
        EXPECT_EQ(line, c.line) << c.cmd;
    }
}

TEST(AddSudoPrefix, OnlyALeadingSudo)
{
    const struct {
        const char* line;
        const char* run;
    } cases[] = {
        {"sudo x", "export LD_LIBRARY_PATH=;sudo x"},
        {"/usr/bin/sudo x", "export LD_LIBRARY_PATH=;/usr/bin/sudo x"},
        {"/usr/bin/sudoedit f", "export LD_LIBRARY_PATH=;/usr/bin/sudoedit f"},
        {" sudo x", " sudo x"},
        {"echo sudo x", "echo sudo x"},
        {"sudox", "sudox"},
        {"sudo", "sudo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddSudoPrefix(c.line), c.run) << c.line;
    }
}

TEST_P(ShellRunnerTest, SudoRunsWithAnEmptyLibraryPath)
{
    // A stand-in "sudo" first on the search path reports what it was given.
    const std::string bin = m_dir / "bin";
    std::filesystem::create_directories(bin);
    // "${LD_LIBRARY_PATH-unset}" prints "unset" only when the variable is unset. "[]" therefore
    // shows that the export set it to empty rather than removing it.
    WriteWholeFile(bin + "/sudo", "#!/bin/bash\necho \"sudo[${LD_LIBRARY_PATH-unset}][$*]\" >&2\n");
    std::filesystem::permissions(bin + "/sudo", std::filesystem::perms::owner_all);
    const std::string oldPath = getenv("PATH");
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    setenv("LD_LIBRARY_PATH", "/nowhere", 1);

    // "sudo x" is prefixed and sees an empty path. " sudo y" does not start with sudo, so it keeps
    // the inherited "/nowhere".
    EXPECT_EQ(RunLoggedSystemCommand(WARN, "shelltest", 0, "sudo x", {}, true), 0);
    EXPECT_EQ(RunLoggedSystemCommand(WARN, "shelltest", 0, " sudo y", {}, true), 0);
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::stringstream failure;
    // The base runner writes nothing to the log; its "sudo[][z]" line appears only in the error
    // list.
    EXPECT_EQ(BaseRunShellCmdWithOutput("shelltest", 0, "sudo ?", {"z"}, out, err, failure, GetParam() == 1), 0);
    setenv("PATH", oldPath.c_str(), 1);

    ExpectRecords({{"ERR", "stderr: sudo[][x]"}, {"ERR", "stderr: sudo[/nowhere][y]"}}, "shelltest");
    EXPECT_EQ(err, std::vector<std::string>{"sudo[][z]"});
}

TEST(GetSafeCmd, MasksTheWordsInOrderAndCaseSensitively)
{
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"password", "WIPED"},
        {"passwords", "WIPEDs"},
        {"Password", "Password"},
        {"passwd pwd PWD PASSWORD PASSWD", "WIPED WIPED WIPED WIPED WIPED"},
        {"--mypassword=?", "--myWIPED=?"},
        {"PassWd pWd", "PassWd pWd"},
        {"no secret here", "no secret here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getSafeCmd(INFO, "mod", 0, c.text), c.masked) << c.text;
    }
}

TEST_P(ShellRunnerTest, LoggedRunnerDrainsFloodingPipes)
{
    const std::string script = FloodScript();
    // With bSec true, only the 1024 'e' lines are logged, and the 2 MiB of standard output go to
    // /dev/null. timeout caps a blocked run at 20 seconds, after which a non-zero exit fails the
    // check.
    EXPECT_EQ(RunLoggedSystemCommand(WARN, "shelltest", 0, "timeout 20 bash '?'", {script}, true), 0);
    std::vector<std::string> errLines;
    for (const LogRecord& record : NewRecords()) {
        ASSERT_EQ(record.level, "ERR");
        ASSERT_EQ(record.message.compare(0, 8, "stderr: "), 0);
        errLines.push_back(record.message.substr(8));
    }
    ExpectFlood(errLines, 1024, 'e');
}

TEST_P(ShellRunnerTest, CollectingRunnersDrainFloodingPipes)
{
    // Every collecting runner must return all 2048 'o' lines and all 1024 'e' lines.
    const std::vector<std::string> params{FloodScript()};
    const char* const cmd = "timeout 20 bash '?'";
    const auto check = [](int result, const std::vector<std::string>& out, const std::vector<std::string>& err) {
        EXPECT_EQ(result, 0);
        ExpectFlood(out, 2048, 'o');
        ExpectFlood(err, 1024, 'e');
    };
    {
        std::vector<std::string> out, err;
        check(runShellCmdWithOutput(INFO, "shelltest", 0, cmd, params, out, err, true), out, err);
    }
    {
        std::vector<std::string> out, err;
        check(RunShellCmdWithOutputWithOutLock(INFO, "shelltest", 0, cmd, params, out, err), out, err);
    }
    {
        std::vector<std::string> out, err;
        check(runShellCmdWithOutputInner(INFO, "shelltest", 0, cmd, params, out, err), out, err);
    }
    {
        std::vector<std::string> out, err;
        std::stringstream failure;
        check(BaseRunShellCmdWithOutput("shelltest", 0, cmd, params, out, err, failure, GetParam() == 1), out, err);
        EXPECT_EQ(failure.str(), "");
    }
    {
        std::vector<std::string> out, err;
        std::stringstream failure;
        // StartvForkChild fills no marks, so it is given the finished line. Its 0 means only that
        // the command was executed.
        check(StartvForkChild(out, err, "timeout 20 bash " + params[0], failure), out, err);
        EXPECT_EQ(failure.str(), "");
    }
    std::vector<std::string> out{"kept"}, err;
    // Without needEcho, both outputs go to /dev/null, so the list keeps just "kept".
    EXPECT_EQ(runShellCmd4Upgrade(INFO, "shelltest", 0, cmd, params, out, err, false), 0);
    EXPECT_EQ(out, std::vector<std::string>{"kept"});
}

TEST_P(ShellRunnerTest, CallerWorkingDirectoryNeverChanges)
{
    const std::string oldCwd = CurrentDirectory();
    ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    const std::string cwd = CurrentDirectory();
    std::atomic<bool> running{true};
    std::atomic<int> moved{0};
    // Polls the working directory for as long as the runners run. If anything changed the
    // process-wide directory, even briefly, the count would rise.
    std::thread watcher([&] {
        while (running) {
            if (CurrentDirectory() != cwd) {
                ++moved;
            }
        }
    });
    std::vector<std::thread> runners;
    std::vector<std::vector<std::string>> outputs(4);
    for (size_t t = 0; t < outputs.size(); ++t) {
        // Even-numbered threads use the logging runner, which reports pwd through standard error.
        // Odd-numbered threads use the collecting runner, which adds "/" to their own list. Each
        // thread runs three times.
        runners.emplace_back([t, &outputs] {
            for (int i = 0; i < 3; ++i) {
                std::vector<std::string> err;
                if (t % 2 == 0) {
                    EXPECT_EQ(RunLoggedSystemCommand(INFO, "shelltest", 0, "sleep 0.05; pwd >&2", {}, true), 0);
                } else {
                    EXPECT_EQ(runShellCmdWithOutput(INFO, "shelltest", 0, "sleep 0.05; pwd", {}, outputs[t], err,
                                                    true),
                              0);
                }
                // A relative path of the caller still resolves where it did.
                EXPECT_TRUE(Exists("log/vadozu.log"));
            }
        });
    }
    for (std::thread& runner : runners) {
        runner.join();
    }
    // A refused run leaves it alone as well.
    EXPECT_EQ(RunLoggedSystemCommand(INFO, "shelltest", 0, "touch '?'", {"a;b"}, false), 1);
    running = false;
    watcher.join();
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(CurrentDirectory(), cwd);
    EXPECT_EQ(outputs[1], std::vector<std::string>(3, "/"));
    EXPECT_EQ(outputs[3], std::vector<std::string>(3, "/"));
    size_t roots = 0;
    for (const LogRecord& record : NewRecords()) {
        roots += record.message == "stderr: /" ? 1 : 0;
    }
    // Two logging threads times three runs each gives six "stderr: /" records.
    EXPECT_EQ(roots, 6u);
    ASSERT_EQ(chdir(oldCwd.c_str()), 0);
}

TEST_P(ShellRunnerTest, CollectingRunnersLogAndAppend)
{
    const char* const cmd = "echo out; echo err >&2; exit 4";
    {
        std::vector<std::string> out{"old"}, err{"old"};
        EXPECT_EQ(runShellCmdWithOutput(WARN, "shelltest", 0, cmd, {}, out, err, true), 4);
        EXPECT_EQ(out, (std::vector<std::string>{"old", "out"}));
        EXPECT_EQ(err, (std::vector<std::string>{"old", "err"}));
        // Exit code 4 is not a runner failure, so the failure text is empty, yet the "run shell
        // fail" line still appears. Output lines are appended after "old".
        ExpectRecords({{"WARN", "stdout of @@@ echo out; echo err >&2; exit 4 @@@"}, {"ERR", "run shell fail, error:"}},
                      "shelltest");
    }
    {
        std::vector<std::string> out, err;
        EXPECT_EQ(runShellCmdWithOutput(WARN, "shelltest", 0, "touch password '?'", {"a;b"}, out, err, true), 1);
        // RunCollecting logs the heading before the base runner checks the parameters, so a
        // refused run still shows the masked template.
        ExpectRecords(
            {{"WARN", "stdout of @@@ touch WIPED '?' @@@"}, {"ERR", "run shell fail, error:check param error"}},
            "shelltest");
        EXPECT_EQ(RunShellCmdWithOutputWithOutLock(WARN, "shelltest", 0, "echo ? ?", {"a"}, out, err), 1);
        ExpectRecords({{"WARN", "stdout of @@@ echo ? ? @@@"}, {"ERR", "run shell fail, error:combineCmdstr error"}},
                      "shelltest");
        EXPECT_TRUE(out.empty());
    }
    {
        std::vector<std::string> out, err;
        EXPECT_EQ(runShellCmdWithOutputInner(WARN, "shelltest", 0, "echo ?", {"out"}, out, err), 0);
        EXPECT_EQ(runShellCmdWithOutputInner(WARN, "shelltest", 0, "echo ?", {"a|b"}, out, err), 1);
        EXPECT_EQ(out, std::vector<std::string>{"out"});
        // The inner runner logs "exit status: 0" even on success. Its refusal comes from Prepare,
        // before any heading is logged.
        ExpectRecords({{"WARN", "stdout of @@@ echo ? @@@"}, {"WARN", "exit status: 0"}, {"WARN", REFUSED_LINE}},
                      "shelltest");
    }
    {
        std::vector<std::string> out{"old"}, err;
        EXPECT_EQ(runShellCmd4Upgrade(WARN, "shelltest", 0, "echo out; exit 2", {}, out, err, false), 2);
        EXPECT_EQ(runShellCmd4Upgrade(WARN, "shelltest", 0, "echo ?", {"a>b"}, out, err, false), 1);
        EXPECT_EQ(runShellCmd4Upgrade(WARN, "shelltest", 0, "echo ? ?", {"a"}, out, err, false), 1);
        EXPECT_EQ(out, std::vector<std::string>{"old"});
        EXPECT_EQ(runShellCmd4Upgrade(WARN, "shelltest", 0, "echo out", {}, out, err, true), 0);
        EXPECT_EQ(out, (std::vector<std::string>{"old", "out"}));
        // The upgrade runner uses its own refusal wording. With needEcho it delegates, and because
        // exit 0 writes no fail line, the last record is the heading.
        ExpectRecords({{"WARN", "stdout of @@@ echo out; exit 2 @@@"},
                       {"WARN", "exit status: 2"},
                       {"WARN", "######The params of cmd str are invalid, include illegal chars(| ; & $ > <)."},
                       {"WARN", "######The param is not match, the cmd need 2 params. But the parma list size is:1"},
                       {"WARN", "######Re combine str failed. The input str is: echo ? ?"},
                       {"WARN", "stdout of @@@ echo out @@@"}},
                      "shelltest");
    }
}

TEST_P(ShellRunnerTest, BaseRunnersAreSilentAndCollectTheirFailures)
{
    const bool useBoost = GetParam() == 1;
    std::vector<std::string> both{"old"};
    std::stringstream failure;
    // Standard error is written first, but a single shared list receives standard output first.
    EXPECT_EQ(BaseRunShellCmdWithOutput("shelltest", 0, "echo err >&2; echo out; exit 5", {}, both, both, failure,
                                        useBoost),
              5);
    // One list for both outputs: standard output first.
    EXPECT_EQ(both, (std::vector<std::string>{"old", "out", "err"}));
    EXPECT_EQ(BaseRunShellCmdWithOutputWithOutLock("shelltest", 0, "echo ?", {"a&b"}, both, both, failure, useBoost),
              1);
    EXPECT_EQ(BaseRunShellCmdWithOutput("shelltest", 0, "echo ?", {}, both, both, failure, useBoost), 1);
    // Failure texts are appended one after another with no separator, and failed runs add nothing
    // to the list.
    EXPECT_EQ(failure.str(), "check param errorcombineCmdstr error");
    EXPECT_EQ(both.size(), 3u);
    EXPECT_TRUE(NewRecords().empty());
}

TEST(ShellCommandMutex, HeldForTheRunOfTheLockingBaseRunnerOnly)
{
    TempDir dir;
    const std::string started = dir / "started";
    const std::string release = dir / "release";
    const auto runWhile = [&](bool locking) {
        std::thread runner([&] {
            std::vector<std::string> out, err;
            std::stringstream failure;
            // The child creates "started" and then waits for "release", which keeps the run, and
            // with it any lock the runner holds, open while the main thread probes the mutex.
            const char* const cmd = "touch '?'; while [ ! -e '?' ]; do sleep 0.01; done";
            const int result =
                locking ? BaseRunShellCmdWithOutput("t", 0, cmd, {started, release}, out, err, failure, true)
                        : BaseRunShellCmdWithOutputWithOutLock("t", 0, cmd, {started, release}, out, err, failure,
                                                               true);
            EXPECT_EQ(result, 0);
        });
        while (!Exists(started)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // If the probe succeeds, the lock is released at once, so the runner and later tests find
        // the mutex free.
        const bool taken = TryLockCmd();
        if (taken) {
            UnlockCmd();
        }
        WriteWholeFile(release, "");
        runner.join();
        std::filesystem::remove(started);
        std::filesystem::remove(release);
        return taken;
    };
    EXPECT_FALSE(runWhile(true));
    EXPECT_TRUE(runWhile(false));
    ASSERT_TRUE(TryLockCmd());
    EXPECT_FALSE(TryLockCmd());
    UnlockCmd();
}

// Runs three runners in a process that ignores SIGCHLD, as some hosts do:
// children are reaped at once and the wait for them fails. 0 when each run
// gave 1 (the base runner with its failure text).
int RunWithChildrenReapedAway()
{
    DVK_LOG(INFO, "shelltest") << "log file open";
    (void)signal(SIGCHLD, SIG_IGN);
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::stringstream failure;
    // Runs the logging runner, the inner runner and the locking base runner in that order. Only
    // the base runner's failure text can show the "wait error" reason.
    const bool ok = RunLoggedSystemCommand(INFO, "shelltest", 0, "true", {}, true) == 1 &&
                    runShellCmdWithOutputInner(INFO, "shelltest", 0, "true", {}, out, err) == 1 &&
                    BaseRunShellCmdWithOutput("shelltest", 0, "true", {}, out, err, failure, true) == 1 &&
                    failure.str().rfind("catch exception:wait error", 0) == 0;
    // Flushes the log before _exit, which skips normal shutdown. Otherwise the parent could not
    // read these records.
    CLogger::GetInstance().SyncBeforeKill();
    return ok ? 0 : 1;
}

TEST_F(LogFixture, FailedWaitGivesOneAndACritLine)
{
    EXPECT_EXIT(_exit(RunWithChildrenReapedAway()), ::testing::ExitedWithCode(0), "");
    const std::vector<LogRecord> records = Records();
    // Record 0 is the "log file open" line. The logging runner writes only its CRIT line because
    // bSec is true. The inner runner writes its heading and then a CRIT line. The base runner
    // writes nothing.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].level, "CRI");
    EXPECT_EQ(records[1].message.rfind("wait error", 0), 0u) << records[1];
    EXPECT_EQ(records[2].message, "stdout of @@@ true @@@");
    EXPECT_EQ(records[3].level, "CRI");
}

TEST(StartvForkChild, SkipsEmptyLinesAndPassesNoEnvironment)
{
    setenv("DVK_TEST_ENV", "inherited", 1);
    std::vector<std::string> out{"old"}, err;
    std::stringstream failure;
    // Exit code 7 still returns 0. The empty middle line is dropped, and with an empty environment
    // the variable expands to "none".
    EXPECT_EQ(StartvForkChild(out, err, "printf 'a\\n\\nb'; echo \"[${DVK_TEST_ENV-none}]\" >&2; exit 7", failure), 0);
    EXPECT_EQ(out, (std::vector<std::string>{"old", "a", "b"}));
    EXPECT_EQ(err, std::vector<std::string>{"[none]"});
    EXPECT_EQ(StartvForkChild(out, err, "", failure), 1);
    EXPECT_EQ(failure.str(), "cmd is empty\n");
}

TEST_F(LogFixture, PrintCmdOutputInfoLogsBothLists)
{
    printCmdOutputInfo("shelltest", 0, {"o1", "o2"}, {"e1"});
    const std::vector<LogRecord> records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level + records[0].message, "INFOoutput: o1");
    EXPECT_EQ(records[1].level + records[1].message, "INFOoutput: o2");
    EXPECT_EQ(records[2].level + records[2].message, "ERRstderr: e1");
}

TEST(SetWorkingPath, MovesTheProcessUnderTxcRoot)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    const struct {
        const char* root;  // null: unset
        std::string cwd;
    } cases[] = {
        {nullptr, "/"},
        {"relative/path", "/"},
        {"", "/"},
        {dir.Path().c_str(), std::filesystem::canonical(dir / "bin").string()},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                if (c.root == nullptr) {
                    unsetenv("TXC_ROOT");
                } else {
                    setenv("TXC_ROOT", c.root, 1);
                }
                setWorkingPath();
                _exit(CurrentDirectory() == c.cwd ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.root != nullptr ? c.root : "unset");
    }
    // A missing directory leaves the process where it was, with a note on
    // standard output.
    testing::internal::CaptureStdout();
    setenv("TXC_ROOT", (dir / "missing").c_str(), 1);
    const std::string before = CurrentDirectory();
    // This part runs in the test process itself, but the chdir to the missing directory fails, so
    // the process does not move.
    setWorkingPath();
    EXPECT_EQ(CurrentDirectory(), before);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to set working directory.\n");
}

}  // namespace
