// Where a file-system object store keeps an object: below the store path, in
// the subdirectory named by the first two characters of the object's name,
// and, for buckets other than 0 on object storage, in the bucket whose name
// carries the bucket number.
#ifndef DVK_STORAGE_OBJECT_PATH_H
#define DVK_STORAGE_OBJECT_PATH_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace TXC {

// "ab/abcdef" for "abcdef", "a/a" for "a", "/" for "".
std::string RelativeObjectName(const std::string& filename);

// The path with the bucket number, as two lower-case hexadecimal digits, put
// after the bucket name of an object-storage path: "host:/bkt/FS_SS/x" with
// bucket 3 gives "host:/bkt03/FS_SS/x". Bucket 0 leaves the path as it is; so
// does a path without ":/" and a "/" after it, with an ERR line, since a file
// system has no buckets.
std::string AddBucketNumber(const std::string& path, uint8_t bucketNum);

// The index of the "/" that ends the bucket name of an object-storage path:
// the first "/" after the last ":/". npos when the path has none.
size_t BucketNameEnd(const std::string& path);

// Bucket number 1 to 255 as it follows the bucket name: "01" to "ff".
std::string BucketSuffix(uint8_t bucketNum);

}  // namespace TXC

#endif  // DVK_STORAGE_OBJECT_PATH_H
