#include "dedupe_segment_set.h"

#include <algorithm>

namespace Dedupe {

bool SegmentSet::insert(ContainerMdSegment* entry)
{
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), entry, CMSCompare());
    if (at != m_entries.end() && !CMSCompare()(entry, *at)) {
        return false;
    }
    m_entries.insert(at, entry);
    return true;
}

int64_t SegmentSet::assign(ContainerMdSegment* first, uint32_t count)
{
    m_entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        m_entries[i] = first + i;
    }
    std::sort(m_entries.begin(), m_entries.end(), CMSCompare());
    // In each run of equal entries every one but the first in table order
    // would be refused; the answer is the earliest of those.
    const ContainerMdSegment* refused = nullptr;
    for (size_t begin = 0, end = 1; begin < m_entries.size(); begin = end++) {
        while (end < m_entries.size() && !CMSCompare()(m_entries[begin], m_entries[end])) {
            ++end;
        }
        if (end - begin < 2) {
            continue;
        }
        std::partial_sort(m_entries.begin() + begin, m_entries.begin() + begin + 2, m_entries.begin() + end);
        if (refused == nullptr || m_entries[begin + 1] < refused) {
            refused = m_entries[begin + 1];
        }
    }
    if (refused == nullptr) {
        return -1;
    }
    m_entries.clear();
    return refused - first;
}

ContainerMdSegment* SegmentSet::find(uint32_t size, const char* H) const
{
    ContainerMdSegment key;
    key.size = size;
    std::memcpy(key.H, H, sizeof(key.H));
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), &key, CMSCompare());
    return at != m_entries.end() && !CMSCompare()(&key, *at) ? *at : nullptr;
}

}  // namespace Dedupe
