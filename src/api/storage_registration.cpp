/*
 * Registers the bucket of an image path as a storage unit with the IO device registry and forms
 * the repository path. getFullPath is the entry point. For object storage it calls initBrickData,
 * which fills a WipedBrickData through fillBrickData and hands it to IODeviceManager. The
 * secret-key copies in that description are overwritten when the wrapper goes out of scope. Other
 * storage types skip registration and only get the path.
 */
#include "storage_registration.h"

#include "api_defs.h"
#include "io_device_manager.h"
#include "log_proxy.h"
#include "sensitive_info.h"
#include "storage_path.h"
#include "text_field.h"

#include <fstream>
#include <iterator>

WipedBrickData::~WipedBrickData()
{
    // Runs on every exit from initBrickData, so the key copies are overwritten whether
    // registration succeeded or failed.
    Wipe();
}

void WipedBrickData::Wipe()
{
    for (std::string& password : *m_brick.mutable_passwd()) {
        cleanMemoryPwd(password);
    }
}

bool readCert(const std::string& certpath, std::string& cert_content)
{
    std::ifstream file(certpath);
    if (file.fail()) {
        DVK_LOG(WARN, VadozuModule) << "the cert file is not exist.";
        return false;
    }
    // Reads the bytes up to end of file; an empty file gives an empty certificate and still
    // returns true.
    cert_content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

void fillBrickData(const char* imagePath, const dvkBackendStorageInfo* backendStorInfo, BrickData& brick)
{
    const dvkS3StorageInfo& s3 = backendStorInfo->storageInfo.s3StorageInfo;
    // FieldText stops at the end of the field when the host filled ak or sk with no terminator.
    const std::string_view ak = FieldText(s3.ak);
    const std::string_view sk = FieldText(s3.sk);
    brick.add_path(getStorageUnitPath(imagePath, backendStorInfo));
    brick.add_type(BrickTypeS3);
    brick.add_protocol(s3.isHttps == 0 ? BrickProtocolHttp : BrickProtocolHttps);
    brick.add_username(ak.data(), ak.size());
    brick.add_passwd(sk.data(), sk.size());
    std::string cert;
    // A null, missing or unreadable certificate only leaves out the cert entry; the unit is still
    // described and registered.
    if (s3.certPath != nullptr && readCert(s3.certPath, cert)) {
        brick.add_cert(std::move(cert));
    }
}

bool initBrickData(const char* imagePath, const dvkBackendStorageInfo* backendStorInfo)
{
    WipedBrickData brick;
    fillBrickData(imagePath, backendStorInfo, brick.Get());
    if (!IODeviceManager::GetInstance().RegisterIODevice(brick.Get(), std::string())) {
        DVK_LOG(ERR, VadozuModule) << "register brick instance fail.";
        return false;
    }
    DVK_LOG(DEBUG, VadozuModule) << "register brick instance success.";
    return true;
}

int getFullPath(const char* imagePath, const dvkBackendStorageInfo* backendStorInfo, std::string& fullPath)
{
    // For any type other than S3, initBrickData is never called and no unit is registered.
    if (backendStorInfo->backendStorageType == DVK_STORAGE_TYPE_S3 && !initBrickData(imagePath, backendStorInfo)) {
        DVK_LOG(ERR, VadozuModule) << "Failed to Init BrickData.";
        return EC_VADOZU_REGISTER_IO_FAILED;
    }
    // Reached only after a successful registration, so fullPath is left as it was on failure.
    fullPath = getStoragePath(imagePath, backendStorInfo);
    return 0;
}
