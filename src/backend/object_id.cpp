/*
 * Builds a block's object name in two steps. OpenSSL's one-shot EVP_Digest hashes the name's bytes
 * with SHA-1, and then the 20 digest bytes are printed as five hex words. On any failure the name
 * is left empty, so Valid reports false.
 */
#include "object_id.h"

#include "file_system_ss_constants.h"
#include "log_proxy.h"
#include "securec.h"

#include <openssl/evp.h>

namespace {

// Word k of the digest, byte 4k the least significant.
unsigned long DigestWord(const unsigned char* sig, int k)
{
    // For "abc" the digest begins A9 99 3E 36, so word 0 is 0x363E99A9.
    const unsigned char* bytes = sig + 4 * k;
    return static_cast<unsigned long>(bytes[0]) | static_cast<unsigned long>(bytes[1]) << 8 |
           static_cast<unsigned long>(bytes[2]) << 16 | static_cast<unsigned long>(bytes[3]) << 24;
}

}  // namespace

ID::ID(const std::string& blockName)
{
    unsigned int digestSize = 0;
    if (EVP_Digest(blockName.data(), blockName.size(), sig, &digestSize, EVP_sha1(), nullptr) != 1 ||
        digestSize != sizeof(sig)) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "SHA1 digest failed, name=" << blockName;
        return;
    }
    // Five 8-digit fields and four underscores make 44 characters, which leaves one of the 45
    // bytes for the terminator.
    const int length = snprintf_s(c_str, sizeof(c_str), sizeof(c_str) - 1, "%08lX_%08lX_%08lX_%08lX_%08lX",
                                  DigestWord(sig, 0), DigestWord(sig, 1), DigestWord(sig, 2), DigestWord(sig, 3),
                                  DigestWord(sig, 4));
    if (length <= 0) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "snprintf_s failed, return len = " << length;
        // Clears any partial text, so that Valid turns false.
        c_str[0] = '\0';
        return;
    }
    DVK_LOG(DEBUG, MODULE_NAME_FILESYSTEMSS) << " key_str=" << blockName << ", " << blockName.size()
                                             << " i0=" << DigestWord(sig, 0) << " c_str=" << c_str;
}
