/*
 * Client of an S3-compatible object storage service (libvKitKYX.so).
 *
 * Every request call is synchronous: it runs on the calling thread, reports
 * through the handler's callbacks on that thread, and returns after the
 * complete callback ran. The complete callback runs exactly once per call and
 * last, also when the call is refused before any request is sent. A call may be
 * made from inside another call's data callback.
 *
 * Text pointers handed to a callback are valid only during that callback.
 */
#ifndef KYX_CLIENT_H
#define KYX_CLIENT_H

#include <stdint.h>

#define KYX_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef enum kyx_status {
    KYX_STATUS_OK = 0,
    KYX_STATUS_InitCurlFailed,
    KYX_STATUS_InternalError,
    KYX_STATUS_OutOfMemory,
    KYX_STATUS_Interrupted,
    KYX_STATUS_QueryParamsTooLong,
    KYX_STATUS_FailedToIInitializeRequest,
    KYX_STATUS_MetadataHeadersTooLong,
    KYX_STATUS_BadContentType,
    KYX_STATUS_ContentTypeTooLong,
    KYX_STATUS_BadMd5,
    KYX_STATUS_Md5TooLong,
    KYX_STATUS_BadCacheControl,
    KYX_STATUS_CacheControlTooLong,
    KYX_STATUS_BadContentDispositionFilename,
    KYX_STATUS_ContentDispositionFilenameTooLong,
    KYX_STATUS_BadContentEncoding,
    KYX_STATUS_ContentEncodingTooLong,
    KYX_STATUS_BadIfMatchEtag,
    KYX_STATUS_IfMatchEtagTooLong,
    KYX_STATUS_BadIfNotMatchEtag,
    KYX_STATUS_IfNotMatchEtagTooLong,
    KYX_STATUS_UriTooLong,
    KYX_STATUS_XmlParseFailure,
    KYX_STATUS_UserIdTooLong,
    KYX_STATUS_UserDisplayNameTooLong,
    KYX_STATUS_EmailAddressTooLong,
    KYX_STATUS_GroupUriTooLong,
    KYX_STATUS_PermissionTooLong,
    KYX_STATUS_TooManyGrants,
    KYX_STATUS_BadGrantee,
    KYX_STATUS_BadPermission,
    KYX_STATUS_XmlDocumentTooLarge,
    KYX_STATUS_NameLookupError,
    KYX_STATUS_FailedToConnect,
    KYX_STATUS_ServerFailedVerification,
    KYX_STATUS_ConnectionFailed,
    KYX_STATUS_AbortedByCallback,
    KYX_STATUS_PartialFile,
    KYX_STATUS_InvalidParameter,
    KYX_STATUS_NoToken,
    KYX_STATUS_OpenFileFailed,
    KYX_STATUS_EmptyFile,
    /* Errors reported by the service, by their S3 error code. */
    KYX_STATUS_AccessDenied,
    KYX_STATUS_AccountProblem,
    KYX_STATUS_AmbiguousGrantByEmailAddress,
    KYX_STATUS_BadDigest,
    KYX_STATUS_BucketAlreadyExists,
    KYX_STATUS_BucketAlreadyOwnedByYou,
    KYX_STATUS_BucketNotEmpty,
    KYX_STATUS_CredentialsNotSupported,
    KYX_STATUS_CrossLocationLoggingProhibited,
    KYX_STATUS_EntityTooSmall,
    KYX_STATUS_EntityTooLarge,
    KYX_STATUS_ExpiredToken,
    KYX_STATUS_IllegalVersioningConfigurationException,
    KYX_STATUS_IncompleteBody,
    KYX_STATUS_IncorrectNumberOfFilesInPostRequest,
    KYX_STATUS_InlineDataTooLarge,
    KYX_STATUS_InvalidAccessKeyId,
    KYX_STATUS_InvalidAddressingHeader,
    KYX_STATUS_InvalidArgument,
    KYX_STATUS_InvalidBucketName,
    KYX_STATUS_InvalidKey,
    KYX_STATUS_InvalidBucketState,
    KYX_STATUS_InvalidDigest,
    KYX_STATUS_InvalidLocationConstraint,
    KYX_STATUS_InvalidObjectState,
    KYX_STATUS_InvalidPart,
    KYX_STATUS_InvalidPartOrder,
    KYX_STATUS_InvalidPayer,
    KYX_STATUS_InvalidPolicyDocument,
    KYX_STATUS_InvalidRange,
    KYX_STATUS_InvalidRedirectLocation,
    KYX_STATUS_InvalidRequest,
    KYX_STATUS_InvalidSecurity,
    KYX_STATUS_InvalidSOAPRequest,
    KYX_STATUS_InvalidStorageClass,
    KYX_STATUS_InvalidTargetBucketForLogging,
    KYX_STATUS_InvalidToken,
    KYX_STATUS_InvalidURI,
    KYX_STATUS_MalformedACLError,
    KYX_STATUS_MalformedPolicy,
    KYX_STATUS_MalformedPOSTRequest,
    KYX_STATUS_MalformedXML,
    KYX_STATUS_MaxMessageLengthExceeded,
    KYX_STATUS_MaxPostPreDataLengthExceededError,
    KYX_STATUS_MetadataTooLarge,
    KYX_STATUS_MethodNotAllowed,
    KYX_STATUS_MissingAttachment,
    KYX_STATUS_MissingContentLength,
    KYX_STATUS_MissingRequestBodyError,
    KYX_STATUS_MissingSecurityElement,
    KYX_STATUS_MissingSecurityHeader,
    KYX_STATUS_NoLoggingStatusForKey,
    KYX_STATUS_NoSuchBucket,
    KYX_STATUS_NoSuchKey,
    KYX_STATUS_NoSuchLifecycleConfiguration,
    KYX_STATUS_NoSuchUpload,
    KYX_STATUS_NoSuchVersion,
    KYX_STATUS_NotImplemented,
    KYX_STATUS_NotSignedUp,
    KYX_STATUS_NotSuchBucketPolicy,
    KYX_STATUS_OperationAborted,
    KYX_STATUS_PermanentRedirect,
    KYX_STATUS_PreconditionFailed,
    KYX_STATUS_Redirect,
    KYX_STATUS_RestoreAlreadyInProgress,
    KYX_STATUS_RequestIsNotMultiPartContent,
    KYX_STATUS_RequestTimeout,
    KYX_STATUS_RequestTimeTooSkewed,
    KYX_STATUS_RequestTorrentOfBucketError,
    KYX_STATUS_SignatureDoesNotMatch,
    KYX_STATUS_ServiceUnavailable,
    KYX_STATUS_SlowDown,
    KYX_STATUS_TemporaryRedirect,
    KYX_STATUS_TokenRefreshRequired,
    KYX_STATUS_TooManyBuckets,
    KYX_STATUS_UnexpectedContent,
    KYX_STATUS_UnresolvableGrantByEmailAddress,
    KYX_STATUS_UserKeyMustBeSpecified,
    KYX_STATUS_InsufficientStorageSpace,
    KYX_STATUS_NoSuchWebsiteConfiguration,
    KYX_STATUS_NoSuchBucketPolicy,
    KYX_STATUS_NoSuchCORSConfiguration,
    KYX_STATUS_InArrearOrInsufficientBalance,
    KYX_STATUS_NoSuchTagSet,
    KYX_STATUS_ErrorUnknown,
    /* HTTP failures whose response carried no S3 error code. */
    KYX_STATUS_HttpErrorMovedTemporarily,
    KYX_STATUS_HttpErrorBadRequest,
    KYX_STATUS_HttpErrorForbidden,
    KYX_STATUS_HttpErrorNotFound,
    KYX_STATUS_HttpErrorConflict,
    KYX_STATUS_HttpErrorUnknown,
    KYX_STATUS_QuotaTooSmall,
    KYX_STATUS_MetadataNameDuplicate,
    KYX_STATUS_BUTT
} kyx_status;

/* ---- Global set-up ------------------------------------------------------ */

typedef enum kyx_openssl_switch {
    KYX_OPENSSL_CLOSE = 0 /* the library leaves OpenSSL's thread set-up alone */
} kyx_openssl_switch;

enum { KYX_INIT_ALL = 1 };

/* Accepted for compatibility; OpenSSL 3 needs no locking callbacks. */
KYX_API void set_openssl_callback(kyx_openssl_switch openssl_switch);

/* Initialises the library once per process; idempotent and thread-safe.
 * Request calls made before it initialise the library themselves. */
KYX_API kyx_status kyx_initialize(int flags);

/* ---- Options of one request --------------------------------------------- */

typedef enum kyx_uri_style {
    KYX_URI_STYLE_VIRTUALHOST = 0, /* bucket.host/key */
    KYX_URI_STYLE_PATH = 1         /* host/bucket/key */
} kyx_uri_style;

typedef enum kyx_protocol {
    KYX_PROTOCOL_HTTPS = 0,
    KYX_PROTOCOL_HTTP = 1
} kyx_protocol;

typedef enum kyx_http2_switch {
    KYX_HTTP2_OPEN = 0,
    KYX_HTTP2_CLOSE = 1
} kyx_http2_switch;

/* The congestion control is the system's; the switch is accepted and ignored. */
typedef enum kyx_bbr_switch {
    KYX_BBR_OPEN = 0,
    KYX_BBR_CLOSE = 1
} kyx_bbr_switch;

/* Every request checks its options: a missing host, bucket or key pair, or a
 * text with blanks or control characters where a header or URL takes it, gives
 * KYX_STATUS_InvalidParameter; a bucket name of other characters than letters,
 * digits, '.', '-' and '_' (no capitals or '_' in virtual-host style) gives
 * KYX_STATUS_InvalidBucketName. */
typedef struct kyx_bucket_options {
    const char *host_name;          /* host or IP literal, with ":port" when not the default */
    const char *bucket_name;
    kyx_protocol protocol;
    kyx_uri_style uri_style;
    const char *access_key;
    const char *secret_access_key;
    const char *certificate_info;   /* PEM text of the CA(s) to trust; NULL: the system store */
    const char *token;              /* temporary security token; NULL or "" for none */
} kyx_bucket_options;

typedef struct kyx_request_options {
    int connect_time;               /* connect timeout in milliseconds; 0: none */
    int max_connected_time;         /* limit of a whole request in seconds; 0: none */
    const char *proxy_host;         /* "host:port"; NULL or "" for none */
    const char *proxy_auth;         /* "user:password"; NULL or "" for none */
    kyx_http2_switch http2_switch;
    kyx_bbr_switch bbr_switch;
} kyx_request_options;

typedef struct kyx_options {
    kyx_bucket_options bucket_options;
    kyx_request_options request_options;
} kyx_options;

/* Defaults: texts NULL, HTTPS, virtual-host style, connect 60000 ms, request
 * 300 s, HTTP/1.1 (HTTP/2 closed), BBR closed. */
KYX_API void init_kyx_options(kyx_options *options);

/* ---- Request records ---------------------------------------------------- */

typedef struct kyx_object_info {
    const char *key;
    const char *version_id;         /* NULL: the current version */
} kyx_object_info;

typedef struct kyx_get_conditions {
    uint64_t start_byte;
    uint64_t byte_count;            /* 0: up to the end of the object */
} kyx_get_conditions;

KYX_API void init_get_properties(kyx_get_conditions *conditions);

typedef enum kyx_canned_acl {
    KYX_CANNED_ACL_PRIVATE = 0,     /* the service's default: sends no x-amz-acl */
    KYX_CANNED_ACL_PUBLIC_READ = 1,
    KYX_CANNED_ACL_PUBLIC_READ_WRITE = 2,
    KYX_CANNED_ACL_AUTHENTICATED_READ = 3,
    KYX_CANNED_ACL_BUCKET_OWNER_READ = 4,
    KYX_CANNED_ACL_BUCKET_OWNER_FULL_CONTROL = 5
} kyx_canned_acl;

typedef struct kyx_put_properties {
    const char *content_type;       /* NULL: none */
    const char *md5;                /* Content-MD5 value (base64); NULL: none */
    kyx_canned_acl canned_acl;
} kyx_put_properties;

KYX_API void init_put_properties(kyx_put_properties *properties);

typedef enum kyx_encryption_type {
    KYX_ENCRYPTION_NONE = 0,
    KYX_ENCRYPTION_SSEC = 1         /* server-side encryption with a customer key */
} kyx_encryption_type;

/* Zero-filled means no encryption. With KYX_ENCRYPTION_SSEC the library sends
 * the algorithm, the key and the key's MD5, which it computes itself. */
typedef struct server_side_encryption_params {
    kyx_encryption_type encryption_type;
    const char *customer_algorithm; /* "AES256" */
    const char *customer_key;       /* base64 of the raw key */
} server_side_encryption_params;

/* ---- Responses and handlers --------------------------------------------- */

typedef struct kyx_response_properties {
    const char *request_id;         /* x-amz-request-id, NULL when absent */
    const char *content_type;
    uint64_t content_length;
    const char *etag;
    int64_t last_modified;          /* seconds since the epoch, -1 when absent */
} kyx_response_properties;

typedef struct kyx_name_value {
    const char *name;
    const char *value;
} kyx_name_value;

/* The service's error document, when the failure came with one. */
typedef struct kyx_error_details {
    const char *message;
    const char *resource;
    int extra_details_count;        /* further elements of the error document */
    const kyx_name_value *extra_details;
} kyx_error_details;

/* Called once per HTTP response, before its data. For a failed response only
 * request_id is set (content_length 0, last_modified -1) and the returned
 * status is ignored; for a successful one another status than KYX_STATUS_OK
 * ends the call with that status. */
typedef kyx_status (kyx_response_properties_callback)(const kyx_response_properties *properties,
                                                      void *callback_data);
/* Called exactly once, last; error_details may be NULL. */
typedef void (kyx_response_complete_callback)(kyx_status status, const kyx_error_details *error_details,
                                              void *callback_data);

typedef struct kyx_response_handler {
    kyx_response_properties_callback *properties_callback; /* may be NULL */
    kyx_response_complete_callback *complete_callback;     /* may be NULL */
} kyx_response_handler;

/* Receives the object's bytes in order; KYX_STATUS_OK goes on, any other
 * status stops the transfer and ends the call with it. */
typedef kyx_status (kyx_get_object_data_callback)(int buffer_size, const char *buffer, void *callback_data);

typedef struct kyx_get_object_handler {
    kyx_response_handler response_handler;
    kyx_get_object_data_callback *get_object_data_callback;
} kyx_get_object_handler;

/* Places up to buffer_size bytes of the body into buffer and returns their
 * count; -1, or 0 before the whole content length was given, aborts the call
 * with KYX_STATUS_AbortedByCallback. */
typedef int (kyx_put_object_data_callback)(int buffer_size, char *buffer, void *callback_data);

/* Bytes sent so far out of the total. */
typedef void (kyx_progress_callback)(uint64_t bytes_done, uint64_t bytes_total, void *callback_data);

typedef struct kyx_put_object_handler {
    kyx_response_handler response_handler;
    kyx_put_object_data_callback *put_object_data_callback;
    kyx_progress_callback *progress_callback; /* may be NULL */
} kyx_put_object_handler;

typedef struct kyx_list_objects_content {
    const char *key;
    int64_t last_modified;          /* seconds since the epoch */
    const char *etag;
    uint64_t size;
    const char *owner_id;
    const char *owner_display_name;
    const char *storage_class;
    const char *type;               /* the service's object type, NULL when not given */
} kyx_list_objects_content;

/* One page of a listing. next_marker is NULL when the service gave none; the
 * common prefixes end with the delimiter. Another status than KYX_STATUS_OK
 * ends the call with that status. */
typedef kyx_status (kyx_list_objects_callback)(int is_truncated, const char *next_marker, int contents_count,
                                               const kyx_list_objects_content *contents,
                                               int common_prefixes_count, const char **common_prefixes,
                                               void *callback_data);

typedef struct kyx_list_objects_handler {
    kyx_response_handler response_handler;
    kyx_list_objects_callback *list_objects_callback;
} kyx_list_objects_handler;

/* ---- Object calls -------------------------------------------------------- */

/* GET of the object, or of a byte range of it when conditions is not NULL; a
 * range that starts at or past the end ends with KYX_STATUS_InvalidRange. */
KYX_API void get_object(const kyx_options *options, const kyx_object_info *object_info,
                        const kyx_get_conditions *conditions,
                        const server_side_encryption_params *encryption_params,
                        const kyx_get_object_handler *handler, void *callback_data);

/* PUT of an object of exactly content_length bytes pulled from the data callback. */
KYX_API void put_object(const kyx_options *options, const char *key, uint64_t content_length,
                        const kyx_put_properties *put_properties,
                        const server_side_encryption_params *encryption_params,
                        const kyx_put_object_handler *handler, void *callback_data);

/* HEAD of the object: its properties. A missing key gives KYX_STATUS_HttpErrorNotFound. */
KYX_API void get_object_metadata(const kyx_options *options, const kyx_object_info *object_info,
                                 const server_side_encryption_params *encryption_params,
                                 const kyx_response_handler *handler, void *callback_data);

KYX_API void delete_object(const kyx_options *options, const kyx_object_info *object_info,
                           const kyx_response_handler *handler, void *callback_data);

/* ---- Bucket calls -------------------------------------------------------- */

/* One page of the bucket's keys in byte order. prefix, marker and delimiter may
 * be NULL; max_keys 0 lets the service choose the page size. */
KYX_API void list_bucket_objects(const kyx_options *options, const char *prefix, const char *marker,
                                 const char *delimiter, int max_keys, const kyx_list_objects_handler *handler,
                                 void *callback_data);

KYX_API void kyx_head_bucket(const kyx_options *options, const kyx_response_handler *handler,
                             void *callback_data);

/* Bytes stored and number of objects of the bucket, as decimal texts. */
KYX_API void get_bucket_storage_info(const kyx_options *options, int used_bytes_size, char *used_bytes,
                                     int object_count_size, char *object_count,
                                     const kyx_response_handler *handler, void *callback_data);

/* The bucket's quota in bytes; 0 means none. */
KYX_API void get_bucket_quota(const kyx_options *options, uint64_t *bucket_quota,
                              const kyx_response_handler *handler, void *callback_data);

/* ---- Copy and batch delete ---------------------------------------------- */

typedef struct kyx_copy_destination_object_info {
    const char *destination_bucket; /* NULL: the options' bucket */
    const char *destination_key;
    const char *version_id;         /* reserved: NULL */
    char *etag_return;              /* receives the new object's ETag (cut to fit); may be NULL */
    int etag_return_size;
    int64_t *last_modified_return;  /* receives its time, seconds since the epoch; may be NULL */
} kyx_copy_destination_object_info;

/* Server-side copy of the object `key` (of `version_id`, NULL: the current
 * one) of the options' bucket. is_key_different 0 copies an object onto itself,
 * which rewrites it in place. put_properties give the content type and the
 * canned ACL of the copy; a customer key in encryption_params serves for both
 * the source and the copy. A missing source gives KYX_STATUS_NoSuchKey. */
KYX_API void copy_object(const kyx_options *options, const char *key, const char *version_id,
                         const kyx_copy_destination_object_info *destination, int is_key_different,
                         const kyx_put_properties *put_properties,
                         const server_side_encryption_params *encryption_params,
                         const kyx_response_handler *handler, void *callback_data);

typedef struct kyx_delete_object_info {
    uint32_t keys_number;           /* 1 to 1000 */
    int32_t quiet;                  /* non-zero: the service reports failed keys only */
} kyx_delete_object_info;

/* The result for one key of a batch delete. */
typedef struct kyx_delete_objects {
    const char *key;
    kyx_status code;                /* KYX_STATUS_OK: deleted (also when it was not there) */
    const char *message;            /* NULL for a deleted key */
    int delete_marker;
    const char *delete_marker_version_id;
} kyx_delete_objects;

/* Gets all results of the request at once; another status than KYX_STATUS_OK
 * ends the call with that status. */
typedef kyx_status (kyx_delete_object_data_callback)(int result_count, const kyx_delete_objects *results,
                                                     void *callback_data);

typedef struct kyx_delete_object_handler {
    kyx_response_handler response_handler;
    kyx_delete_object_data_callback *delete_object_data_callback;
} kyx_delete_object_handler;

/* Deletes the keys of objects[0 .. keys_number - 1] from the options' bucket
 * with one request. The library writes the request body, with the keys
 * XML-escaped, and its Content-MD5 itself (the md5 of put_properties is not
 * used); put_properties give the content type and the canned ACL. */
KYX_API void batch_delete_objects(const kyx_options *options, const kyx_object_info *objects,
                                  const kyx_delete_object_info *delete_info,
                                  const kyx_put_properties *put_properties,
                                  const kyx_delete_object_handler *handler, void *callback_data);

/* ---- Multipart upload ---------------------------------------------------- */

/* S3's part numbers: 1 to 10000. */
enum { KYX_MAX_PART_NUMBER = 10000 };

/* Starts a multipart upload of object `key`; its upload id is written into
 * upload_id_return (NUL-terminated; an id that does not fit in
 * upload_id_return_size bytes fails the call with KYX_STATUS_InternalError).
 * put_properties give the content type and canned ACL of the final object; a
 * customer key in encryption_params must go with every part too. */
KYX_API void initiate_multi_part_upload(const kyx_options *options, const char *key, int upload_id_return_size,
                                        char *upload_id_return, const kyx_put_properties *put_properties,
                                        const server_side_encryption_params *encryption_params,
                                        const kyx_response_handler *handler, void *callback_data);

typedef struct kyx_upload_part_info {
    uint32_t part_number;           /* 1 to KYX_MAX_PART_NUMBER */
    const char *upload_id;
} kyx_upload_part_info;

/* Places up to buffer_size bytes of the part into buffer and returns their
 * count; -1, or 0 before the whole part length was given, aborts the call
 * with KYX_STATUS_AbortedByCallback. */
typedef int (kyx_upload_data_callback)(int buffer_size, char *buffer, void *callback_data);

typedef struct kyx_upload_handler {
    kyx_response_handler response_handler;  /* the properties carry the part's ETag */
    kyx_upload_data_callback *upload_data_callback;
} kyx_upload_handler;

/* Sends part part_info->part_number of the upload: content_length bytes
 * pulled from the data callback. A part sent again replaces the earlier one. */
KYX_API void upload_part(const kyx_options *options, const char *key, const kyx_upload_part_info *part_info,
                         uint64_t content_length, const kyx_put_properties *put_properties,
                         const server_side_encryption_params *encryption_params, const kyx_upload_handler *handler,
                         void *callback_data);

typedef struct list_part_info {
    const char *upload_id;
    int max_parts;                  /* 0: the service chooses the page size */
    const char *part_number_marker; /* the page starts after this part number; NULL, "" or "0": at the first */
} list_part_info;

/* One stored part. */
typedef struct kyx_list_parts {
    uint32_t part_number;
    int64_t last_modified;          /* seconds since the epoch, -1 when not given */
    const char *etag;
    uint64_t size;
} kyx_list_parts;

/* What a page of a part listing says of itself. */
typedef struct kyx_uploaded_parts_total_info {
    int is_truncated;               /* more parts follow */
    const char *nextpart_number_marker; /* where the next page starts; NULL when not given */
    int parts_count;                /* parts on this page */
} kyx_uploaded_parts_total_info;

/* One page of a part listing; another status than KYX_STATUS_OK ends the call
 * with that status. */
typedef kyx_status (kyx_list_parts_callback)(const kyx_uploaded_parts_total_info *total_info,
                                             const kyx_list_parts *parts, void *callback_data);

typedef struct kyx_list_parts_handler {
    kyx_response_handler response_handler;
    kyx_list_parts_callback *list_parts_callback;
} kyx_list_parts_handler;

/* One page of the parts stored for the upload, in part number order. An
 * upload the service does not know fails with KYX_STATUS_NoSuchUpload (some
 * services say KYX_STATUS_NoSuchKey). */
KYX_API void list_parts(const kyx_options *options, const char *key, const list_part_info *list_info,
                        const kyx_list_parts_handler *handler, void *callback_data);

typedef struct kyx_complete_upload_Info {
    uint32_t part_number;
    const char *etag;               /* as the part's upload or listing gave it */
} kyx_complete_upload_Info;

/* The object the completed upload made. */
typedef kyx_status (kyx_complete_multi_part_upload_callback)(const char *location, const char *bucket,
                                                             const char *key, const char *etag,
                                                             void *callback_data);

typedef struct kyx_complete_multi_part_upload_handler {
    kyx_response_handler response_handler;
    kyx_complete_multi_part_upload_callback *complete_multipart_upload_callback; /* may be NULL */
} kyx_complete_multi_part_upload_handler;

/* Makes the object of the listed parts, in ascending part number order. The
 * library writes the request body itself; put_properties give the canned ACL.
 * A failure that the service reports after it began its answer is reported as
 * that failure. */
KYX_API void complete_multi_part_upload(const kyx_options *options, const char *key, const char *upload_id,
                                        int part_count, const kyx_complete_upload_Info *parts,
                                        const kyx_put_properties *put_properties,
                                        const kyx_complete_multi_part_upload_handler *handler,
                                        void *callback_data);

/* Drops the upload and its parts. An upload the service does not know fails
 * with KYX_STATUS_NoSuchUpload. */
KYX_API void abort_multi_part_upload(const kyx_options *options, const char *key, const char *upload_id,
                                     const kyx_response_handler *handler, void *callback_data);

/* ---- Statuses ------------------------------------------------------------ */

/* The status's name ("NoSuchKey" for KYX_STATUS_NoSuchKey), or NULL for a value
 * that is no status. */
KYX_API const char *kyx_get_status_name(kyx_status status);

/* Non-zero for failures that a later attempt may not meet: transport failures,
 * internal errors, timeouts and throttling of the service. */
KYX_API int kyx_status_is_retryable(kyx_status status);

#ifdef __cplusplus
}
#endif

#endif /* KYX_CLIENT_H */
