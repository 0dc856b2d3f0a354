// The customer key for server-side encryption, as the request headers carry it.
#include "s3_base.h"

#include "log_proxy.h"
#include "sensitive_info.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <new>
#include <utility>

namespace {

// Standard base64 with '=' fill and no line breaks. Encoded straight into the
// returned text, so that no copy of a key is left behind in buffers of the
// encoder.
std::string EncodeBase64(const unsigned char* data, size_t length)
{
    if (length == 0) {
        return std::string();
    }
    if (length > INT_MAX / 4 * 3) {
        DVK_LOG(ERR, Libs3IOModule) << "malloc buff is empty.";
        return std::string();
    }
    const size_t encodedLength = (length + 2) / 3 * 4;
    std::string text;
    try {
        text.resize(encodedLength + 1);  // EVP_EncodeBlock adds a NUL
    } catch (const std::bad_alloc&) {
        DVK_LOG(ERR, Libs3IOModule) << "malloc buff is empty.";
        return std::string();
    }
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), data, static_cast<int>(length));
    text.resize(encodedLength);
    return text;
}

}  // namespace

std::string S3Base::Base64Encode()
{
    DVK_LOG(DEBUG, Libs3IOModule) << "dek size " << m_dek.size();
    return EncodeBase64(reinterpret_cast<const unsigned char*>(m_dek.data()), m_dek.size());
}

std::string Md5Base64(const void* data, size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int digestLength = 0;
    if (EVP_Digest(data, length, digest, &digestLength, EVP_md5(), nullptr) != 1) {
        DVK_LOG(ERR, Libs3IOModule) << "md5 failed.";
        return std::string();
    }
    std::string text = EncodeBase64(digest, digestLength);
    OPENSSL_cleanse(digest, sizeof(digest));
    return text;
}

std::string S3Base::DekToMd5()
{
    return m_dek.empty() ? std::string() : Md5Base64(m_dek.data(), m_dek.size());
}

SseCustomerKey::SseCustomerKey(std::string encodedKey) : m_encodedKey(std::move(encodedKey))
{
    if (!m_encodedKey.empty()) {
        m_params.encryption_type = KYX_ENCRYPTION_SSEC;
        m_params.customer_algorithm = ALGORITHM;
        m_params.customer_key = m_encodedKey.c_str();
    }
}

SseCustomerKey::~SseCustomerKey()
{
    cleanMemoryPwd(m_encodedKey);
}
