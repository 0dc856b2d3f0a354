/*
 * Tests the description files through the fixture's backend, which can fail a chosen operation on
 * a chosen path and counts the objects left open. Round trips check the exact stored bytes: length
 * field, text and side file. A table of damaged files checks each refusal's result and task
 * detail, and that the caller's text and list stay as they were. A table of backend faults checks
 * what a failed save returns and that no complete side file follows it. Sync faults go through
 * FaultStorageUnit to the real files, and a last test checks which failures of a load are only
 * logged.
 */
#include "snap_ovf_files.h"

#include "fault_io_device.h"
#include "repo_layout.h"
#include "snap_files_test_util.h"
#include "test_case_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <ostream>
#include <string>

namespace {

// The XML declaration the builder puts before every disk description; the files these tests write
// by hand use it too.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The field in host byte order, as the save code writes it straight from memory.
std::string LengthField(uint64_t length)
{
    std::string field(sizeof(length), '\0');
    memcpy(&field[0], &length, sizeof(length));
    return field;
}

// A stored file: the length field and the bytes.
std::string Stored(const std::string& bytes)
{
    // Stored(x) is what a save of the text x writes: its length field, then the bytes.
    return LengthField(bytes.size()) + bytes;
}

class OvfFilesTest : public SnapFilesFixture {
protected:
    std::string Ovf() const
    {
        return SnapsDir(kId + ".ovf");
    }
    std::string CrcOvf() const
    {
        return SnapsDir(ImageFileBaseName(kId, RepoLayout::ImageFile::OvfCrc));
    }
    std::string DisksOvf() const
    {
        return SnapsDir(ImageFileBaseName(kId, RepoLayout::ImageFile::DisksOvf));
    }
    std::string CrcDisksOvf() const
    {
        return SnapsDir(ImageFileBaseName(kId, RepoLayout::ImageFile::DisksOvfCrc));
    }
    // Wrappers that pass the fixture's handle and the image's paths, so each test names only the
    // texts.
    SnapStoreRetCode SaveOvf(const std::string& text) const
    {
        return SnapFiles::SaveOvf(m_handle, Ovf(), CrcOvf(), text);
    }
    SnapStoreRetCode LoadOvf(std::string& text) const
    {
        return SnapFiles::LoadOvf(m_handle, Ovf(), text);
    }
    SnapStoreRetCode SaveDiskOvfList(const std::list<std::string>& texts, const std::string& vmName) const
    {
        return SnapFiles::SaveDiskOvfList(m_handle, DisksOvf(), CrcDisksOvf(), texts, vmName);
    }
    SnapStoreRetCode LoadDiskOvfList(std::list<std::string>& texts, std::string& vmName) const
    {
        return SnapFiles::LoadDiskOvfList(m_handle, DisksOvf(), texts, vmName);
    }
};

TEST_F(OvfFilesTest, TheEmptyMachineDescriptionIsEightZeroBytesWithItsSideFile)
{
    ASSERT_EQ(SaveOvf(""), SUCCESS);
    // An empty text stores only the length field, eight zero bytes.
    EXPECT_EQ(ReadWholeFile(Ovf()), std::string(8, '\0'));
    // Four bytes, 0x6522DF69 lowest byte first: the value Crc32CheckValues expects for eight zero
    // bytes.
    EXPECT_EQ(ReadWholeFile(CrcOvf()), std::string("\x69\xDF\x22\x65", 4));
    // Starts non-empty so the check shows that the load replaces the text rather than appending to
    // it.
    std::string text = "before";
    EXPECT_EQ(LoadOvf(text), SUCCESS);
    EXPECT_EQ(text, "");
}

TEST_F(OvfFilesTest, MachineDescriptionsKeepEveryByteAndASaveReplacesTheFile)
{
    const std::string first("first\0with\0NULs\0", 16);
    ASSERT_EQ(SaveOvf(first), SUCCESS);
    EXPECT_EQ(ReadWholeFile(Ovf()), LengthField(16) + first);
    const std::string second("\0", 1);
    // A second, shorter save; the exact file below shows that no byte of the first text remains.
    ASSERT_EQ(SaveOvf(second), SUCCESS);
    EXPECT_EQ(ReadWholeFile(Ovf()), LengthField(1) + second);
    std::string text;
    EXPECT_EQ(LoadOvf(text), SUCCESS);
    EXPECT_EQ(text, second);
    // Each save and load must close what it opened.
    EXPECT_EQ(m_backend->OpenObjects(), 0u);
}

// Stored files that a load refuses; the text handed in stays as it was and
// nothing stays open.
struct BadFileCase {
    const char* label;
    bool disks;  // the disk description, else the machine description
    std::string content;
    SnapStoreRetCode expected;
    // The expected start of the task detail; empty means no detail may be set.
    const char* detail;
};

// gtest prints a parameter through PrintTo, so a failure names the case by its label.
void PrintTo(const BadFileCase& c, std::ostream* os)
{
    *os << c.label;
}

// The detail the backend leaves when a read stops inside the length field.
const char kEof[] = "EOF Reached Error";

// "ovf text cut" is an 11-byte file whose field says 5; LengthFits refuses it because 5 > 11 - 8,
// before any read, so no detail is set. "ovf length far beyond the file" holds exactly
// kMaxOvfSize, so it passes the size limit but not LengthFits. "ovf length above 32 bits" holds
// kMaxOvfSize + 1 and fails the size limit first.
const BadFileCase kBadFileCases[] = {
    {"ovf missing", false, "", DOES_NOT_EXIST, kNoFile},
    {"ovf length field cut", false, std::string(3, '\0'), EOF_REACHED, kEof},
    {"ovf length above 32 bits", false, LengthField(4294967296ULL), FAILURE, "snap size overflow"},
    {"ovf text cut", false, LengthField(5) + "abc", EOF_REACHED, ""},
    {"ovf length far beyond the file", false, LengthField(4294967295ULL) + "abc", EOF_REACHED, ""},
    {"xml missing", true, "", DOES_NOT_EXIST, kNoFile},
    {"xml length zero", true, LengthField(0), FAILURE, ""},
    {"xml length field cut", true, std::string(7, '\0'), EOF_REACHED, kEof},
    {"xml document cut", true, LengthField(50) + kDeclaration, EOF_REACHED, ""},
    {"xml length far beyond the file", true, LengthField(UINT64_MAX) + kDeclaration, EOF_REACHED, ""},
    {"xml bad count", true, Stored("<disksOvf><machine>m</machine><noOfDisks>two</noOfDisks></disksOvf>"), FAILURE,
     "conversion of data to type \"i\" failed"},
    {"xml syntax", true, Stored("<disksOvf><m"), FAILURE, "<unspecified file>(1): "},
};

class OvfBadFileTest : public OvfFilesTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(OvfBadFileTest, RefusedWithTheResultAndDetail)
{
    const BadFileCase& c = GetParam();
    // An empty content writes no file, which gives the missing-file cases.
    if (!c.content.empty()) {
        WriteWholeFile(c.disks ? DisksOvf() : Ovf(), c.content);
    }
    std::string text = "before";
    std::list<std::string> texts = {"held"};
    // For the disk description, text stands in as the machine name.
    EXPECT_EQ(c.disks ? LoadDiskOvfList(texts, text) : LoadOvf(text), c.expected);
    // The detail is the snap layer's, or the backend's where it gave one.
    EXPECT_EQ(Detail().substr(0, strlen(c.detail)), c.detail);
    // Together with the prefix check, a detail must be set exactly when the case names one.
    EXPECT_EQ(Detail().empty(), *c.detail == '\0') << Detail();
    EXPECT_EQ(texts, std::list<std::string>{"held"});
    if (!c.disks) {
        EXPECT_EQ(text, "before");
    }
    EXPECT_EQ(m_backend->OpenObjects(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, OvfBadFileTest, ::testing::ValuesIn(kBadFileCases), CaseName<BadFileCase>);

TEST_F(OvfFilesTest, AnEmptyDiskListGivesTheGoldenFileAndSideFile)
{
    // No disks plus the machine name give the fixed 116-byte document; both it and the side file
    // are pinned byte for byte.
    ASSERT_EQ(SaveDiskOvfList({}, "DefaultVmName"), SUCCESS);
    const std::string document =
        kDeclaration + "<disksOvf><machine>DefaultVmName</machine><noOfDisks>0</noOfDisks></disksOvf>";
    ASSERT_EQ(document.size(), 116u);
    EXPECT_EQ(ReadWholeFile(DisksOvf()), LengthField(116) + document);
    EXPECT_EQ(ReadWholeFile(CrcDisksOvf()), std::string("\x50\xFD\x34\x6B", 4));

    std::list<std::string> texts;
    std::string vmName;
    EXPECT_EQ(LoadDiskOvfList(texts, vmName), SUCCESS);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(vmName, "DefaultVmName");
}

TEST_F(OvfFilesTest, DiskDescriptionsRoundTripInOrderAfterWhatTheListHeld)
{
    // Characters XML escapes, blanks, an empty text and a line break, each as a separate disk,
    // must come back unchanged and in order.
    const std::list<std::string> saved = {
        "{\"disk_id\":\"6a1c2b9e-0f0e-4f7b-8a41-3c5d2e1f0a99\",\"disk_name\":\"sda\",\"disk_size\":\"10\"}\n",
        "<>&\"'", "   ", "", "a\nb"};
    ASSERT_EQ(SaveDiskOvfList(saved, "DefaultVmName"), SUCCESS);
    // The quotes are stored escaped, which shows the texts pass through the XML writer rather than
    // being stored raw.
    EXPECT_NE(ReadWholeFile(DisksOvf()).find("{&quot;disk_id&quot;:&quot;6a1c2b9e-"), std::string::npos);

    // The list starts non-empty to show that a load appends after what the list held.
    std::list<std::string> texts = {"held"};
    std::string vmName = "before";
    EXPECT_EQ(LoadDiskOvfList(texts, vmName), SUCCESS);
    std::list<std::string> expected = saved;
    expected.push_front("held");
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(vmName, "DefaultVmName");
    EXPECT_EQ(m_backend->OpenObjects(), 0u);
}

TEST_F(OvfFilesTest, TheStoredDocumentEndsAtItsFirstNulByte)
{
    const std::string document =
        kDeclaration + "<disksOvf><machine>m</machine><noOfDisks>1</noOfDisks><Ovfs><buf>a</buf></Ovfs></disksOvf>";
    // The length field covers the NUL and the junk after it, but the load stops at the NUL, so the
    // junk is never parsed.
    const std::string stored = document + std::string("\0<trailing", 10);
    WriteWholeFile(DisksOvf(), LengthField(stored.size()) + stored);
    std::list<std::string> texts;
    std::string vmName;
    EXPECT_EQ(LoadDiskOvfList(texts, vmName), SUCCESS);
    EXPECT_EQ(texts, std::list<std::string>{"a"});
}

// Backend failures while saving: the result, whether the CRC side file was
// written, and that nothing stays open.
struct SaveFaultCase {
    const char* label;
    bool disks;
    MDOp op;
    // Puts the fault on the CRC side file instead of on the description itself.
    bool onSide;
    BackEndRetCode rc;
    SnapStoreRetCode expected;
    bool sideComplete;  // the side file holds its 4 bytes
};

void PrintTo(const SaveFaultCase& c, std::ostream* os)
{
    *os << c.label;
}

// Backend codes map IO_ERROR to IO_ERROR, NO_SPACE to NOT_ENOUGH_MEM and INVALID_HANDLE to
// CORRUPTED. Every side file failure collapses to FAILURE in MakeCrcFile, and no case ends with a
// complete side file.
const SaveFaultCase kSaveFaultCases[] = {
    {"ovf open fails", false, MDOp::Open, false, BACKEND_ERROR_IO_ERROR, IO_ERROR, false},
    {"ovf write fails", false, MDOp::Write, false, BACKEND_ERROR_NO_SPACE, NOT_ENOUGH_MEM, false},
    // The close stores the file on object storage: no side file describes a file not stored.
    {"ovf close fails, no side file", false, MDOp::Close, false, BACKEND_FAILURE, FAILURE, false},
    {"ovf side file open fails", false, MDOp::Open, true, BACKEND_ERROR_IO_ERROR, FAILURE, false},
    {"ovf side file fails", false, MDOp::Write, true, BACKEND_FAILURE, FAILURE, false},
    {"xml open fails", true, MDOp::Open, false, BACKEND_ERROR_INVALID_HANDLE, CORRUPTED, false},
    {"xml write fails", true, MDOp::Write, false, BACKEND_ERROR_IO_ERROR, IO_ERROR, false},
    {"xml close fails, no side file", true, MDOp::Close, false, BACKEND_FAILURE, FAILURE, false},
    {"xml side file fails", true, MDOp::Open, true, BACKEND_FAILURE, FAILURE, false},
};

class OvfSaveFaultTest : public OvfFilesTest, public ::testing::WithParamInterface<SaveFaultCase> {};

TEST_P(OvfSaveFaultTest, ResultAndSideFile)
{
    const SaveFaultCase& c = GetParam();
    const std::string file = c.disks ? DisksOvf() : Ovf();
    const std::string side = c.disks ? CrcDisksOvf() : CrcOvf();
    // Arms the fault on the description or on its side file, as the case says.
    m_backend->Fail(c.op, c.onSide ? side : file, c.rc, 1);
    EXPECT_EQ(c.disks ? SaveDiskOvfList({"disk"}, "vm") : SaveOvf("machine"), c.expected);
    EXPECT_EQ(ReadWholeFile(side).size() == 4, c.sideComplete);
    EXPECT_EQ(m_backend->OpenObjects(), 0u);
    if (c.onSide) {
        // Side file failures are logged with the description's path, not the side file's.
        EXPECT_TRUE(LogHolds("GenFileCrcOfFile failed! with file: " + file));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, OvfSaveFaultTest, ::testing::ValuesIn(kSaveFaultCases), CaseName<SaveFaultCase>);

// A sync that fails once, on the real road to the files (backend, handler,
// guarded file, file-system device), although a later sync of the file
// would succeed: the save fails, and a description whose sync failed gets
// no side file.
TEST_F(OvfFilesTest, AFailedSyncFailsTheSave)
{
    struct Case {
        const char* label;
        bool disks;
        bool onSide;
        int nth;  // sync of the file that fails
    };
    const Case cases[] = {
        {"machine description, its length", false, false, 1},  // the first write
        {"machine description, its text", false, false, 2},    // the second
        {"machine description's side file", false, true, 1},   // its only write
        {"disk descriptions", true, false, 1},                 // the first write
        {"disk descriptions' side file", true, true, 1},       // its only write
    };
    const auto faults = std::make_shared<IOFaults>();
    // Routes the repository's file I/O through the fault device for the whole loop.
    const FaultStorageUnit unit(Repo(), faults);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = c.disks ? DisksOvf() : Ovf();
        const std::string side = c.disks ? CrcDisksOvf() : CrcOvf();
        // Each case starts without either file, so the existence check below sees only this case's
        // side file.
        std::filesystem::remove(file);
        std::filesystem::remove(side);
        faults->Clear();
        // Fails only the nth sync of the chosen file; the case comments show that each write of a
        // file syncs once.
        faults->FailNth(IOFaults::kSync, c.onSide ? side : file, c.nth);
        EXPECT_NE(c.disks ? SaveDiskOvfList({"disk"}, "vm") : SaveOvf("machine"), SUCCESS);
        // A fault in the description stops the save before the side file is made. A fault in the
        // side file leaves a file that exists, although the save failed.
        EXPECT_EQ(std::filesystem::exists(side), c.onSide);
        EXPECT_EQ(m_backend->OpenObjects(), 0u);
        // A failed sync of a description surfaces from Write, not from Close, as the logged
        // message shows.
        EXPECT_TRUE(LogHolds(c.onSide ? "GenFileCrcOfFile failed! with file: " + file
                                      : "WriteMDObject failed. fileName = " + file));
    }
}

TEST_F(OvfFilesTest, AFailedReadOrCloseOfALoadIsLoggedWithThePath)
{
    ASSERT_EQ(SaveOvf("machine"), SUCCESS);
    // A failed close after a complete read: the load still gives the text, and the close failure
    // is only logged.
    m_backend->Fail(MDOp::Close, Ovf(), BACKEND_FAILURE);
    std::string text;
    EXPECT_EQ(LoadOvf(text), SUCCESS);
    EXPECT_EQ(text, "machine");
    EXPECT_TRUE(Logged("ERR", "SnapStore", "CloseMDObject failed. fileName = " + Ovf()));

    // LoadOvf returns on the read failure without calling Close, so the second close message,
    // worded "file:", is not one of LoadOvf's own logs.
    m_backend->Fail(MDOp::Read, Ovf(), BACKEND_ERROR_IO_ERROR);
    EXPECT_EQ(LoadOvf(text), IO_ERROR);
    EXPECT_TRUE(Logged("ERR", "SnapStore", "ReadMDObject failed. fileName = " + Ovf()));
    EXPECT_TRUE(Logged("ERR", "SnapStore", "CloseMDObject failed. file: " + Ovf()));
}

}  // namespace
