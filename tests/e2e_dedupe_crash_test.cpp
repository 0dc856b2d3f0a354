// A writer process killed at chosen steps of a deduplicated chain's life: in
// a block write after its containers were stored but before its metadata,
// at each step of the closing pass's removal and compaction of containers,
// and in a saving close. The domain opened again in a new process holds
// every block of every saved image exactly as written or not at all, and
// deleting what was left to delete completes. Every container counts exactly
// the references the stored blocks hold, although a write or a pass cut short
// left some counting more, and the chain size is the bytes the containers
// hold, although the killed writer never saved it. A writer killed right
// after it opened a block's object, this version's or an earlier one that
// wrote the object in place, leaves a name that the next open frees and the
// writes take again. Every step goes through backend handles of the
// deduplicating layout, as a backup program drives the chain; the kill
// points lie in the storage layer below both.
#include "dedupe_block_format.h"
#include "dedupe_segmentation.h"
#include "e2e_dedupe_backend_util.h"
#include "fault_io_device.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

namespace e2e_dedupe {
namespace {

// What the writer was doing when it was killed.
enum class Phase {
    kWrite,       // writing the middle image
    kRemovePass,  // closing after deleting the middle image: containers removed
    kCompactPass, // closing after deleting the oldest: containers compacted
};

struct CrashCase {
    const char* name;
    Phase phase;
    IOFaults::Kind kind;  // the storage call the writer dies in, before it runs
    const char* suffix;   // of the path it works on
    int nth;
    // The next open, which repairs what the writer left, is killed in turn
    // as it saves its first container record, and a third one repairs.
    bool killRepair = false;
};

void PrintTo(const CrashCase& crash, std::ostream* out)
{
    *out << crash.name;
}

constexpr int kChainBlocks = 8;
constexpr int kKilledBlock = 3;  // of the middle image; a changed block

std::string BlockObjectName(const std::string& blockName)
{
    Dedupe::BlockId id;
    Dedupe::CalcBlockId(blockName, id);
    return id.ToString();
}

// The name under which the object of a block is written before it is put
// in place.
std::string TemporaryObjectName(const std::string& blockName)
{
    return BlockObjectName(blockName) + Dedupe::kBlockTemporarySuffix;
}

// A short chain, and children that must die by SIGKILL.
class KilledWriterFixture : public BackendChainFixture {
protected:
    void SetUp() override
    {
        BackendChainFixture::SetUp();
        m_blocks = kChainBlocks;
    }

    // Runs `child` in a process of its own, which must die by SIGKILL. The
    // engine behind the backend starts at a process's first open: each
    // child starts its own after forking, with its locks and threads, and
    // this process's starts after the children are gone.
    template <typename Child>
    void RunKilled(Child child)
    {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            child();
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the process did not reach its step: status " << status;
    }
};

class E2eDedupeCrash : public KilledWriterFixture, public ::testing::WithParamInterface<CrashCase> {
protected:
    void DeleteImages(int32_t handle, const std::vector<int>& images)
    {
        for (int image : images) {
            for (int index = 0; index < m_blocks; ++index) {
                if (KindOf(index) != Kind::kNeverWritten) {
                    const BackEndRetCode rv = m_backend->DeleteObject(handle, BlockName(image, index), 0);
                    EXPECT_TRUE(rv == BACKEND_SUCCESS || rv == m_missing) << BlockName(image, index) << " " << rv;
                }
            }
        }
    }

    // The writer: builds the chain, then dies at the case's step; exits
    // with 0 when the step never came, 1 when something else failed.
    [[noreturn]] void Writer(const CrashCase& crash)
    {
        const auto faults = std::make_shared<IOFaults>();
        const FaultStorageUnit unit(m_dir.Path(), faults);
        const int lastSaved = crash.phase == Phase::kWrite ? 1 : kImages;
        for (int image = 0; image < lastSaved && !HasFailure(); ++image) {
            const int32_t handle = Open(false);
            WriteImage(handle, image);
            EXPECT_EQ(Close(handle), BACKEND_SUCCESS);
        }
        if (crash.phase == Phase::kCompactPass && !HasFailure()) {
            const int32_t handle = Open(false);
            DeleteImages(handle, {1});
            EXPECT_EQ(Close(handle), BACKEND_SUCCESS);
        }
        if (HasFailure()) {
            _exit(1);
        }
        faults->OnFail([] { raise(SIGKILL); });
        faults->FailNth(crash.kind, crash.suffix, crash.nth);
        const int32_t handle = Open(false);
        switch (crash.phase) {
            case Phase::kWrite:
                WriteImage(handle, 1);
                break;
            case Phase::kRemovePass:
                DeleteImages(handle, {1});
                break;
            case Phase::kCompactPass:
                DeleteImages(handle, {0});
                break;
        }
        Close(handle);
        _exit(HasFailure() ? 1 : 0);
    }

    // Every block of `images` reads exactly as written, or is missing when
    // its image is in `mayBeMissing`.
    void ExpectExactOrMissing(int32_t handle, const std::vector<int>& images, const std::set<int>& mayBeMissing)
    {
        for (int image : images) {
            for (int index = 0; index < m_blocks; ++index) {
                if (KindOf(index) == Kind::kNeverWritten) {
                    continue;
                }
                const BackEndRetCode rv = Read(handle, BlockName(image, index), m_read);
                if (rv != BACKEND_SUCCESS) {
                    EXPECT_TRUE(mayBeMissing.count(image)) << BlockName(image, index) << " " << rv;
                    continue;
                }
                ExpectReadBack(image, index);
            }
        }
    }

    // Opens the domain and dies in its repair; exits with 0 when the repair
    // never saved a container record.
    [[noreturn]] void KilledRepair()
    {
        const auto faults = std::make_shared<IOFaults>();
        const FaultStorageUnit unit(m_dir.Path(), faults);
        faults->OnFail([] { raise(SIGKILL); });
        faults->FailNth(IOFaults::kWrite, Dedupe::kContainerMdSuffix);
        Open(false);
        _exit(0);
    }

    // What a read of a block that is not stored answers.
    BackEndRetCode m_missing = BACKEND_SUCCESS;
};

TEST_P(E2eDedupeCrash, ReopenedDomainHoldsWhatWasSavedAndItsLeftoverDeletes)
{
    const CrashCase& crash = GetParam();
    RunKilled([this, &crash] { Writer(crash); });
    if (crash.killRepair) {
        RunKilled([this] { KilledRepair(); });
    }

    // The images the writer had saved, and those it was deleting.
    const std::vector<int> kept = crash.phase == Phase::kWrite        ? std::vector<int>{0}
                                  : crash.phase == Phase::kRemovePass ? std::vector<int>{0, 2}
                                                                      : std::vector<int>{2};
    const std::vector<int> leftover = crash.phase == Phase::kCompactPass ? std::vector<int>{0, 1}
                                                                         : std::vector<int>{1};
    int32_t handle = Open(false);
    m_missing = Read(handle, "never written", m_read);
    ASSERT_NE(m_missing, BACKEND_SUCCESS);
    ExpectExactOrMissing(handle, kept, {});
    ExpectExactOrMissing(handle, leftover, {leftover.begin(), leftover.end()});
    ASSERT_EQ(Close(handle), BACKEND_SUCCESS);
    const DomainScan recovered = ScanDomain(Domain());
    EXPECT_EQ(recovered.damaged, std::vector<std::string>{});
    EXPECT_EQ(ReferenceMismatches(recovered), std::vector<std::string>{});
    EXPECT_EQ(SavedChainSize(Domain()), recovered.containerBytes);

    handle = Open(false);
    DeleteImages(handle, leftover);
    ASSERT_EQ(Close(handle), BACKEND_SUCCESS);
    const DomainScan cleaned = ScanDomain(Domain());
    EXPECT_EQ(cleaned.damaged, std::vector<std::string>{});
    EXPECT_EQ(ReferenceMismatches(cleaned), std::vector<std::string>{});
    EXPECT_EQ(SavedChainSize(Domain()), cleaned.containerBytes);
    for (int image : leftover) {
        for (int index = 0; index < m_blocks; ++index) {
            EXPECT_EQ(cleaned.blocks.count(BlockName(image, index)), 0u) << BlockName(image, index);
        }
    }

    handle = Open(false);
    ExpectExactOrMissing(handle, kept, {});
    ASSERT_EQ(Close(handle), BACKEND_SUCCESS);
}

// The block object is opened under its temporary name.
const std::string kKilledBlockObject = TemporaryObjectName(BlockName(1, kKilledBlock));

const CrashCase kCrashCases[] = {
    {"BlockMetadataAfterItsContainers", Phase::kWrite, IOFaults::kOpen, kKilledBlockObject.c_str(), 1},
    {"RemovalBeforeDataRenamed", Phase::kRemovePass, IOFaults::kRename, ".dat", 1},
    {"RemovalBeforeMetadataRenamed", Phase::kRemovePass, IOFaults::kRename, ".md", 1},
    {"RemovalBeforeMetadataBackupRemoved", Phase::kRemovePass, IOFaults::kRemove, ".md.bk", 1},
    {"RemovalBeforeDataBackupRemoved", Phase::kRemovePass, IOFaults::kRemove, ".dat.bk", 1},
    {"CompactionBeforeDataRenamed", Phase::kCompactPass, IOFaults::kRename, ".dat", 1},
    {"CompactionWritingNewData", Phase::kCompactPass, IOFaults::kWrite, ".dat", 1},
    {"CompactionBeforeMetadataRenamed", Phase::kCompactPass, IOFaults::kRename, ".md", 1},
    {"CompactionWritingNewMetadata", Phase::kCompactPass, IOFaults::kWrite, ".md", 1},
    {"CompactionBeforeBackupsRemoved", Phase::kCompactPass, IOFaults::kRemove, ".md.bk", 1},
    {"CompactionSecondContainer", Phase::kCompactPass, IOFaults::kRename, ".dat", 2},
    // The first open of the file is the load at the domain's opening.
    {"SavingCloseChainInfo", Phase::kRemovePass, IOFaults::kOpen, RepoLayout::kDedupeChainInfoName, 2},
    {"RepairOfAWriteKilledInTurn", Phase::kWrite, IOFaults::kOpen, kKilledBlockObject.c_str(), 1, true},
    {"RepairOfACompactionKilledInTurn", Phase::kCompactPass, IOFaults::kWrite, ".md", 1, true},
};

INSTANTIATE_TEST_SUITE_P(KilledAt, E2eDedupeCrash, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

// What a writer killed right after it opened a block's object left.
enum class Leftover {
    kTemporary,       // this version: an empty object under the temporary name
    kEmptyUnderName,  // an earlier version, which wrote in place: an empty object under the block's name
};

class E2eDedupeCutWrite : public KilledWriterFixture, public ::testing::WithParamInterface<Leftover> {
protected:
    std::string ObjectPath(const std::string& objectName) const
    {
        return Domain() + "/" + RepoLayout::kDedupeBlocksDir + "/" + objectName.substr(0, 2) + "/" + objectName;
    }
};

TEST_P(E2eDedupeCutWrite, NextOpenFreesTheNameAndTheWritesResume)
{
    constexpr int kCutBlock = 2;  // the third block object written
    const std::string cutName = BlockName(0, kCutBlock);
    RunKilled([this, &cutName] {
        const auto faults = std::make_shared<IOFaults>();
        const FaultStorageUnit unit(m_dir.Path(), faults);
        faults->OnFail([] { raise(SIGKILL); });
        faults->FailNth(IOFaults::kWrite, TemporaryObjectName(cutName));
        WriteImage(Open(false), 0);
        _exit(0);
    });
    const std::string temporary = ObjectPath(TemporaryObjectName(cutName));
    ASSERT_EQ(std::filesystem::file_size(temporary), 0u);
    if (GetParam() == Leftover::kEmptyUnderName) {
        std::filesystem::rename(temporary, ObjectPath(BlockObjectName(cutName)));
    }

    // The open recounts: what the cut write left goes, and the references
    // its containers took for it with it.
    int32_t handle = Open(false);
    EXPECT_EQ(Read(handle, cutName, m_read), Read(handle, "never written", m_read));
    ASSERT_EQ(Close(handle), BACKEND_SUCCESS);
    const DomainScan recounted = ScanDomain(Domain());
    EXPECT_EQ(recounted.damaged, std::vector<std::string>{});
    EXPECT_EQ(ReferenceMismatches(recounted), std::vector<std::string>{});
    EXPECT_EQ(SavedChainSize(Domain()), recounted.containerBytes);

    // The writes resume at the block cut short, and the image reads back.
    handle = Open(false);
    for (int index = kCutBlock; index < m_blocks; ++index) {
        if (KindOf(index) != Kind::kNeverWritten) {
            Content(0, index, m_expected);
            ASSERT_EQ(WriteBlock(handle, 0, index, m_expected), BACKEND_SUCCESS) << BlockName(0, index);
        }
    }
    ExpectImageWhole(handle, 0);
    ASSERT_EQ(Close(handle), BACKEND_SUCCESS);
    const DomainScan resumed = ScanDomain(Domain());
    EXPECT_EQ(resumed.damaged, std::vector<std::string>{});
    EXPECT_EQ(ReferenceMismatches(resumed), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Leftovers, E2eDedupeCutWrite,
                         ::testing::Values(Leftover::kTemporary, Leftover::kEmptyUnderName),
                         [](const ::testing::TestParamInfo<Leftover>& info) {
                             return info.param == Leftover::kTemporary ? "Temporary" : "EmptyUnderName";
                         });

}  // namespace
}  // namespace e2e_dedupe
