// Empty files whose names alone carry meaning: a created image's marker and
// the reservation locks. Each is made, tested and removed through a guarded
// file of its own.
#ifndef DVK_API_EMPTY_FILES_H
#define DVK_API_EMPTY_FILES_H

#include <string>

// Creates the empty file (an existing one becomes empty) and answers 0 only
// once it is stored. EC_VADOZU_ERR_FAILED when its place does not exist, or
// EC_VADOZU_NO_ACESS_PERMISSION when it could not be opened or stored.
int createFile(const std::string& filename);

// 0 when the file or object exists, EC_VADOZU_FILE_NOT_EXIST when it does
// not, EC_VADOZU_NO_ACESS_PERMISSION when the storage gives no answer.
int fileExists(const std::string& filename);

// Removes one file or object; one that does not exist counts as removed.
// 0, or EC_VADOZU_NO_ACESS_PERMISSION.
int removeFile(const std::string& filename);

#endif  // DVK_API_EMPTY_FILES_H
