/*
 * Test hooks of our stand-in for the object-storage client library. The real
 * library has none of these, nor has our libvKitKYX.so itself: only its test
 * variant, which the test programs link. All are thread-safe.
 */
#ifndef KYX_TEST_HOOKS_H
#define KYX_TEST_HOOKS_H

#include <stddef.h>
#include <stdint.h>

#include "kyx_client.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of calls the hooks tell apart. */
typedef enum kyx_test_call {
    KYX_TEST_CALL_INITIALIZE,
    KYX_TEST_CALL_GET_OBJECT,
    KYX_TEST_CALL_PUT_OBJECT,
    KYX_TEST_CALL_GET_OBJECT_METADATA,
    KYX_TEST_CALL_DELETE_OBJECT,
    KYX_TEST_CALL_LIST_BUCKET_OBJECTS,
    KYX_TEST_CALL_HEAD_BUCKET,
    KYX_TEST_CALL_GET_BUCKET_STORAGE_INFO,
    KYX_TEST_CALL_GET_BUCKET_QUOTA,
    KYX_TEST_CALL_COPY_OBJECT,
    KYX_TEST_CALL_BATCH_DELETE_OBJECTS,
    KYX_TEST_CALL_INITIATE_MULTI_PART_UPLOAD,
    KYX_TEST_CALL_UPLOAD_PART,
    KYX_TEST_CALL_LIST_PARTS,
    KYX_TEST_CALL_COMPLETE_MULTI_PART_UPLOAD,
    KYX_TEST_CALL_ABORT_MULTI_PART_UPLOAD,
    KYX_TEST_CALL_COUNT
} kyx_test_call;

/* Forgets injections, counts, recorded requests, the quota and the injected
 * delete codes. */
KYX_API void kyx_test_reset(void);

/* The next `skip` calls of the kind run normally; the `count` calls after them
 * also run normally (their requests are sent and their data callbacks see the
 * data) but end with `status`, as when the connection drops at the very end.
 * Replaces an earlier injection for the same kind. */
KYX_API void kyx_test_inject_status(kyx_test_call call, unsigned int skip, unsigned int count,
                                    kyx_status status);

/* Calls of the kind made since the last reset, refused ones included. */
KYX_API uint64_t kyx_test_call_count(kyx_test_call call);

/* TCP connections opened since the last reset; a reused connection opens none. */
KYX_API uint64_t kyx_test_connection_count(void);

/* What the recorded requests hold instead of a secret header value. */
#define KYX_TEST_REDACTED "(redacted)"

/* The method and target of the last HTTP request sent for the kind, such as
 * "GET /bucket/key". Returns 1 and copies it (cut to size - 1 bytes) when there
 * was one, else 0. */
KYX_API int kyx_test_last_request_line(kyx_test_call call, char *line, size_t size);

/* The value of header `name` (any case) that the library set on the last HTTP
 * request of the kind. Returns 1 and copies the value (cut to size - 1 bytes)
 * when the header was set, else 0. A customer key is never kept: its header
 * reads KYX_TEST_REDACTED. */
KYX_API int kyx_test_last_request_header(kyx_test_call call, const char *name, char *value, size_t size);

/* The body of the last HTTP request of the kind, when the library held it in
 * memory (batch deletes); streamed object data is not kept. Returns 1 and
 * copies it (cut to size - 1 bytes) when there was one, else 0. */
KYX_API int kyx_test_last_request_body(kyx_test_call call, char *body, size_t size);

/* From now on batch deletes report `code` for `key`, whatever the service
 * said (it still deleted the key when it could). */
KYX_API void kyx_test_inject_delete_code(const char *key, kyx_status code);

/* The quota that get_bucket_quota reports from now on (0: none). */
KYX_API void kyx_test_set_bucket_quota(uint64_t quota);

/* From now on a successful get_bucket_storage_info reports these texts as the
 * used bytes and the object count, whatever the bucket holds, so that tests
 * can hand its callers malformed answers. NULL for either returns to the
 * answer counted from the bucket. */
KYX_API void kyx_test_set_bucket_storage_info(const char *used_bytes, const char *object_count);

/* From now on list_parts with a max_parts of 0 asks the service for pages of
 * this many parts, so that tests can page through few of them (0: the
 * service's own page). */
KYX_API void kyx_test_set_list_parts_page(int max_parts);

#ifdef __cplusplus
}
#endif

#endif /* KYX_TEST_HOOKS_H */
