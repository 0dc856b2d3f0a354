// Deleting images, and removing a single file, which the reservation locks
// share with the delete.
#ifndef DVK_API_IMAGE_DELETE_H
#define DVK_API_IMAGE_DELETE_H

#include <string>

// Removes one file or object; one that does not exist counts as removed.
// 0, or EC_VADOZU_NO_ACESS_PERMISSION.
int removeFile(const std::string& filename);

#endif  // DVK_API_IMAGE_DELETE_H
