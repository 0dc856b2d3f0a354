// A deduplication domain's open and close over real stores, index and
// files in a temporary directory: its layout, the chain information file,
// the clean-up of leftover backups, path limits, failures of the open, and
// what a close after a failed open leaves alone.
#include "dedupe_handle.h"

#include "block_format.h"
#include "dedupe_cache.h"
#include "dedupe_container.h"
#include "dedupe_domain_test_util.h"
#include "dedupe_handle_domain_test_util.h"
#include "repo_layout.h"
#include "statistics_reporter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

namespace fs = std::filesystem;

// 24 bytes of chain information holding `chainSize`, with its CRC right
// (zlib's, as a reference) unless `badCrc`.
std::string ChainInfoBytes(uint64_t chainSize, bool badCrc = false)
{
    // Lays out 24 bytes the way the open reads them back: bytes 0 to 7 stay zero, the chain size
    // goes at 8 to 15 in host byte order, the CRC at 16 to 19, and 20 to 23 stay zero.
    std::string bytes(24, '\0');
    std::memcpy(&bytes[8], &chainSize, sizeof(chainSize));
    // The CRC covers only the first 16 bytes, so the last four are outside it; the "padding not
    // covered" case below depends on this.
    uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), 16));
    // Flipping the lowest bit makes the stored CRC differ from the computed one by exactly one
    // bit, which is enough for the open to reject it.
    crc ^= badCrc ? 1 : 0;
    std::memcpy(&bytes[16], &crc, sizeof(crc));
    return bytes;
}

// The accumulators registered under `scope`.
size_t RegisteredCount(const std::string& scope)
{
    // Collects every accumulator the reporter singleton holds, then counts those whose scope
    // equals `scope`, so a zero means nothing under that scope is registered.
    std::vector<AccumulatorMsg> messages;
    StatisticsReporter::getInstance()->GetAccumulators(messages);
    return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [&](const AccumulatorMsg& message) {
        return message.accumulatorscope() == scope;
    }));
}

// Start is called here without the parameter text that OpenContainersTest passes, so every test of
// this fixture runs without extra parameters.
class DomainTest : public DomainFixture {
protected:
    void SetUp() override
    {
        DomainFixture::SetUp();
        Start();
    }

    // The chain information lives inside the domain, so each test's temporary domain has its own.
    std::string ChainInfoFile() const
    {
        return InDomain(RepoLayout::kDedupeChainInfoName);
    }
    // The store folder is made first, so a test can plant the file before any open has laid out
    // the domain.
    void WriteChainInfo(const std::string& bytes) const
    {
        fs::create_directories(InDomain(RepoLayout::kDedupeDir));
        WriteWholeFile(ChainInfoFile(), bytes);
    }

    // The chain information does not depend on the stores: fakes spare
    // the time real ones take to lay themselves out.
    void UseFakeStores()
    {
        // The handle reaches m_storeFactory through a lambda on each open, so swapping it here
        // takes effect at the next open without rebuilding m_handle.
        m_storeFactory = FakeStoreFactory(m_fakes);
    }

    void OpenOk(const std::string& path)
    {
        // Handle number 7 is what later checks expect back from TEST_Info().handle and from
        // CheckName.
        ASSERT_EQ(m_handle.OpenDomain(path, "", 7, false), ENGINE_STATUS_SUCCESS);
    }

    // Declared before m_handle, so it is built before and destroyed after the handle whose stores
    // may still point into it.
    FakeStores m_fakes;
    // The stores the handle builds: the engine's, unless a test puts in others.
    StoreFactory m_storeFactory = EngineStoreFactory();
    // The lambda reads m_storeFactory when it is called, not when the handle is built; that late
    // lookup is what lets tests replace the factory after construction.
    Handle m_handle{HandleOptions{EngineDefragOps(),
                                  [this](StoreKind kind, const std::string& dir, const std::string& domain) {
                                      return m_storeFactory(kind, dir, domain);
                                  }}};
};

TEST_F(DomainTest, OpenCreatesTheLayoutAndStartsWithoutChainSize)
{
    // A first open of an empty directory makes the whole layout, and finds no chain information to
    // read.
    OpenOk(Domain());
    for (const char* dir : {RepoLayout::kDedupeIndexDir, RepoLayout::kDedupeBlocksDir, RepoLayout::kDedupeContainersDir,
                            RepoLayout::kDedupeDataDir}) {
        EXPECT_TRUE(fs::is_directory(InDomain(dir))) << dir;
    }
    // Each store is real: a new one makes its subdirectories and statistics.
    for (const char* dir :
         {RepoLayout::kDedupeBlocksDir, RepoLayout::kDedupeContainersDir, RepoLayout::kDedupeDataDir}) {
        // Both ends of the two-hex-digit subfolder range are checked, a sign that the store laid
        // itself out in full.
        EXPECT_TRUE(fs::is_directory(InDomain(dir) + "/00")) << dir;
        EXPECT_TRUE(fs::is_directory(InDomain(dir) + "/FF")) << dir;
        EXPECT_TRUE(fs::exists(InDomain(dir) + "/.metadata.json")) << dir;
    }
    EXPECT_TRUE(fs::is_directory(InDomain(RepoLayout::kDedupeIndexDir) + "/" + RepoLayout::kDedupeIndexName));
    EXPECT_TRUE(fs::exists(InDomain(RepoLayout::kDedupeDefragListName)));
    // A fresh domain has no chain information file, so its open logs a failed file open at INFO
    // level and starts from a chain size of zero.
    EXPECT_TRUE(Logged("INFO", kModule, " file open failed"));
    EXPECT_EQ(m_handle.TEST_ChainInfo().chainSize, 0U);
    EXPECT_EQ(m_handle.TEST_Info().handle, 7);
    EXPECT_EQ(m_handle.GetPath(), Domain());
    EXPECT_NE(m_handle.TEST_Info().blockOBM, nullptr);
    EXPECT_NE(m_handle.TEST_Info().containerOBM, nullptr);
    EXPECT_NE(m_handle.TEST_Info().dataOBM, nullptr);
    // With no NumberOpenContainers in the parameter text, one container slot is in use.
    EXPECT_EQ(m_handle.TEST_OpenContainerCount(), 1U);
    EXPECT_EQ(m_handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
}

// One way the chain information file can look before an open, the chain size the open must leave,
// and the log lines, by level and message prefix, it must write.
struct ChainInfoCase {
    const char* name;
    std::string bytes;
    uint64_t chainSize;  // after the open
    std::vector<std::pair<std::string, std::string>> logged;
};

TEST_F(DomainTest, ChainInfoIsTakenOnlyWhenWholeAndChecked)
{
    const std::string good = ChainInfoBytes(4194304);
    // Short or mis-checked files give 0 and a log line, for example 23 bytes logs the short read
    // and " rv=23"; extra bytes past 24 are ignored, and the uncovered padding may hold anything.
    const std::vector<ChainInfoCase> cases = {
        {"empty", "", 0, {{"INFO", "fread of chain info failed "}}},
        {"23 bytes", good.substr(0, 23), 0, {{"INFO", "fread of chain info failed "}, {"ERR", " rv=23"}}},
        {"bad crc", ChainInfoBytes(4194304, true), 0, {{"ERR", " crc error"}}},
        {"good", good, 4194304, {}},
        {"30 bytes", good + "tail!!", 4194304, {}},
        {"padding not covered", ChainInfoBytes(99).substr(0, 20) + "pad!", 99, {}},
    };
    UseFakeStores();
    for (const ChainInfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteChainInfo(c.bytes);
        // Seeded with a value no case expects, so a failed read that merely left the field alone
        // is caught: every failing case must bring it back to 0.
        m_handle.TEST_ChainInfo().chainSize = 12345;  // what an earlier domain left
        // Drains the records logged so far, so the call after the open returns only what this open
        // logged.
        NewRecords();
        OpenOk(Domain());
        EXPECT_EQ(m_handle.TEST_ChainInfo().chainSize, c.chainSize);
        EXPECT_EQ(m_handle.TEST_ChainInfo().containerId, 0U);
        const std::vector<LogRecord> records = NewRecords();
        for (const auto& line : c.logged) {
            EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const LogRecord& r) {
                // rfind(text, 0) == 0 is a prefix test: the logged message must start with the
                // listed text.
                return r.level == line.first && r.module == kModule && r.message.rfind(line.second, 0) == 0;
            })) << line.first << " " << line.second;
        }
        // The converse check: each of the three failure messages appears only when the case lists
        // it, so "good" must log none of them.
        for (const char* text : {" crc error", " rv=", "fread of chain info failed "}) {
            const bool expected = std::any_of(c.logged.begin(), c.logged.end(),
                                              [&](const auto& line) { return line.second.rfind(text, 0) == 0; });
            EXPECT_EQ(std::any_of(records.begin(), records.end(),
                                  [&](const LogRecord& r) { return r.message.rfind(text, 0) == 0; }),
                      expected)
                << text;
        }
        EXPECT_EQ(m_handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    }
}

TEST_F(DomainTest, CloseWritesTheChainInformationOwnerOnly)
{
    // A chain size and the CRC expected for it, given as fixed numbers so that a change in layout
    // or checksum shows even if the test helper changes in the same way.
    struct Golden {
        uint64_t chainSize;
        uint32_t crc;
    };
    UseFakeStores();
    for (const Golden golden : {Golden{0, 0xECBB4B55}, Golden{4194304, 0xE3E34139}}) {
        SCOPED_TRACE(golden.chainSize);
        OpenOk(Domain());
        m_handle.TEST_ChainInfo().chainSize = golden.chainSize;
        // Set to a nonzero value to show that the container id never reaches the file: bytes 0 to
        // 7 must stay zero.
        m_handle.TEST_ChainInfo().containerId = 0x55;  // never saved
        ASSERT_EQ(m_handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);

        const std::string bytes = ReadWholeFile(ChainInfoFile());
        ASSERT_EQ(bytes.size(), 24U);
        std::string expected(24, '\0');
        std::memcpy(&expected[8], &golden.chainSize, 8);
        std::memcpy(&expected[16], &golden.crc, 4);
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(bytes, ChainInfoBytes(golden.chainSize)) << "the CRC agrees with zlib";
        // Mode bits are masked to the permission part; the file must be readable and writable by
        // its owner alone.
        struct stat st = {};
        ASSERT_EQ(stat(ChainInfoFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600U);
    }
    // What was saved is what the next open finds.
    OpenOk(Domain());
    // The loop's last pass saved 4194304, so this open must read exactly that back.
    EXPECT_EQ(m_handle.TEST_ChainInfo().chainSize, 4194304U);
    EXPECT_EQ(m_handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
}

// The domain's own files are the owner's alone whatever the host's umask,
// and the umask stays the host's: the defragmentation list made at the open
// and made anew by a pass over an empty list, and the chain information
// written at the close.
TEST_F(DomainTest, OwnFilesAreOwnerOnlyAndTheUmaskStaysTheHosts)
{
    UseFakeStores();
    // A pass that succeeds without touching anything, so that the close's pass costs nothing and
    // only the files' modes are under test.
    m_handle.TEST_SetDefrag([](HandleInfo&, uint64_t, uint64_t*, bool&) { return ENGINE_STATUS_SUCCESS; });
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{002}}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        // Both files are removed so that each umask makes them anew; otherwise a file kept from
        // the last round would carry its old mode.
        fs::remove(ChainInfoFile());
        fs::remove(InDomain(RepoLayout::kDedupeDefragListName));
        // umask returns the mask it replaces; the value it returns at the restore must be the one
        // set here, which shows that nothing in between changed it.
        const mode_t previous = umask(mask);
        OpenOk(Domain());
        const mode_t listAtOpen = ModeOf(InDomain(RepoLayout::kDedupeDefragListName));
        // Removed again so that the pass over an empty list has to make the list itself, and its
        // mode is checked separately from the one made at the open.
        fs::remove(InDomain(RepoLayout::kDedupeDefragListName));
        int progress = 0;
        const EngineRetCode pass = m_handle.Defrag(&progress);
        const mode_t listAfterPass = ModeOf(InDomain(RepoLayout::kDedupeDefragListName));
        const EngineRetCode closed = m_handle.CloseDomain(nullptr);
        EXPECT_EQ(umask(previous), mask) << "the umask changed";
        EXPECT_EQ(pass, ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(closed, ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(listAtOpen, mode_t{0600});
        EXPECT_EQ(listAfterPass, mode_t{0600});
        EXPECT_EQ(ModeOf(ChainInfoFile()), mode_t{0600});
    }
}

// Every folder and file that the open, the writes, a deletion, the closing
// pass and the close make below the domain's store folder is the owner's
// alone under a 022 umask, and the umask stays the host's; the repository
// and the folders above the store folder that the open makes keep the
// umask's modes. leveldb makes the files of the index database with modes of
// its own: the index folder, closed to others, guards them.
TEST_F(DomainTest, EveryFolderAndFileOfTheDomainIsTheOwnersAlone)
{
    // The writes and the delete below go through the cache, which is set up for this test and
    // deleted after the close.
    ASSERT_EQ(Cache::Init(32, 32, 16), ENGINE_STATUS_SUCCESS);
    // Two folders above the domain that do not exist yet, so the open has to make them and their
    // modes can be checked.
    const std::string repository = m_dir / "repository";
    const std::string domain = repository + "/nested/domain";
    const auto in = [&domain](const std::string& relative) { return domain + "/" + relative; };
    // Under 022, folders the umask governs come out 0755 (0777 with group and other write
    // removed), while the domain's own ones must come out 0700.
    const mode_t previous = umask(022);
    OpenOk(domain);
    const Bytes kept = RandomBlock(1);
    const Bytes gone = RandomBlock(2);
    EXPECT_EQ(m_handle.Write(1, "kept", kept.data(), kBlockSize), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_handle.Write(1, "gone", gone.data(), kBlockSize), ENGINE_STATUS_SUCCESS);
    // Deleting one of the two blocks leaves a container to list, so the closing pass has files to
    // rewrite or remove during the walk below.
    EXPECT_EQ(m_handle.Delete(1, "gone"), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(m_handle.TEST_DefragList().empty()) << "the closing pass has a container to remove";
    // The in-use marker exists only while the domain is open, so its mode is checked before the
    // close.
    EXPECT_EQ(ModeOf(in(RepoLayout::kDedupeInUseMarkerName)), 0600u);
    EXPECT_EQ(m_handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(umask(previous), mode_t{022});
    Cache::Delete();

    for (const std::string& above : {repository, repository + "/nested", domain}) {
        EXPECT_EQ(ModeOf(above), 0755u) << above;
    }
    const std::string storeFolder = in(RepoLayout::kDedupeDir);
    EXPECT_EQ(ModeOf(storeFolder), 0700u);
    const std::string database = in(RepoLayout::kDedupeIndexDir) + "/" + RepoLayout::kDedupeIndexName;
    std::vector<std::string> open;
    std::map<std::string, size_t> objectsIn;  // files other than statistics, by folder below "DEDUPE_SS"
    for (auto entry = fs::recursive_directory_iterator(storeFolder); entry != fs::recursive_directory_iterator();
         ++entry) {
        const std::string path = entry->path().string();
        // Neither the database folder nor its contents are checked, since leveldb sets its own
        // modes there; recursion into it is switched off.
        if (path == database) {
            entry.disable_recursion_pending();
            continue;
        }
        const mode_t mode = ModeOf(path);
        // Folders must be 0700 and files 0600; each mismatch is kept as "path octal-mode", so a
        // failure lists all of them at once.
        if (mode != (entry->is_directory() ? 0700 : 0600)) {
            std::ostringstream text;
            text << path << " " << std::oct << mode;
            open.push_back(text.str());
        }
        // Files whose names start with '.' (statistics such as .metadata.json) are not counted;
        // the first component of the relative path names the store folder.
        if (entry->is_regular_file() && entry->path().filename().string()[0] != '.') {
            const std::string relative = path.substr(storeFolder.size() + 1);
            ++objectsIn[relative.substr(0, relative.find('/'))];
        }
    }
    EXPECT_EQ(open, std::vector<std::string>{});
    // The index folder itself is checked apart from the walk, since it is what closes the
    // database's files to others.
    EXPECT_EQ(ModeOf(in(RepoLayout::kDedupeIndexDir)), 0700u);
    // The walk went through the objects of each store and the domain's own files.
    for (const char* store : {"dedupe_blocks_dir", "dedupe_containers_dir", "dedupe_data_dir"}) {
        EXPECT_GE(objectsIn[store], 1U) << store;
    }
    for (const char* own : {RepoLayout::kDedupeChainInfoName, RepoLayout::kDedupeDefragListName,
                            RepoLayout::kDedupeLockName}) {
        EXPECT_TRUE(fs::exists(in(own))) << own;
    }
}

// The slots in use follow NumberOpenContainers, at most 16. The parameters
// are read once per process: one value per test.
class OpenContainersTest : public DomainFixture, public ::testing::WithParamInterface<std::pair<int, uint32_t>> {};

TEST_P(OpenContainersTest, SlotsInUse)
{
    // The parameters are read once per process, so each instantiation sets its own count before
    // the handle is built.
    Start("NumberOpenContainers=" + std::to_string(GetParam().first) + "\n");
    FakeStores stores;
    Handle handle(HandleOptions{EngineDefragOps(), FakeStoreFactory(stores)});
    ASSERT_EQ(handle.OpenDomain(Domain(), "", 0, false), ENGINE_STATUS_SUCCESS);
    // The slot count follows the request up to 16: 1 gives 1, while 17 and 128 both give 16.
    EXPECT_EQ(handle.TEST_OpenContainerCount(), GetParam().second);
    EXPECT_EQ(handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Counts, OpenContainersTest,
                         ::testing::Values(std::make_pair(1, 1U), std::make_pair(16, 16U), std::make_pair(17, 16U),
                                           std::make_pair(128, 16U)));

// A path planted before the open, whether it is a folder, and whether it must still exist after
// the open.
struct CleanCase {
    std::string path;  // relative to the domain
    bool directory;
    bool remains;
};

TEST_F(DomainTest, OpenRemovesOnlyTopLevelBackupFiles)
{
    UseFakeStores();
    // A first open and close make the store folders, so the cases below can be planted inside
    // them.
    OpenOk(Domain());
    ASSERT_EQ(m_handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    const std::string containers = std::string(RepoLayout::kDedupeContainersDir) + "/";
    const std::string data = std::string(RepoLayout::kDedupeDataDir) + "/";
    // Only files directly in the containers or data folder with ".bk" anywhere in their name are
    // removed; files in subfolders, folders named ".bk" with their contents, and the blocks folder
    // are left alone.
    const std::vector<CleanCase> cases = {
        {containers + "000000000000001F.md.bk", false, false},
        {containers + "00/000000000000001F.md.bk", false, true},  // a defragmentation's backup
        {containers + "x.bk", true, true},
        {containers + "x.bk/inner.bk", false, true},
        {containers + "plain.md", false, true},
        {data + "000000000000001F.dat.bk", false, false},
        {data + "00/000000000000001F.dat.bk", false, true},
        {data + "a.bkup", false, false},  // ".bk" anywhere in the name
        {std::string(RepoLayout::kDedupeBlocksDir) + "/top.bk", false, true},
    };
    for (const CleanCase& c : cases) {
        if (c.directory) {
            fs::create_directories(InDomain(c.path));
        } else {
            fs::create_directories(fs::path(InDomain(c.path)).parent_path());
            WriteWholeFile(InDomain(c.path), "x");
        }
    }
    OpenOk(Domain());
    for (const CleanCase& c : cases) {
        EXPECT_EQ(fs::exists(InDomain(c.path)), c.remains) << c.path;
    }
    EXPECT_EQ(m_handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
}

// A domain path that itself holds ".bk" does not make other files leftovers.
TEST_F(DomainTest, BackupNameInTheDomainPathDoesNotCount)
{
    UseFakeStores();
    // The domain's own path contains ".bk"; the match must look only at file names, or "kept.md"
    // would be removed as well.
    const std::string domain = m_dir / "old.bk";
    OpenOk(domain);
    ASSERT_EQ(m_handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    const std::string kept = domain + "/" + RepoLayout::kDedupeContainersDir + "/kept.md";
    const std::string gone = domain + "/" + RepoLayout::kDedupeContainersDir + "/gone.md.bk";
    WriteWholeFile(kept, "x");
    WriteWholeFile(gone, "x");
    OpenOk(domain);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(m_handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
}

// A domain path of `length` characters below the temporary directory.
std::string PathOfLength(const std::string& base, size_t length)
{
    // Appends "/" plus up to 200 'd's until the path is exactly `length` long; the 200 cap keeps
    // each component below the usual 255-byte name limit.
    std::string path = base;
    while (path.size() < length) {
        const size_t left = length - path.size() - 1;  // after the "/"
        path += "/" + std::string(std::min<size_t>(left, 200), 'd');
        // When only one character is left, the next round would add a bare "/", so the last
        // component grows by one instead. Example: base of 10 and length 212 gives "/"+200 'd's
        // (211), then "...de" plus "f" makes 212.
        if (length - path.size() == 1) {
            path.back() = 'e';  // never leave room for a one-character component only
            path += "f";
        }
    }
    return path;
}

TEST_F(DomainTest, DirectoryPathsUpToTheLimitOpen)
{
    // The longest directory path is the containers directory's.
    const size_t longest = 1 + std::strlen(RepoLayout::kDedupeContainersDir);
    struct LengthCase {
        size_t dirLength;
        EngineRetCode result;
    };
    // 1024 characters is the longest directory path that opens; one more is refused with
    // DEDUPE_GENERAL_ERROR.
    for (const LengthCase c : {LengthCase{1024, ENGINE_STATUS_SUCCESS}, LengthCase{1025, DEDUPE_GENERAL_ERROR}}) {
        SCOPED_TRACE(c.dirLength);
        // The domain path is shortened by the suffix, so the containers folder's full path has
        // exactly dirLength characters.
        const std::string domain = PathOfLength(m_dir.Path(), c.dirLength - longest);
        ASSERT_EQ(domain.size() + longest, c.dirLength);
        NewRecords();
        EXPECT_EQ(m_handle.OpenDomain(domain, "", 0, false), c.result);
        const bool refused = c.result != ENGINE_STATUS_SUCCESS;
        EXPECT_EQ(Logged("ERR", kModule, "snaprintf_s failed, return len = -1"), refused);
        // A refused open makes no containers folder, so the length check comes before anything is
        // created.
        EXPECT_EQ(fs::exists(domain + "/" + RepoLayout::kDedupeContainersDir), !refused);
        // Closed whatever the open returned, so the next case starts from a closed handle; its
        // result is not checked.
        m_handle.CloseDomain(nullptr);
    }
}

TEST_F(DomainTest, RegularFileAsDomainFails)
{
    // The domain path names a regular file, so making the index folder under it fails with
    // ENOTDIR, which is logged, kept as the task detail, and leaves the file's content as it was.
    WriteWholeFile(Domain(), "not a directory");
    EXPECT_EQ(m_handle.OpenDomain(Domain(), "", 0, false), DEDUPE_GENERAL_ERROR);
    const std::string message = std::error_code(ENOTDIR, std::generic_category()).message();
    EXPECT_TRUE(Logged("ERR", kModule,
                       "Handle creation of dir " + InDomain(RepoLayout::kDedupeIndexDir) + " failed " + message));
    EXPECT_TRUE(Logged("ERR", kModule, "CreateSubdirs failed, domainPath=" + Domain()));
    EXPECT_EQ(TaskDetail(), message);
    EXPECT_EQ(ReadWholeFile(Domain()), "not a directory");
    m_handle.CloseDomain(nullptr);
}

struct ThrowCase {
    const char* name;
    std::function<void()> raise;
    EngineRetCode result;
    std::string logged;
    std::string detail;  // the exception's text
};

TEST_F(DomainTest, StoreThatCannotBeBuiltFailsTheOpen)
{
    const fs::filesystem_error fsError("fs broke", std::make_error_code(std::errc::io_error));
    // A runtime_error from a store is answered as an allocation failure; a filesystem_error as a
    // general error. In both, the exception's text becomes the task detail.
    const std::vector<ThrowCase> cases = {
        {"store failure", [] { throw std::runtime_error("Get dir size error"); }, ENGINE_STATUS_ALLOC_FAILED,
         "It is failed to allocate memory, an exception occured.Get dir size error", "Get dir size error"},
        {"file system", [&] { throw fsError; }, DEDUPE_GENERAL_ERROR,
         std::string("an exception occured.") + fsError.what(), fsError.what()},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStores stores;
        const StoreFactory fakes = FakeStoreFactory(stores);
        // Only the blocks store throws; the data store, already built, shows that the open builds
        // data before blocks and keeps what it built.
        m_storeFactory = [&](StoreKind kind, const std::string& dir, const std::string& domain) {
            if (kind == StoreKind::Blocks) {
                c.raise();
            }
            return fakes(kind, dir, domain);
        };
        // Cleared so that the task detail checked below comes from this open alone.
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        EXPECT_EQ(m_handle.OpenDomain(Domain(), "", 0, false), c.result);
        EXPECT_TRUE(Logged("ERR", kModule, c.logged));
        EXPECT_EQ(TaskDetail(), c.detail);
        EXPECT_EQ(m_handle.TEST_Info().dataOBM, stores.data) << "the store built before stays";
        EXPECT_EQ(m_handle.TEST_Info().blockOBM, nullptr);

        // Counted before, since an earlier case logged the same message.
        const size_t before = CountLogged("ERR", kModule, "End to close subdir dir manager failed.");
        // A close after this failed open shuts down only the data store it built, still reports a
        // general error, and clears dataOBM.
        EXPECT_EQ(m_handle.CloseDomain(nullptr), DEDUPE_GENERAL_ERROR);
        EXPECT_EQ(CountLogged("ERR", kModule, "End to close subdir dir manager failed."), before + 1);
        EXPECT_EQ(stores.calls->Get(), std::vector<std::string>{"data EndSaveManager"});
        EXPECT_EQ(m_handle.TEST_Info().dataOBM, nullptr);
    }
}

TEST_F(DomainTest, CheckNameComparesThePathExactly)
{
    UseFakeStores();
    OpenOk(Domain());
    int32_t handle = -1;
    // Paths are compared as strings, so a trailing slash is refused and `handle` stays as it was.
    EXPECT_EQ(m_handle.CheckName(Domain() + "/", handle), DEDUPE_LISTS_ERRORS);
    EXPECT_EQ(handle, -1);
    EXPECT_TRUE(Logged("ERR", kModule, "Handle  CheckName failed m_info.path=" + Domain() + ", path=" + Domain() + "/"));
    EXPECT_EQ(m_handle.CheckName(Domain(), handle), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(handle, 7);
    EXPECT_EQ(m_handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
}

TEST_F(DomainTest, CloseWithoutStatisticsStillShutsTheStoresDown)
{
    FakeStores stores;
    m_storeFactory = FakeStoreFactory(stores);
    OpenOk(Domain());
    EXPECT_EQ(m_handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    // With no statistics asked for, all three stores are still shut down, in the order blocks,
    // containers, data.
    EXPECT_EQ(stores.calls->Get(),
              (std::vector<std::string>{"blocks EndSaveManager", "containers EndSaveManager", "data EndSaveManager"}));
    EXPECT_EQ(m_handle.TEST_Info().blockOBM, nullptr);
    EXPECT_EQ(m_handle.TEST_Info().containerOBM, nullptr);
    EXPECT_EQ(m_handle.TEST_Info().dataOBM, nullptr);
}

TEST_F(DomainTest, CloseHandsOutTheStoresSizes)
{
    FakeStores stores;
    m_storeFactory = FakeStoreFactory(stores);
    OpenOk(Domain());
    stores.data->totalBytes = 1000;
    stores.data->taskBytes = 10;
    stores.blocks->totalBytes = 200;
    stores.blocks->taskBytes = 20;
    // Worked numbers: the global metadata is blocks 200 plus containers -5 taken as 0, giving 200;
    // the task metadata is 20 plus -2, giving 18.
    stores.containers->totalBytes = -5;  // taken as 0 in the totals only
    stores.containers->taskBytes = -2;
    // The containers store fails both its statistics (a WARN) and its shut-down, which makes the
    // close return a general error while the others' sizes are still handed out.
    stores.containers->fails = true;
    // Only the first value, the data size 4096, is checked in the close's output.
    m_handle.TEST_Info().stats.AddWrite(4096, 1024, 512);
    Stats out;
    EXPECT_EQ(m_handle.CloseDomain(&out), DEDUPE_GENERAL_ERROR) << "the containers store did not shut down";
    EXPECT_EQ(out.write.dataSize, 4096U);
    EXPECT_EQ(out.global.compressedSize, 1000U);
    EXPECT_EQ(out.global.metadataSize, 200U);
    EXPECT_EQ(out.task.compressedSize, 10U);
    EXPECT_EQ(out.task.metadataSize, 18U);
    EXPECT_TRUE(Logged("WARN", kModule, "HandleInfo  Container OBM GetStats error."));
    EXPECT_FALSE(Logged("WARN", kModule, "HandleInfo  Data OBM GetStats error."));
    EXPECT_TRUE(Logged("ERR", kModule, "End to close domain dir manager failed."));
}

// A container the closing pass cannot compact is kept listed for a later
// pass; the domain is saved all the same, and the close answers so.
TEST_F(DomainTest, FailedPassAtCloseStillSavesAndShutsDown)
{
    FakeStores stores;
    m_storeFactory = FakeStoreFactory(stores);
    OpenOk(Domain());
    // A pass that reports 100 bytes freed yet fails: the close still subtracts them, so 4096 saves
    // as 3996, and the container stays listed.
    m_handle.TEST_SetDefrag([](HandleInfo&, uint64_t, uint64_t* deleted, bool&) {
        *deleted = 100;
        return DEDUPE_IO_ERROR;
    });
    const uint64_t id = 0x1F;
    ASSERT_EQ(m_handle.AddToDefragList(id), ENGINE_STATUS_SUCCESS);
    m_handle.TEST_ChainInfo().chainSize = 4096;
    EXPECT_EQ(m_handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(Logged("ERR", kModule, "Handle Defrag failed"));
    EXPECT_TRUE(Logged("WARN", kModule, " containers listed for a later pass: 1, path=" + Domain()));
    // The list file holds each id as its 8 raw bytes in host order; one listed id gives 8 bytes.
    EXPECT_EQ(ReadWholeFile(InDomain(RepoLayout::kDedupeDefragListName)),
              std::string(reinterpret_cast<const char*>(&id), sizeof(id)));
    EXPECT_EQ(ReadWholeFile(ChainInfoFile()), ChainInfoBytes(3996));
    // The marker is removed even though the pass failed, since the domain was saved.
    EXPECT_FALSE(fs::exists(InDomain(RepoLayout::kDedupeInUseMarkerName)));
    EXPECT_EQ(stores.calls->Get().size(), 3U);
    EXPECT_EQ(m_handle.TEST_Info().dataOBM, nullptr);
}

// A close after a failed open must not replace what the domain keeps on
// disk with what this handle holds from elsewhere.
TEST_F(DomainTest, CloseAfterFailedOpenKeepsTheDomainsFiles)
{
    OpenOk(Domain());
    ASSERT_EQ(m_handle.AddToDefragList(0xA1), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(m_handle.AddToDefragList(0xB2), ENGINE_STATUS_SUCCESS);
    // With no pass function the list is left as it is, so both ids reach the file: 2 × 8 = 16
    // bytes.
    m_handle.TEST_SetDefrag(nullptr);  // the pass keeps the list as it is
    m_handle.TEST_ChainInfo().chainSize = 8192;
    m_handle.CloseDomain(nullptr);
    const std::string chainInfo = ReadWholeFile(ChainInfoFile());
    const std::string list = ReadWholeFile(InDomain(RepoLayout::kDedupeDefragListName));
    ASSERT_EQ(chainInfo, ChainInfoBytes(8192));
    ASSERT_EQ(list.size(), 16U);

    // The handle last served another domain, whose aborted pass left ids.
    std::vector<uint64_t> processed;
    HandleOptions options;
    // Records each id a pass is asked to handle, so any pass run by the close shows.
    options.defragOps.defrag = [&](HandleInfo&, uint64_t id, uint64_t*, bool&) {
        processed.push_back(id);
        return ENGINE_STATUS_SUCCESS;
    };
    options.storeFactory = [](StoreKind kind, const std::string& dir,
                              const std::string& domain) -> std::unique_ptr<TXC::StorageObjectManager> {
        // The containers store fails to build, so the open fails with ENGINE_STATUS_ALLOC_FAILED
        // after the domain's files were already there to read.
        if (kind == StoreKind::Containers) {
            throw std::runtime_error("containers store broke");
        }
        return EngineStoreFactory()(kind, dir, domain);
    };
    Handle handle(std::move(options));
    // This handle holds a list, an index into it, and a chain size that do not come from this
    // domain; the close must neither save them nor run a pass over them.
    handle.TEST_DefragList() = {{0xC3, 0}};
    handle.TEST_DefragIndex() = 1;
    handle.TEST_ChainInfo().chainSize = 77;
    ASSERT_EQ(handle.OpenDomain(Domain(), "", 3, false), ENGINE_STATUS_ALLOC_FAILED);
    handle.CloseDomain(nullptr);
    EXPECT_EQ(ReadWholeFile(ChainInfoFile()), chainInfo);
    EXPECT_EQ(ReadWholeFile(InDomain(RepoLayout::kDedupeDefragListName)), list);
    EXPECT_TRUE(processed.empty()) << "no pass over a list that is not this domain's";
}

// The open registers the statistics' accumulators that a pass feeds, and
// the close takes them out of the registry again.
TEST_F(DomainTest, PassAfterARealOpenFeedsTheRegisteredStatistics)
{
    ASSERT_EQ(Cache::Init(4, 4, 4), ENGINE_STATUS_SUCCESS);
    // The second argument is the scope under which the open registers its accumulators, here
    // "chain-1".
    ASSERT_EQ(m_handle.OpenDomain(Domain(), "chain-1", 5, false), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(RegisteredCount("chain-1"), 4U);
    const std::shared_ptr<Accumulator> readBytes = m_handle.TEST_Info().stats.guiReadBytes;
    ASSERT_NE(readBytes, nullptr);

    // A container whose only segment is no longer referenced.
    std::vector<char> block(8192, 'q');
    std::vector<char> buffer(kBlockSize);
    Container container;
    container.Reset();
    container.SetId(0x1F);
    container.m_pDataBuffer = buffer.data();
    SegmentMD segment;
    segment.size = 8192;
    // The segment's fingerprint is the SHA-1 of its bytes, written into segment.H.
    CalcSha1(reinterpret_cast<const unsigned char*>(block.data()), 8192, reinterpret_cast<unsigned char*>(segment.H));
    bool deduped = false;
    uint32_t stored = 0;
    ASSERT_EQ(container.AddSegment(block.data(), segment, deduped, stored, false), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(container.DeleteSegment(segment), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(container.SaveDataFile(m_handle.TEST_Info()), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(container.SaveContainerMD(m_handle.TEST_Info()), ENGINE_STATUS_SUCCESS);
    const double readBefore = readBytes->toAccumulatorMsg().value();

    ASSERT_EQ(m_handle.AddToDefragList(0x1F), ENGINE_STATUS_SUCCESS);
    int progress = 0;
    // The pass over the one listed container runs to 100 percent, loads it (the read bytes grow)
    // and removes its record from the 00 subfolder.
    EXPECT_EQ(m_handle.Defrag(&progress), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(progress, 100);
    EXPECT_GT(readBytes->toAccumulatorMsg().value(), readBefore) << "the pass loaded the container";
    EXPECT_FALSE(fs::exists(InDomain(RepoLayout::kDedupeContainersDir) + "/00/000000000000001F.md"));

    EXPECT_EQ(m_handle.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    // The close takes the four accumulators out of the registry again.
    EXPECT_EQ(RegisteredCount("chain-1"), 0U);
    Cache::Delete();
}

}  // namespace
}  // namespace Dedupe
