// dvkS3Init against our stand-in for the object-storage client library.
#include "dvksdk.h"
#include "kyx_test_hooks.h"
#include "syslog_capture_test_util.h"

#include <gtest/gtest.h>

namespace {

TEST(S3Init, InitialisesTheClientLibraryOnEveryCall)
{
    kyx_test_reset();
    // The second refused call shows that a failure is not remembered either way.
    kyx_test_inject_status(KYX_TEST_CALL_INITIALIZE, 2, 2, KYX_STATUS_InternalError);
    const struct {
        int result;
        bool logged;
    } calls[] = {
        {0, false},
        {0, false},
        {EC_VADOZU_ERR_FAILED, true},
        {EC_VADOZU_ERR_FAILED, true},
        {0, false},
    };
    uint64_t count = 0;
    for (const auto& call : calls) {
        SCOPED_TRACE(count);
        SyslogCapture syslog;
        EXPECT_EQ(dvkS3Init(), call.result);
        syslog.Stop();
        EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_INITIALIZE), ++count);
        EXPECT_EQ(syslog.Texts(),
                  call.logged ? std::vector<std::string>{"S3_initialize failed\n"} : std::vector<std::string>());
    }
}

}  // namespace
