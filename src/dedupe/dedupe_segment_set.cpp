/*
 * Implements SegmentSet's open-addressing table. Hash mixes a segment's size and fingerprint, Slot
 * probes linearly from the hashed slot until it meets that entry or an empty slot, and Reserve
 * sizes the table to a power of two of at least twice the entry count. insert rehashes the kept
 * pointers into a larger table when one more entry would pass half full. assign loads a whole
 * entry table in one pass and empties the set at the first duplicate. No single entry is ever
 * removed, so probe chains have no gaps.
 */
#include "dedupe_segment_set.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace Dedupe {

namespace {

// A power of two, like every size Reserve reaches by doubling, so that Slot can wrap with a mask.
constexpr size_t kMinSlots = 64;

// Mixes the size and all 20 fingerprint bytes.
uint64_t Hash(uint32_t size, const char* H)
{
    // memcpy reads 8, 8 and 4 bytes from any alignment. The final shift folds high bits into the
    // low ones, because Slot keeps only the low bits.
    uint64_t a = 0;
    uint64_t b = 0;
    uint32_t c = 0;
    std::memcpy(&a, H, sizeof a);
    std::memcpy(&b, H + 8, sizeof b);
    std::memcpy(&c, H + 16, sizeof c);
    const uint64_t h =
        a * 0x9E3779B97F4A7C15ULL ^ b * 0xC2B2AE3D27D4EB4FULL ^ (uint64_t{c} << 32 | size) * 0x165667B19E3779F9ULL;
    return h ^ h >> 29;
}

bool Same(const ContainerMdSegment* entry, uint32_t size, const char* H)
{
    // Both the size and every fingerprint byte must match.
    return entry->size == size && std::memcmp(entry->H, H, sizeof(entry->H)) == 0;
}

}  // namespace

size_t SegmentSet::Slot(uint32_t size, const char* H) const
{
    // Callers make sure the table is not empty. Because the table is at most half full, an empty
    // slot always ends the probe.
    const size_t mask = m_slots.size() - 1;
    size_t slot = Hash(size, H) & mask;
    while (m_slots[slot] != nullptr && !Same(m_slots[slot], size, H)) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

void SegmentSet::Reserve(size_t count)
{
    // For example, count 300 doubles 64 up to 1024, the first size not below 600, and 2048 entries
    // give 4096 slots.
    size_t slots = kMinSlots;
    while (slots < 2 * count) {
        slots *= 2;
    }
    // The table never shrinks, so a container's largest use sets its storage once. Every slot is
    // emptied and the count is reset.
    m_slots.assign(std::max(slots, m_slots.size()), nullptr);
    m_size = 0;
}

bool SegmentSet::insert(ContainerMdSegment* entry)
{
    // For example, 64 slots with 32 entries: 2 × 33 = 66 > 64, so Reserve(33) grows the table to
    // 128. The pointers are collected first because Reserve wipes the slots.
    if (2 * (m_size + 1) > m_slots.size()) {
        std::vector<ContainerMdSegment*> kept;
        kept.reserve(m_size);
        std::copy_if(m_slots.begin(), m_slots.end(), std::back_inserter(kept),
                     [](const ContainerMdSegment* slot) { return slot != nullptr; });
        Reserve(m_size + 1);
        for (ContainerMdSegment* old : kept) {
            m_slots[Slot(old->size, old->H)] = old;
        }
        // Reserve set the count to 0, and the kept entries are all distinct, so each one took a
        // slot.
        m_size = kept.size();
    }
    const size_t slot = Slot(entry->size, entry->H);
    // A filled slot holds an equal entry, so nothing is added. The table may have grown above, but
    // its entries are the same.
    if (m_slots[slot] != nullptr) {
        return false;
    }
    m_slots[slot] = entry;
    ++m_size;
    return true;
}

int64_t SegmentSet::assign(ContainerMdSegment* first, uint32_t count)
{
    // Discards whatever the set held before.
    Reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t slot = Slot(first[i].size, first[i].H);
        // For example, if entry 4 equals entry 1, the answer is 4 and the set is emptied.
        if (m_slots[slot] != nullptr) {
            clear();
            return i;
        }
        m_slots[slot] = first + i;
    }
    // The count is set only after every entry is placed; Slot does not read it during the loop.
    m_size = count;
    return -1;
}

ContainerMdSegment* SegmentSet::find(uint32_t size, const char* H) const
{
    // An empty table, before any insert or assign, has no slot to probe. Otherwise the slot holds
    // the entry or null.
    return m_slots.empty() ? nullptr : m_slots[Slot(size, H)];
}

void SegmentSet::clear()
{
    // Keeps the storage, so the next load allocates nothing.
    std::fill(m_slots.begin(), m_slots.end(), nullptr);
    m_size = 0;
}

}  // namespace Dedupe
