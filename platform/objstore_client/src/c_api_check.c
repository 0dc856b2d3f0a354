/* Compiled as C: the public headers must serve C callers too. */
#include "kyx_client.h"
#include "kyx_test_hooks.h"

int kyx_c_api_check(void) {
    kyx_options options;
    kyx_put_properties properties;
    init_kyx_options(&options);
    init_put_properties(&properties);
    return options.bucket_options.protocol == KYX_PROTOCOL_HTTPS && properties.canned_acl == KYX_CANNED_ACL_PRIVATE &&
           KYX_TEST_CALL_COUNT > KYX_TEST_CALL_INITIALIZE;
}
