// Whether an image exists: its snap file, named with the id text as the
// caller gave it. Open and delete ask before anything else touches storage.
#ifndef DVK_API_SNAP_FILE_PROBE_H
#define DVK_API_SNAP_FILE_PROBE_H

#include <string>

// The snap file named with the id text as given.
void getSnapFileName(const std::string& fullPath, const std::string& imageUUID, std::string& snapFileName);

// True, with the reason logged, when the storage answers that the image's
// snap file is not there. A storage that gives no answer is not taken for a
// missing image: the caller's next step meets it.
bool snapFileMissing(const std::string& fullPath, const std::string& imageUUID);

#endif  // DVK_API_SNAP_FILE_PROBE_H
