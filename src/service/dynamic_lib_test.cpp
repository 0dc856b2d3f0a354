/*
 * Tests the loader wrappers against real system libraries. The cases cover local versus global
 * symbol binding, that a close unloads, and calls through a looked-up function. They also cover
 * the Enter and Leave log lines, and how DlibError hands out, cuts and forgets the loader's error
 * text.
 */
#include "dynamic_lib.h"

#include "test_log_fixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The source-file field that the wrappers' lines carry, and below it the request-id field of their
// DEBUG lines.
const char kDynamicLibFile[] = "dynamic_lib.cpp";
const char kDebug[] = "0x00001535";
// A library that nothing in this test program links, and one of its symbols.
const char kLibrary[] = "libexpat.so.1";
const char kSymbol[] = "XML_ExpatVersion";

class DynamicLibTest : public LogFixture {
protected:
    static bool IsLoaded()
    {
        // RTLD_NOLOAD only reports a library that is already loaded; it never loads one.
        return dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD) != nullptr;
    }
};

TEST_F(DynamicLibTest, DlibOpenKeepsTheSymbolsLocal)
{
    ASSERT_FALSE(IsLoaded());
    mp_handle_t lib = DlibOpen(kLibrary);
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(DlibDlsym(lib, kSymbol), nullptr);
    // With local binding the symbol is reachable only through the handle, not through the global
    // scope.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, kSymbol), nullptr);
    DlibClose(lib);
    EXPECT_FALSE(IsLoaded()) << "DlibClose left the library loaded";
}

TEST_F(DynamicLibTest, LoadedFunctionsWork)
{
    mp_handle_t libm = DlibOpenEx("libm.so.6", 0);
    ASSERT_NE(libm, nullptr);
    const auto cosine = reinterpret_cast<double (*)(double)>(DlibDlsym(libm, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(DlibDlsym(libm, "no_such_symbol_anywhere"), nullptr);
    DlibClose(libm);
    DlibClose(nullptr);
}

TEST_F(DynamicLibTest, WrappersLogEnterAndLeave)
{
    mp_handle_t lib = DlibOpen(kLibrary);
    ASSERT_NE(lib, nullptr);
    (void)DlibDlsym(lib, kSymbol);
    DlibClose(lib);
    // DlibOpen's guard is still open while DlibOpenEx runs, so its Leave line comes after
    // DlibOpenEx's.
    EXPECT_TRUE(LinesAre(NewRecords(),
                         {{kDebug, "DEBUG", "Enter DlibOpen..."},
                          {kDebug, "DEBUG", "Enter DlibOpenEx..."},
                          {kDebug, "DEBUG", "Leave DlibOpenEx..."},
                          {kDebug, "DEBUG", "Leave DlibOpen..."},
                          {kDebug, "DEBUG", "Enter DlibDlsym..."},
                          {kDebug, "DEBUG", "Leave DlibDlsym..."},
                          {kDebug, "DEBUG", "Enter DlibClose..."},
                          {kDebug, "DEBUG", "Leave DlibClose..."}},
                         kDynamicLibFile));
}

TEST_F(DynamicLibTest, DlibErrorGivesThePendingErrorOnce)
{
    char msg[16];
    memset(msg, 'x', sizeof(msg));
    (void)dlerror();
    EXPECT_EQ(DlibError(msg, sizeof(msg)), nullptr);
    EXPECT_STREQ(msg, "");

    // The loader's own text for the same failure is the reference.
    ASSERT_EQ(dlopen("libdvk_no_such_library.so", RTLD_NOW), nullptr);
    const std::string reference = dlerror();
    // The text must be longer than msg for the truncation check below to mean anything.
    ASSERT_GT(reference.size(), sizeof(msg));

    EXPECT_EQ(DlibOpen("libdvk_no_such_library.so"), nullptr);
    char full[512];
    EXPECT_EQ(DlibError(full, sizeof(full)), full);
    EXPECT_EQ(std::string(full), reference);
    // Read once: nothing is pending any more.
    EXPECT_EQ(DlibError(full, sizeof(full)), nullptr);
    EXPECT_STREQ(full, "");

    EXPECT_EQ(DlibOpen("libdvk_no_such_library.so"), nullptr);
    memset(msg, 'x', sizeof(msg));
    EXPECT_EQ(DlibError(msg, sizeof(msg)), msg);
    // Cut to 15 characters plus the terminator.
    EXPECT_EQ(std::string(msg), reference.substr(0, sizeof(msg) - 1));

    EXPECT_EQ(DlibOpen("libdvk_no_such_library.so"), nullptr);
    char one = 'x';
    // A one-byte buffer has room for the terminator only.
    EXPECT_EQ(DlibError(&one, 1), &one);
    EXPECT_EQ(one, '\0');
}

TEST_F(DynamicLibTest, DlibErrorLeavesABufferItCannotUseAlone)
{
    EXPECT_EQ(DlibOpen("libdvk_no_such_library.so"), nullptr);
    char untouched = 'x';
    // A size of 0 or a null buffer returns before dlerror is called, so the error stays pending.
    EXPECT_EQ(DlibError(&untouched, 0), nullptr);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(DlibError(nullptr, 16), nullptr);
    // The error is still pending for a usable buffer.
    char msg[512];
    EXPECT_EQ(DlibError(msg, sizeof(msg)), msg);
    EXPECT_NE(std::string(msg).find("libdvk_no_such_library.so"), std::string::npos);
}

// Last: a lookup through the global scope binds the library to the program,
// which keeps it loaded after the close.
TEST_F(DynamicLibTest, DlibOpenExGlobalExportsTheSymbolsToEveryone)
{
    ASSERT_FALSE(IsLoaded());
    mp_handle_t lib = DlibOpenEx(kLibrary, 0);
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(DlibDlsym(lib, kSymbol), nullptr);
    // RTLD_GLOBAL makes the symbol visible to a lookup in the default scope.
    EXPECT_NE(dlsym(RTLD_DEFAULT, kSymbol), nullptr);
    DlibClose(lib);
}

}  // namespace
