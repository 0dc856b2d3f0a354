// The index of a container's entries in use, by (size, fingerprint): a
// sorted array of pointers into the container's entry table. Every read of
// a block looks its segments up here and every container load builds it
// anew, so it is an array that a load fills and sorts in one pass, not a
// tree of nodes allocated one by one; its storage grows to the container's
// largest use once and is kept across clears.
#ifndef DVK_DEDUPE_DEDUPE_SEGMENT_SET_H
#define DVK_DEDUPE_DEDUPE_SEGMENT_SET_H

#include "dedupe_container_format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Dedupe {

// Orders entries by size, then by fingerprint bytes taken as unsigned. Two
// entries that compare equal are the same segment: a container holds it once.
struct CMSCompare {
    bool operator()(const ContainerMdSegment* a, const ContainerMdSegment* b) const
    {
        if (a->size != b->size) {
            return a->size < b->size;
        }
        return std::memcmp(a->H, b->H, sizeof(a->H)) < 0;
    }
};

class SegmentSet {
public:
    // Adds `entry`; false, changing nothing, when an equal entry is in.
    bool insert(ContainerMdSegment* entry);
    // Holds exactly the `count` entries from `first` on. When two of them
    // are equal, the answer is the position of the first entry that equals
    // an earlier one (what inserting them in order would refuse first), and
    // the set is left empty; -1 otherwise.
    int64_t assign(ContainerMdSegment* first, uint32_t count);
    // The entry (size, H), or null.
    ContainerMdSegment* find(uint32_t size, const char* H) const;
    void clear()
    {
        m_entries.clear();
    }
    size_t size() const
    {
        return m_entries.size();
    }

private:
    std::vector<ContainerMdSegment*> m_entries;  // ordered by CMSCompare, no two equal
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_SEGMENT_SET_H
