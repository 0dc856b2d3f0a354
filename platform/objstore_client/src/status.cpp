#include "status.h"

#include <cstddef>
#include <iterator>

namespace kyx {
namespace {

// Indexed by kyx_status; the names of the service's errors are its error codes.
constexpr const char* kStatusNames[] = {
    "OK",
    "InitCurlFailed",
    "InternalError",
    "OutOfMemory",
    "Interrupted",
    "QueryParamsTooLong",
    "FailedToIInitializeRequest",
    "MetadataHeadersTooLong",
    "BadContentType",
    "ContentTypeTooLong",
    "BadMd5",
    "Md5TooLong",
    "BadCacheControl",
    "CacheControlTooLong",
    "BadContentDispositionFilename",
    "ContentDispositionFilenameTooLong",
    "BadContentEncoding",
    "ContentEncodingTooLong",
    "BadIfMatchEtag",
    "IfMatchEtagTooLong",
    "BadIfNotMatchEtag",
    "IfNotMatchEtagTooLong",
    "UriTooLong",
    "XmlParseFailure",
    "UserIdTooLong",
    "UserDisplayNameTooLong",
    "EmailAddressTooLong",
    "GroupUriTooLong",
    "PermissionTooLong",
    "TooManyGrants",
    "BadGrantee",
    "BadPermission",
    "XmlDocumentTooLarge",
    "NameLookupError",
    "FailedToConnect",
    "ServerFailedVerification",
    "ConnectionFailed",
    "AbortedByCallback",
    "PartialFile",
    "InvalidParameter",
    "NoToken",
    "OpenFileFailed",
    "EmptyFile",
    "AccessDenied",
    "AccountProblem",
    "AmbiguousGrantByEmailAddress",
    "BadDigest",
    "BucketAlreadyExists",
    "BucketAlreadyOwnedByYou",
    "BucketNotEmpty",
    "CredentialsNotSupported",
    "CrossLocationLoggingProhibited",
    "EntityTooSmall",
    "EntityTooLarge",
    "ExpiredToken",
    "IllegalVersioningConfigurationException",
    "IncompleteBody",
    "IncorrectNumberOfFilesInPostRequest",
    "InlineDataTooLarge",
    "InvalidAccessKeyId",
    "InvalidAddressingHeader",
    "InvalidArgument",
    "InvalidBucketName",
    "InvalidKey",
    "InvalidBucketState",
    "InvalidDigest",
    "InvalidLocationConstraint",
    "InvalidObjectState",
    "InvalidPart",
    "InvalidPartOrder",
    "InvalidPayer",
    "InvalidPolicyDocument",
    "InvalidRange",
    "InvalidRedirectLocation",
    "InvalidRequest",
    "InvalidSecurity",
    "InvalidSOAPRequest",
    "InvalidStorageClass",
    "InvalidTargetBucketForLogging",
    "InvalidToken",
    "InvalidURI",
    "MalformedACLError",
    "MalformedPolicy",
    "MalformedPOSTRequest",
    "MalformedXML",
    "MaxMessageLengthExceeded",
    "MaxPostPreDataLengthExceededError",
    "MetadataTooLarge",
    "MethodNotAllowed",
    "MissingAttachment",
    "MissingContentLength",
    "MissingRequestBodyError",
    "MissingSecurityElement",
    "MissingSecurityHeader",
    "NoLoggingStatusForKey",
    "NoSuchBucket",
    "NoSuchKey",
    "NoSuchLifecycleConfiguration",
    "NoSuchUpload",
    "NoSuchVersion",
    "NotImplemented",
    "NotSignedUp",
    "NotSuchBucketPolicy",
    "OperationAborted",
    "PermanentRedirect",
    "PreconditionFailed",
    "Redirect",
    "RestoreAlreadyInProgress",
    "RequestIsNotMultiPartContent",
    "RequestTimeout",
    "RequestTimeTooSkewed",
    "RequestTorrentOfBucketError",
    "SignatureDoesNotMatch",
    "ServiceUnavailable",
    "SlowDown",
    "TemporaryRedirect",
    "TokenRefreshRequired",
    "TooManyBuckets",
    "UnexpectedContent",
    "UnresolvableGrantByEmailAddress",
    "UserKeyMustBeSpecified",
    "InsufficientStorageSpace",
    "NoSuchWebsiteConfiguration",
    "NoSuchBucketPolicy",
    "NoSuchCORSConfiguration",
    "InArrearOrInsufficientBalance",
    "NoSuchTagSet",
    "ErrorUnknown",
    "HttpErrorMovedTemporarily",
    "HttpErrorBadRequest",
    "HttpErrorForbidden",
    "HttpErrorNotFound",
    "HttpErrorConflict",
    "HttpErrorUnknown",
    "QuotaTooSmall",
    "MetadataNameDuplicate",
};
static_assert(std::size(kStatusNames) == KYX_STATUS_BUTT, "one name per status");
static_assert(KYX_STATUS_BUTT == 136, "137 status values, BUTT last");

bool IsStatus(kyx_status status) {
    const int value = static_cast<int>(status);
    return value >= KYX_STATUS_OK && value < KYX_STATUS_BUTT;
}

}  // namespace

kyx_status StatusFromErrorCode(std::string_view code) {
    if (code == kStatusNames[KYX_STATUS_InternalError]) {
        return KYX_STATUS_InternalError;
    }
    for (int s = KYX_STATUS_AccessDenied; s <= KYX_STATUS_NoSuchTagSet; ++s) {
        if (code == kStatusNames[s]) {
            return static_cast<kyx_status>(s);
        }
    }
    return KYX_STATUS_BUTT;
}

kyx_status StatusFromHttpCode(long http_code) {
    switch (http_code) {
        case 301:
        case 302:
        case 307:
            return KYX_STATUS_HttpErrorMovedTemporarily;
        case 400:
            return KYX_STATUS_HttpErrorBadRequest;
        case 403:
            return KYX_STATUS_HttpErrorForbidden;
        case 404:
            return KYX_STATUS_HttpErrorNotFound;
        case 409:
            return KYX_STATUS_HttpErrorConflict;
        case 416:
            return KYX_STATUS_InvalidRange;
        case 500:
            return KYX_STATUS_InternalError;
        case 502:
        case 503:
        case 504:
            return KYX_STATUS_ServiceUnavailable;
        default:
            return KYX_STATUS_HttpErrorUnknown;
    }
}

kyx_status StatusFromCurlCode(CURLcode code, bool request_sent) {
    switch (code) {
        case CURLE_OK:
            return KYX_STATUS_OK;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return KYX_STATUS_NameLookupError;
        case CURLE_COULDNT_CONNECT:
            return KYX_STATUS_FailedToConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return request_sent ? KYX_STATUS_ConnectionFailed : KYX_STATUS_FailedToConnect;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return KYX_STATUS_ServerFailedVerification;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SEND_FAIL_REWIND:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return KYX_STATUS_ConnectionFailed;
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_WRITE_ERROR:
        case CURLE_READ_ERROR:
            return KYX_STATUS_AbortedByCallback;
        case CURLE_OUT_OF_MEMORY:
            return KYX_STATUS_OutOfMemory;
        case CURLE_FAILED_INIT:
            return KYX_STATUS_InitCurlFailed;
        case CURLE_URL_MALFORMAT:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_UNKNOWN_OPTION:
        case CURLE_NOT_BUILT_IN:
            return KYX_STATUS_InvalidParameter;
        default:
            return KYX_STATUS_ErrorUnknown;
    }
}

}  // namespace kyx

const char* kyx_get_status_name(kyx_status status) {
    return kyx::IsStatus(status) ? kyx::kStatusNames[status] : nullptr;
}

int kyx_status_is_retryable(kyx_status status) {
    switch (status) {
        case KYX_STATUS_InternalError:
        case KYX_STATUS_NameLookupError:
        case KYX_STATUS_FailedToConnect:
        case KYX_STATUS_ConnectionFailed:
        case KYX_STATUS_RequestTimeout:
        case KYX_STATUS_ServiceUnavailable:
        case KYX_STATUS_SlowDown:
            return 1;
        default:
            return 0;
    }
}
