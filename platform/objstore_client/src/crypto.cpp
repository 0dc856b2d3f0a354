#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace kyx {

std::string Base64Encode(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
}

bool Base64Decode(std::string_view text, std::string* bytes) {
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
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i) {
        ++padding;
    }
    out.resize(static_cast<size_t>(n) - padding);
    *bytes = std::move(out);
    return true;
}

std::string Md5(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

void Wipe(std::string* secret) {
    if (!secret->empty()) {
        OPENSSL_cleanse(secret->data(), secret->size());
    }
    secret->clear();
}

}  // namespace kyx
