// Names an image path gives in the storage layers. An image path begins with
// "/", the bucket name and "/"; its text up to the second "/" names the bucket.
#ifndef DVK_API_STORAGE_PATH_H
#define DVK_API_STORAGE_PATH_H

#include "dvksdk.h"

#include <string>

// The offset of the nth occurrence of needle in haystack, -1 when there are
// fewer; 0 for nth 0. An occurrence at the last character of haystack also
// counts as every later one.
int strpos(const char* haystack, const char* needle, int nth);

// The image path up to, not including, its second "/" ("/b1" for
// "/b1/images/x"); empty for a path with fewer than two "/" or a prefix of
// 257 characters or more.
std::string getBucketName(const char* imagePath);

// The storage layers' name for a path of the object storage: the endpoint,
// ":" and the path.
std::string getStoragePath(const char* imagePath, const dvkBackendStorageInfo* backendStorInfo);

// The storage unit of the image path's bucket: the endpoint, ":" and the
// bucket name. The open, create and delete register it; a close drops it.
std::string getStorageUnitPath(const char* imagePath, const dvkBackendStorageInfo* backendStorInfo);

#endif  // DVK_API_STORAGE_PATH_H
