#include "status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace kyx {
namespace {

TEST(StatusNames, NamedValuesHaveTheirNumbers) {
    const struct {
        kyx_status status;
        int value;
        const char* name;
    } cases[] = {
        {KYX_STATUS_OK, 0, "OK"},
        {KYX_STATUS_InitCurlFailed, 1, "InitCurlFailed"},
        {KYX_STATUS_InternalError, 2, "InternalError"},
        {KYX_STATUS_NameLookupError, 33, "NameLookupError"},
        {KYX_STATUS_FailedToConnect, 34, "FailedToConnect"},
        {KYX_STATUS_ServerFailedVerification, 35, "ServerFailedVerification"},
        {KYX_STATUS_ConnectionFailed, 36, "ConnectionFailed"},
        {KYX_STATUS_AbortedByCallback, 37, "AbortedByCallback"},
        {KYX_STATUS_InvalidParameter, 39, "InvalidParameter"},
        {KYX_STATUS_AccessDenied, 43, "AccessDenied"},
        {KYX_STATUS_InvalidRange, 72, "InvalidRange"},
        {KYX_STATUS_NoSuchBucket, 95, "NoSuchBucket"},
        {KYX_STATUS_NoSuchKey, 96, "NoSuchKey"},
        {KYX_STATUS_NoSuchUpload, 98, "NoSuchUpload"},
        {KYX_STATUS_RequestTimeout, 109, "RequestTimeout"},
        {KYX_STATUS_SignatureDoesNotMatch, 112, "SignatureDoesNotMatch"},
        {KYX_STATUS_ServiceUnavailable, 113, "ServiceUnavailable"},
        {KYX_STATUS_SlowDown, 114, "SlowDown"},
        {KYX_STATUS_NoSuchCORSConfiguration, 124, "NoSuchCORSConfiguration"},
        {KYX_STATUS_InArrearOrInsufficientBalance, 125, "InArrearOrInsufficientBalance"},
        {KYX_STATUS_NoSuchTagSet, 126, "NoSuchTagSet"},
        {KYX_STATUS_ErrorUnknown, 127, "ErrorUnknown"},
        {KYX_STATUS_HttpErrorNotFound, 131, "HttpErrorNotFound"},
        {KYX_STATUS_MetadataNameDuplicate, 135, "MetadataNameDuplicate"},
        {KYX_STATUS_BUTT, 136, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.status), c.value) << c.value;
        const char* name = kyx_get_status_name(c.status);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << c.value;
        } else {
            ASSERT_NE(name, nullptr) << c.value;
            EXPECT_STREQ(name, c.name);
        }
    }
}

TEST(StatusNames, EveryStatusHasItsOwnNameAndNoOtherValueHasOne) {
    std::set<std::string> names;
    for (int s = KYX_STATUS_OK; s < KYX_STATUS_BUTT; ++s) {
        const char* name = kyx_get_status_name(static_cast<kyx_status>(s));
        ASSERT_NE(name, nullptr) << s;
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_EQ(names.size(), 136u);
    EXPECT_EQ(kyx_get_status_name(static_cast<kyx_status>(137)), nullptr);
    EXPECT_EQ(kyx_get_status_name(static_cast<kyx_status>(255)), nullptr);
}

TEST(StatusRetry, TransportThrottlingAndServerTroubleAreRetryable) {
    const kyx_status retryable[] = {KYX_STATUS_InternalError,    KYX_STATUS_NameLookupError,
                                    KYX_STATUS_FailedToConnect,  KYX_STATUS_ConnectionFailed,
                                    KYX_STATUS_RequestTimeout,   KYX_STATUS_ServiceUnavailable,
                                    KYX_STATUS_SlowDown};
    std::set<int> expected;
    for (const kyx_status s : retryable) {
        expected.insert(s);
    }
    for (int s = KYX_STATUS_OK; s <= KYX_STATUS_BUTT; ++s) {
        EXPECT_EQ(kyx_status_is_retryable(static_cast<kyx_status>(s)) != 0, expected.count(s) == 1)
            << kyx_get_status_name(static_cast<kyx_status>(s));
    }
}

TEST(StatusFromErrorCode, EveryServiceCodeMapsToItsStatus) {
    for (int s = KYX_STATUS_AccessDenied; s <= KYX_STATUS_NoSuchTagSet; ++s) {
        const auto status = static_cast<kyx_status>(s);
        EXPECT_EQ(StatusFromErrorCode(kyx_get_status_name(status)), status);
    }
    EXPECT_EQ(StatusFromErrorCode("InternalError"), KYX_STATUS_InternalError);
    // Names of the library's own statuses are no codes of the service.
    for (const char* code : {"OK", "OutOfMemory", "XmlParseFailure", "ErrorUnknown", "HttpErrorNotFound",
                             "noSuchKey", "", "NoSuchKeyX"}) {
        EXPECT_EQ(StatusFromErrorCode(code), KYX_STATUS_BUTT) << code;
    }
}

TEST(StatusFromHttpCode, FailuresWithoutAnErrorCode) {
    const struct {
        long code;
        kyx_status status;
    } cases[] = {
        {301, KYX_STATUS_HttpErrorMovedTemporarily}, {307, KYX_STATUS_HttpErrorMovedTemporarily},
        {400, KYX_STATUS_HttpErrorBadRequest},       {403, KYX_STATUS_HttpErrorForbidden},
        {404, KYX_STATUS_HttpErrorNotFound},         {409, KYX_STATUS_HttpErrorConflict},
        {416, KYX_STATUS_InvalidRange},              {500, KYX_STATUS_InternalError},
        {502, KYX_STATUS_ServiceUnavailable},        {503, KYX_STATUS_ServiceUnavailable},
        {504, KYX_STATUS_ServiceUnavailable},        {418, KYX_STATUS_HttpErrorUnknown},
        {501, KYX_STATUS_HttpErrorUnknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusFromHttpCode(c.code), c.status) << c.code;
    }
}

TEST(StatusFromCurlCode, TransportFailures) {
    const struct {
        CURLcode code;
        bool sent;
        kyx_status status;
    } cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, false, KYX_STATUS_NameLookupError},
        {CURLE_COULDNT_RESOLVE_PROXY, false, KYX_STATUS_NameLookupError},
        {CURLE_COULDNT_CONNECT, false, KYX_STATUS_FailedToConnect},
        {CURLE_OPERATION_TIMEDOUT, false, KYX_STATUS_FailedToConnect},
        {CURLE_OPERATION_TIMEDOUT, true, KYX_STATUS_ConnectionFailed},
        {CURLE_PEER_FAILED_VERIFICATION, false, KYX_STATUS_ServerFailedVerification},
        {CURLE_SSL_CACERT_BADFILE, false, KYX_STATUS_ServerFailedVerification},
        {CURLE_SSL_CONNECT_ERROR, false, KYX_STATUS_ConnectionFailed},
        {CURLE_RECV_ERROR, true, KYX_STATUS_ConnectionFailed},
        {CURLE_GOT_NOTHING, true, KYX_STATUS_ConnectionFailed},
        {CURLE_PARTIAL_FILE, true, KYX_STATUS_ConnectionFailed},
        {CURLE_SEND_FAIL_REWIND, true, KYX_STATUS_ConnectionFailed},
        {CURLE_ABORTED_BY_CALLBACK, true, KYX_STATUS_AbortedByCallback},
        {CURLE_OUT_OF_MEMORY, false, KYX_STATUS_OutOfMemory},
        {CURLE_URL_MALFORMAT, false, KYX_STATUS_InvalidParameter},
        {CURLE_TOO_MANY_REDIRECTS, true, KYX_STATUS_ErrorUnknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusFromCurlCode(c.code, c.sent), c.status) << curl_easy_strerror(c.code);
    }
}

}  // namespace
}  // namespace kyx
