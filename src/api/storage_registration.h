// Registration of an image path's bucket as a storage unit with the IO
// device registry, so that the storage layers can reach every object under
// the repository path.
#ifndef DVK_API_STORAGE_REGISTRATION_H
#define DVK_API_STORAGE_REGISTRATION_H

#include "BasicTypes.pb.h"
#include "dvksdk.h"

#include <string>

// A storage-unit description whose secret keys are overwritten when it goes,
// so that no copy of them outlives the registration.
class WipedBrickData {
public:
    WipedBrickData() = default;
    ~WipedBrickData();
    WipedBrickData(const WipedBrickData&) = delete;
    WipedBrickData& operator=(const WipedBrickData&) = delete;

    BrickData& Get()
    {
        return m_brick;
    }
    // Overwrites every passwd entry in place, keeping its length.
    void Wipe();

private:
    BrickData m_brick;
};

// The whole content of the file; false, with a WARN line, when it cannot be
// opened.
bool readCert(const std::string& certpath, std::string& cert_content);

// Describes the unit of the image path's bucket (the endpoint, ":" and the
// bucket name) with the access of the object-storage description. The
// certificate goes in only when certPath names a file that could be read.
void fillBrickData(const char* imagePath, const dvkBackendStorageInfo* backendStorInfo, BrickData& brick);

// Registers the image path's bucket once more: every call adds one
// registration, which a successful dvkCloseImage drops again.
bool initBrickData(const char* imagePath, const dvkBackendStorageInfo* backendStorInfo);

extern "C" {
// Registers the bucket and forms the repository path (the endpoint, ":" and
// the image path). 0, or EC_VADOZU_REGISTER_IO_FAILED with fullPath unchanged.
int getFullPath(const char* imagePath, const dvkBackendStorageInfo* backendStorInfo, std::string& fullPath);
}

#endif  // DVK_API_STORAGE_REGISTRATION_H
