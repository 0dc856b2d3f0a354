// Records, names and helpers shared by every part of the deduplication
// engine: block ids, segment records, index entries, container-id
// randomness, segment compression and fingerprints. The directories of a
// deduplication domain are named in repo_layout.h.
#ifndef DVK_DEDUPE_DEDUPE_DEFS_H
#define DVK_DEDUPE_DEDUPE_DEFS_H

#include "timer.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>

namespace Dedupe {

// Module word of every log line of the engine.
inline constexpr char kModule[] = "DedupeSS";

// Task error details of the engine's failures.
inline constexpr char kIoError[] = "IO Error";
inline constexpr char kCrcMismatch[] = "CRC mismatch.";

inline constexpr int OK = 0;
inline constexpr uint64_t NullContainerId = 0;  // no container; never a container's id

using TimePoint = TXC::TimePoint;
using Timer = TXC::Timer;

// The id of one block: the SHA-1 of its name. It names the block's metadata
// object, keys the block cache and is what index entries point at. Ids order
// by their bytes taken as unsigned.
class BlockId {
public:
    static constexpr size_t kSize = 20;
    // Length of the text form: five words of eight digits and four '_'.
    static constexpr size_t kTextLength = 44;

    constexpr BlockId() : m_id{} {}

    void Reset();
    // Copies kSize bytes from `src`.
    void Set(const char* src);
    // The bytes as five 32-bit words in host byte order, each printed as at
    // least eight upper-case hex digits, joined by '_'; empty when the
    // formatting fails.
    std::string ToString() const;
    // Takes the text form back; false, the id unchanged, for any other text.
    bool FromString(const std::string& text);

    char m_id[kSize];
};

bool operator==(const BlockId& a, const BlockId& b);
bool operator!=(const BlockId& a, const BlockId& b);
bool operator<(const BlockId& a, const BlockId& b);
bool operator>(const BlockId& a, const BlockId& b);
bool operator<=(const BlockId& a, const BlockId& b);
bool operator>=(const BlockId& a, const BlockId& b);
std::ostream& operator<<(std::ostream& out, const BlockId& id);

inline const BlockId NullBlockId;

// One content-defined segment of a block, stored as it lies in memory inside
// the block's metadata object (host byte order, 40 bytes):
//
//   0       4     8             16               36         40
//   | offset | size | containerId | H (SHA-1)      | reserved |
//     u32      u32    u64           20 bytes         u32, 0
struct SegmentMD {
    SegmentMD() : offset(0), size(0), containerId(NullContainerId), H{}, reserved(0) {}

    uint32_t offset;       // in the block
    uint32_t size;
    uint64_t containerId;  // where the bytes are stored; NullContainerId until placed
    char H[20];            // the segment's fingerprint
    uint32_t reserved;
};
static_assert(sizeof(SegmentMD) == 40, "SegmentMD is a stored record");

// One pair of the similarity index: a sampled fingerprint value of a block
// and the block that holds it.
struct Entry {
    uint64_t H = 0;
    BlockId blockId;
};

// Guards the container-id generator: getRandomUint64 is called with it held.
extern std::mutex randomMu;
// One draw, uniform over all 64-bit values.
uint64_t getRandomUint64();

// Places one segment of `uncompressedSize` bytes from `src` at `dst`, where
// `dstSize` bytes are free: LZ4-compressed when `useCompression` is set and
// that makes it shorter, else raw. Returns the bytes placed, 0 when the
// segment does not fit or cannot be copied. With compression off the caller
// has made room for the raw bytes and `dstSize` is not consulted.
uint32_t CompressData(char* dst, const char* src, uint32_t dstSize, uint32_t uncompressedSize, bool useCompression);
// Restores one segment of `uncompressedSize` bytes at `dst` from its
// `compressedSize` stored bytes: LZ4 when shorter, raw when equal. False when
// the bytes do not decompress to exactly `uncompressedSize`, when a stored
// length claims more than the segment has, or when the copy fails.
bool UncompressData(char* dst, const char* src, uint32_t uncompressedSize, uint32_t compressedSize);
// SHA-1 of `srcSize` bytes into the 20 bytes at `out`.
void CalcSha1(const unsigned char* src, int srcSize, unsigned char* out);

// The part of an object's `name` before `suffix` into `stem`; false when the
// name does not end with the suffix or holds nothing before it.
bool StemBefore(const std::string& name, const char* suffix, std::string& stem);

// The largest value of T; the argument only selects T.
template <class T>
constexpr T NumericMax(T)
{
    return std::numeric_limits<T>::max();
}

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_DEFS_H
