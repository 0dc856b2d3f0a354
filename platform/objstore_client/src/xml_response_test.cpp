/*
 * Checks the parsers that turn object-storage XML response bodies into structures: error
 * documents, bucket list pages, copy results and multi-delete results, plus the ISO time parser
 * they use for timestamps. Each test passes a literal body and checks the fields that come out,
 * including entity decoding and element order. Rejected input shows up as false from
 * ParseErrorDocument and as KYX_STATUS_XmlParseFailure from the other parsers. The list and delete
 * parsers return C-string fields, where an absent element reads as nullptr and an absent time as
 * -1.
 */
#include "xml_response.h"

#include <gtest/gtest.h>

#include <string>

namespace kyx {
namespace {

TEST(ErrorDocument, CodeMessageResourceAndTheRestInOrder) {
    // Entities are decoded in every field, so "a&amp;b" reads back as "a&b", and the self-closing
    // Empty element still counts, with empty text.
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code>"
        "<Message>The specified key does not exist.</Message><Key>a&amp;b</Key>"
        "<Resource>/bkt/a&amp;b</Resource><RequestId>4442587FB7D0A2F9</RequestId><Empty/></Error>";
    ErrorDocument error;
    ASSERT_TRUE(ParseErrorDocument(body, &error));
    EXPECT_EQ(error.code, "NoSuchKey");
    EXPECT_EQ(error.message, "The specified key does not exist.");
    EXPECT_EQ(error.resource, "/bkt/a&b");
    // Elements other than Code, Message and Resource land in extra as name and text pairs, in
    // document order.
    const std::vector<std::pair<std::string, std::string>> extra = {
        {"Key", "a&b"}, {"RequestId", "4442587FB7D0A2F9"}, {"Empty", ""}};
    EXPECT_EQ(error.extra, extra);
}

TEST(ErrorDocument, OtherTextsAreNone) {
    // An empty body, non-XML text, an unclosed Error and a different root element are all
    // rejected.
    for (const char* body : {"", "not xml", "<Error><Code>x</Code>", "<ListBucketResult/>"}) {
        ErrorDocument error;
        EXPECT_FALSE(ParseErrorDocument(body, &error)) << body;
    }
}

// A page as s3rver 3.7.1 writes it.
const char* const kPage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
    "xmlns=\"http://doc.s3.amazonaws.com/2006-03-01/\"><Name>bkt1</Name><Prefix></Prefix><Marker></Marker>"
    "<MaxKeys>2</MaxKeys><Delimiter>/</Delimiter><IsTruncated>true</IsTruncated><NextMarker>b/</NextMarker>"
    "<Contents><Key>a &amp; b</Key><LastModified>2026-12-12T17:32:42.000Z</LastModified>"
    "<ETag>&quot;5eb63bbbe01eeed093cb22bb8f5acdc3&quot;</ETag><Size>11</Size><Owner><ID>123456789000</ID>"
    "<DisplayName>S3rver</DisplayName></Owner><StorageClass>STANDARD</StorageClass></Contents>"
    "<Contents><Key>c</Key><Size>18446744073709551615</Size><Type>Appendable</Type></Contents>"
    "<CommonPrefixes><Prefix>b/</Prefix></CommonPrefixes></ListBucketResult>";

TEST(ListPage, EntriesPrefixesAndMarker) {
    ListPage page;
    ASSERT_EQ(page.Parse(kPage), KYX_STATUS_OK);
    EXPECT_TRUE(page.truncated());
    EXPECT_STREQ(page.next_marker(), "b/");
    ASSERT_EQ(page.contents().size(), 2u);
    const kyx_list_objects_content& a = page.contents()[0];
    EXPECT_STREQ(a.key, "a & b");
    // The fraction ".000" is dropped, and the timestamp becomes epoch seconds, 1797096762 here.
    EXPECT_EQ(a.last_modified, 1797096762);
    EXPECT_STREQ(a.etag, "\"5eb63bbbe01eeed093cb22bb8f5acdc3\"");
    EXPECT_EQ(a.size, 11u);
    EXPECT_STREQ(a.owner_id, "123456789000");
    EXPECT_STREQ(a.owner_display_name, "S3rver");
    EXPECT_STREQ(a.storage_class, "STANDARD");
    // An element the entry lacks gives nullptr, not an empty string.
    EXPECT_EQ(a.type, nullptr);
    const kyx_list_objects_content& c = page.contents()[1];
    EXPECT_STREQ(c.key, "c");
    // The largest uint64 size is accepted; one more than it is among the failures below.
    EXPECT_EQ(c.size, UINT64_MAX);
    // An entry with no LastModified gets -1.
    EXPECT_EQ(c.last_modified, -1);
    EXPECT_EQ(c.owner_id, nullptr);
    EXPECT_STREQ(c.type, "Appendable");
    ASSERT_EQ(page.common_prefixes().size(), 1u);
    EXPECT_STREQ(page.common_prefixes()[0], "b/");
}

TEST(ListPage, LastPageWithoutMarker) {
    ListPage page;
    ASSERT_EQ(page.Parse("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>"), KYX_STATUS_OK);
    EXPECT_FALSE(page.truncated());
    // A page that is not truncated may omit NextMarker, which then reads as nullptr.
    EXPECT_EQ(page.next_marker(), nullptr);
    EXPECT_TRUE(page.contents().empty());
    EXPECT_TRUE(page.common_prefixes().empty());
}

TEST(ListPage, BrokenDocumentsFail) {
    // Each body fails for one reason: an entry with no Key or no Size, a size that is negative,
    // has trailing text or overflows, or an empty CommonPrefixes.
    for (const char* body : {
             "",
             "<ListBucketResult>",
             "<Error><Code>NoSuchBucket</Code></Error>",
             "<ListBucketResult><Contents><Size>1</Size></Contents></ListBucketResult>",
             "<ListBucketResult><Contents><Key>k</Key></Contents></ListBucketResult>",
             "<ListBucketResult><Contents><Key>k</Key><Size>-1</Size></Contents></ListBucketResult>",
             "<ListBucketResult><Contents><Key>k</Key><Size>1x</Size></Contents></ListBucketResult>",
             "<ListBucketResult><Contents><Key>k</Key><Size>18446744073709551616</Size></Contents>"
             "</ListBucketResult>",
             "<ListBucketResult><CommonPrefixes></CommonPrefixes></ListBucketResult>",
         }) {
        ListPage page;
        EXPECT_EQ(page.Parse(body), KYX_STATUS_XmlParseFailure) << body;
    }
}

TEST(CopyResult, EtagAndTime) {
    CopyResult copy;
    ASSERT_EQ(ParseCopyResult("<CopyObjectResult><LastModified>2026-12-12T17:32:42.000Z</LastModified>"
                              "<ETag>&quot;9dd4e461268c8034f5c8564e155c67a6&quot;</ETag></CopyObjectResult>",
                              &copy),
              KYX_STATUS_OK);
    EXPECT_EQ(copy.etag, "\"9dd4e461268c8034f5c8564e155c67a6\"");
    EXPECT_EQ(copy.last_modified, 1797096762);
    // An Error document is not a copy result, even though it is well-formed XML.
    EXPECT_EQ(ParseCopyResult("<Error><Code>InternalError</Code></Error>", &copy), KYX_STATUS_XmlParseFailure);
    EXPECT_EQ(ParseCopyResult("", &copy), KYX_STATUS_XmlParseFailure);
}

// The status depends only on the code text; a code with no mapping gives KYX_STATUS_ErrorUnknown.
TEST(ErrorDocument, StatusOfItsCode) {
    ErrorDocument error;
    error.code = "SlowDown";
    EXPECT_EQ(StatusOfErrorDocument(error), KYX_STATUS_SlowDown);
    error.code = "SomethingNew";
    EXPECT_EQ(StatusOfErrorDocument(error), KYX_STATUS_ErrorUnknown);
}

// Deleted and Error entries go into one list in document order, and the key is entity-decoded.
TEST(DeleteResult, DeletedAndFailedKeysInDocumentOrder) {
    DeleteResult result;
    ASSERT_EQ(result.Parse("<DeleteResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                           "<Deleted><Key>a/1</Key></Deleted>"
                           "<Error><Key>a&amp;2</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"
                           "<Deleted><Key>a/3</Key><DeleteMarker>true</DeleteMarker>"
                           "<DeleteMarkerVersionId>v9</DeleteMarkerVersionId></Deleted>"
                           "<Error><Key>a/4</Key><Code>Whatever</Code></Error></DeleteResult>"),
              KYX_STATUS_OK);
    const auto& r = result.results();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_STREQ(r[0].key, "a/1");
    // A Deleted entry reports OK, no message, and delete_marker 0 when it has no DeleteMarker
    // element.
    EXPECT_EQ(r[0].code, KYX_STATUS_OK);
    EXPECT_EQ(r[0].message, nullptr);
    EXPECT_EQ(r[0].delete_marker, 0);
    EXPECT_STREQ(r[1].key, "a&2");
    EXPECT_EQ(r[1].code, KYX_STATUS_AccessDenied);
    EXPECT_STREQ(r[1].message, "Access Denied");
    EXPECT_EQ(r[2].delete_marker, 1);
    EXPECT_STREQ(r[2].delete_marker_version_id, "v9");
    // An unmapped error code such as "Whatever" gives KYX_STATUS_ErrorUnknown.
    EXPECT_EQ(r[3].code, KYX_STATUS_ErrorUnknown);

    DeleteResult broken;
    // A Deleted entry with no Key fails the whole document.
    EXPECT_EQ(broken.Parse("<DeleteResult><Deleted/></DeleteResult>"), KYX_STATUS_XmlParseFailure);
    DeleteResult other;
    EXPECT_EQ(other.Parse("<ListBucketResult/>"), KYX_STATUS_XmlParseFailure);
}

TEST(ParseIsoTime, AgainstKnownEpochSeconds) {
    EXPECT_EQ(ParseIsoTime("1970-01-01T00:00:00Z"), 0);
    // The ".999" fraction is truncated, not rounded, so the result stays on second 59 of the leap
    // day.
    EXPECT_EQ(ParseIsoTime("2000-02-29T23:59:59.999Z"), 951868799);
    EXPECT_EQ(ParseIsoTime("2026-12-12T17:32:42.000Z"), 1797096762);
    EXPECT_EQ(ParseIsoTime("yesterday"), -1);
    // A space instead of "T" with no trailing "Z" is rejected with -1, like free text.
    EXPECT_EQ(ParseIsoTime("2026-12-12 17:32:42"), -1);
}

}  // namespace
}  // namespace kyx
