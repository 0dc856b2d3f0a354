// Helpers of the block-format and buffer-pool tests: block contents, a
// file-system device that records its ranged reads, and a fixture that
// writes and reads blocks through a service of its own.
#ifndef DVK_BACKEND_BLOCK_TEST_UTIL_H
#define DVK_BACKEND_BLOCK_TEST_UTIL_H

#include "backend_test_util.h"
#include "block_format.h"
#include "file_system_io.h"
#include "io_device_manager.h"
#include "object_id.h"
#include "test_case_name.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// What a test block holds, megabyte by megabyte.
enum class Content {
    Zeros,   // every part compresses
    Random,  // no part compresses
    Mixed,   // random, zeros, random, text: raw and compressed parts side by side
};

inline const char* ContentName(Content content)
{
    switch (content) {
        case Content::Zeros:
            return "zeros";
        case Content::Random:
            return "random";
        case Content::Mixed:
            return "mixed";
    }
    return "";
}

inline void PrintTo(Content content, std::ostream* os)
{
    *os << ContentName(content);
}

inline std::vector<char> MakeBlock(Content content)
{
    std::vector<char> block(kBlockSize, 0);
    std::mt19937 random(20240611);
    const auto fillRandom = [&](size_t from, size_t size) {
        for (size_t i = from; i < from + size; ++i) {
            block[i] = static_cast<char>(random());
        }
    };
    if (content == Content::Random) {
        fillRandom(0, kBlockSize);
    } else if (content == Content::Mixed) {
        fillRandom(0, kFragmentSize);
        fillRandom(2 * kFragmentSize, kFragmentSize);
        const std::string text = "block maps name the image that stores each block; ";
        for (size_t i = 3 * kFragmentSize; i < kBlockSize; ++i) {
            block[i] = text[i % text.size()] ^ static_cast<char>((i / 4096) & 7);
        }
    }
    return block;
}

inline std::string Bytes(const std::vector<char>& data, size_t offset, size_t length)
{
    return std::string(data.data() + offset, length);
}

// One ranged read a device was asked for.
struct RangedRead {
    size_t offset;
    size_t length;
    bool operator==(const RangedRead& other) const
    {
        return offset == other.offset && length == other.length;
    }
};

inline void PrintTo(const RangedRead& read, std::ostream* os)
{
    *os << "{" << read.offset << ", " << read.length << "}";
}

// The ranged reads of every device made for paths below a prefix.
class RangedReadSpy {
public:
    explicit RangedReadSpy(std::string prefix) : m_prefix(std::move(prefix))
    {
        IODeviceInfo unit;
        unit.path_prefix = m_prefix;
        IODeviceManager::GetInstance().RegisterIODevice(
            unit, [this](const IODeviceInfo& info, OBJECT_TYPE) { return std::make_shared<Device>(info, *this); });
    }
    ~RangedReadSpy()
    {
        IODeviceManager::GetInstance().UnregisterIODevice(m_prefix);
    }
    RangedReadSpy(const RangedReadSpy&) = delete;
    RangedReadSpy& operator=(const RangedReadSpy&) = delete;

    // The reads so far, which are then forgotten.
    std::vector<RangedRead> Take()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_reads);
    }

private:
    class Device : public FileSystemIO {
    public:
        Device(const IODeviceInfo& info, RangedReadSpy& spy) : FileSystemIO(info), m_spy(spy) {}
        bool ReadNoCache(const char* name, const std::string& key, size_t offset, char* buffer, size_t length,
                         size_t& bytesRead) override
        {
            {
                const std::lock_guard<std::mutex> lock(m_spy.m_mutex);
                m_spy.m_reads.push_back({offset, length});
            }
            return FileSystemIO::ReadNoCache(name, key, offset, buffer, length, bytesRead);
        }

    private:
        RangedReadSpy& m_spy;
    };

    const std::string m_prefix;
    std::mutex m_mutex;
    std::vector<RangedRead> m_reads;
};

// A service over a repository in the temporary directory, made after the
// test has written its configuration (MakeService).
class BlockFixture : public ServiceFixture {
protected:
    void MakeService(const std::string& configuration = "")
    {
        WriteConf("txcconf.ini", configuration);
        m_service = std::make_unique<TestFileSystemSS>();
    }
    int32_t Open(bool compress, const std::string& scope = "")
    {
        int32_t handle = 0;
        EXPECT_EQ(m_service->OpenHandle(Repo(), scope, false, compress, handle), ENGINE_STATUS_SUCCESS);
        return handle;
    }
    // A write record of the block under `name`.
    static BlockInfo WriteRecord(const std::string& name, std::vector<char>& block, uint8_t snapVersion)
    {
        BlockInfo record;
        record.blockName = name;
        record.blockDataBuffer = block.data();
        record.bufferSize = static_cast<uint32_t>(block.size());
        record.snapVersion = snapVersion;
        return record;
    }
    // A read record as the block map gives it back after `written`, for the
    // range [offset, offset + length) of `buffer`, or the whole block.
    static BlockInfo ReadRecord(const BlockInfo& written, std::vector<char>& buffer, uint32_t offset = 0,
                                bool isOffsetRead = false)
    {
        BlockInfo record = written;
        record.blockDataBuffer = buffer.data();
        record.bufferSize = static_cast<uint32_t>(buffer.size());
        record.offset = offset;
        record.isOffsetRead = isOffsetRead;
        return record;
    }
    // The stored object of a block.
    std::string ObjectPath(const std::string& name) const
    {
        return ObjectFile(Repo(), ID(name).c_str);
    }
    void PutObject(const std::string& name, const std::string& content) const
    {
        std::filesystem::create_directories(std::filesystem::path(ObjectPath(name)).parent_path());
        WriteWholeFile(ObjectPath(name), content);
    }
    std::unique_ptr<TestFileSystemSS> m_service;
};

#endif  // DVK_BACKEND_BLOCK_TEST_UTIL_H
