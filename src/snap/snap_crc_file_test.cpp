/*
 * Tests SnapCrcFile::GenFileCrcOfFile on objects written through SnapFilesFixture. A parameter
 * table runs save and compare modes over present, missing, empty and malformed covered and side
 * files. For each case it checks the return code, the task error detail, and both files' contents
 * afterwards. A second table injects one backend failure into one operation on one object, then
 * checks the mapped code and that no object stays open. Separate tests check the logged messages
 * and that a short read leaves the side file unchanged in both modes.
 */
#include "snap_crc_file.h"

#include "repo_layout.h"
#include "snap_files_test_util.h"
#include "test_case_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace {

// The covered content used by most cases: eight zero bytes.
const std::string kEightZeros(8, '\0');
const std::string kEightZerosCrc("\x69\xDF\x22\x65", 4);  // CRC-32 0x6522DF69, little-endian


// One row of the mode table: the files placed before the run and everything expected after it.
struct CrcCase {
    const char* label;
    bool save;
    std::optional<std::string> covered;  // nullopt: no covered file
    std::optional<std::string> side;     // the side file before the run
    SnapStoreRetCode expected;
    const char* detail;                   // the task error detail afterwards, the backend's where it set one
    // The side file expected after the run; nullopt means it must not exist.
    std::optional<std::string> sideAfter;
};

// Lets gtest print a case by its label instead of dumping the struct's bytes.
void PrintTo(const CrcCase& c, std::ostream* os)
{
    *os << c.label;
}

// Points worth noting in the table. Saving replaces a longer side file with exactly 4 bytes. A
// 2-byte side file fails the 4-byte read with IO_ERROR and the backend's detail. A missing covered
// file gives IO_ERROR, while a missing side file in compare mode gives FAILURE.
const CrcCase kCrcCases[] = {
    {"SaveCreatesTheSideFile", true, kEightZeros, std::nullopt, SUCCESS, "", kEightZerosCrc},
    {"SaveReplacesALongerSideFile", true, kEightZeros, std::string("old side file"), SUCCESS, "", kEightZerosCrc},
    {"SaveOfAnEmptyFileWritesNothing", true, std::string(), std::nullopt, FAILURE, "", std::nullopt},
    {"SaveOfAMissingFileWritesNothing", true, std::nullopt, std::nullopt, IO_ERROR, kNoFile, std::nullopt},
    {"CompareMatches", false, kEightZeros, kEightZerosCrc, SUCCESS, "", kEightZerosCrc},
    {"CompareLooksAtTheFirstFourBytesOnly", false, kEightZeros, kEightZerosCrc + "tail", SUCCESS, "",
     kEightZerosCrc + "tail"},
    {"CompareMismatch", false, kEightZeros, std::string("\x68\xDF\x22\x65", 4), FAILURE, "CRC error",
     std::string("\x68\xDF\x22\x65", 4)},
    {"StoredZeroIsNoWildcard", false, kEightZeros, std::string(4, '\0'), FAILURE, "CRC error",
     std::string(4, '\0')},
    {"CompareWithoutSideFile", false, kEightZeros, std::nullopt, FAILURE, kNoFile, std::nullopt},
    {"CompareWithATwoByteSideFile", false, kEightZeros, std::string("\x69\xDF", 2), IO_ERROR, "EOF Reached Error",
     std::string("\x69\xDF", 2)},
    {"CompareOfAnEmptyFile", false, std::string(), std::string(4, '\0'), FAILURE, "", std::string(4, '\0')},
    {"CompareOfAMissingFile", false, std::nullopt, kEightZerosCrc, IO_ERROR, kNoFile, kEightZerosCrc},
};

class CrcFileTest : public SnapFilesFixture, public ::testing::WithParamInterface<CrcCase> {
protected:
    // The covered file and its side file are the Ovf and OvfCrc image files of kId in the
    // fixture's repo.
    const std::string m_covered = RepoLayout::ImageFileName(Repo(), kId, RepoLayout::ImageFile::Ovf);
    const std::string m_side = RepoLayout::ImageFileName(Repo(), kId, RepoLayout::ImageFile::OvfCrc);

    // A nullopt content writes nothing, so that path stays as the fixture left it.
    void Place(const std::string& path, const std::optional<std::string>& content) const
    {
        if (content) {
            WriteWholeFile(path, *content);
        }
    }
    // An absent file reads as nullopt, so it compares equal to a nullopt expectation.
    std::optional<std::string> Content(const std::string& path) const
    {
        return Exists(path) ? std::optional<std::string>(ReadWholeFile(path)) : std::nullopt;
    }
};

TEST_P(CrcFileTest, ResultDetailAndSideFile)
{
    const CrcCase& c = GetParam();
    Place(m_covered, c.covered);
    Place(m_side, c.side);
    EXPECT_EQ(SnapCrcFile(m_handle).GenFileCrcOfFile(m_side, m_covered, c.save), c.expected);
    EXPECT_EQ(Detail(), c.detail);
    EXPECT_EQ(Content(m_side), c.sideAfter);
    // Neither mode may modify the covered file.
    EXPECT_EQ(Content(m_covered), c.covered);
}

INSTANTIATE_TEST_SUITE_P(Modes, CrcFileTest, ::testing::ValuesIn(kCrcCases), CaseName<CrcCase>);

TEST_F(CrcFileTest, LogsNameTheFilesOfEachFailure)
{
    // An empty covered file must log the size-zero error with the full path.
    Place(m_covered, std::string());
    EXPECT_EQ(SnapCrcFile(m_handle).GenFileCrcOfFile(m_side, m_covered, true), FAILURE);
    EXPECT_TRUE(Logged("ERR", "SnapStore", "Size zero of checked file! " + m_covered));

    WriteWholeFile(m_covered, "covered");
    // The four '0' characters are bytes 0x30. Read as a uint32_t they print in hex as 30303030,
    // which differs from the covered file's CRC, so the compare fails.
    WriteWholeFile(m_side, "0000");
    EXPECT_EQ(SnapCrcFile(m_handle).GenFileCrcOfFile(m_side, m_covered, false), FAILURE);
    EXPECT_TRUE(Logged("ERR", "SnapStore", "CRC Checksum error on file: " + m_covered + ", original CRC: 30303030"));
}

// Backend failures on the way, each with the result the side-file rules give
// it and what is left of the side file.
struct FaultCase {
    const char* label;
    bool save;
    // The backend operation that fails.
    MDOp op;
    bool onSide;  // the fault hits the side file, else the covered file
    // The code the failing operation returns.
    BackEndRetCode rc;
    // The code GenFileCrcOfFile must return for it.
    SnapStoreRetCode expected;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.label;
}

// The same BACKEND_NOT_EXIST on opening the side file gives IO_ERROR when saving but FAILURE when
// comparing. A failed side write gives NOT_ENOUGH_MEM.
const FaultCase kFaultCases[] = {
    {"StatSaysMissing", true, MDOp::Stat, false, BACKEND_NOT_EXIST, FAILURE},
    {"StatFails", true, MDOp::Stat, false, BACKEND_FAILURE, IO_ERROR},
    {"CoveredOpenSaysMissing", false, MDOp::Open, false, BACKEND_NOT_EXIST, FAILURE},
    {"CoveredOpenFails", true, MDOp::Open, false, BACKEND_ERROR_IO_ERROR, IO_ERROR},
    {"CoveredReadDeliversNothing", true, MDOp::Read, false, BACKEND_FAILURE, IO_ERROR},
    {"CoveredCloseFails", true, MDOp::Close, false, BACKEND_FAILURE, IO_ERROR},
    {"SideOpenForSavingSaysMissing", true, MDOp::Open, true, BACKEND_NOT_EXIST, IO_ERROR},
    {"SideOpenForComparingSaysMissing", false, MDOp::Open, true, BACKEND_NOT_EXIST, FAILURE},
    {"SideWriteFails", true, MDOp::Write, true, BACKEND_FAILURE, NOT_ENOUGH_MEM},
    {"SideReadSaysMissing", false, MDOp::Read, true, BACKEND_NOT_EXIST, FAILURE},
    {"SideCloseFails", true, MDOp::Close, true, BACKEND_FAILURE, IO_ERROR},
};

class CrcFileFaultTableTest : public SnapFilesFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CrcFileFaultTableTest, BackendFailuresFollowTheNotExistRuleAndCloseEverything)
{
    const FaultCase& c = GetParam();
    // Plain names under the snaps directory, independent of the image-file layout.
    const std::string covered = SnapsDir("covered");
    const std::string side = SnapsDir("CRCcovered");
    // Both objects start out valid, so the injected fault is the only thing that can go wrong.
    WriteWholeFile(covered, kEightZeros);
    WriteWholeFile(side, kEightZerosCrc);
    m_backend->Fail(c.op, c.onSide ? side : covered, c.rc);
    EXPECT_EQ(SnapCrcFile(m_handle).GenFileCrcOfFile(side, covered, c.save), c.expected);
    // Every object opened along the way must be closed, even after an early return.
    EXPECT_EQ(m_backend->OpenObjects(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, CrcFileFaultTableTest, ::testing::ValuesIn(kFaultCases), CaseName<FaultCase>);

// A covered file that cannot be read whole has no trustworthy CRC: the side
// file is neither written nor compared.
TEST_F(CrcFileTest, AShortReadOfTheCoveredFileIsAnIoErrorAndWritesNoSideFile)
{
    // Both modes are run, and each pass places fresh files before the run.
    for (const bool save : {true, false}) {
        Place(m_covered, kEightZeros);
        Place(m_side, std::string("side"));
        // The backend delivers only 3 of the 8 bytes.
        m_backend->ShortRead(m_covered, 3);
        EXPECT_EQ(SnapCrcFile(m_handle).GenFileCrcOfFile(m_side, m_covered, save), IO_ERROR) << save;
        // Even in save mode the side file keeps its old content.
        EXPECT_EQ(ReadWholeFile(m_side), "side") << save;
        EXPECT_EQ(m_backend->OpenObjects(), 0u);
    }
}

}  // namespace
