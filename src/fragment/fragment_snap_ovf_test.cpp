// Machine and disk description files of a fragment snap and the check of an
// image's CRC side files, on a file-system repository.
#include "fragment_snap.h"

#include "fragment_snap_test_util.h"
#include "fragment_test_util.h"
#include "repo_layout.h"
#include "task_err_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <list>
#include <string>

namespace {

// A fixed id keeps each file name the same across cases, so each case's save overwrites the last
// one's files.
const boost::uuids::uuid kOvfSnapId = Uuid("7c1e2d3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f");
// Every document built from a disk list starts with this line, so each golden document below
// begins with it.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// A description file as stored: the 64-bit little-endian length, then the text.
std::string Stored(const std::string& text)
{
    // For "abc" this gives 11 bytes: 3 followed by seven zero bytes, then "abc". Its layout is the
    // one a save writes.
    const uint64_t length = text.size();
    return std::string(reinterpret_cast<const char*>(&length), sizeof(length)) + text;
}

std::string Detail()
{
    // The holder is shared by every call, so a test that checks the detail must clean it first.
    // Only the first message is compared.
    TaskErrMessage* holder = TaskErrMessage::GetInstance();
    return holder->EmptyMsg() ? std::string() : holder->GetErrorMessage().msgList[0];
}

class FragmentSnapOvfTest : public FragmentFixture {
protected:
    // The path of one of the image's files, named the same way the saving and loading code names
    // it.
    std::string File(BackendFileFlag flag) const
    {
        return FragmentSnap::GetFileName(Repo(), kOvfSnapId, flag);
    }
    // Both description files and their side files, as a save leaves them.
    void WriteDescriptions()
    {
        // An ASSERT inside this helper ends only the helper. A caller goes on unless it checks for
        // the failure itself.
        ASSERT_EQ(m_snap.SaveSnapOvf(Repo(), kOvfSnapId, "machine"), BACKEND_SUCCESS);
        ASSERT_EQ(m_snap.SaveDiskOvfList(Repo(), kOvfSnapId, {"disk"}, "vm"), BACKEND_SUCCESS);
    }

    TestFragmentSnap m_snap;  // never opened: the description files need no open snap
};

TEST_F(FragmentSnapOvfTest, MachineDescriptionIsStoredWholeAndLoadsUpToItsFirstNul)
{
    const struct {
        const char* name;
        std::string ovf;
        std::string loaded;
    } cases[] = {
        {"empty: 8 zero bytes", "", ""},
        {"plain text", "<Envelope>machine</Envelope>", "<Envelope>machine</Envelope>"},
        {"a NUL inside", std::string("before\0after", 12), "before"},
        {"line feeds and blanks", " a\nb \n", " a\nb \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the files the case before it saved, so no cleanup is needed between
        // cases.
        ASSERT_EQ(m_snap.SaveSnapOvf(Repo(), kOvfSnapId, c.ovf), BACKEND_SUCCESS);
        const std::string stored = ReadWholeFile(File(OVF));
        EXPECT_EQ(stored, Stored(c.ovf));
        // The side file is computed from the whole stored file, length field included, not from
        // the text alone.
        EXPECT_EQ(ReadWholeFile(File(OVF_CRC)), CrcSideFileBytes(stored));

        // A value already held shows that a load replaces the string rather than appending to it.
        std::string loaded = "left over";
        EXPECT_EQ(m_snap.LoadSnapOvf(Repo(), kOvfSnapId, loaded), BACKEND_SUCCESS);
        EXPECT_EQ(loaded, c.loaded);
    }
}

// Files written by hand: what a load makes of each.
TEST_F(FragmentSnapOvfTest, LoadingAStoredFile)
{
    // Files that are too short fail before any read. Files at least as long as the length field
    // load whatever follows it, whatever that field says.
    const struct {
        const char* name;
        std::string bytes;  // "missing": no file at all
        BackEndRetCode result;
        std::string loaded;  // the text after the load ("kept": unchanged)
        const char* logged;  // for a failure, the ERR line before the file name
    } cases[] = {
        {"no file", "missing", BACKEND_FAILURE, "kept", "get size failed, file name: "},
        {"0 bytes", "", BACKEND_FAILURE, "kept", "get size failed, file name: "},
        {"1 byte", "x", BACKEND_FAILURE, "kept", "get size failed, file name: "},
        {"7 bytes", "1234567", BACKEND_FAILURE, "kept", "get size failed, file name: "},
        {"length field only", std::string(8, '\0'), BACKEND_SUCCESS, "", ""},
        // The length field is not consulted: the text runs to the file's end.
        {"length field too large", Stored("abc").replace(0, 1, 1, '\x64'), BACKEND_SUCCESS, "abc", ""},
        {"length field too small", Stored("abcdef").replace(0, 1, 1, '\x02'), BACKEND_SUCCESS, "abcdef", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing first gives the "missing" case no file at all. Removing a file that is absent
        // is not an error.
        std::filesystem::remove(File(OVF));
        if (c.bytes != "missing") {
            WriteWholeFile(File(OVF), c.bytes);
        }
        std::string loaded = "kept";
        EXPECT_EQ(m_snap.LoadSnapOvf(Repo(), kOvfSnapId, loaded), c.result);
        EXPECT_EQ(loaded, c.loaded);
        if (c.result != BACKEND_SUCCESS) {
            // A failure logs two lines: the reader's own, then the load's, each ending in the file
            // name.
            EXPECT_TRUE(Logged("ERR", "FragmentSnap", c.logged + File(OVF)));
            EXPECT_TRUE(Logged("ERR", "FragmentSnap", "load ovf failed: " + File(OVF)));
        }
    }
}

TEST_F(FragmentSnapOvfTest, DiskListIsTheGoldenDocument)
{
    // The quotes come back as &quot; in the stored document, and the trailing line feed is kept
    // inside its entry.
    const std::string disk = "{\"disk_id\":\"6a1c\",\"disk_size\":\"10\"}\n";
    // "<b>&" is stored as "&lt;b&gt;&amp;". Loading gives back the original text.
    ASSERT_EQ(m_snap.SaveDiskOvfList(Repo(), kOvfSnapId, {disk, "<b>&"}, "vm one"), BACKEND_SUCCESS);
    const std::string document =
        kDeclaration +
        "<disksOvf><machine>vm one</machine><noOfDisks>2</noOfDisks><Ovfs>"
        "<buf>{&quot;disk_id&quot;:&quot;6a1c&quot;,&quot;disk_size&quot;:&quot;10&quot;}\n</buf>"
        "<buf>&lt;b&gt;&amp;</buf></Ovfs></disksOvf>";
    const std::string stored = ReadWholeFile(File(DISKSOVF));
    EXPECT_EQ(stored, Stored(document));
    // The side file matches the stored bytes, so the document is stored exactly as shown above.
    EXPECT_EQ(ReadWholeFile(File(DISKSOVF_CRC)), CrcSideFileBytes(stored));

    // Loading appends to what the list holds.
    std::list<std::string> disks = {"earlier"};
    std::string vmName;
    EXPECT_EQ(m_snap.LoadDiskOvfList(Repo(), kOvfSnapId, disks, vmName), BACKEND_SUCCESS);
    // The two disks come back in save order after the entry already in the list.
    EXPECT_EQ(disks, (std::list<std::string>{"earlier", disk, "<b>&"}));
    EXPECT_EQ(vmName, "vm one");
}

TEST_F(FragmentSnapOvfTest, AnEmptyDiskListIsStoredButDoesNotLoad)
{
    // Saving an empty list succeeds. Only loading it fails.
    ASSERT_EQ(m_snap.SaveDiskOvfList(Repo(), kOvfSnapId, {}, "lonely"), BACKEND_SUCCESS);
    EXPECT_EQ(ReadWholeFile(File(DISKSOVF)),
              Stored(kDeclaration + "<disksOvf><machine>lonely</machine><noOfDisks>0</noOfDisks></disksOvf>"));

    std::list<std::string> disks;
    std::string vmName;
    EXPECT_EQ(m_snap.LoadDiskOvfList(Repo(), kOvfSnapId, disks, vmName), BACKEND_FAILURE);
    // The name is set by the parse before the zero count is rejected.
    EXPECT_EQ(vmName, "lonely");
    EXPECT_TRUE(disks.empty());
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "disk count is zero"));
}

// Documents written by hand: what a load makes of each.
TEST_F(FragmentSnapOvfTest, LoadingADisksDocument)
{
    // Each document is wrapped by `Stored`, so its length field is right and only the XML varies.
    const struct {
        const char* name;
        std::string document;
        BackEndRetCode result;
        std::list<std::string> disks;
        const char* vmName;
        const char* detail;  // the start of the task error detail
    } cases[] = {
        {"children of any name, count differing",
         "<disksOvf><machine>m</machine><noOfDisks>5</noOfDisks><Ovfs><buf>a</buf><other>b</other><buf>c</buf>"
         "</Ovfs></disksOvf>",
         BACKEND_SUCCESS, {"a", "b", "c"}, "m", ""},
        {"count but no Ovfs", "<disksOvf><machine>m</machine><noOfDisks>1</noOfDisks></disksOvf>", BACKEND_FAILURE,
         {}, "m", "No such node (disksOvf.Ovfs)"},
        {"count not a number", "<disksOvf><machine>m</machine><noOfDisks>two</noOfDisks></disksOvf>",
         BACKEND_FAILURE, {}, "m", "conversion of data to type"},
        {"malformed", "<disksOvf><machine>m</machine", BACKEND_FAILURE, {}, "", "<unspecified file>"},
        {"a NUL ends the document",
         std::string("<disksOvf><machine>m</machine><noOfDisks>1</noOfDisks><Ovfs><buf>a</buf></Ovfs></disksOvf>") +
             std::string("\0<junk", 6),
         BACKEND_SUCCESS, {"a"}, "m", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(File(DISKSOVF), Stored(c.document));
        // Cleaning makes `Detail()` show only the error of this case's load.
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        std::list<std::string> disks;
        std::string vmName;
        EXPECT_EQ(m_snap.LoadDiskOvfList(Repo(), kOvfSnapId, disks, vmName), c.result);
        EXPECT_EQ(disks, c.disks);
        EXPECT_EQ(vmName, c.vmName);
        // The test passes when the detail starts with the expected text. An empty expected text
        // always matches, so the success cases do not check that the detail is empty.
        EXPECT_EQ(Detail().rfind(c.detail, 0), 0U) << Detail();
        if (c.result != BACKEND_SUCCESS) {
            // The ERR line carries the whole detail, not just its start.
            EXPECT_TRUE(Logged("ERR", "FragmentSnap", "Failed to load the XML disks ovfs! With error: " + Detail()));
        }
    }
}

TEST_F(FragmentSnapOvfTest, AFailedWriteKeepsTheSideFile)
{
    WriteDescriptions();
    // The side files as a successful save left them, to compare after the failed saves.
    const std::string ovfCrc = ReadWholeFile(File(OVF_CRC));
    const std::string disksCrc = ReadWholeFile(File(DISKSOVF_CRC));
    // A directory where the file should be: it cannot be opened for writing.
    for (BackendFileFlag flag : {OVF, DISKSOVF}) {
        std::filesystem::remove(File(flag));
        std::filesystem::create_directory(File(flag));
    }
    // Writing to a directory fails, so the side file is never regenerated.
    EXPECT_EQ(m_snap.SaveSnapOvf(Repo(), kOvfSnapId, "other"), BACKEND_FAILURE);
    EXPECT_EQ(m_snap.SaveDiskOvfList(Repo(), kOvfSnapId, {"other"}, "vm"), BACKEND_FAILURE);
    // The old side files now vouch for files that are gone. The next check would fail rather than
    // pass on stale data.
    EXPECT_EQ(ReadWholeFile(File(OVF_CRC)), ovfCrc);
    EXPECT_EQ(ReadWholeFile(File(DISKSOVF_CRC)), disksCrc);
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "save snap ovf failed: " + File(OVF)));
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "save disk ovf failed: " + File(DISKSOVF)));
}

TEST_F(FragmentSnapOvfTest, CheckingTheSideFiles)
{
    const struct {
        const char* name;
        BackendFileFlag damaged;   // its first byte flipped; SNAP_CRC: nothing damaged
        bool withSnap;             // a snap file with a matching side file
        BackEndRetCode image;      // CheckMetadata of an image
        BackEndRetCode group;      // CheckMetadata of a consistency group
        BackendFileFlag failedOn;  // named in the ERR line
    } cases[] = {
        {"all match", SNAP_CRC, true, BACKEND_SUCCESS, BACKEND_SUCCESS, SNAP_CRC},
        {"no snap file", SNAP_CRC, false, BACKEND_FAILURE, BACKEND_SUCCESS, SNAP},
        // A group never reads the snap file, matching or not.
        {"snap file changed", SNAP, true, BACKEND_FAILURE, BACKEND_SUCCESS, SNAP},
        {"machine description changed", OVF, true, BACKEND_FAILURE, BACKEND_FAILURE, OVF},
        {"disk descriptions changed", DISKSOVF, true, BACKEND_FAILURE, BACKEND_FAILURE, DISKSOVF},
        {"machine description's side file changed", OVF_CRC, true, BACKEND_FAILURE, BACKEND_FAILURE, OVF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case, so a snap file from an earlier case cannot linger into "no
        // snap file".
        std::filesystem::remove_all(RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir));
        std::filesystem::create_directories(RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir));
        WriteDescriptions();
        if (c.withSnap) {
            WriteWholeFile(File(SNAP), "snap file bytes");
            // The snap file is written by hand, with a side file of the bytes the saves would
            // write for it.
            WriteWholeFile(File(SNAP_CRC), CrcSideFileBytes("snap file bytes"));
        }
        if (c.damaged != SNAP_CRC) {
            std::string bytes = ReadWholeFile(File(c.damaged));
            // Flipping the lowest bit of the first byte changes the length field of a description
            // file, or the stored CRC of a side file.
            bytes[0] = static_cast<char>(bytes[0] ^ 0x01);
            WriteWholeFile(File(c.damaged), bytes);
        }
        EXPECT_EQ(m_snap.CheckMetadata(Repo(), kOvfSnapId, false), c.image);
        // The same files are checked both ways. A group reads only the two description pairs, so
        // snap damage never shows up in it.
        EXPECT_EQ(m_snap.CheckMetadata(Repo(), kOvfSnapId, true), c.group);
        if (c.image != BACKEND_SUCCESS) {
            // For the "side file changed" case this names OVF, because the line always names the
            // origin file.
            EXPECT_TRUE(Logged("ERR", "FragmentSnap", "compare CRC Failed! On metatdata file: " + File(c.failedOn)));
        }
    }
}

// The first failing comparison ends the check: the later files are not read.
TEST_F(FragmentSnapOvfTest, CheckingStopsAtTheFirstMismatch)
{
    WriteDescriptions();
    // Four arbitrary bytes make the first comparison fail.
    WriteWholeFile(File(OVF_CRC), "\x01\x02\x03\x04");
    // Had the check gone on, this missing file would have been looked up. The missing log line
    // shows it was not.
    std::filesystem::remove(File(DISKSOVF));
    EXPECT_EQ(m_snap.CheckMetadata(Repo(), kOvfSnapId, true), BACKEND_FAILURE);
    EXPECT_EQ(Detail(), "CRC error");
    EXPECT_FALSE(Logged("ERR", "FragmentSnap", "get size failed, file name: " + File(DISKSOVF)));
}

}  // namespace
