// Change requests through the configuration writer: the files it rewrites,
// their backups, owner and mode, the requests it refuses, failures part-way
// and the configuration reader taking the new values.
#include "config_writer.h"

#include "config_test_util.h"
#include "config_writer_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using ::testing::Contains;

using Files = std::map<std::string, std::string>;  // path -> content

// Builds one requested change: section, key and new value, all typed as strings.
ConfigWriteValue Change(const std::string& section, const std::string& key, const std::string& value)
{
    return ConfigWriteValue(section, key, value, CONFIG_ITEM_VALUE_TYPE_STRING);
}

class ConfigWriterTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // Every refresh of the reader logs each item it leaves at its
        // default; those lines would only slow the tests down.
        InitLogger(ERR);
    }

    // The second directory holds files that the main file includes by an
    // absolute path.
    std::string OtherPath(const std::string& name) const { return m_other / name; }

    // Every file of both directories with its content.
    Files AllFiles() const
    {
        Files files;
        // Keys are full paths, so two equal maps mean the same set of files with the same content
        // in both directories.
        for (const std::string& dir : {ConfDir(), m_other.Path()}) {
            for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                files[entry.path().string()] = ReadWholeFile(entry.path().string());
            }
        }
        return files;
    }

    // Empties both directories and then writes exactly the given files, so each table row starts
    // from its own files only.
    void Replace(const Files& files) const
    {
        for (const std::string& dir : {ConfDir(), m_other.Path()}) {
            for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                std::filesystem::remove(entry.path());
            }
        }
        for (const auto& [path, content] : files) {
            WriteWholeFile(path, content);
        }
    }

    // The messages of the writer's ERR lines so far.
    std::vector<std::string> WriterErrors() const
    {
        // Error lines are picked out by level and module. The message is whatever follows the
        // first ']' after the tag, so the bracketed field after the module is cut off.
        static const std::string tag = "][ERR][ConfigWriter][";
        std::vector<std::string> messages;
        for (const std::string& line : Lines()) {
            const size_t at = line.find(tag);
            if (at != std::string::npos) {
                messages.push_back(line.substr(line.find(']', at + tag.size()) + 1));
            }
        }
        return messages;
    }

    // Owner txcprocess:txc and mode 0640.
    static void ExpectServiceAccountOwns(const std::string& path)
    {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type
        // bits.
        EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
        EXPECT_EQ(st.st_uid, getpwnam("txcprocess")->pw_uid) << path;
        EXPECT_EQ(st.st_gid, getgrnam("txc")->gr_gid) << path;
    }

    // Names a file in the same directory with a prefix added: "/d/txcconf.ini" with "back_" gives
    // "/d/back_txcconf.ini".
    static std::string Beside(const std::string& path, const std::string& prefix)
    {
        const std::filesystem::path p(path);
        return (p.parent_path() / (prefix + p.filename().string())).string();
    }

    // A second temporary directory, used for files the main file includes by an absolute path.
    TempDir m_other;
};

struct RewriteRow {
    const char* name;
    Files before;
    std::vector<ConfigWriteValue> changes;
    Files after;  // every file the request rewrites, with its new content
    std::vector<std::string> errors;
};

TEST_F(ConfigWriterTest, RewritesEveryFileInNormalForm)
{
    REQUIRE_SERVICE_ACCOUNT();
    const std::string main = ConfPath("txcconf.ini");
    const std::string second = ConfPath("second.ini");
    const std::string absolute = OtherPath("absolute.ini");
    // The normal form drops the spaces around '=' and drops "; tail", which follows the last
    // entry.
    const std::string mainText = "; head\n\n[General]\n  LogLevel =  2 \n[IncludeFile]\nf1 = second.ini\n; tail\n";
    const std::string secondText = "[General]\nLogCount = 3\n\t; note\n[Other]\nx=y\n";
    const std::string mainNormal = "; head\n\n[General]\nLogLevel=2\n[IncludeFile]\nf1=second.ini\n";
    const std::string secondNormal = "[General]\nLogCount=3\n; note\n[Other]\nx=y\n";

    const RewriteRow rows[] = {
        {"an empty request", {{main, mainText}, {second, secondText}}, {}, {{main, mainNormal}, {second, secondNormal}},
         {}},
        {"an item of the second file changes only that file",
         {{main, mainText}, {second, secondText}},
         {Change("General", "LogCount", "5")},
         {{main, mainNormal}, {second, "[General]\nLogCount=5\n; note\n[Other]\nx=y\n"}},
         {}},
        {"names in another case are ignored",
         {{main, mainText}, {second, secondText}},
         {Change("general", "LogLevel", "5"), Change("General", "loglevel", "5")},
         {{main, mainNormal}, {second, secondNormal}},
         {"Config file change failed. Item not exist. Ignore this item. Section:general KeyName:LogLevel",
          "Config item(General.loglevel) does not exist.",
          "Config file change failed. Item not exist. Ignore this item. Section:General KeyName:loglevel"}},
        {"changes apply in order, an absolute include, a missing item skipped",
         {{main, "[General]\nLogLevel=2\n[IncludeFile]\nf=" + absolute + "\n"}, {absolute, "[Other]\nx=y\n"}},
         {Change("General", "LogLevel", "3"), Change("Other", "x", "a=b"), Change("Other", "missing", "1"),
          Change("General", "LogLevel", "4")},
         {{main, "[General]\nLogLevel=4\n[IncludeFile]\nf=" + absolute + "\n"}, {absolute, "[Other]\nx=a=b\n"}},
         {"Config file change failed. Item not exist. Ignore this item. Section:Other KeyName:missing"}},
        {"only the main file's exact IncludeFile section is followed",
         {{main, "[General]\nLogLevel=2\n[IncludeFile]\na=second.ini\n[includefile]\nb=third.ini\n"},
          {second, "[IncludeFile]\nc=third.ini\n[S]\nk=1\n"},
          {ConfPath("third.ini"), "; no section: reading it would fail the request\n"}},
         {Change("S", "k", "")},
         {{main, "[General]\nLogLevel=2\n[IncludeFile]\na=second.ini\n[includefile]\nb=third.ini\n"},
          {second, "[IncludeFile]\nc=third.ini\n[S]\nk=\n"}},
         {}},
        {"an empty key names a section's header and changes nothing",
         {{main, "[General]\nLogLevel=2\n"}},
         {Change("General", "", "x")},
         {{main, "[General]\nLogLevel=2\n"}},
         {}},
    };
    for (const RewriteRow& row : rows) {
        SCOPED_TRACE(row.name);
        Replace(row.before);
        EXPECT_EQ(ConfigWriter::writeConfig(row.changes), WRITE_CONFIG_OK);

        // Each rewritten file must end up with its new content and a "back_" file beside it
        // holding the text from before this request, not the normal form.
        Files expected = row.before;
        for (const auto& [path, content] : row.after) {
            expected[path] = content;
            expected[Beside(path, "back_")] = row.before.at(path);
            ExpectServiceAccountOwns(path);
            ExpectServiceAccountOwns(Beside(path, "back_"));
        }
        // Nothing else is left or touched: no temporary files remain.
        EXPECT_EQ(AllFiles(), expected);
        const std::vector<std::string> errors = WriterErrors();
        for (const std::string& error : row.errors) {
            EXPECT_THAT(errors, Contains(error));
        }
    }
}

// Each request replaces the backup, so after two writes the backup holds what the first write
// produced.
TEST_F(ConfigWriterTest, BackupsReplaceTheLastOnes)
{
    REQUIRE_SERVICE_ACCOUNT();
    WriteConf("txcconf.ini", "[General]\nLogLevel=1\n");
    ASSERT_EQ(ConfigWriter::writeConfig({Change("General", "LogLevel", "2")}), WRITE_CONFIG_OK);
    ASSERT_EQ(ConfigWriter::writeConfig({Change("General", "LogLevel", "3")}), WRITE_CONFIG_OK);
    EXPECT_EQ(ReadWholeFile(ConfPath("back_txcconf.ini")), "[General]\nLogLevel=2\n");
    EXPECT_EQ(ReadWholeFile(ConfPath("txcconf.ini")), "[General]\nLogLevel=3\n");
}

struct RefusedRow {
    const char* name;
    Files files;
    std::vector<ConfigWriteValue> changes;
    WRITE_CONFIG_RC_E rc;
    std::vector<std::string> errors;
};

// Requests refused before any file is touched: no backup, no temporary file.
TEST_F(ConfigWriterTest, RefusedRequestsTouchNoFile)
{
    const std::string main = ConfPath("txcconf.ini");
    const std::string second = ConfPath("second.ini");
    const std::string absolute = OtherPath("absolute.ini");
    const std::string includeSecond = "[General]\nLogLevel=2\n[IncludeFile]\nf=second.ini\n";
    const RefusedRow rows[] = {
        {"a value holding a line feed",
         {{main, "[General]\nLogLevel=2\nLogCount=3\n"}},
         {Change("General", "LogCount", "4"), Change("General", "LogLevel", "2\n[Injected]\nkey=value")},
         WRITE_CONFIG_FORMAT_ERROR,
         {"Config item(General.LogLevel) holds a line break.", "Config file change failed. Error:2"}},
        {"a value holding a carriage return",
         {{main, "[General]\nLogLevel=2\n"}},
         {Change("General", "LogLevel", "2\rx=1")},
         WRITE_CONFIG_FORMAT_ERROR,
         {"Config file change failed. Error:2"}},
        {"a key holding a line feed",
         {{main, "[General]\nLogLevel=2\n"}},
         {Change("General", "LogLevel\nx", "1")},
         WRITE_CONFIG_FORMAT_ERROR,
         {"Config file change failed. Error:2"}},
        {"one key in General of two files",
         {{main, includeSecond}, {second, "[General]\nLogLevel=3\n"}},
         {Change("General", "LogLevel", "4")},
         WRITE_CONFIG_FORMAT_ERROR,
         {"Config item(General.LogLevel) duplicate.", "In config file, there have duplicate item."}},
        {"an included file holding only comments",
         {{main, includeSecond}, {second, "; only\n\n; comments\n"}},
         {},
         WRITE_CONFIG_FORMAT_ERROR,
         {"Config file(" + second + ") read failed, no item.", "Config file read failed. Error:2"}},
        {"an absolute include holding only comments",
         {{main, "[IncludeFile]\nf=" + absolute + "\n"}, {absolute, "; only comments\n"}},
         {},
         WRITE_CONFIG_FORMAT_ERROR,
         {"Config file(" + absolute + ") read failed, no item."}},
        {"a missing include",
         {{main, includeSecond}},
         {},
         WRITE_CONFIG_FILE_NOT_EXIST,
         {"Config file(" + second + ") does not exist or can't read.",
          "Config file(" + second + ") read failed. Error:1", "Config file read failed. Error:1"}},
        {"a malformed include", {{main, includeSecond}, {second, "[S]\n#x\n"}}, {}, WRITE_CONFIG_FORMAT_ERROR,
         {"Item line(#x) no sign '='. Line no:2", "Config file read failed. Error:2"}},
        {"a malformed main file",
         {{main, "[General]\n#x\n"}},
         {},
         WRITE_CONFIG_FORMAT_ERROR,
         {"Config file(" + main + ") read failed. Error:2", "Get config file name failed."}},
        {"no main file",
         {{second, "[General]\nLogLevel=2\n"}},
         {},
         WRITE_CONFIG_FORMAT_ERROR,
         {"Config file(" + main + ") read failed. Error:1", "Get config file name failed."}},
        {"a main file without a section",
         {{main, "; nothing\n"}},
         {},
         WRITE_CONFIG_FORMAT_ERROR,
         {"Config file(" + main + ") read failed, no item."}},
    };
    for (const RefusedRow& row : rows) {
        SCOPED_TRACE(row.name);
        Replace(row.files);
        EXPECT_EQ(ConfigWriter::writeConfig(row.changes), row.rc);
        // A refused request must leave both directories exactly as they were.
        EXPECT_EQ(AllFiles(), row.files);
        const std::vector<std::string> errors = WriterErrors();
        for (const std::string& error : row.errors) {
            EXPECT_THAT(errors, Contains(error));
        }
    }
}

// The main file and one in a second directory, where a file cannot be made:
// a directory holds the temporary file's name, or the directory is read-only
// (then its backup cannot be made either). The first temporary file goes,
// the targets stay.
TEST_F(ConfigWriterTest, UncreatableFileLeavesTheTargets)
{
    REQUIRE_SERVICE_ACCOUNT();
    const std::string main = ConfPath("txcconf.ini");
    const std::string second = OtherPath("second.ini");
    const std::string secondTemp = OtherPath("tmp_second.ini");
    const Files before = {{main, "[General]\nLogLevel=2\n[IncludeFile]\nf=" + second + "\n"},
                          {second, "[Other]\nx=y\n"}};
    // readOnly makes the second directory 0555 during the write. backupExists puts an old
    // "back_second.ini" there beforehand.
    struct {
        const char* name;
        bool readOnly;
        bool backupExists;
        WRITE_CONFIG_RC_E rc;
        std::string error;
    } const rows[] = {
        {"a directory named as the temporary file", false, true, WRITE_CONFIG_WRITE_ERROR,
         "Config file(" + secondTemp + ") does not exist or can't write."},
        {"a read-only directory with an old backup", true, true, WRITE_CONFIG_LAST_RC,
         "Copy txcconfig.ini failed,reason = Permission denied"},
        {"a read-only directory", true, false, WRITE_CONFIG_LAST_RC,
         "Copy txcconfig.ini failed,reason = Permission denied"},
    };
    // The logger gives its file to the service account, so that root without
    // its override could not write the lines the test looks for.
    DVK_LOG(ERR, "test") << "log file made";
    // Logging once makes sure the log file exists before its owner is changed.
    ASSERT_FALSE(Lines().empty());
    ASSERT_EQ(chown(LogFile().c_str(), geteuid(), getegid()), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Files files = before;
        if (row.backupExists) {
            files[OtherPath("back_second.ini")] = "old backup";
        }
        // The directory is made writable first, so Replace can clear it even after a read-only
        // row.
        ASSERT_EQ(chmod(m_other.Path().c_str(), 0755), 0);
        Replace(files);
        if (!row.readOnly) {
            // A directory at the temporary file's name makes creating that file fail.
            ASSERT_TRUE(std::filesystem::create_directory(secondTemp));
        }
        ASSERT_EQ(chmod(m_other.Path().c_str(), row.readOnly ? 0555 : 0755), 0);
        {
            // Root writes into read-only directories unless it lays down that right.
            const WithoutCapabilities asUser({CAP_DAC_OVERRIDE});
            EXPECT_EQ(ConfigWriter::writeConfig({Change("General", "LogLevel", "3"), Change("Other", "x", "z")}),
                      row.rc);
        }
        // The main file's backup is made before the second file fails, and it stays.
        files[ConfPath("back_txcconf.ini")] = before.at(main);  // backups made stay
        // Only a writable directory lets the second file's backup be made. In the read-only rows
        // any old backup stays as it was.
        if (!row.readOnly) {
            files[OtherPath("back_second.ini")] = before.at(second);
            EXPECT_TRUE(std::filesystem::is_directory(secondTemp));
            std::filesystem::remove(secondTemp);
        }
        EXPECT_EQ(AllFiles(), files);
        const std::vector<std::string> messages = WriterErrors();
        EXPECT_THAT(messages, Contains(row.error));
        EXPECT_THAT(messages, Contains("Write config to file failed. Error:" + std::to_string(row.rc)));
    }
    // Restored so the temporary directory can be removed at the end of the test.
    ASSERT_EQ(chmod(m_other.Path().c_str(), 0755), 0);
}

// Anyone who may write a configuration directory can leave links at the
// names the writer chooses: a symbolic link at the temporary file's name, a
// symbolic link or a second name (hard link) of another file at the
// backup's. The writer makes new files under those names and never writes
// through them.
TEST_F(ConfigWriterTest, NoFileIsWrittenThroughTheNamesOfBackupsAndTemporaryFiles)
{
    REQUIRE_SERVICE_ACCOUNT();
    const std::string main = ConfPath("txcconf.ini");
    const std::string backup = ConfPath("back_txcconf.ini");
    const std::string victim = OtherPath("victim");
    const struct {
        const char* label;
        std::string name;
        bool hard;
    } rows[] = {
        {"a symbolic link at the temporary file's name", ConfPath("tmp_txcconf.ini"), false},
        {"a symbolic link at the backup's name", backup, false},
        {"a second name of another file at the backup's name", backup, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Replace({{main, "[General]\nLogLevel=2\n"}, {victim, "the victim's own"}});
        // An unusual mode, checked at the end, shows that the victim's permissions were not
        // changed through a link.
        ASSERT_EQ(chmod(victim.c_str(), 0604), 0);
        if (row.hard) {
            std::filesystem::create_hard_link(victim, row.name);
        } else {
            std::filesystem::create_symlink(victim, row.name);
        }
        EXPECT_EQ(ConfigWriter::writeConfig({Change("General", "LogLevel", "3")}), WRITE_CONFIG_OK);
        // The links are replaced by ordinary files holding the new content and the backup. The
        // victim keeps its text.
        EXPECT_EQ(AllFiles(), (Files{{main, "[General]\nLogLevel=3\n"},
                                     {backup, "[General]\nLogLevel=2\n"},
                                     {victim, "the victim's own"}}));
        EXPECT_FALSE(std::filesystem::is_symlink(main));
        EXPECT_FALSE(std::filesystem::is_symlink(backup));
        EXPECT_EQ(ModeOf(victim), 0604u);
    }
}

TEST_F(ConfigWriterTest, FailedOwnerChangeLeavesTheTargets)
{
    // Without the account or the right to give files away the owner change
    // fails by itself; root is made to lose that right.
    const WithoutCapabilities withoutChown({CAP_CHOWN});
    const std::string text = "[General]\nLogLevel=2\n";
    WriteConf("txcconf.ini", text);
    EXPECT_EQ(ConfigWriter::writeConfig({Change("General", "LogLevel", "3")}), WRITE_CONFIG_WRITE_ERROR);
    // The backup is made before the owner change fails, and the main file keeps its old text.
    EXPECT_EQ(AllFiles(), (Files{{ConfPath("txcconf.ini"), text}, {ConfPath("back_txcconf.ini"), text}}));
    const std::vector<std::string> errors = WriterErrors();
    EXPECT_THAT(errors, Contains("Chown the conf file owner failed."));
    EXPECT_THAT(errors, Contains("Change config file(" + ConfPath("back_txcconf.ini") + ") permission failed."));
    EXPECT_THAT(errors, Contains("Write config to file failed. Error:4"));
}

TEST_F(ConfigWriterTest, ReaderTakesTheNewValues)
{
    REQUIRE_SERVICE_ACCOUNT();
    WriteConf("txcconf.ini", "[General]\nLogLevel=3\nMicroServiceName=old\n");
    // The first read shows the reader holding the old value before the write.
    ASSERT_EQ(ConfigReader::getInt("General", "LogLevel", true), 3);
    ASSERT_EQ(ConfigWriter::writeConfig({Change("General", "LogLevel", "4"), Change("General", "MicroServiceName", "new")}),
              WRITE_CONFIG_OK);
    // At once, not at the reader's next reload.
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 4);
    EXPECT_EQ(ConfigReader::getString("General", "MicroServiceName", true), "new");
}

}  // namespace
