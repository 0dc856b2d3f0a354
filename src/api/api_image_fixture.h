// Test fixture of the exported image functions: an installation root whose
// lib directory holds the built library (so the one-time start finds it),
// the start run once per process, and two images in a bucket of the S3 test
// server, written through the snapshot store as a backup writes them: a
// plain one of two disks and a compressed one of one disk. The images are
// written once per test server by the first test process that needs them
// and found by the others through a state file (the tests only read them).
#ifndef DVK_API_API_IMAGE_FIXTURE_H
#define DVK_API_API_IMAGE_FIXTURE_H

#include "BasicTypes.pb.h"
#include "block_format.h"
#include "block_info.h"
#include "config_reader.h"
#include "dvk_image_handle.h"
#include "dvksdk.h"
#include "io_device_manager.h"
#include "one_time_start.h"
#include "repo_layout.h"
#include "s3_storage_info.h"
#include "s3_test_server.h"
#include "snap_store.h"
#include "test_temp_dir.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace image_test {

constexpr uint32_t kBlock = kBlockSize;

// Disk ids of the test images; no image has kNoDisk.
constexpr char kDiskA[] = "a0000000-0000-4000-8000-00000000000a";
constexpr char kDiskB[] = "b0000000-0000-4000-8000-00000000000b";
constexpr char kDiskC[] = "c0000000-0000-4000-8000-00000000000c";
constexpr char kNoDisk[] = "d0000000-0000-4000-8000-00000000000d";
// What a caller's buffer holds where a call must not write.
constexpr char kUntouched = 0x5A;

// What a test image holds in one block.
enum class Kind { Data, Zero, Never };

struct TestDisk {
    const char* id;
    std::vector<Kind> blocks;
};

// A block's data: a random first 64 KiB (so no two blocks are alike), then
// repeated text (so the compressed layout stores much less than a block).
// Made once per process: tests compare many reads with it.
inline const std::vector<char>& BlockData(const std::string& diskId, uint64_t index)
{
    static std::mutex mutex;
    static std::map<std::pair<std::string, uint64_t>, std::vector<char>> blocks;
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<char>& data = blocks[{diskId, index}];
    if (data.empty()) {
        data.resize(kBlock);
        std::mt19937 random(static_cast<uint32_t>(std::hash<std::string>()(diskId) + index));
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = i < 65536 ? static_cast<char>(random()) : "image block "[(i + index) % 12];
        }
    }
    return data;
}

inline const std::vector<char>& ZeroBlock()
{
    static const std::vector<char> zeros(kBlock, 0);
    return zeros;
}

struct TestImage {
    std::string id;  // canonical text
    BackendType layout = FileSpace;
    std::vector<TestDisk> disks;
    // Stored size of each data block, as its write reported it, by disk and index.
    std::map<std::string, std::map<uint64_t, uint32_t>> storedSizes;
};

// Disk A: data, data, zero, never written, data, zero. Disk B: data, never written.
inline std::vector<TestDisk> PlainDisks()
{
    return {{"a0000000-0000-4000-8000-00000000000a",
             {Kind::Data, Kind::Data, Kind::Zero, Kind::Never, Kind::Data, Kind::Zero}},
            {"b0000000-0000-4000-8000-00000000000b", {Kind::Data, Kind::Never}}};
}

// Disk C: six data blocks, a zero block and one never written.
inline std::vector<TestDisk> CompressedDisks()
{
    return {{"c0000000-0000-4000-8000-00000000000c",
             {Kind::Data, Kind::Data, Kind::Data, Kind::Data, Kind::Data, Kind::Data, Kind::Zero, Kind::Never}}};
}

// The configuration of the tests: every log line, a small buffer pool, no
// waiting between storage attempts; `general` adds lines to "General".
inline std::string BaseConf(const std::string& general = std::string())
{
    return "[General]\nLogLevel=0\nVadOZULogPath=../log\n" + general +
           "[BackupNode]\nVadozuMemPoolSnapFragmentSize=4\nVadozuMemPoolSnapFragmentNumber=16\n"
           "S3RetryTimes=0\nS3RetryTimeout=1\n";
}

// The process's installation root, start and bucket. The start can never be
// undone, so they are made once and shared by every test of the process.
class ImageEnvironment {
public:
    static ImageEnvironment& Get(const TXC::test::S3Endpoint& endpoint)
    {
        static ImageEnvironment environment(endpoint);
        return environment;
    }

    const std::string& ImagePath() const { return m_imagePath; }
    // The repository path of the images and the storage unit of their bucket.
    std::string FullPath() const { return m_endpoint.host + ":" + m_imagePath; }
    std::string UnitPath() const { return m_endpoint.host + ":/" + m_bucket; }
    std::string ConfPath() const { return m_root / "conf/vadozu.conf"; }
    bool Ready() const { return m_ready; }

    dvkBackendStorageInfo StorageInfo() const { return TXC::test::S3StorageInfo(m_endpoint); }

    // Registers the bucket's unit once more, as an open does.
    bool RegisterUnit() const
    {
        BrickData brick;
        brick.add_type(BrickTypeS3);
        brick.add_path(UnitPath());
        brick.add_username(m_endpoint.access_key);
        brick.add_passwd(m_endpoint.secret_key);
        brick.add_protocol(BrickProtocolHttp);
        return IODeviceManager::GetInstance().RegisterIODevice(brick, "");
    }
    // How many registrations of the bucket's unit are not undone: counted by
    // undoing them one by one, then made again.
    int Registrations() const
    {
        int count = 0;
        while (IODeviceManager::GetInstance().GetDeviceInfo(FullPath()).path_prefix == UnitPath()) {
            IODeviceManager::GetInstance().UnregisterIODevice(UnitPath());
            ++count;
        }
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(RegisterUnit());
        }
        return count;
    }

    const TestImage& Plain() const { return m_plain; }
    const TestImage& Compressed() const { return m_compressed; }

private:
    explicit ImageEnvironment(const TXC::test::S3Endpoint& endpoint) : m_endpoint(endpoint)
    {
        std::filesystem::create_directories(m_root / "lib");
        std::filesystem::create_symlink(DVK_SHARED_LIBRARY, m_root / "lib/libdvksdk.so");
        std::filesystem::create_directories(m_root / "conf");
        WriteWholeFile(ConfPath(), BaseConf());
        setenv("LD_LIBRARY_PATH", (m_root / "lib").c_str(), 1);
        // The start first: it points the configuration at the root and makes
        // the block-map buffer pool of the configured size.
        m_ready = initTask() == 0 && LoadOrWriteImages();
    }

    // The images of the state file when they are on this server; otherwise
    // written now, with the state file, under a lock that other test
    // processes wait for.
    bool LoadOrWriteImages()
    {
        const int lock = open(DVK_API_IMAGES_STATE ".lock", O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) {
            return false;
        }
        bool ready = LoadState();
        if (!ready) {
            m_bucket = TXC::test::CreateBucket(m_endpoint, "dvk-images");
            m_imagePath = "/" + m_bucket + "/repo";
            ready = !m_bucket.empty() && WriteImage(m_plain, FileSpace, PlainDisks()) &&
                    WriteImage(m_compressed, FileSpaceCompressed, CompressedDisks()) && SaveState();
        }
        close(lock);
        return ready;
    }

    // State file: host, bucket, then per image its id and "disk index size"
    // of each data block, each image ended by a line ".".
    bool LoadState()
    {
        std::ifstream in(DVK_API_IMAGES_STATE);
        std::string host;
        if (!(in >> host >> m_bucket) || host != m_endpoint.host) {
            return false;
        }
        m_imagePath = "/" + m_bucket + "/repo";
        for (auto [image, layout, disks] : {std::make_tuple(&m_plain, FileSpace, PlainDisks()),
                                            std::make_tuple(&m_compressed, FileSpaceCompressed, CompressedDisks())}) {
            image->layout = layout;
            image->disks = disks;
            std::string word;
            in >> image->id;
            while (in >> word && word != ".") {
                uint64_t index = 0;
                uint32_t size = 0;
                in >> index >> size;
                image->storedSizes[word][index] = size;
            }
        }
        // The server of a state file may have been restarted since.
        return in && TXC::test::RawRequest(
                         m_endpoint, "HEAD",
                         RepoLayout::ImageFileName(m_imagePath, m_compressed.id, RepoLayout::ImageFile::Snap))
                             .http_code == 200;
    }
    bool SaveState() const
    {
        std::ostringstream out;
        out << m_endpoint.host << "\n" << m_bucket << "\n";
        for (const TestImage* image : {&m_plain, &m_compressed}) {
            out << image->id << "\n";
            for (const auto& [disk, sizes] : image->storedSizes) {
                for (const auto& [index, size] : sizes) {
                    out << disk << " " << index << " " << size << "\n";
                }
            }
            out << ".\n";
        }
        WriteWholeFile(DVK_API_IMAGES_STATE, out.str());
        return true;
    }

    // Writes the image through a snapshot store of its own: create, write,
    // close with saving.
    bool WriteImage(TestImage& image, BackendType layout, const std::vector<TestDisk>& disks)
    {
        if (!RegisterUnit()) {
            return false;
        }
        SnapStore store;
        store.Init(FullPath(), layout, "");
        std::list<DiskInfo> diskList;
        for (const TestDisk& disk : disks) {
            diskList.emplace_back(disk.blocks.size(), boost::uuids::string_generator()(disk.id));
        }
        boost::uuids::uuid id{};
        SnapType type = Full;
        uint64_t chainSize = 0;
        bool written = store.CreateNew(diskList, id, boost::uuids::uuid{}, TaskID(), type, true, &chainSize, true, 3,
                                       SnapCommParams()) == 0;
        image.layout = layout;
        image.disks = disks;
        for (const TestDisk& disk : disks) {
            const boost::uuids::uuid diskId = boost::uuids::string_generator()(disk.id);
            for (uint64_t index = 0; written && index < disk.blocks.size(); ++index) {
                if (disk.blocks[index] == Kind::Never) {
                    continue;
                }
                // The store takes a writable buffer; it does not change it.
                const std::vector<char>& data = disk.blocks[index] == Kind::Data ? BlockData(disk.id, index) : ZeroBlock();
                BlockInfo_S info;
                info.blockId = index;
                info.blockDataBuffer = const_cast<char*>(data.data());
                info.bufferSize = kBlock;
                written = store.WriteBlock(id, diskId, info, {}) == 0;
                if (disk.blocks[index] == Kind::Data) {
                    image.storedSizes[disk.id][index] = info.blockRealSize;
                }
            }
        }
        written = written && store.Close(id, true, nullptr, nullptr, Full, "", 2, SnapCommParams()) == SUCCESS;
        IODeviceManager::GetInstance().UnregisterIODevice(UnitPath());
        image.id = boost::uuids::to_string(id);
        return written;
    }

    TXC::test::S3Endpoint m_endpoint;
    ::TempDir m_root;
    std::string m_bucket;
    std::string m_imagePath;
    bool m_ready = false;
    TestImage m_plain;
    TestImage m_compressed;
};

// Every test starts with the environment ready and its own view of the
// storage description; handles it opened are closed and freed afterwards.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DVK_REQUIRE_S3_SERVER(m_endpoint);
        m_env = &ImageEnvironment::Get(m_endpoint);
        ASSERT_TRUE(m_env->Ready());
        m_info = m_env->StorageInfo();
    }
    void TearDown() override
    {
        for (dvkHandle handle : m_handles) {
            dvkCloseImage(handle);
            dvkClose(handle);
        }
    }

    // Opens the image as a host does; 0 and the handle, or the code.
    int Open(const std::string& id, int isCompressed, dvkHandle& handle)
    {
        dvkDataLayout layout{isCompressed, 0};
        const int result = dvkOpenImage(&handle, const_cast<char*>(m_env->ImagePath().c_str()),
                                        const_cast<char*>(id.c_str()), &layout, &m_info);
        if (result == 0) {
            m_handles.push_back(handle);
        }
        return result;
    }
    dvkHandle OpenOrFail(const TestImage& image)
    {
        dvkHandle handle = nullptr;
        EXPECT_EQ(Open(image.id, image.layout == FileSpaceCompressed ? 1 : 0, handle), 0);
        return handle;
    }
    // Closes and frees a handle the test opened, ahead of the teardown.
    void Release(dvkHandle handle)
    {
        for (auto it = m_handles.begin(); it != m_handles.end(); ++it) {
            if (*it == handle) {
                m_handles.erase(it);
                break;
            }
        }
        dvkClose(handle);
    }

    TXC::test::S3Endpoint m_endpoint;
    ImageEnvironment* m_env = nullptr;
    dvkBackendStorageInfo m_info;
    std::vector<dvkHandle> m_handles;
};

}  // namespace image_test

#endif  // DVK_API_API_IMAGE_FIXTURE_H
