// Listing and bucket calls against the S3 test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kyx_test_client.h"
#include "kyx_test_hooks.h"

namespace kyx {
namespace test {
namespace {

// The fixture's StoreKeys fills the bucket with known keys and sizes, which the tests below check
// listings and storage totals against.
class BucketCalls : public BucketTest {
protected:
    // Stores the keys from 8 threads; object i holds i % 7 bytes.
    void StoreKeys(const std::vector<std::string>& keys) {
        // Each thread takes the next unused index with next++, so every key is stored exactly
        // once, whichever thread gets it.
        std::atomic<size_t> next{0};
        // Failures are only counted inside the threads and checked once all of them have joined,
        // so any thread's failure fails the test from the calling thread.
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (size_t i = next++; i < keys.size(); i = next++) {
                    if (Put(options(), keys[i], std::string(i % 7, 'x')).status != KYX_STATUS_OK) {
                        ++failures;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // A fatal assertion, so callers that wrap StoreKeys in ASSERT_NO_FATAL_FAILURE stop when
        // any store failed.
        ASSERT_EQ(failures, 0);
    }
};

// Holds the completion record and the two output texts copied out of the call's buffers.
struct StorageInfo {
    CallRecord call;
    std::string used_bytes;
    std::string object_count;
};

// size is passed as the size of both buffers to test the fit check; values above 64 would
// overstate the real buffers.
StorageInfo GetStorageInfo(const kyx_options* options, int size = 64) {
    StorageInfo info;
    // Prefilled so that a failing call shows the buffers were left alone (see the missing-bucket
    // case below).
    char used[64] = "unchanged";
    char count[64] = "unchanged";
    // No properties callback; the completion is recorded into info.call.
    const kyx_response_handler handler{nullptr, RecordCompletion};
    get_bucket_storage_info(options, size, used, size, count, &handler, &info.call);
    info.used_bytes = used;
    info.object_count = count;
    return info;
}

// quota may be null to test the refusal; the record tells the status and how many completions ran.
CallRecord Quota(const kyx_options* options, uint64_t* quota) {
    CallRecord record;
    const kyx_response_handler handler{nullptr, RecordCompletion};
    get_bucket_quota(options, quota, &handler, &record);
    return record;
}

// Same shape as Quota: a completion-only handler whose record is returned by value.
CallRecord HeadBucket(const kyx_options* options) {
    CallRecord record;
    const kyx_response_handler handler{nullptr, RecordCompletion};
    kyx_head_bucket(options, &handler, &record);
    return record;
}

// 2490 keys of the form k0000 to k2489 plus the 10 keys below give 2500 keys, which pages of 1000
// split as 1000, 1000 and 500.
TEST_F(BucketCalls, PagesOf1000KeysInByteOrder) {
    std::vector<std::string> keys;
    for (int i = 0; i < 2490; ++i) {
        char key[16];
        std::snprintf(key, sizeof(key), "k%04d", i);
        keys.push_back(key);
    }
    // Byte order is not the order of letters: "A" < "K" < "a", "k-x" < "k.x" < "k0000" < "kZ" < "k_x" <
    // "ka" < "k~x" < "k\xc3\xbc". No key is the start of another, which s3rver's file store would sort
    // by its own file names.
    for (const char* key : {"K", "k-x", "k.x", "k~x", "k\xc3\xbc", "kZ", "k_x", "ka", "A", "a"}) {
        keys.push_back(key);
    }
    ASSERT_NO_FATAL_FAILURE(StoreKeys(keys));
    // After sorting, keys is the bytewise order the listing must return across all pages.
    std::sort(keys.begin(), keys.end());

    std::vector<std::string> listed;
    std::vector<size_t> page_sizes;
    std::string marker;
    // The page cap ends the loop even if the listing never stops reporting truncation.
    for (int page = 0; page < 10; ++page) {
        // The first page is sent with no marker at all, rather than an empty one.
        const ListRecord list = List(options(), nullptr, marker.empty() ? nullptr : marker.c_str(), nullptr, 1000);
        ASSERT_EQ(list.call.status, KYX_STATUS_OK);
        ASSERT_EQ(list.call.completions, 1);
        EXPECT_EQ(list.pages, 1);
        page_sizes.push_back(list.keys.size());
        listed.insert(listed.end(), list.keys.begin(), list.keys.end());
        if (!list.truncated) {
            break;
        }
        // Without a delimiter S3 names no next marker (radosgw does): go on
        // after the last key.
        if (list.has_next_marker && !list.next_marker.empty()) {
            EXPECT_EQ(list.next_marker, list.keys.back());
        }
        marker = list.keys.back();
    }
    // This checks the split: 2500 keys in pages of 1000 leave 500 on the last page.
    EXPECT_EQ(page_sizes, (std::vector<size_t>{1000, 1000, 500}));
    EXPECT_EQ(listed, keys);

    // The emulated storage information walks the same pages: one call.
    kyx_test_reset();
    const StorageInfo info = GetStorageInfo(options());
    EXPECT_EQ(info.call.status, KYX_STATUS_OK);
    EXPECT_EQ(info.object_count, "2500");
    size_t bytes = 0;
    // Sizes follow each key's index before the sort. Indices 0 to 2498 are 357 full cycles of 0 to
    // 6, giving 357 * 21 = 7497, and index 2499 adds 0.
    for (size_t i = 0; i < 2500; ++i) {
        bytes += i % 7;
    }
    EXPECT_EQ(info.used_bytes, std::to_string(bytes));
    // The walk fetches three pages, yet it counts as one storage call and as no listing call.
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_GET_BUCKET_STORAGE_INFO), 1u);
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_LIST_BUCKET_OBJECTS), 0u);
}

TEST_F(BucketCalls, DelimiterRollsUpCommonPrefixes) {
    // StoreKeys sizes by position in this list: "d1" at index 0 holds 0 bytes and "top" at index 4
    // holds 4, as the sizes check below expects.
    ASSERT_NO_FATAL_FAILURE(StoreKeys({"d1", "d1/x", "d1/y", "d2/z", "top", "u/v"}));

    // With delimiter "/", keys without a slash are listed and the rest roll up to their first
    // slash.
    const ListRecord all = List(options(), nullptr, nullptr, "/", 0);
    ASSERT_EQ(all.call.status, KYX_STATUS_OK);
    EXPECT_FALSE(all.truncated);
    EXPECT_EQ(all.keys, (std::vector<std::string>{"d1", "top"}));
    EXPECT_EQ(all.sizes, (std::vector<uint64_t>{0, 4}));
    EXPECT_EQ(all.prefixes, (std::vector<std::string>{"d1/", "d2/", "u/"}));

    // One key per page: with a delimiter the service names the next marker.
    std::vector<std::string> keys;
    std::string marker;
    for (int page = 0; page < 10; ++page) {
        // Under prefix "d1/" neither key has a further slash, so no prefixes come back.
        const ListRecord list = List(options(), "d1/", marker.empty() ? nullptr : marker.c_str(), "/", 1);
        ASSERT_EQ(list.call.status, KYX_STATUS_OK);
        EXPECT_TRUE(list.prefixes.empty());
        keys.insert(keys.end(), list.keys.begin(), list.keys.end());
        if (!list.truncated) {
            break;
        }
        ASSERT_TRUE(list.has_next_marker);
        EXPECT_EQ(list.next_marker, list.keys.back());
        marker = list.next_marker;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"d1/x", "d1/y"}));
}

TEST_F(BucketCalls, ListingFailures) {
    ASSERT_NO_FATAL_FAILURE(StoreKeys({"a", "b", "c"}));
    // A negative max_keys is refused before any request, so no page reaches the callback.
    const ListRecord refused = List(options(), nullptr, nullptr, nullptr, -1);
    EXPECT_EQ(refused.call.status, KYX_STATUS_InvalidParameter);
    EXPECT_EQ(refused.pages, 0);

    // The third page of a walk fails.
    kyx_test_inject_status(KYX_TEST_CALL_LIST_BUCKET_OBJECTS, 2, 1, KYX_STATUS_ServiceUnavailable);
    // The markers walk a, b and c one key per page, so the third call is the one that fails.
    EXPECT_EQ(List(options(), nullptr, nullptr, nullptr, 1).call.status, KYX_STATUS_OK);
    EXPECT_EQ(List(options(), nullptr, "a", nullptr, 1).call.status, KYX_STATUS_OK);
    EXPECT_EQ(List(options(), nullptr, "b", nullptr, 1).call.status, KYX_STATUS_ServiceUnavailable);

    CallRecord record;
    // A list callback that fails: its status must become the call's completion, once.
    const kyx_list_objects_handler stop{
        {nullptr, RecordCompletion},
        [](int, const char*, int, const kyx_list_objects_content*, int, const char**, void*) {
            return KYX_STATUS_XmlParseFailure;
        }};
    list_bucket_objects(options(), nullptr, nullptr, nullptr, 0, &stop, &record);
    EXPECT_EQ(record.status, KYX_STATUS_XmlParseFailure);
    EXPECT_EQ(record.completions, 1);

    // The listing reports the service's own error code for a missing bucket, and no page reaches
    // the callback.
    options()->bucket_options.bucket_name = "no-such-bucket-here";
    const ListRecord missing = List(options(), nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(missing.call.status, KYX_STATUS_NoSuchBucket);
    EXPECT_EQ(missing.pages, 0);
}

TEST_F(BucketCalls, StorageInfoCountsObjectsAndBytes) {
    // An empty bucket reads "0" objects and "0" bytes, with no special case.
    StorageInfo info = GetStorageInfo(options());
    EXPECT_EQ(info.call.status, KYX_STATUS_OK);
    EXPECT_EQ(info.used_bytes, "0");
    EXPECT_EQ(info.object_count, "0");

    // Three objects of 10 bytes each give the 30 and 3 checked below.
    for (const char* key : {"one", "two", "three"}) {
        ASSERT_EQ(Put(options(), key, "0123456789").status, KYX_STATUS_OK);
    }
    info = GetStorageInfo(options());
    EXPECT_EQ(info.call.status, KYX_STATUS_OK);
    EXPECT_EQ(info.call.completions, 1);
    EXPECT_EQ(info.used_bytes, "30");
    EXPECT_EQ(info.object_count, "3");

    info = GetStorageInfo(options(), 2);  // "30" and its NUL need 3 bytes
    EXPECT_EQ(info.call.status, KYX_STATUS_InvalidParameter);

    // Only the next storage call fails; the bucket is not changed.
    kyx_test_inject_status(KYX_TEST_CALL_GET_BUCKET_STORAGE_INFO, 0, 1, KYX_STATUS_AccessDenied);
    EXPECT_EQ(GetStorageInfo(options()).call.status, KYX_STATUS_AccessDenied);

    // Texts a test sets replace the counted ones until it clears them.
    kyx_test_set_bucket_storage_info("", "abc");
    info = GetStorageInfo(options());
    EXPECT_EQ(info.call.status, KYX_STATUS_OK);
    EXPECT_EQ(info.used_bytes, "");
    EXPECT_EQ(info.object_count, "abc");
    // NULL for either text clears both overrides, so the count goes back to "3" even though "abc"
    // was passed.
    kyx_test_set_bucket_storage_info(nullptr, "abc");
    EXPECT_EQ(GetStorageInfo(options()).object_count, "3");

    options()->bucket_options.bucket_name = "no-such-bucket-here";
    info = GetStorageInfo(options());
    EXPECT_EQ(info.call.status, KYX_STATUS_NoSuchBucket);
    // The failure comes from the walk, before anything is written, so the buffer keeps its
    // prefill.
    EXPECT_EQ(info.object_count, "unchanged");
}

TEST_F(BucketCalls, QuotaIsNoneUnlessATestSetsOne) {
    // Preset to 77 to show that success overwrites it with 0.
    uint64_t quota = 77;
    CallRecord record = Quota(options(), &quota);
    EXPECT_EQ(record.status, KYX_STATUS_OK);
    EXPECT_EQ(record.completions, 1);
    EXPECT_EQ(quota, 0u);

    kyx_test_set_bucket_quota(5 * 1024 * 1024);
    EXPECT_EQ(Quota(options(), &quota).status, KYX_STATUS_OK);
    EXPECT_EQ(quota, 5u * 1024 * 1024);

    EXPECT_EQ(Quota(options(), nullptr).status, KYX_STATUS_InvalidParameter);
    options()->bucket_options.bucket_name = "no-such-bucket-here";
    quota = 77;
    // A HEAD answer carries no body, so a missing bucket shows as KYX_STATUS_HttpErrorNotFound
    // rather than the NoSuchBucket of the listing calls, and the quota is left untouched.
    EXPECT_EQ(Quota(options(), &quota).status, KYX_STATUS_HttpErrorNotFound);
    EXPECT_EQ(quota, 77u);
}

TEST_F(BucketCalls, HeadBucket) {
    CallRecord record = HeadBucket(options());
    EXPECT_EQ(record.status, KYX_STATUS_OK);
    EXPECT_EQ(record.completions, 1);
    options()->bucket_options.bucket_name = "no-such-bucket-here";
    EXPECT_EQ(HeadBucket(options()).status, KYX_STATUS_HttpErrorNotFound);
    // Both calls are counted, the failed one included.
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_HEAD_BUCKET), 2u);
}

}  // namespace
}  // namespace test
}  // namespace kyx

namespace kyx {
namespace test {
namespace {

// Collects the completion, each key's reported code, and how many times the data callback ran.
struct BatchRecord {
    CallRecord call;
    std::vector<std::pair<std::string, kyx_status>> results;
    int data_calls = 0;
};

// A non-zero count replaces the key count in delete_info, which lets tests ask for more keys than
// objects holds; they are refused before anything is read.
BatchRecord BatchDelete(const kyx_options* options, const std::vector<std::string>& keys,
                        const kyx_put_properties* properties = nullptr, uint32_t count = 0) {
    BatchRecord batch;
    std::vector<kyx_object_info> objects;
    for (const std::string& key : keys) {
        // The key pointers point into keys, which outlives the call.
        objects.push_back({key.c_str(), nullptr});
    }
    // The second field, 0, keeps the delete non-quiet, so the service reports every key.
    const kyx_delete_object_info info{count != 0 ? count : static_cast<uint32_t>(keys.size()), 0};
    const kyx_delete_object_handler handler{
        {nullptr,
         [](kyx_status status, const kyx_error_details* details, void* data) {
             RecordCompletion(status, details, &static_cast<BatchRecord*>(data)->call);
         }},
        [](int n, const kyx_delete_objects* results, void* data) {
            auto* b = static_cast<BatchRecord*>(data);
            ++b->data_calls;
            for (int i = 0; i < n; ++i) {
                b->results.emplace_back(results[i].key, results[i].code);
            }
            return KYX_STATUS_OK;
        }};
    batch_delete_objects(options, objects.data(), &info, properties, &handler, &batch);
    return batch;
}

TEST_F(BucketCalls, BatchDeleteRemovesTheKeysAndReportsEach) {
    ASSERT_NO_FATAL_FAILURE(StoreKeys({"a/1", "a/2", "a/3", "x&y", "p<q>'\""}));
    kyx_put_properties properties;
    init_put_properties(&properties);
    properties.content_type = "application/xml";
    properties.canned_acl = KYX_CANNED_ACL_BUCKET_OWNER_FULL_CONTROL;
    // A wrong digest given on purpose: the call succeeding shows the caller's md5 was not sent.
    properties.md5 = "AAAAAAAAAAAAAAAAAAAAAA==";  // not what is sent: the library computes its own

    BatchRecord batch = BatchDelete(options(), {"a/1", "a/2"}, &properties);
    ASSERT_EQ(batch.call.status, KYX_STATUS_OK) << batch.call.error_message;
    EXPECT_EQ(batch.call.completions, 1);
    EXPECT_EQ(batch.data_calls, 1);
    // Sorted because the service reports the keys in an order of its own.
    std::sort(batch.results.begin(), batch.results.end());
    const std::vector<std::pair<std::string, kyx_status>> deleted = {{"a/1", KYX_STATUS_OK}, {"a/2", KYX_STATUS_OK}};
    EXPECT_EQ(batch.results, deleted);
    char text[256];
    ASSERT_EQ(kyx_test_last_request_body(KYX_TEST_CALL_BATCH_DELETE_OBJECTS, text, sizeof(text)), 1);
    EXPECT_STREQ(text, "<Delete><Object><Key>a/1</Key></Object><Object><Key>a/2</Key></Object></Delete>");
    ASSERT_EQ(kyx_test_last_request_header(KYX_TEST_CALL_BATCH_DELETE_OBJECTS, "Content-MD5", text, sizeof(text)), 1);
    EXPECT_STREQ(text, "Z9KZzQqiXmhyy4q53WFI0w==");  // base64(MD5(body)) from an independent tool
    // The canned ACL reaches the request as its x-amz-acl header.
    ASSERT_EQ(kyx_test_last_request_header(KYX_TEST_CALL_BATCH_DELETE_OBJECTS, "x-amz-acl", text, sizeof(text)), 1);
    EXPECT_STREQ(text, "bucket-owner-full-control");

    // Keys XML must escape reach the service intact; keys already gone are deleted too.
    batch = BatchDelete(options(), {"x&y", "p<q>'\"", "never-there"});
    ASSERT_EQ(batch.call.status, KYX_STATUS_OK) << batch.call.error_message;
    EXPECT_EQ(batch.results.size(), 3u);
    ASSERT_EQ(kyx_test_last_request_body(KYX_TEST_CALL_BATCH_DELETE_OBJECTS, text, sizeof(text)), 1);
    EXPECT_STREQ(text,
                 "<Delete><Object><Key>x&amp;y</Key></Object><Object><Key>p&lt;q&gt;&apos;&quot;</Key></Object>"
                 "<Object><Key>never-there</Key></Object></Delete>");
    ASSERT_EQ(kyx_test_last_request_header(KYX_TEST_CALL_BATCH_DELETE_OBJECTS, "Content-MD5", text, sizeof(text)), 1);
    EXPECT_STREQ(text, "ZBteXP6GaFryO71ZyebSrg==");  // of the escaped body, from an independent tool
    // Only "a/3" is left of the stored keys.
    EXPECT_EQ(List(options(), nullptr, nullptr, nullptr, 0).keys, (std::vector<std::string>{"a/3"}));

    // A per-key failure reaches the callback with its code. The service
    // reports the keys in an order of its own (radosgw: not the request's).
    kyx_test_inject_delete_code("a/3", KYX_STATUS_AccessDenied);
    batch = BatchDelete(options(), {"a/3", "other"});
    ASSERT_EQ(batch.call.status, KYX_STATUS_OK);
    std::sort(batch.results.begin(), batch.results.end());
    const std::vector<std::pair<std::string, kyx_status>> mixed = {{"a/3", KYX_STATUS_AccessDenied},
                                                                   {"other", KYX_STATUS_OK}};
    EXPECT_EQ(batch.results, mixed);
}

TEST_F(BucketCalls, BatchDeleteRefusals) {
    // 1001 is above the key limit, and the call is refused before the single-key array is read
    // past its end.
    EXPECT_EQ(BatchDelete(options(), {"k"}, nullptr, 1001).call.status, KYX_STATUS_InvalidParameter);
    std::vector<std::string> none;
    // An empty list gives keys_number 0, which is refused, yet the completion still runs once.
    BatchRecord batch = BatchDelete(options(), none);
    EXPECT_EQ(batch.call.status, KYX_STATUS_InvalidParameter);
    EXPECT_EQ(batch.call.completions, 1);
    // A key with a line break is refused while the body is built, and the request-line check below
    // shows that no batch delete request was sent.
    EXPECT_EQ(BatchDelete(options(), {"k", "line\nbreak"}).call.status, KYX_STATUS_InvalidParameter);
    char line[64];
    EXPECT_EQ(kyx_test_last_request_line(KYX_TEST_CALL_BATCH_DELETE_OBJECTS, line, sizeof(line)), 0);

    options()->bucket_options.bucket_name = "no-such-bucket-here";
    // A missing bucket fails the whole call, so the data callback never runs.
    batch = BatchDelete(options(), {"k"});
    EXPECT_EQ(batch.call.status, KYX_STATUS_NoSuchBucket);
    EXPECT_EQ(batch.data_calls, 0);
}

}  // namespace
}  // namespace test
}  // namespace kyx
