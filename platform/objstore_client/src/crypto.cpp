/*
 * Wraps OpenSSL's one-shot calls for base64, hex, MD5, SHA-256 and HMAC-SHA256, with every result
 * returned as raw bytes or text in a std::string. Digest and HMAC failures come back as an empty
 * string rather than as an error, so a caller sees a zero-length result. The HMAC's stack buffer
 * and a failed decode's output are cleansed with OPENSSL_cleanse before they are released, and
 * Wipe does the same for any secret a caller holds.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kyx {
namespace {

// EVP_Digest sets `length` to the digest's size, 16 bytes for MD5 and 32 for SHA-256, and the
// string takes exactly that many bytes of the buffer.
std::string Digest(std::string_view bytes, const EVP_MD* type) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, type, nullptr) != 1) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 = 2 groups,
    // so 8 characters.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The count EVP_EncodeBlock returns trims the string to the characters it wrote; a negative
    // count leaves an empty string.
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
}

bool Base64Decode(std::string_view text, std::string* bytes) {
    // EVP_DecodeBlock takes only whole four-character groups, so any other length is refused
    // before it is called.
    if (text.size() % 4 != 0) {
        return false;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) {
        Wipe(&out);
        return false;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t padding = 0;
    // At most two trailing '=' count as padding. For example, "QQ==" decodes to 3 bytes, 2 of them
    // padding, so 1 byte is kept.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i) {
        ++padding;
    }
    out.resize(static_cast<size_t>(n) - padding);
    *bytes = std::move(out);
    return true;
}

std::string HexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string Md5(std::string_view bytes) { return Digest(bytes, EVP_md5()); }

std::string Sha256(std::string_view bytes) { return Digest(bytes, EVP_sha256()); }

std::string HmacSha256(std::string_view key, std::string_view data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
             data.size(), mac, &length) == nullptr) {
        return std::string();
    }
    std::string result(reinterpret_cast<const char*>(mac), length);
    // Only the copy in `result` survives; the stack buffer is cleansed before return.
    OPENSSL_cleanse(mac, sizeof(mac));
    return result;
}

// Cleanses the bytes before clear(), because clear() alone leaves the old contents in the string's
// buffer.
void Wipe(std::string* secret) {
    if (!secret->empty()) {
        OPENSSL_cleanse(secret->data(), secret->size());
    }
    secret->clear();
}

}  // namespace kyx
