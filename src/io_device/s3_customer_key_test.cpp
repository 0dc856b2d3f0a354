/*
 * Tests the layer's customer-key encodings and the server-side encryption record built from them.
 * Base64Of and Md5Of set the layer's dek and call Base64Encode or DekToMd5. Their results are
 * compared with fixed vectors and with the openssl command-line tool, which reads the key from a
 * file in the fixture's directory. The last test checks that destroying a record overwrites its
 * encoded key.
 */
#include "s3_test_server.h"
#include "s3_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <string>

namespace {

using TXC::test::RunCommand;

class CustomerKeyTest : public S3ConfigFixture {
protected:
    std::string Base64Of(const std::string& key)
    {
        // Each call replaces the dek, so the helpers can run one after another on one layer.
        m_layer.m_dek = key;
        return m_layer.Base64Encode();
    }
    std::string Md5Of(const std::string& key)
    {
        m_layer.m_dek = key;
        return m_layer.DekToMd5();
    }

    // What the openssl tool makes of the key: its base64 text in one line,
    // and the base64 text of its MD5 digest.
    std::string OpensslBase64(const std::string& key) const
    {
        const std::string in = m_dir / "key.bin";
        const std::string out = m_dir / "key.b64";
        WriteWholeFile(in, key);
        // -A keeps the tool's output on a single line, matching the encoder's lack of line breaks.
        EXPECT_EQ(RunCommand({"openssl", "base64", "-A", "-in", in, "-out", out}), 0);
        return WithoutLineEnd(ReadWholeFile(out));
    }
    std::string OpensslMd5Base64(const std::string& key) const
    {
        const std::string in = m_dir / "key.bin";
        const std::string digest = m_dir / "key.md5";
        const std::string out = m_dir / "key.md5.b64";
        WriteWholeFile(in, key);
        EXPECT_EQ(RunCommand({"openssl", "dgst", "-md5", "-binary", "-out", digest, in}), 0);
        EXPECT_EQ(RunCommand({"openssl", "base64", "-A", "-in", digest, "-out", out}), 0);
        return WithoutLineEnd(ReadWholeFile(out));
    }
    // Drops the line end the tool may write, so only the encoded text is compared.
    static std::string WithoutLineEnd(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    }
    static std::string RandomKey(size_t length, unsigned seed)
    {
        // Seeding with the length makes each key repeatable. Bytes span 0 to 255, including zeros,
        // so binary keys are covered.
        std::mt19937 random(seed);
        std::string key(length, '\0');
        for (char& byte : key) {
            byte = static_cast<char>(random() & 0xFF);
        }
        return key;
    }

    TestRequestLayer m_layer;
};

TEST_F(CustomerKeyTest, Base64OfTheStandardTestVectors)
{
    // One input byte gives two '=' fill characters, two bytes give one, and three give none.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& vector : vectors) {
        EXPECT_EQ(Base64Of(vector.first), vector.second) << vector.first;
    }
}

TEST_F(CustomerKeyTest, Md5OfTheStandardTestVectors)
{
    // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72, MD5("a") = 0cc175b9c0f1b6a831c399e269772661.
    EXPECT_EQ(Md5Of("abc"), "kAFQmDzST7DWlj99KOF/cg==");
    EXPECT_EQ(Md5Of("a"), "DMF1ucDxtqgxw5niaXcmYQ==");
}

TEST_F(CustomerKeyTest, AgreesWithTheOpensslTool)
{
    // 47, 48 and 49 put a length on each side of a multiple of 3, covering every fill case at
    // larger sizes.
    for (const size_t length : {1u, 2u, 3u, 16u, 32u, 47u, 48u, 49u, 100u, 1000u}) {
        const std::string key = RandomKey(length, static_cast<unsigned>(length));
        const std::string base64 = Base64Of(key);
        EXPECT_EQ(base64, OpensslBase64(key)) << length;
        EXPECT_EQ(base64.find('\n'), std::string::npos) << length;
        EXPECT_EQ(Md5Of(key), OpensslMd5Base64(key)) << length;
    }
}

TEST_F(CustomerKeyTest, A32ByteKeyGives44CharactersAndItsMd5Gives24)
{
    const std::string key = RandomKey(32, 7);
    // (32 + 2) / 3 × 4 = 44 characters. An MD5 digest is 16 bytes, so (16 + 2) / 3 × 4 = 24.
    EXPECT_EQ(Base64Of(key).size(), 44u);
    EXPECT_EQ(Md5Of(key).size(), 24u);
    // The digest length does not depend on the key, so a 1000-byte key also gives 24.
    EXPECT_EQ(Md5Of(RandomKey(1000, 8)).size(), 24u);
    EXPECT_TRUE(Logged("DEBUG", "dek size 32"));
}

TEST_F(CustomerKeyTest, NoKeyGivesEmptyTextsAndAZeroFilledRecord)
{
    EXPECT_EQ(Base64Of(""), "");
    EXPECT_EQ(Md5Of(""), "");
    // An empty encoded key leaves the record's parameters all zero, asking for no encryption.
    const SseCustomerKey sse(m_layer.Base64Encode());
    const server_side_encryption_params zero{};
    EXPECT_EQ(std::memcmp(sse.Params(), &zero, sizeof(zero)), 0);
}

TEST_F(CustomerKeyTest, AKeyAsksForServerSideEncryptionWithIt)
{
    m_layer.m_dek = RandomKey(32, 9);
    const std::string encoded = m_layer.Base64Encode();
    // Encoding twice gives the same text, which the record points to as its customer key.
    const SseCustomerKey sse(m_layer.Base64Encode());
    EXPECT_EQ(sse.Params()->encryption_type, KYX_ENCRYPTION_SSEC);
    EXPECT_STREQ(sse.Params()->customer_algorithm, "AES256");
    EXPECT_EQ(std::string(sse.Params()->customer_key), encoded);
}

TEST(SseCustomerKey, DestructionOverwritesTheEncodedKey)
{
    // A short text lives inside its string object, so the storage of the
    // destroyed record still shows it unless it was overwritten.
    alignas(SseCustomerKey) unsigned char storage[sizeof(SseCustomerKey)];
    // A short text fits inside the string object, so it would stay in this storage unless
    // overwritten.
    auto* sse = new (storage) SseCustomerKey("QUJD");
    EXPECT_STREQ(sse->Params()->customer_key, "QUJD");
    sse->~SseCustomerKey();
    const std::string bytes(reinterpret_cast<const char*>(storage), sizeof(storage));
    EXPECT_EQ(bytes.find("QUJD"), std::string::npos);
}

}  // namespace
