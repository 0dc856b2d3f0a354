/*
 * Copies a listing entry's texts into the object's own strings, then re-aims the inherited C
 * pointers at them after every construction and assignment. Copy and move follow the same two
 * steps: take the fields, then call PointAtOwnTexts. A move also re-aims the source, whose strings
 * were moved out, so that neither object points into storage the other owns.
 */
#include "s3_object_content.h"

#include "s3_key_text.h"

#include <utility>

S3ObjectContent::S3ObjectContent() : kyx_list_objects_content{}
{
    PointAtOwnTexts();
}

// Starts from a zeroed base, then takes the texts through the assignment from a library entry.
S3ObjectContent::S3ObjectContent(const kyx_list_objects_content& entry) : kyx_list_objects_content{}
{
    *this = entry;
}

S3ObjectContent::S3ObjectContent(const S3ObjectContent& other)
    : kyx_list_objects_content(other),
      m_ObjectName(other.m_ObjectName),
      m_etag(other.m_etag),
      m_ownerId(other.m_ownerId),
      m_ownerDisplayName(other.m_ownerDisplayName),
      m_storageClass(other.m_storageClass)
{
    PointAtOwnTexts();
}

S3ObjectContent::S3ObjectContent(S3ObjectContent&& other) noexcept
    : kyx_list_objects_content(other),
      m_ObjectName(std::move(other.m_ObjectName)),
      m_etag(std::move(other.m_etag)),
      m_ownerId(std::move(other.m_ownerId)),
      m_ownerDisplayName(std::move(other.m_ownerDisplayName)),
      m_storageClass(std::move(other.m_storageClass))
{
    PointAtOwnTexts();
    // The source's strings are moved-from but remain valid objects. Its pointers must follow them
    // rather than keep addresses that now belong to this entry.
    other.PointAtOwnTexts();
}

S3ObjectContent& S3ObjectContent::operator=(const kyx_list_objects_content& entry)
{
    last_modified = entry.last_modified;
    size = entry.size;
    type = nullptr;
    m_ObjectName = TextOf(entry.key);
    m_etag = TextOf(entry.etag);
    m_ownerId = TextOf(entry.owner_id);
    m_ownerDisplayName = TextOf(entry.owner_display_name);
    m_storageClass = TextOf(entry.storage_class);
    PointAtOwnTexts();
    return *this;
}

S3ObjectContent& S3ObjectContent::operator=(const S3ObjectContent& other)
{
    // Reuses the entry assignment. The other object's pointers already refer to its own strings,
    // and those strings are what gets copied.
    if (this != &other) {
        *this = static_cast<const kyx_list_objects_content&>(other);
    }
    return *this;
}

S3ObjectContent& S3ObjectContent::operator=(S3ObjectContent&& other) noexcept
{
    if (this != &other) {
        last_modified = other.last_modified;
        size = other.size;
        type = nullptr;
        m_ObjectName = std::move(other.m_ObjectName);
        m_etag = std::move(other.m_etag);
        m_ownerId = std::move(other.m_ownerId);
        m_ownerDisplayName = std::move(other.m_ownerDisplayName);
        m_storageClass = std::move(other.m_storageClass);
        PointAtOwnTexts();
        other.PointAtOwnTexts();
    }
    return *this;
}

void S3ObjectContent::PointAtOwnTexts()
{
    key = m_ObjectName.c_str();
    etag = m_etag.c_str();
    owner_id = m_ownerId.c_str();
    owner_display_name = m_ownerDisplayName.c_str();
    storage_class = m_storageClass.c_str();
}
