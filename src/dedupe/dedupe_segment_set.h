// The index of a container's entries in use, by (size, fingerprint). Every
// container load builds it anew and every segment a read restores is looked
// up in it, so it is a hash table of pointers into the container's entry
// table (open addressing, linear probing): a load fills it in one pass with
// no allocation per entry, and a look-up touches one or two slots. The
// fingerprints are SHA-1 digests, so their bytes hash evenly. Its storage
// grows to the container's largest use once and is kept across clears.
#ifndef DVK_DEDUPE_DEDUPE_SEGMENT_SET_H
#define DVK_DEDUPE_DEDUPE_SEGMENT_SET_H

#include "dedupe_container_format.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Dedupe {

class SegmentSet {
public:
    // Adds `entry`; false, changing nothing, when an entry of the same size
    // and fingerprint is in: a container holds each segment once.
    bool insert(ContainerMdSegment* entry);
    // Holds exactly the `count` entries from `first` on, added in table
    // order. When one equals an earlier one, the answer is its position and
    // the set is left empty; -1 otherwise.
    int64_t assign(ContainerMdSegment* first, uint32_t count);
    // The entry (size, H), or null.
    ContainerMdSegment* find(uint32_t size, const char* H) const;
    void clear();
    size_t size() const
    {
        return m_size;
    }

private:
    // The slot of (size, H): where it is, or the empty slot where it goes.
    size_t Slot(uint32_t size, const char* H) const;
    // Room for `count` entries at most half full; empties the table.
    void Reserve(size_t count);

    std::vector<ContainerMdSegment*> m_slots;  // a power of two of them; null: empty
    size_t m_size = 0;
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_SEGMENT_SET_H
