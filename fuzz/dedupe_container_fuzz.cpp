// Fuzzes a deduplication container's metadata record together with its data
// object (see dedupe_container_input.h): the container is loaded as the
// object cache loads it, one segment is added, it is compacted as a
// defragmentation pass compacts it, saved and loaded again. Whatever the
// input, no live segment may read back otherwise after the compaction, or
// after the save and the load, than it did before; a property that fails
// aborts.
#include "block_format.h"
#include "crc32.h"
#include "dedupe_container.h"
#include "dedupe_container_input.h"
#include "dedupe_fuzz_domain.h"
#include "full_file_system_manager.h"
#include "persistent_fs_manager.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Dedupe::Container;

constexpr uint64_t kId = 0x1F;
constexpr uint32_t kAddedMax = 4096;

// Built once, as a function-local static, on the first input. Every input then removes and
// rewrites the same two objects, named from kId. Both containers are loaded into `buffer`, so
// loading `reloaded` overwrites what `container` held; `container` is not read after that.
struct Environment {
    Environment()
    {
        const std::string root = DedupeFuzz::TargetRoot("container");
        containers =
            std::make_unique<TXC::PersistentFSManager>(root + "/containers", false, root, OBJECT_NO_CACHE_DATA);
        data = std::make_unique<TXC::FileSystemManager>(root + "/data", false, root, OBJECT_NO_CACHE_DATA);
        info.containerOBM = containers.get();
        info.dataOBM = data.get();
        info.stats.RegisterGuiStatistics("fuzz");
        md = Dedupe::ContainerIdText(kId) + Dedupe::kContainerMdSuffix;
        dat = Dedupe::ContainerIdText(kId) + Dedupe::kContainerDataSuffix;
    }

    std::unique_ptr<TXC::PersistentFSManager> containers;
    std::unique_ptr<TXC::FileSystemManager> data;
    Dedupe::HandleInfo info;
    std::string md;
    std::string dat;
    // Loaded data lives here, while `scratch` receives the bytes each `Read` asks for, so a read
    // never overwrites the container's data.
    std::vector<char> buffer = std::vector<char>(kBlockSize);
    std::vector<char> scratch = std::vector<char>(kBlockSize);
};

// How one live segment reads: the result and the CRC-32 of its bytes.
struct Reading {
    uint32_t size;
    char H[20];
    EngineRetCode code;
    uint32_t crc;
};

// Names the segment by size and H alone, with offset 0. The Reading keeps size and H so that
// `ExpectSame` can ask for the same segment again later.
Reading Read(const Container& container, char* scratch, uint32_t size, const char* H)
{
    Reading reading{size, {}, ENGINE_STATUS_SUCCESS, 0};
    memcpy(reading.H, H, sizeof(reading.H));
    Dedupe::SegmentMD segment;
    segment.offset = 0;
    segment.size = size;
    memcpy(segment.H, H, sizeof(segment.H));
    reading.code = container.ReadSegment(scratch, segment);
    // A failed read records CRC 0. Because code and CRC are compared together, a segment that
    // failed before must fail with the same code afterwards.
    reading.crc = reading.code == ENGINE_STATUS_SUCCESS ? TXC::Crc32(scratch, size) : 0;
    return reading;
}

// Walks entries 0 to segmentIndex-1 and reads only those with a nonzero refCount.
std::vector<Reading> LiveReadings(const Container& container, char* scratch)
{
    std::vector<Reading> readings;
    for (uint32_t j = 0; j < container.m_header.segmentIndex; ++j) {
        const Dedupe::ContainerMdSegment& entry = container.m_segments[j];
        if (entry.refCount != 0) {
            readings.push_back(Read(container, scratch, entry.size, entry.H));
        }
    }
    return readings;
}

void ExpectSame(const std::vector<Reading>& before, const Container& container, char* scratch, const char* when)
{
    for (const Reading& reading : before) {
        const Reading now = Read(container, scratch, reading.size, reading.H);
        if (now.code != reading.code || now.crc != reading.crc) {
            fprintf(stderr, "a live segment of %u bytes reads otherwise %s: %d/%08x, was %d/%08x\n", reading.size, when,
                    now.code, now.crc, reading.code, reading.crc);
            abort();
        }
    }
}

// The container kId of the stores, loaded as the cache loads it.
bool Load(Environment& env, Container& container)
{
    // Reset and SetId run before each metadata attempt. If LATEST_VERSION fails, the container is
    // reset and OLDEST_VERSION is tried. The data file is loaded only after one attempt succeeds.
    container.Reset();
    container.SetId(kId);
    container.m_pDataBuffer = env.buffer.data();
    if (container.LoadContainerMD(env.info, LATEST_VERSION) != ENGINE_STATUS_SUCCESS) {
        container.Reset();
        container.SetId(kId);
        if (container.LoadContainerMD(env.info, OLDEST_VERSION) != ENGINE_STATUS_SUCCESS) {
            return false;
        }
    }
    return container.LoadDataFile(env.info) == ENGINE_STATUS_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs shorter than the five-byte header are ignored.
    if (size < ContainerInput::kHeaderSize) {
        return 0;
    }
    static Environment env;
    uint32_t recordSize = 0;
    // The length is copied in host byte order.
    memcpy(&recordSize, data, sizeof(recordSize));
    const bool compress = (data[4] & ContainerInput::kCompress) != 0;
    const char* rest = reinterpret_cast<const char*>(data) + ContainerInput::kHeaderSize;
    const size_t restSize = size - ContainerInput::kHeaderSize;
    // Clamped to the bytes present. For example, a length of 1000 with 300 bytes after the header
    // gives a 300-byte record and no data object.
    recordSize = static_cast<uint32_t>(std::min<size_t>(recordSize, restSize));

    std::string record(rest, recordSize);
    // Sealing clears reserved00 and recomputes segmentsCrc over the bytes after the header.
    // headerCrc is computed from the header after that, so it already covers the new segmentsCrc.
    if ((data[4] & ContainerInput::kSeal) != 0 && record.size() >= sizeof(Dedupe::ContainerMdHeader)) {
        Dedupe::ContainerMdHeader header;
        memcpy(&header, record.data(), sizeof(header));
        header.reserved00 = 0;
        header.segmentsCrc = TXC::Crc32(record.data() + sizeof(header), record.size() - sizeof(header));
        header.headerCrc = Dedupe::ContainerMdHeaderCrc(header);
        memcpy(&record[0], &header, sizeof(header));
    }
    // Both objects are removed first, so nothing from the previous input survives. The data object
    // is written only when bytes remain after the record, which means some inputs load with no
    // data object at all.
    env.containers->Get(env.md, 0)->Remove();
    env.data->Get(env.dat, 0)->Remove();
    bool useVpp = false;
    env.containers->Get(env.md, 0)->Write(record.data(), record.size(), useVpp);
    if (restSize > recordSize) {
        env.data->Get(env.dat, 0)->Write(rest + recordSize, restSize - recordSize, useVpp);
    }

    static Container container;
    if (!Load(env, container)) {
        return 0;
    }
    // Readings are taken before the add, so every later check compares against the loaded state.
    std::vector<Reading> live = LiveReadings(container, env.scratch.data());

    // One segment more: the input's last bytes, a new entry or a reference.
    Dedupe::SegmentMD added;
    added.offset = 0;
    // The last bytes of the input, up to kAddedMax. With 300 bytes after the header, the segment
    // is all 300 bytes, record included. With 10000 bytes, it is the final 4096.
    added.size = static_cast<uint32_t>(std::min<size_t>(restSize, kAddedMax));
    const char* addedBytes = rest + restSize - added.size;
    if (added.size != 0) {
        Dedupe::CalcSha1(reinterpret_cast<const unsigned char*>(addedBytes), static_cast<int>(added.size),
                         reinterpret_cast<unsigned char*>(added.H));
        bool deduped = false;
        uint32_t stored = 0;
        if (container.AddSegment(addedBytes, added, deduped, stored, compress) == ENGINE_STATUS_SUCCESS) {
            // A reference to an entry already there reads as that entry.
            live.push_back(Read(container, env.scratch.data(), added.size, added.H));
            // A deduplicated add is only recorded for later checks. A new entry must read back as
            // exactly the added bytes.
            if (!deduped &&
                (live.back().code != ENGINE_STATUS_SUCCESS || live.back().crc != TXC::Crc32(addedBytes, added.size))) {
                fprintf(stderr, "the added segment does not read back\n");
                abort();
            }
        }
    }

    // If compaction fails, nothing is checked.
    if (container.ProccessContainerForDefrag() != ENGINE_STATUS_SUCCESS) {
        return 0;
    }
    ExpectSame(live, container, env.scratch.data(), "after the compaction");
    // The data file is saved before the metadata. If either save fails, the input ends without a
    // check.
    if (container.SaveDataFile(env.info) != ENGINE_STATUS_SUCCESS ||
        container.SaveContainerMD(env.info) != ENGINE_STATUS_SUCCESS) {
        return 0;
    }
    // A second container, loaded from the saved objects just as the first one was.
    static Container reloaded;
    if (!Load(env, reloaded)) {
        fprintf(stderr, "the saved container does not load\n");
        abort();
    }
    ExpectSame(live, reloaded, env.scratch.data(), "after the save and the load");
    return 0;
}
