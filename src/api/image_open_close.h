// Opening and closing images, and the small helpers the other exported
// functions share with them: UUID parsing, the existence test and the snap
// file name.
#ifndef DVK_API_IMAGE_OPEN_CLOSE_H
#define DVK_API_IMAGE_OPEN_CLOSE_H

#include "dvksdk.h"

#include <boost/uuid/uuid.hpp>

#include <memory>
#include <string>

class SnapStore;

// Parses UUID text in any form boost's string generator accepts. 0;
// EC_VADOZU_NULL_POINTER for a null text; EC_VADOZU_INVALID_PARAMETER, with
// `uuid` untouched, for text that is not a UUID.
int strToUUID(const char* str, boost::uuids::uuid& uuid);

// 0 when the file or object exists, EC_VADOZU_FILE_NOT_EXIST when it does
// not, EC_VADOZU_NO_ACESS_PERMISSION when the storage gives no answer.
int fileExists(const std::string& filename);

// The snap file named with the id text as given.
void getSnapFileName(const std::string& fullPath, const std::string& imageUUID, std::string& snapFileName);

// True, with the reason logged, when the storage answers that the image's
// snap file (named with the id text as given) is not there. A storage that
// gives no answer is not taken for a missing image: the caller's next step
// meets it.
bool snapFileMissing(const std::string& fullPath, const std::string& imageUUID);

// The start of an open or a delete: a snapshot store of the call's own and
// the prologue with it. An allocation failure leaves the store empty, which
// the prologue reports. 0, or the prologue's code; requestID and fullPath
// as the prologue sets them.
int initTaskWithNewStore(const char* imagePath, const dvkDataLayout* dataLayout,
                         const dvkBackendStorageInfo* backendStorInfo, std::shared_ptr<SnapStore>& snapStore,
                         size_t& requestID, std::string& fullPath);

#endif  // DVK_API_IMAGE_OPEN_CLOSE_H
