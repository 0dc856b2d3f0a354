// Base64 and MD5 through OpenSSL.
#ifndef KYX_CRYPTO_H
#define KYX_CRYPTO_H

#include <string>
#include <string_view>

namespace kyx {

// Standard base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);

// Decodes standard padded base64; false for any other text.
bool Base64Decode(std::string_view text, std::string* bytes);

// The 16-byte MD5 digest.
std::string Md5(std::string_view bytes);

// Overwrites the bytes so that a secret leaves no copy behind.
void Wipe(std::string* secret);

}  // namespace kyx

#endif  // KYX_CRYPTO_H
