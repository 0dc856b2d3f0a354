// Test fixture of the exported create and write functions on the S3 test
// server: an installation root (lib/libdvksdk.so linked to the built library,
// configuration in conf/), a fresh bucket, and the storage description and
// image path that reach it. The one-time start runs once per process, so
// every test is a process of its own.
#ifndef DVK_API_CREATED_IMAGE_FIXTURE_H
#define DVK_API_CREATED_IMAGE_FIXTURE_H

#include "api_test_util.h"
#include "dvksdk.h"
#include "s3_bucket_fixture.h"
#include "snap_store.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A block's size as the exported calls take it.
constexpr unsigned int kBlock = kBlockSize;

class CreatedImageFixture : public S3BucketFixture {
protected:
    void SetUp() override
    {
        S3BucketFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::filesystem::create_directories(m_dir / "lib");
        std::filesystem::create_symlink(DVK_SHARED_LIBRARY, m_dir / "lib/libdvksdk.so");
        setenv("LD_LIBRARY_PATH", (m_dir / "lib").c_str(), 1);
        Configure(ReservedSpacePercent(1));
        m_info = ValidStorageInfo();
        dvkS3StorageInfo& s3 = m_info.storageInfo.s3StorageInfo;
        strcpy(s3.ip, m_endpoint.host.c_str());
        strcpy(s3.ak, m_endpoint.access_key.c_str());
        strcpy(s3.sk, m_endpoint.secret_key.c_str());
        m_imagePath = "/" + m_bucket + "/repo";
    }

    // The whole configuration with the given reserve.
    std::string ReservedSpacePercent(int percent) const
    {
        return "[General]\nLogLevel=0\nVadOZULogPath=" + LogDir() +
               "\n[BackupNode]\nS3RetryTimes=0\nS3RetryTimeout=1\nVadozuMemPoolSnapFragmentSize=4\n"
               "VadozuMemPoolSnapFragmentNumber=16\nReservedSpacePercent=" +
               std::to_string(percent) + "\n";
    }

    static dvkDiskInfo Disk(const char* id, unsigned long long size)
    {
        dvkDiskInfo disk;
        memset(&disk, 0, sizeof(disk));
        strncpy(disk.diskUUID, id, sizeof(disk.diskUUID) - 1);
        disk.diskSize = size;
        return disk;
    }

    int Create(std::vector<dvkDiskInfo> disks, dvkHandle* handle)
    {
        return dvkCreateImage(handle, m_imagePath.data(), &m_layout, disks.data(),
                              static_cast<unsigned int>(disks.size()), &m_info);
    }

    // The repository path of the image path.
    std::string FullPath() const
    {
        return m_endpoint.host + ":" + m_imagePath;
    }
    BackendType Layout() const
    {
        return m_layout.isCompressed == 1 ? FileSpaceCompressed : FileSpace;
    }

    // A store of the test's own with the image opened from storage, as a
    // later process would find it.
    std::unique_ptr<SnapStore> OpenStored(const boost::uuids::uuid& id) const
    {
        auto store = std::make_unique<SnapStore>();
        store->Init(FullPath(), Layout(), "");
        const SnapStoreRetCode rv = store->Open(id, false, nullptr, "", 3, 0);
        EXPECT_EQ(rv, SUCCESS);
        return rv == SUCCESS ? std::move(store) : nullptr;
    }

    // Messages of the exported functions' lines of a level.
    std::vector<std::string> ApiMessages(const std::string& level) const
    {
        return Messages(level, VadozuModule);
    }
    bool ApiLogged(const std::string& level, const std::string& message) const
    {
        return Logged(level, message, VadozuModule);
    }

    dvkBackendStorageInfo m_info{};
    dvkDataLayout m_layout{0, 0};
    std::string m_imagePath;
};

#endif  // DVK_API_CREATED_IMAGE_FIXTURE_H
