// The one place that spells the repository's names as they lie in storage:
// every other test builds them through RepoLayout, so a name that changes
// here is a name that changed in every stored repository.
#include "repo_layout.h"

#include "test_case_name.h"

#include <gtest/gtest.h>
#include <boost/uuid/string_generator.hpp>

#include <functional>
#include <ostream>
#include <string>

namespace {

using RepoLayout::ImageFile;
using RepoLayout::Place;

// Fixed ids parsed from their canonical text. The ID, DISK and TASK macros below repeat that same
// text, so every expected name also checks that a uuid is written back exactly as it was spelled
// here, lower-case with hyphens.
const boost::uuids::uuid kId = boost::uuids::string_generator()("0d6b4f7e-4c1f-4a36-9d57-2b7d1f0f6a11");
// The three ids have different digit groups, so a name that swapped disk and task would fail.
const boost::uuids::uuid kDisk = boost::uuids::string_generator()("66666666-7777-8888-9999-000000000000");
const boost::uuids::uuid kTask = boost::uuids::string_generator()("11111111-2222-3333-4444-555555555555");
// Value-initialised, so it is the nil uuid. Passed as the task of BreakPointName, it selects the
// names with no task part, as repo_layout.h states.
const boost::uuids::uuid kNil{};

// One table row: a label for test output, the call that builds the name, and the name as stored.
// The call is kept in a std::function, so it runs inside the case's own test and not while the
// suite is instantiated.
struct NameCase {
    const char* label;
    // Each lambda captures nothing and calls RepoLayout with the fixed ids above.
    std::function<std::string()> name;
    // Written as literal text, never through RepoLayout, so a change to a constant shows up as a
    // failure here.
    const char* expected;
};

// gtest prints a parameter through a PrintTo found for its type. Printing only the label keeps
// failure output readable instead of a byte dump of the struct.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.label;
}

class RepoLayoutTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(RepoLayoutTest, NameIsTheStoredOne)
{
    // An exact string comparison, so one extra or missing separator fails.
    EXPECT_EQ(GetParam().name(), GetParam().expected);
}

// Macros rather than constants, so adjacent literals such as "/r/SNAPS_DIR/" ID ".snap" join at
// compile time into one expected string. They are undefined again after the table.
#define ID "0d6b4f7e-4c1f-4a36-9d57-2b7d1f0f6a11"
#define DISK "66666666-7777-8888-9999-000000000000"
#define TASK "11111111-2222-3333-4444-555555555555"

// Each case's test name is built by CaseName. Edge rows, traced: "host:/b/r/" gives
// "host:/b/r//SNAPS_DIR" because DirPath inserts a '/' even after a trailing one. Index 0x2A<<32
// gives 0000002A00000000, zero-padded to 16 upper-case digits. ~0ULL, the largest 64-bit index,
// fills all 16 digits as FFFFFFFFFFFFFFFF, so no index needs more.
INSTANTIATE_TEST_SUITE_P(
    Names, RepoLayoutTest,
    ::testing::Values(
        NameCase{"snaps dir", [] { return RepoLayout::DirPath("/r", RepoLayout::kSnapsDir); }, "/r/SNAPS_DIR"},
        NameCase{"redundant dir", [] { return RepoLayout::DirPath("/r", RepoLayout::kRedundantDir); }, "/r/RF_BAK"},
        NameCase{"block store dir", [] { return RepoLayout::DirPath("/r", RepoLayout::kBlockStoreDir); }, "/r/FS_SS"},
        NameCase{"lock dir", [] { return RepoLayout::DirPath("/r", RepoLayout::kLockDir); }, "/r/LOCK"},
        NameCase{"dedupe dir", [] { return RepoLayout::DirPath("/r", RepoLayout::kDedupeDir); }, "/r/DEDUPE_SS"},
        NameCase{"dedupe blocks dir", [] { return RepoLayout::DirPath("/r", RepoLayout::kDedupeBlocksDir); },
                 "/r/DEDUPE_SS/dedupe_blocks_dir"},
        NameCase{"dedupe containers dir", [] { return RepoLayout::DirPath("/r", RepoLayout::kDedupeContainersDir); },
                 "/r/DEDUPE_SS/dedupe_containers_dir"},
        NameCase{"dedupe data dir", [] { return RepoLayout::DirPath("/r", RepoLayout::kDedupeDataDir); },
                 "/r/DEDUPE_SS/dedupe_data_dir"},
        NameCase{"dedupe index dir", [] { return RepoLayout::DirPath("/r", RepoLayout::kDedupeIndexDir); },
                 "/r/DEDUPE_SS/dedupe_index_dir"},
        NameCase{"dedupe index database", [] { return std::string(RepoLayout::kDedupeIndexName); }, "index_file"},
        NameCase{"dedupe chain info", [] { return RepoLayout::DirPath("/r", RepoLayout::kDedupeChainInfoName); },
                 "/r/DEDUPE_SS/chain_info"},
        NameCase{"dedupe defragmentation list",
                 [] { return RepoLayout::DirPath("/r", RepoLayout::kDedupeDefragListName); },
                 "/r/DEDUPE_SS/dedupe_containers_dir/defragList"},
        NameCase{"dedupe in-use marker", [] { return RepoLayout::DirPath("/r", RepoLayout::kDedupeInUseMarkerName); },
                 "/r/DEDUPE_SS/domain_in_use"},
        NameCase{"chain database", [] { return std::string(RepoLayout::kChainDbName); }, "ChainDB.db"},
        NameCase{"copy suffix", [] { return std::string(RepoLayout::kBakSuffix); }, ".bak"},
        NameCase{"CRC suffix", [] { return std::string(RepoLayout::kCrcSuffix); }, ".CRC"},
        NameCase{"path taken as given", [] { return RepoLayout::DirPath("host:/b/r/", RepoLayout::kSnapsDir); },
                 "host:/b/r//SNAPS_DIR"},
        NameCase{"snap", [] { return RepoLayout::ImageFileName("/r", kId, ImageFile::Snap); },
                 "/r/SNAPS_DIR/" ID ".snap"},
        NameCase{"snap CRC", [] { return RepoLayout::ImageFileName("/r", kId, ImageFile::SnapCrc); },
                 "/r/SNAPS_DIR/CRC" ID "_Snap"},
        NameCase{"ovf", [] { return RepoLayout::ImageFileName("/r", kId, ImageFile::Ovf); }, "/r/SNAPS_DIR/" ID ".ovf"},
        NameCase{"ovf CRC", [] { return RepoLayout::ImageFileName("/r", kId, ImageFile::OvfCrc); },
                 "/r/SNAPS_DIR/CRC" ID "_Ovf"},
        NameCase{"disks ovf", [] { return RepoLayout::ImageFileName("/r", kId, ImageFile::DisksOvf); },
                 "/r/SNAPS_DIR/" ID "disksOvf.xml"},
        NameCase{"disks ovf CRC", [] { return RepoLayout::ImageFileName("/r", kId, ImageFile::DisksOvfCrc); },
                 "/r/SNAPS_DIR/CRC" ID "_DisksOvf"},
        NameCase{"redundant snap",
                 [] { return RepoLayout::ImageFileName("/r", kId, ImageFile::Snap, Place::RedundantDir); },
                 "/r/RF_BAK/" ID ".snap"},
        NameCase{"redundant disks ovf CRC",
                 [] { return RepoLayout::ImageFileName("/r", kId, ImageFile::DisksOvfCrc, Place::RedundantDir); },
                 "/r/RF_BAK/CRC" ID "_DisksOvf"},
        NameCase{"id as given", [] { return RepoLayout::ImageFileName("/r", "Given", ImageFile::Ovf); },
                 "/r/SNAPS_DIR/Given.ovf"},
        NameCase{"backup progress", [] { return RepoLayout::BackupProgressName("/r", kId); },
                 "/r/SNAPS_DIR/" ID ".snap.progress"},
        NameCase{"restore progress", [] { return RepoLayout::RestoreProgressName("/r", kId, "t1"); },
                 "/r/SNAPS_DIR/" ID "_t1.snap"},
        NameCase{"previous neighbour", [] { return RepoLayout::NeighbourSnapName("/r", kId, true); },
                 "/r/SNAPS_DIR/prev_" ID ".snap"},
        NameCase{"next neighbour", [] { return RepoLayout::NeighbourSnapName("/r", kId, false); },
                 "/r/SNAPS_DIR/next_" ID ".snap"},
        NameCase{"journal", [] { return RepoLayout::JournalName("/r", kId); }, "/r/SNAPS_DIR/" ID "journalBitMap.tmp"},
        NameCase{"marker", [] { return RepoLayout::MarkerName("/r", kId); }, "/r/SNAPS_DIR/" ID ".sdk"},
        NameCase{"break point", [] { return RepoLayout::BreakPointName("/r", kDisk, kNil, false); },
                 "/r/SNAPS_DIR/" DISK ".break"},
        NameCase{"break point copy", [] { return RepoLayout::BreakPointName("/r", kDisk, kNil, true); },
                 "/r/SNAPS_DIR/" DISK ".break.bak"},
        NameCase{"break point of a task", [] { return RepoLayout::BreakPointName("/r", kDisk, kTask, false); },
                 "/r/SNAPS_DIR/" DISK "_" TASK ".break"},
        NameCase{"break point copy of a task", [] { return RepoLayout::BreakPointName("/r", kDisk, kTask, true); },
                 "/r/SNAPS_DIR/" DISK "_" TASK ".break.bak"},
        NameCase{"write lock", [] { return RepoLayout::WriteLockName("/r", kId); }, "/r/LOCK/" ID "_write.lock"},
        NameCase{"read lock", [] { return RepoLayout::ReadLockName("/r", kId, "node-2"); },
                 "/r/LOCK/" ID "_read_node-2.lock"},
        NameCase{"block", [] { return RepoLayout::BlockName(kId, kDisk, 0); },
                 ID "_snap/" DISK "_disk/0000000000000000"},
        NameCase{"block index in upper-case hex", [] { return RepoLayout::BlockName(kId, kDisk, 0x2AULL << 32); },
                 ID "_snap/" DISK "_disk/0000002A00000000"},
        NameCase{"last block", [] { return RepoLayout::BlockName(kId, kDisk, ~0ULL); },
                 ID "_snap/" DISK "_disk/FFFFFFFFFFFFFFFF"}),
    CaseName<NameCase>);

#undef ID
#undef DISK
#undef TASK

}  // namespace
