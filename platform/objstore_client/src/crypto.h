// Base64, hex, MD5, SHA-256 and HMAC-SHA256 through OpenSSL.
#ifndef KYX_CRYPTO_H
#define KYX_CRYPTO_H

#include <string>
#include <string_view>

namespace kyx {

// Standard base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);

// Decodes standard padded base64; false for any other text.
bool Base64Decode(std::string_view text, std::string* bytes);

// Lower-case hex, two digits a byte.
std::string HexEncode(std::string_view bytes);

// The 16-byte MD5 digest.
std::string Md5(std::string_view bytes);

// The 32-byte SHA-256 digest.
std::string Sha256(std::string_view bytes);

// The 32-byte HMAC-SHA256 of `data` under `key`.
std::string HmacSha256(std::string_view key, std::string_view data);

// Overwrites the bytes so that a secret leaves no copy behind.
void Wipe(std::string* secret);

}  // namespace kyx

#endif  // KYX_CRYPTO_H
