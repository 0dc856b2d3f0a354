/*
 * Shared engine helpers: a process-wide random generator for container ids, seeded once at
 * start-up, the text and ordering of block ids, segment placement with optional LZ4 compression
 * and its reverse, SHA-1 fingerprints and a name-suffix test. CompressData and UncompressData work
 * as a pair: a stored length below the segment's size means LZ4 bytes and an equal one means raw
 * bytes, so the writer must never keep an LZ4 result that is not strictly shorter. The generator
 * is shared state with no lock of its own; callers hold randomMu around each draw.
 */
#include "dedupe_defs.h"

#include "log_proxy.h"
#include "securec.h"

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int.hpp>
#include <boost/random/variate_generator.hpp>
#include <lz4.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <random>

namespace Dedupe {

namespace {

// Two processes must not draw the same container ids even when they start
// in the same second: the seed mixes the system's entropy source with the
// clock and the process id.
uint32_t RandomSeed()
{
    std::random_device entropy;
    const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // Five words feed the seed sequence: two entropy draws, both halves of the combined clock
    // reading and the process id; generate then folds them into the single 32-bit seed.
    std::seed_seq seq{entropy(), entropy(), static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32),
                      static_cast<uint32_t>(getpid())};
    uint32_t seed = 0;
    seq.generate(&seed, &seed + 1);
    return seed;
}

// Seeded once during static initialisation; every later draw continues the same sequence.
boost::mt19937 mt19937_random_number_generator(RandomSeed());
boost::uniform_int<unsigned long> uint64_t_uniform_distribution(0, std::numeric_limits<unsigned long>::max());
boost::variate_generator<boost::mt19937&, boost::uniform_int<unsigned long>> randomUint64(
    mt19937_random_number_generator, uint64_t_uniform_distribution);

// Raw copy of a segment into `dstMax` bytes of room; false (logged) when the
// copy is refused.
bool CopyRaw(char* dst, size_t dstMax, const char* src, uint32_t size)
{
    // A zero-length segment skips memcpy_s and still counts as copied.
    if (size != 0 && memcpy_s(dst, dstMax, src, size) != BC_EOK) {
        DVK_LOG(ERR, kModule) << "memcpy_s failed";
        return false;
    }
    return true;
}

int ClampToInt(uint32_t value)
{
    // LZ4 takes int lengths, so sizes above INT_MAX become INT_MAX rather than wrapping to a
    // negative.
    return value > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

}  // namespace

std::mutex randomMu;

void BlockId::Reset()
{
    if (memset_s(m_id, sizeof(m_id), 0, sizeof(m_id)) != BC_EOK) {
        DVK_LOG(ERR, kModule) << "memcpy_s failed";
    }
}

void BlockId::Set(const char* src)
{
    if (memcpy_s(m_id, sizeof(m_id), src, sizeof(m_id)) != BC_EOK) {
        DVK_LOG(ERR, kModule) << "memcpy_s failed";
    }
}

std::string BlockId::ToString() const
{
    // The words are unsigned long because the %08lX conversions read that type; copying each into
    // a word with memcpy avoids unaligned reads.
    unsigned long words[kSize / 4];
    for (size_t i = 0; i < kSize / 4; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, m_id + 4 * i, sizeof(word));
        words[i] = word;
    }
    char text[kTextLength + 1] = {};
    // On a little-endian host the bytes 1F 00 00 00 give the word 0x1F, printed as 0000001F.
    const int length = snprintf_s(text, sizeof(text), kTextLength, "%08lX_%08lX_%08lX_%08lX_%08lX", words[0],
                                  words[1], words[2], words[3], words[4]);
    return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

bool BlockId::FromString(const std::string& text)
{
    if (text.size() != kTextLength) {
        return false;
    }
    char bytes[kSize];
    for (size_t i = 0; i < kSize / 4; ++i) {
        // For word 1, at is 9 and text[8] must be '_'; lower-case hex digits are refused.
        const size_t at = 9 * i;  // eight digits and a '_' per word
        if (i > 0 && text[at - 1] != '_') {
            return false;
        }
        uint32_t word = 0;
        for (size_t d = 0; d < 8; ++d) {
            const char c = text[at + d];
            uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<uint32_t>(c - '0');
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
            word = word << 4 | digit;
        }
        std::memcpy(bytes + 4 * i, &word, sizeof(word));
    }
    // The id is written only after every word has parsed, so a refused text leaves it unchanged.
    Set(bytes);
    return true;
}

bool operator==(const BlockId& a, const BlockId& b)
{
    return std::memcmp(a.m_id, b.m_id, BlockId::kSize) == 0;
}

bool operator!=(const BlockId& a, const BlockId& b)
{
    return !(a == b);
}

bool operator<(const BlockId& a, const BlockId& b)
{
    // memcmp compares bytes as unsigned char, so a byte 0x80 sorts after 0x7F.
    return std::memcmp(a.m_id, b.m_id, BlockId::kSize) < 0;
}

bool operator>(const BlockId& a, const BlockId& b)
{
    return b < a;
}

bool operator<=(const BlockId& a, const BlockId& b)
{
    return !(b < a);
}

bool operator>=(const BlockId& a, const BlockId& b)
{
    return !(a < b);
}

std::ostream& operator<<(std::ostream& out, const BlockId& id)
{
    return out << id.ToString();
}

uint64_t getRandomUint64()
{
    return randomUint64();
}

uint32_t CompressData(char* dst, const char* src, uint32_t dstSize, uint32_t uncompressedSize, bool useCompression)
{
    if (!useCompression) {
        return CopyRaw(dst, uncompressedSize, src, uncompressedSize) ? uncompressedSize : 0;
    }
    const int bound = LZ4_compressBound(ClampToInt(uncompressedSize));
    // Worked case: 4096 bytes have a bound of 4096 + 4096/255 + 16 = 4128, so with 4100 free the
    // segment is stored raw, and with 4000 free it does not fit and 0 comes back.
    if (dstSize < static_cast<uint32_t>(bound)) {
        // No room for the worst case: store raw when that fits, never try LZ4.
        if (dstSize < uncompressedSize) {
            DVK_LOG(DEBUG, kModule) << "no enough space to compress";
            return 0;
        }
        return CopyRaw(dst, dstSize, src, uncompressedSize) ? uncompressedSize : 0;
    }
    const int compressed = LZ4_compress_default(src, dst, ClampToInt(uncompressedSize), ClampToInt(dstSize));
    // Only a strictly shorter result is kept, because an LZ4 result of the segment's own length
    // would read back as raw bytes.
    if (compressed > 0 && static_cast<uint32_t>(compressed) < uncompressedSize) {
        return static_cast<uint32_t>(compressed);
    }
    // LZ4 failed or gained nothing: a stored length equal to the segment's
    // means raw bytes.
    if (dstSize < uncompressedSize) {
        DVK_LOG(DEBUG, kModule) << "container is full";
        return 0;
    }
    return CopyRaw(dst, dstSize, src, uncompressedSize) ? uncompressedSize : 0;
}

bool UncompressData(char* dst, const char* src, uint32_t uncompressedSize, uint32_t compressedSize)
{
    // A shorter stored length means LZ4 bytes, and the restored count must match exactly, so
    // truncated or padded input fails.
    if (compressedSize < uncompressedSize) {
        const int restored =
            LZ4_decompress_safe(src, dst, ClampToInt(compressedSize), ClampToInt(uncompressedSize));
        if (restored < 0 || static_cast<uint32_t>(restored) != uncompressedSize) {
            DVK_LOG(ERR, kModule) << " uncompressing the data failed";
            return false;
        }
        return true;
    }
    // Only a damaged record stores more bytes than its segment has; copying
    // them would run past the segment's room.
    if (compressedSize > uncompressedSize) {
        DVK_LOG(ERR, kModule) << " stored size " << compressedSize << " exceeds segment size " << uncompressedSize;
        return false;
    }
    return CopyRaw(dst, uncompressedSize, src, compressedSize);
}

void CalcSha1(const unsigned char* src, int srcSize, unsigned char* out)
{
    unsigned int digestSize = 0;
    // On a negative size, out is left untouched; either failure is only logged and is not reported
    // to the caller.
    if (srcSize < 0 ||
        EVP_Digest(src, static_cast<size_t>(srcSize), out, &digestSize, EVP_sha1(), nullptr) != 1) {
        DVK_LOG(ERR, kModule) << "SHA1 digest failed, size=" << srcSize;
    }
}

bool StemBefore(const std::string& name, const char* suffix, std::string& stem)
{
    const size_t suffixLength = std::strlen(suffix);
    // The '<=' rejects a name that is only the suffix: ".md" with ".md" fails, while
    // "000000000000001F.md" gives the stem 000000000000001F.
    if (name.size() <= suffixLength || name.compare(name.size() - suffixLength, suffixLength, suffix) != 0) {
        return false;
    }
    stem = name.substr(0, name.size() - suffixLength);
    return true;
}

}  // namespace Dedupe
