// Test support for containers: a domain's containers and data stores in a
// temporary directory with the process's parameters from a configuration
// (read once per process: every test runs in a process of its own), blocks
// of known bytes, metadata records laid out byte by byte, and a store that
// can be made to fail.
#ifndef DVK_DEDUPE_DEDUPE_CONTAINER_TEST_UTIL_H
#define DVK_DEDUPE_DEDUPE_CONTAINER_TEST_UTIL_H

#include "block_format.h"
#include "config_test_util.h"
#include "dedupe_container.h"
#include "dedupe_log.h"
#include "dedupe_params.h"
#include "full_file_system_manager.h"
#include "persistent_fs_manager.h"
#include "persistent_fs_obj.h"
#include "request_id.h"
#include "task_err_message.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Dedupe {

inline constexpr uint64_t kId = 0x1F;
inline constexpr char kIdText[] = "000000000000001F";

// The reference CRC-32 (zlib's) of a byte range.
inline uint32_t ZlibCrc(const std::string& bytes, size_t from = 0, size_t length = std::string::npos)
{
    const std::string part = bytes.substr(from, length);
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(part.data()), part.size()));
}

inline uint32_t GetU32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof(value));
    return value;
}

inline uint64_t GetU64(const std::string& bytes, size_t at)
{
    uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof(value));
    return value;
}

inline void PutU32(std::string& bytes, size_t at, uint32_t value)
{
    std::memcpy(&bytes[at], &value, sizeof(value));
}

// One entry of a metadata record written by hand.
struct RecordEntry {
    uint32_t offset;
    uint32_t size;
    uint32_t compressedSize;
    uint32_t refCount;
    std::string H;  // 20 bytes
};

// A metadata record laid out field by field, its CRCs made right with Seal.
inline std::string Record(uint64_t id, const std::vector<RecordEntry>& entries, uint32_t deletedSpace,
                          uint32_t dataSize, uint32_t reserved00)
{
    std::string bytes(40, '\0');
    PutU32(bytes, 8, static_cast<uint32_t>(entries.size()));
    PutU32(bytes, 12, 2048);
    std::memcpy(&bytes[16], &id, sizeof(id));
    PutU32(bytes, 24, deletedSpace);
    PutU32(bytes, 28, dataSize);
    PutU32(bytes, 32, reserved00);
    for (const RecordEntry& entry : entries) {
        std::string raw(36, '\0');
        PutU32(raw, 0, entry.offset);
        PutU32(raw, 4, entry.size);
        PutU32(raw, 8, entry.compressedSize);
        PutU32(raw, 12, entry.refCount);
        raw.replace(16, 20, entry.H);
        bytes += raw;
    }
    return bytes;
}

// Makes both CRCs of a record right for its bytes: segmentsCrc over the
// bytes from 40 on, then headerCrc over bytes 4..39.
inline void Seal(std::string& record)
{
    PutU32(record, 4, ZlibCrc(record, 40));
    PutU32(record, 0, ZlibCrc(record, 4, 36));
}

// The record with both CRCs made right, for a test that damages nothing
// behind them.
inline std::string Sealed(std::string record)
{
    Seal(record);
    return record;
}

// A fingerprint of 20 bytes made from a number.
inline std::string Fingerprint(uint32_t n)
{
    std::string H(20, '\0');
    std::memcpy(&H[0], &n, sizeof(n));
    H[19] = 'H';
    return H;
}

// A block of known bytes: runs of one letter (which compress) and random
// bytes (which do not), from a fixed seed.
inline std::vector<char> MixedBlock()
{
    std::vector<char> block(kBlockSize);
    std::mt19937 random(2024);
    for (size_t at = 0; at < block.size(); at += 65536) {
        const bool text = (at / 65536) % 2 == 0;
        for (size_t i = at; i < at + 65536; ++i) {
            block[i] = text ? static_cast<char>('a' + (i / 4096) % 26) : static_cast<char>(random());
        }
    }
    return block;
}

// The record of a segment of `block`, fingerprinted with SHA-1.
inline SegmentMD SegmentOf(const std::vector<char>& block, uint32_t offset, uint32_t size)
{
    SegmentMD segment;
    segment.offset = offset;
    segment.size = size;
    CalcSha1(reinterpret_cast<const unsigned char*>(block.data() + offset), static_cast<int>(size),
             reinterpret_cast<unsigned char*>(segment.H));
    return segment;
}

inline std::string TaskDetail()
{
    return TaskErrMessage::GetInstance()->GetErrorMessage().msgList[0];
}

// The stores of one domain and the handle context over them, with the
// parameters built from EngineConf (section DedupeEngine).
class ContainerFixture : public ConfigFixture {
protected:
    virtual std::string EngineConf() const
    {
        return "";
    }

    void SetUp() override
    {
        ConfigFixture::SetUp();
        std::filesystem::create_directories(LogDir());
        WriteConf("vadozu.conf", "[DedupeEngine]\n" + EngineConf());
        ASSERT_NE(DedupeParams::Alloc(), nullptr);
        m_containers = std::make_unique<TXC::PersistentFSManager>(ContainersDir(), true, m_dir.Path(),
                                                                   OBJECT_CACHE_DATA);
        m_data = std::make_unique<TXC::FileSystemManager>(DataDir(), true, m_dir.Path(), OBJECT_CACHE_DATA);
        m_info.containerOBM = m_containers.get();
        m_info.dataOBM = m_data.get();
        m_info.stats.RegisterGuiStatistics("container test");
        TaskErrMessage::GetInstance()->CleanErrorMessage();
    }
    void TearDown() override
    {
        m_info.stats.UnregisterGuiStatistics("container test");
        deleteDedupeLogFilePoint();
        ConfigFixture::TearDown();
    }

    std::string ContainersDir() const
    {
        return m_dir / "containers";
    }
    std::string DataDir() const
    {
        return m_dir / "data";
    }
    // The files of container kId's two objects.
    std::string MdFile() const
    {
        return ContainersDir() + "/00/" + kIdText + ".md";
    }
    std::string DataFile() const
    {
        return DataDir() + "/00/" + kIdText + ".dat";
    }

    // A container reset and named kId, holding m_buffer as its data buffer.
    std::unique_ptr<Container> NewContainer(uint64_t id = kId)
    {
        auto container = std::make_unique<Container>();
        container->Reset();
        container->SetId(id);
        container->m_pDataBuffer = m_buffer.data();
        return container;
    }

    // Adds a segment of `block` that the container does not hold yet;
    // answers its stored length.
    uint32_t AddNew(Container& container, const std::vector<char>& block, SegmentMD& segment,
                    bool useCompression = false)
    {
        bool deduped = true;
        uint32_t stored = 0;
        EXPECT_EQ(container.AddSegment(block.data(), segment, deduped, stored, useCompression), ENGINE_STATUS_SUCCESS);
        EXPECT_FALSE(deduped);
        return stored;
    }
    // Saves the data, then the metadata.
    void Save(Container& container)
    {
        EXPECT_EQ(container.SaveDataFile(m_info), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(container.SaveContainerMD(m_info), ENGINE_STATUS_SUCCESS);
    }
    // Loads container kId afresh, into a buffer of its own, and reads the
    // segments back: each must equal its bytes in `block`.
    void ExpectReadBack(const std::vector<SegmentMD>& segments, const std::vector<char>& block)
    {
        std::vector<char> buffer(kBlockSize);
        const auto container = NewContainer();
        container->m_pDataBuffer = buffer.data();
        ASSERT_EQ(container->LoadContainerMD(m_info, LATEST_VERSION), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(container->LoadDataFile(m_info), ENGINE_STATUS_SUCCESS);
        std::vector<char> restored(block.size(), '#');
        ASSERT_EQ(container->ReadSegments(restored.data(), segments.data(), static_cast<uint32_t>(segments.size())),
                  ENGINE_STATUS_SUCCESS);
        for (const SegmentMD& segment : segments) {
            EXPECT_TRUE(std::equal(block.begin() + segment.offset, block.begin() + segment.offset + segment.size,
                                   restored.begin() + segment.offset))
                << "segment at " << segment.offset;
        }
    }

    // The newest (or older) metadata record of kId as stored, or "" when it
    // cannot be read.
    std::string StoredRecord(PFVersion version = LATEST_VERSION)
    {
        const TXC::SharedStorageObj object = m_containers->Get(std::string(kIdText) + ".md", 0);
        std::dynamic_pointer_cast<TXC::PersistentFSObj>(object)->SetVersion(version);
        std::string bytes(ContainerMdRecordSize(2048), '\0');
        bool useVpp = false;
        bytes.resize(object->Read(bytes.data(), bytes.size(), useVpp));
        return bytes;
    }
    // Stores `record` as the next metadata record of kId.
    void StoreRecord(const std::string& record)
    {
        bool useVpp = false;
        m_containers->Get(std::string(kIdText) + ".md", 0)->Write(record.data(), record.size(), useVpp);
    }

    // Whether every (level word, text) pair was logged by the engine; the
    // log is read once.
    bool AllLogged(const std::vector<std::pair<std::string, std::string>>& expected) const
    {
        const std::vector<LogRecord> records = Records();
        bool all = true;
        for (const auto& [level, text] : expected) {
            const bool found = std::any_of(records.begin(), records.end(), [&](const LogRecord& record) {
                return record.level == level && record.module == kModule && record.message.find(text) != std::string::npos;
            });
            EXPECT_TRUE(found) << level << " " << text;
            all = all && found;
        }
        return all;
    }

    double Accumulated(const std::shared_ptr<Accumulator>& accumulator) const
    {
        return accumulator->toAccumulatorMsg().value();
    }

    // The operation log's lines so far, each without its time stamp.
    std::vector<std::string> OpLines()
    {
        {
            const std::lock_guard<std::mutex> lock(dedupe_log_mu);
            if (FILE* stream = GetLogFilePointer()) {
                fflush(stream);
            }
        }
        std::vector<std::string> lines;
        for (const std::string& line : SplitLines(ReadWholeFile(LogDir() + "/TXC_Dedupe.log"))) {
            const size_t end = line.find("] ");
            lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return lines;
    }

    std::unique_ptr<TXC::PersistentFSManager> m_containers;
    std::unique_ptr<TXC::FileSystemManager> m_data;
    HandleInfo m_info;
    std::vector<char> m_buffer = std::vector<char>(kBlockSize);  // exactly a block: ASan sees every overrun
};

// The objects of a real store, whose existence answers and writes in place
// the test can take over.
class FaultStore : public TXC::StorageObjectManager {
public:
    explicit FaultStore(TXC::StorageObjectManager& inner) : m_inner(inner) {}

    TXC::SharedStorageObj Get(const std::string& filename, uint8_t bucketNum) override
    {
        m_names.push_back(filename);
        return std::make_shared<Object>(*this, m_inner.Get(filename, bucketNum));
    }
    EngineRetCode GetStats(TXC::IOStatsJson& stats) override
    {
        return m_inner.GetStats(stats);
    }
    EngineRetCode SaveMetaData() override
    {
        return m_inner.SaveMetaData();
    }
    EngineRetCode SaveMetaDataV2(uintmax_t deleteSize, const std::string& snapid) override
    {
        return m_inner.SaveMetaDataV2(deleteSize, snapid);
    }
    EngineRetCode DeleteFlashedSnapFromMD(const std::string& snapid) override
    {
        return m_inner.DeleteFlashedSnapFromMD(snapid);
    }
    EngineRetCode RestoreTaskSize(bool resetCurTaskSize) override
    {
        return m_inner.RestoreTaskSize(resetCurTaskSize);
    }
    bool ReviseStatsTotalBytes(uint32_t operateType, const std::string& snapId) override
    {
        return m_inner.ReviseStatsTotalBytes(operateType, snapId);
    }
    bool RemoveObjs(const std::vector<uint8_t>& bucketNums, std::vector<std::string>& objs,
                    const uint8_t& snapVersion) override
    {
        return m_inner.RemoveObjs(bucketNums, objs, snapVersion);
    }
    EngineRetCode EndSaveManager() override
    {
        return m_inner.EndSaveManager();
    }

    // When set, answers every Exists in place of the storage.
    std::function<bool(bool expect)> m_exists;
    // When set, a write in place stores only the first half of its bytes and
    // says so.
    bool m_halfWriteAt = false;
    std::vector<std::string> m_names;  // every name asked for

private:
    class Object : public TXC::StorageObj {
    public:
        Object(FaultStore& store, TXC::SharedStorageObj inner) : m_store(store), m_inner(std::move(inner)) {}

        size_t Read(char* buffer, size_t size, bool& useVpp) override
        {
            return m_inner->Read(buffer, size, useVpp);
        }
        size_t ReadNoCache(size_t offset, char* buffer, size_t size, bool& useVpp) override
        {
            return m_inner->ReadNoCache(offset, buffer, size, useVpp);
        }
        size_t Write(const char* buffer, size_t size, bool& useVpp) override
        {
            return m_inner->Write(buffer, size, useVpp);
        }
        size_t Append(const char* buffer, size_t size) override
        {
            return m_inner->Append(buffer, size);
        }
        size_t WriteAt(size_t offset, const char* buffer, size_t size) override
        {
            return m_inner->WriteAt(offset, buffer, m_store.m_halfWriteAt ? size / 2 : size);
        }
        bool Rename(const std::string& filename) override
        {
            return m_inner->Rename(filename);
        }
        bool SyncName() override
        {
            return m_inner->SyncName();
        }
        bool Remove() override
        {
            return m_inner->Remove();
        }
        bool Exists(bool expect) override
        {
            return m_store.m_exists ? m_store.m_exists(expect) : m_inner->Exists(expect);
        }
        boost::logic::tribool FileExists(bool expect) override
        {
            return m_inner->FileExists(expect);
        }
        void SetDek(const std::string& dek) override
        {
            m_inner->SetDek(dek);
        }
        bool FileSize(uintmax_t& size) override
        {
            return m_inner->FileSize(size);
        }

    private:
        FaultStore& m_store;
        const TXC::SharedStorageObj m_inner;
    };

    TXC::StorageObjectManager& m_inner;
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_CONTAINER_TEST_UTIL_H
