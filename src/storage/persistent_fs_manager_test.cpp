/*
 * Tests a persistent-record store kept in a local directory. Each test writes and reads records
 * through the store's objects, then checks the record file on disk, the log lines and the
 * statistics deltas the objects report. RecordingStore sits between the objects and the real
 * statistics: it keeps every delta and can refuse them, so a test can read the change that one
 * call made and can make the report fail. The Write and Read helpers fetch the object again on
 * each call and set its version first. Record files lie at Root()/first two characters of the
 * name/name.
 */
#include "persistent_fs_manager.h"

#include "fault_io_device.h"
#include "persistent_fs_obj.h"
#include "task_err_message.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using TXC::IOStatsJson;
using TXC::PersistentFSManager;
using TXC::PersistentFSObj;
using TXC::SharedStorageObj;

// Module words the tests match in log lines: the store's own lines, and the lines of the
// record-file code in persistent_fs_obj.cpp.
const char kPersistentManagerModule[] = "ObjectStore";
const char kRecordModule[] = "DedupeSS";

// A persistent-record store that keeps every statistics delta its objects
// report, and can be made to refuse them.
class RecordingStore : public PersistentFSManager {
public:
    using PersistentFSManager::PersistentFSManager;

    // Every delta reported, in call order, refused ones included; LastDelta reads the last one.
    std::vector<IOStatsJson> m_deltas;
    // When true, UpdateStats keeps the delta but answers false, which makes the object's Read or
    // Write return 0.
    bool m_refuse = false;

protected:
    bool UpdateStats(IOStatsJson& stats, bool bBatch) override
    {
        // Objects report each call on its own, never as a batch.
        EXPECT_FALSE(bBatch);
        m_deltas.push_back(stats);
        return !m_refuse && PersistentFSManager::UpdateStats(stats, bBatch);
    }
};

class PersistentStoreTest : public LogFixture {
protected:
    std::string Root() const
    {
        // m_dir belongs to the base fixture, which is built before m_store is initialized from
        // this path.
        return m_dir / "containers";
    }
    // The object's record file below the root.
    std::string FileOf(const std::string& name) const
    {
        // The subdirectory is named by the first two characters of the name; a shorter name is
        // used whole, so "a" gives a/a.
        return Root() + "/" + name.substr(0, 2) + "/" + name;
    }
    size_t Write(const std::string& name, const std::string& record, PFVersion version = LATEST_VERSION)
    {
        const SharedStorageObj object = m_store.Get(name, 0);
        // The version is set on every call, so an earlier setting is not carried into this write.
        std::dynamic_pointer_cast<PersistentFSObj>(object)->SetVersion(version);
        bool useVpp = false;
        return object->Write(record.data(), record.size(), useVpp);
    }
    // The record read into a buffer of `capacity` bytes, or "<failed>".
    std::string Read(const std::string& name, size_t capacity, PFVersion version = LATEST_VERSION)
    {
        const SharedStorageObj object = m_store.Get(name, 0);
        std::dynamic_pointer_cast<PersistentFSObj>(object)->SetVersion(version);
        // Filled with '#' so the checks below can see any byte the read touched.
        std::string buffer(capacity, '#');
        bool useVpp = false;
        const size_t count = object->Read(buffer.data(), buffer.size(), useVpp);
        if (count == 0) {
            EXPECT_EQ(buffer, std::string(capacity, '#'));
            return "<failed>";
        }
        // Nothing beyond the record is touched.
        EXPECT_EQ(buffer.substr(count), std::string(capacity - count, '#'));
        return buffer.substr(0, count);
    }
    const IOStatsJson& LastDelta() const
    {
        return m_store.m_deltas.back();
    }

    RecordingStore m_store{Root(), true, m_dir.Path(), OBJECT_CACHE_DATA};
};

TEST_F(PersistentStoreTest, ObjectsLieInTheNamesSubdirectoryOfBucket0)
{
    // Bucket 5 is asked for, yet the file lands under the root; its 1025 bytes are the 1024 header
    // bytes plus the one-byte record.
    const SharedStorageObj object = m_store.Get("01abcdef.md", 5);
    ASSERT_TRUE(std::dynamic_pointer_cast<PersistentFSObj>(object));
    bool useVpp = false;
    ASSERT_EQ(object->Write("x", 1, useVpp), 1u);
    EXPECT_EQ(fs::file_size(Root() + "/01/01abcdef.md"), 1025u);
    EXPECT_FALSE(Logged("ERR", kPersistentManagerModule, "path format err"));

    // A name of one character stands whole in the subdirectory's place.
    ASSERT_EQ(Write("a", "y"), 1u);
    EXPECT_EQ(fs::file_size(Root() + "/a/a"), 1025u);
}

TEST_F(PersistentStoreTest, WritesReportTheChangeOfTheFilesLength)
{
    // The record sizes of the file format's worked example: the first write
    // makes the headers too, the fourth cuts the file by 40 bytes.
    struct Step {
        size_t size;
        int64_t growth;
    };
    // Records lie after 1024 header bytes, and the other version is kept. 100 bytes fill
    // 1024..1124, so the file grows by 1124. 150 bytes go to 1124..1274, adding 150. 90 bytes
    // reuse 1024..1114 because 1124..1274 must stay, adding 0. 120 bytes go to 1114..1234 and the
    // file is cut to 1234, giving -40.
    for (const Step& step : {Step{100, 1124}, Step{150, 150}, Step{90, 0}, Step{120, -40}}) {
        SCOPED_TRACE(step.size);
        ASSERT_EQ(Write("01obj", std::string(step.size, 'w')), step.size);
        const IOStatsJson& delta = LastDelta();
        EXPECT_EQ(delta.write.bytes, static_cast<int64_t>(step.size));
        EXPECT_EQ(delta.total.bytes, step.growth);
        EXPECT_EQ(delta.cur_task.bytes, step.growth);
        // Removed bytes count only a shrink, as a positive number; total carries the sign.
        EXPECT_EQ(delta.remove.bytes, step.growth < 0 ? -step.growth : 0);
        EXPECT_EQ(delta.read.bytes, 0);
    }
    EXPECT_EQ(fs::file_size(FileOf("01obj")), 1234u);
    IOStatsJson stats;
    ASSERT_EQ(m_store.GetStats(stats), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(stats.total.bytes, 1234);
    // GetStats sums the accepted deltas: 1124 + 150 + 0 - 40 = 1234, with 40 removed.
    EXPECT_EQ(stats.remove.bytes, 40);
}

TEST_F(PersistentStoreTest, ReadNeedsRoomForTheWholeRecord)
{
    const std::string record(100, 'r');
    ASSERT_EQ(Write("01obj", record), 100u);
    // A buffer one byte short fails whole; a buffer of equal or larger size gets exactly the
    // record.
    EXPECT_EQ(Read("01obj", 99), "<failed>");
    EXPECT_TRUE(Logged("ERR", kRecordModule, " size=99, fileSize=100"));
    EXPECT_EQ(Read("01obj", 100), record);
    EXPECT_EQ(Read("01obj", 150), record);
    EXPECT_EQ(LastDelta().read.bytes, 100);
    EXPECT_EQ(LastDelta().total.bytes, 0);
}

TEST_F(PersistentStoreTest, WriteRecreatesAMissingSubdirectory)
{
    const auto faults = std::make_shared<IOFaults>();
    const FaultStorageUnit unit(m_dir.Path(), faults);
    ASSERT_EQ(Write("01obj", "first"), 5u);
    // Deleting the subdirectory makes the next open fail as not existing, the one case in which
    // OpenForWrite makes it again.
    fs::remove_all(Root() + "/01");
    // Cleared here so that only the second write's syncs are compared below.
    faults->Clear();
    ASSERT_EQ(Write("01obj", "second"), 6u);
    EXPECT_TRUE(Logged("DEBUG", kRecordModule, "Pf write retry, directory recreated. path=" + FileOf("01obj")));
    // The subdirectory's name before the record and its header.
    EXPECT_EQ(faults->Synced(), (std::vector<std::string>{Root(), FileOf("01obj"), FileOf("01obj")}));
    EXPECT_EQ(Read("01obj", 10), "second");
    // A new file again: its headers count too.
    EXPECT_EQ(m_store.m_deltas[m_store.m_deltas.size() - 2].total.bytes, 1030);
}

TEST_F(PersistentStoreTest, WriteOverARecordWhoseExistenceCannotBeToldWritesNothing)
{
    const auto faults = std::make_shared<IOFaults>();
    const FaultStorageUnit unit(m_dir.Path(), faults);
    ASSERT_EQ(Write("01obj", "first"), 5u);
    ASSERT_EQ(Write("01obj", "second"), 6u);
    // A failed stat of a file that is there: made anew, the file would lose
    // both its versions.
    faults->SetFileExists([](const std::string&, boost::logic::tribool) { return boost::logic::indeterminate; });
    EXPECT_EQ(Write("01obj", "third"), 0u);
    EXPECT_TRUE(Logged("ERR", kRecordModule, " existence unknown, nothing written, path=" + FileOf("01obj")));
    faults->Clear();
    EXPECT_EQ(Read("01obj", 10), "second");
    EXPECT_EQ(Read("01obj", 10, OLDEST_VERSION), "first");
}

TEST_F(PersistentStoreTest, OlderVersionIsReadAndReplacedWhenAsked)
{
    // Sizes 10 to 70, each record filled with its version's digit; version 7 is the newest and
    // version 6 the oldest kept.
    for (size_t n = 1; n <= 7; ++n) {
        ASSERT_EQ(Write("01obj", std::string(10 * n, static_cast<char>('0' + n))), 10 * n);
    }
    EXPECT_EQ(Read("01obj", 100, OLDEST_VERSION), std::string(60, '6'));
    // With OLDEST_VERSION set, the write replaces version 7 and keeps version 6; the version count
    // stays at 7.
    ASSERT_EQ(Write("01obj", "replacement", OLDEST_VERSION), 11u);
    EXPECT_EQ(Read("01obj", 100), "replacement");
    EXPECT_EQ(Read("01obj", 100, OLDEST_VERSION), std::string(60, '6'));
    TXC::PersistenceFile file(FileOf("01obj").c_str(), false, LATEST_VERSION);
    EXPECT_EQ(file.GetVersion(), 7u);
}

TEST_F(PersistentStoreTest, AppendWritesNothing)
{
    ASSERT_EQ(Write("01obj", "record"), 6u);
    const std::string before = ReadWholeFile(FileOf("01obj"));
    EXPECT_EQ(m_store.Get("01obj", 0)->Append("more", 4), 0u);
    EXPECT_TRUE(Logged("ERR", kPersistentManagerModule, " NotImplemented! path=" + FileOf("01obj") + ", size=4"));
    EXPECT_EQ(ReadWholeFile(FileOf("01obj")), before);
}

TEST_F(PersistentStoreTest, EmptyRecordIsCommittedButCannotBeRead)
{
    ASSERT_EQ(Write("01obj", "record"), 6u);
    // A 0-byte write answers 0 like a failure, yet it commits version 2; the read then fails on
    // the ReadError path.
    EXPECT_EQ(Write("01obj", ""), 0u);
    TXC::PersistenceFile file(FileOf("01obj").c_str(), false, LATEST_VERSION);
    EXPECT_EQ(file.GetVersion(), 2u);
    EXPECT_EQ(Read("01obj", 10), "<failed>");
    EXPECT_TRUE(Logged("ERR", kPersistentManagerModule, " ReadError, path=" + FileOf("01obj")));
}

TEST_F(PersistentStoreTest, RefusedStatisticsFailTheWriteButKeepTheVersion)
{
    ASSERT_EQ(Write("01obj", "old"), 3u);
    m_store.m_refuse = true;
    // The write fails only at the statistics report, after the close has already committed the
    // version.
    EXPECT_EQ(Write("01obj", "new"), 0u);
    EXPECT_TRUE(Logged("ERR", kPersistentManagerModule, " UpdateStats failed in write"));
    m_store.m_refuse = false;
    EXPECT_EQ(Read("01obj", 10), "new");
}

TEST_F(PersistentStoreTest, UnopenableObjectsFail)
{
    EXPECT_EQ(Read("01absent", 10), "<failed>");
    EXPECT_TRUE(Logged("ERR", kRecordModule, " PersistenceFile failed loading: " + FileOf("01absent")));
    // A read opens the file read-only, so a missing record file is not created.
    EXPECT_FALSE(fs::exists(FileOf("01absent")));

    // A directory in the object's place exists but cannot be opened.
    fs::create_directories(FileOf("01dir"));
    EXPECT_EQ(Write("01dir", "record"), 0u);
    EXPECT_TRUE(Logged("ERR", kRecordModule, " PersistenceFile failed loading: " + FileOf("01dir")));
    // The directory exists, so the open fails without a not-exist error and no retry is made.
    EXPECT_FALSE(Logged("DEBUG", kRecordModule, "Pf write retry"));
}

TEST_F(PersistentStoreTest, BothHeadersDamagedFailTheReadAndRestartTheFile)
{
    ASSERT_EQ(Write("01obj", "first"), 5u);
    ASSERT_EQ(Write("01obj", "second"), 6u);
    std::string file = ReadWholeFile(FileOf("01obj"));
    // One byte is changed in each header, 512 bytes apart, so neither version passes its check.
    file[8] ^= 1;
    file[520] ^= 1;
    WriteWholeFile(FileOf("01obj"), file);
    EXPECT_EQ(Read("01obj", 10), "<failed>");
    EXPECT_TRUE(Logged("ERR", "File", " reading both headers failed!, filename=" + FileOf("01obj")));
    EXPECT_TRUE(Logged("ERR", kPersistentManagerModule, " ReadError, path=" + FileOf("01obj")));

    // The next write starts the file over at version 1.
    ASSERT_EQ(Write("01obj", "third"), 5u);
    EXPECT_EQ(Read("01obj", 10), "third");
    TXC::PersistenceFile restarted(FileOf("01obj").c_str(), false, LATEST_VERSION);
    EXPECT_EQ(restarted.GetVersion(), 1u);
}

}  // namespace
