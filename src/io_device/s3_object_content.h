// One object of a bucket listing, kept beyond the listing's callback.
#ifndef DVK_IO_DEVICE_S3_OBJECT_CONTENT_H
#define DVK_IO_DEVICE_S3_OBJECT_CONTENT_H

#include "kyx_client.h"

#include <string>

// The client library's list entry with copies of its texts. The library's
// texts are valid only inside its list callback; here the text fields point
// into the entry's own copies (an absent text becomes empty), so every field
// stays usable for as long as the entry lives. The object type is not kept.
class S3ObjectContent : public kyx_list_objects_content {
public:
    S3ObjectContent();
    explicit S3ObjectContent(const kyx_list_objects_content& entry);
    S3ObjectContent(const S3ObjectContent& other);
    S3ObjectContent(S3ObjectContent&& other) noexcept;
    S3ObjectContent& operator=(const kyx_list_objects_content& entry);
    S3ObjectContent& operator=(const S3ObjectContent& other);
    S3ObjectContent& operator=(S3ObjectContent&& other) noexcept;
    ~S3ObjectContent() = default;

    std::string m_ObjectName;  // the key; read only, the key field points into it

private:
    // Points the text fields at the copies; after every change of them,
    // since a short text lives inside its string object.
    void PointAtOwnTexts();

    std::string m_etag;
    std::string m_ownerId;
    std::string m_ownerDisplayName;
    std::string m_storageClass;
};

#endif  // DVK_IO_DEVICE_S3_OBJECT_CONTENT_H
