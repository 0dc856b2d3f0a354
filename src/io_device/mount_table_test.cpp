/*
 * Checks how table lines are rendered in the mount command's form, matching against a table
 * written to a temporary file, and agreement with the mount command piped through grep -E on this
 * machine.
 */
#include "mount_table.h"

#include "test_temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(MountTable, ListingLineHasTheMountCommandsForm)
{
    EXPECT_EQ(MountListingLine("proc /proc proc rw,relatime 0 0"), "proc on /proc type proc (rw,relatime)");
    // "\040" becomes a blank and "\011" a tab inside the target.
    EXPECT_EQ(MountListingLine("//srv/share /mnt/my\\040disk\\011tab cifs rw 0 0"),
              "//srv/share on /mnt/my disk\ttab type cifs (rw)");
    EXPECT_EQ(MountListingLine("srv:/x /mnt/back\\134slash nfs rw 0 0"), "srv:/x on /mnt/back\\slash type nfs (rw)");
    // This line has only three fields, so the incomplete escape is not decoded.
    EXPECT_EQ(MountListingLine("a /b\\04 c"), "a /b\\04 c") << "too few fields: unchanged";
    // '9' is not an octal digit, so the backslash and "9z9" are kept.
    EXPECT_EQ(MountListingLine("a /b\\9z9 t o"), "a on /b\\9z9 type t (o)") << "not an escape";
}

TEST(MountTable, MatchesAnyLineOfTheTable)
{
    TempDir dir;
    const std::string table = dir / "mounts";
    WriteWholeFile(table,
                   "proc /proc proc rw 0 0\n"
                   "srv:/exp /mnt/it's;a\\040b nfs rw,vers=3 0 0\n");
    EXPECT_TRUE(MountTableMatches("/mnt/it's;a b", table));
    EXPECT_TRUE(MountTableMatches("^srv:/exp on /mnt/it's;a b type nfs", table));
    EXPECT_TRUE(MountTableMatches("type (proc|nfs)", table));
    // After decoding, the escape's own text is gone from the rendered line.
    EXPECT_FALSE(MountTableMatches("/mnt/it's;a\\\\040b", table));
    EXPECT_FALSE(MountTableMatches("/mnt/other", table));
    EXPECT_FALSE(MountTableMatches("(", table)) << "a pattern that does not compile";
    // A table that cannot be opened gives false, not a match.
    EXPECT_FALSE(MountTableMatches("/proc", dir / "missing"));
}

// The same patterns through the mount command and grep -E give the same
// answers on this machine's mount table.
TEST(MountTable, AgreesWithMountAndGrep)
{
    if (system("command -v mount >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no mount command";
    }
    for (const char* pattern : {"/proc", " on /proc type proc", "^proc on", "type (tmpfs|ext4)", "/no/such/mount",
                                "\\(rw", "^/dev/", "/sys/fs"}) {
        // Each pattern goes between single quotes; none of them contains a quote itself.
        const std::string command = std::string("mount | grep -qE '") + pattern + "'";
        const bool expected = system(command.c_str()) == 0;
        EXPECT_EQ(MountTableMatches(pattern), expected) << pattern;
    }
}

}  // namespace
