// The write and read pipeline below the network: a block written through the
// snapshot store (zero test, CRC-32, LZ4 in the compressed layout, the block
// object, the block map in memory) and read through the fragment registry's
// read-side snap (block-map lookup, the block object, LZ4), as the image
// functions do, over a repository on tmpfs through the file-system storage
// type. The raw reference does the same work with the plain calls: CRC-32,
// LZ4 of the four 1 MiB fragments and open + write + fsync + close of one
// file per block; open + pread + close of the image's own block object file
// and LZ4 of its fragments (the same bytes in the same pages of memory: on a
// virtual machine, where the pages of a file lie changes the read time of
// the file by up to a third).
//
// The separate benchmarks count the process's CPU time per block (the "CPU"
// column); the alternating ones call the library and the raw reference once
// each per iteration and report both and their ratio. The read scaling runs
// 1 to 8 threads on one open image.
#include "alternation.h"
#include "block_format.h"
#include "block_map_buffer_pool.h"
#include "crc32.h"
#include "file_def.h"
#include "fragment_snap_manager.h"
#include "logger.h"
#include "path.h"
#include "raw_files.h"
#include "raw_fragments.h"
#include "snap_store.h"
#include "test_temp_dir.h"

#include <benchmark/benchmark.h>
#include <boost/uuid/string_generator.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

// Blocks per disk: the writes cycle over them, the reads too.
constexpr uint64_t kBlocks = 16;
// Block-map pool of the process (KiB per buffer, buffers), as the one-time
// start of the image functions sets it from the configuration.
constexpr uint32_t kPoolBufferKiB = 80;
constexpr uint32_t kPoolBuffers = 64;

const boost::uuids::uuid kDisk = boost::uuids::string_generator()("d15c0000-0000-4000-8000-000000000001");

// Half text-like bytes (which compress) and half noise (which does not).
const std::vector<char>& Block()
{
    static const std::vector<char> block = [] {
        std::vector<char> data(kBlockSize);
        std::mt19937 random(11);
        const std::string text = "the block map names the image that stores each block; ";
        for (uint32_t i = 0; i < kBlockSize; ++i) {
            data[i] = i % kFragmentSize < kFragmentSize / 2 ? text[i % text.size()] ^ static_cast<char>((i >> 12) & 7)
                                                             : static_cast<char>(random());
        }
        return data;
    }();
    return block;
}

void Die(const char* what)
{
    fprintf(stderr, "snap_pipeline_bench: %s\n", what);
    abort();
}

// An installation root on tmpfs (configuration, log) with repositories for
// the written and the read images of each layout and a directory for the
// raw files; removed at exit. The logger writes at INFO, as the benchmark
// configuration of the image functions sets.
class Root {
public:
    static Root& Get()
    {
        static Root root;
        return root;
    }
    // The read image is alone in its repository, so that its block objects
    // are the repository's only ones.
    std::string Repository(bool compressed, bool forReading) const
    {
        return m_dir.Path() + (forReading ? "/read_" : "/write_") + (compressed ? "lz4" : "plain");
    }
    std::string RawFile(bool compressed, uint64_t index) const
    {
        return m_dir.Path() + "/raw/" + (compressed ? "lz4_" : "plain_") + std::to_string(index);
    }

private:
    Root() : m_dir(MemoryTempBase())
    {
        for (const char* dir : {"/conf", "/log", "/raw", "/read_plain/SNAPS_DIR", "/read_lz4/SNAPS_DIR",
                                "/write_plain/SNAPS_DIR", "/write_lz4/SNAPS_DIR"}) {
            std::filesystem::create_directories(m_dir.Path() + dir);
        }
        std::ofstream(m_dir.Path() + "/conf/vadozu.conf") << "[General]\nLogLevel=2\n";
        CPath::GetInstance().SetRootPath(m_dir.Path());
        CLogger::GetInstance().Init("dvksdk.log", m_dir.Path() + "/log", INFO, 3, 10, false);
        if (!BlockMapBufferPool::Instance()->Initialize(kPoolBufferKiB, kPoolBuffers)) {
            Die("block-map pool");
        }
    }
    // Goes after the images opened in it: they were made later.
    const TempDir m_dir;
};

BackendType Layout(bool compressed)
{
    return compressed ? FileSpaceCompressed : FileSpace;
}

// A created image with one disk of kBlocks blocks, open for writing.
struct CreatedImage {
    CreatedImage(bool compressed, bool forReading)
    {
        if (!store.Init(Root::Get().Repository(compressed, forReading), Layout(compressed), "")) {
            Die("store init");
        }
        SnapType kind = Full;
        uint64_t chainSize = 0;
        if (store.CreateNew({DiskInfo(kBlocks, kDisk)}, id, boost::uuids::uuid(), TaskID(), kind, true, &chainSize,
                            true, 3, SnapCommParams()) != 0) {
            Die("create");
        }
    }
    int Write(uint64_t index, std::vector<char>& data)
    {
        BlockInfo info;
        info.blockId = index;
        info.blockDataBuffer = data.data();
        info.bufferSize = static_cast<uint32_t>(data.size());
        return store.WriteBlock(id, kDisk, info, CleanRanges());
    }
    // Saves the block maps, as closing a created image does.
    void Close()
    {
        uint64_t chainSize = 0;
        if (store.Close(id, true, &chainSize, nullptr, Full, std::string(), TYPE_NONE, SnapCommParams()) != SUCCESS) {
            Die("close");
        }
    }
    SnapStore store;
    boost::uuids::uuid id{};
};

// The raw stored form of the block: its CRC-32 (computed, as the library
// does, and dropped), and in the compressed layout its fragments. Returns
// the stored size; `parts` gets the fragments' sizes.
size_t RawStoredForm(const char* block, bool compressed, char* out, std::array<uint32_t, kFragmentCount>& parts)
{
    const uint32_t crc = TXC::Crc32(block, kBlockSize);
    benchmark::DoNotOptimize(crc);
    return compressed ? RawCompressFragments(block, out, parts.data()) : kBlockSize;
}

// The raw reference of one block write: CRC-32, the stored form, and the
// file of block `index` written durably.
class RawWriter {
public:
    explicit RawWriter(bool compressed) : m_compressed(compressed), m_out(kBlockBound) {}
    bool Write(uint64_t index, const std::vector<char>& block)
    {
        const size_t size = RawStoredForm(block.data(), m_compressed, m_out.data(), m_parts);
        const char* data = m_compressed ? m_out.data() : block.data();
        return bench::RawWriteFile(Root::Get().RawFile(m_compressed, index), data, size);
    }

private:
    bool m_compressed;
    std::vector<char> m_out;
    std::array<uint32_t, kFragmentCount> m_parts{};
};

void PipelineWriteLibrary(benchmark::State& state)
{
    const bool compressed = state.range(0) != 0;
    Root::Get();
    CreatedImage image(compressed, false);
    std::vector<char> block = Block();
    uint64_t index = 0;
    for (auto _ : state) {
        if (image.Write(index++ % kBlocks, block) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    image.Close();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockSize));
}

void PipelineWriteRaw(benchmark::State& state)
{
    RawWriter raw(state.range(0) != 0);
    const std::vector<char>& block = Block();
    uint64_t index = 0;
    for (auto _ : state) {
        if (!raw.Write(index++ % kBlocks, block)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockSize));
}

// The image of a layout written whole, saved, and opened through the
// fragment registry as opening an image does; its read-side snap, and its
// block object files, which the raw reference reads too: the same bytes in
// the same pages of memory. Made once per process and layout.
struct OpenedImage {
    explicit OpenedImage(bool compressed)
    {
        const std::string repository = Root::Get().Repository(compressed, true);
        CreatedImage image(compressed, true);
        std::vector<char> block = Block();
        for (uint64_t i = 0; i < kBlocks; ++i) {
            if (image.Write(i, block) != 0) {
                Die("writing the image");
            }
        }
        image.Close();
        // Every block has the same data: any object stands for any block.
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(repository + "/FS_SS", error)) {
            // The store's statistics files lie at its top, the objects below.
            if (entry.is_regular_file() && entry.path().parent_path() != repository + "/FS_SS") {
                objectFiles.push_back(entry.path().string());
            }
        }
        std::vector<char> out(kBlockBound);
        storedSize = RawStoredForm(block.data(), compressed, out.data(), parts);
        if (objectFiles.size() != kBlocks || std::filesystem::file_size(objectFiles[0], error) != storedSize) {
            Die("the image's block objects are not the raw stored form");
        }
        // An opened image keeps the store that opened the repository.
        if (!store.Init(repository, Layout(compressed), "")) {
            Die("store init");
        }
        CFragmentSnapManagerForVADOZU* registry = CFragmentSnapManagerForVADOZU::GetInstance();
        if (registry == nullptr ||
            registry->Open(image.id, repository, Layout(compressed), "", false, DEFAULT_SNAP) != BACKEND_SUCCESS) {
            Die("open");
        }
        snap = registry->GetFragmentSnap(repository, image.id, DEFAULT_SNAP);
        if (snap == nullptr) {
            Die("no read-side snap");
        }
    }
    static OpenedImage& Get(bool compressed)
    {
        static OpenedImage plain(false);
        static OpenedImage lz4(true);
        return compressed ? lz4 : plain;
    }

    SnapStore store;
    std::shared_ptr<FragmentSnap> snap;
    std::vector<std::string> objectFiles;
    size_t storedSize = 0;
    std::array<uint32_t, kFragmentCount> parts{};
};

// One whole-block read of block `index` through the read-side snap.
bool LibraryRead(FragmentSnap& snap, uint64_t index, std::vector<char>& out)
{
    BlockInfo info;
    info.blockId = index;
    info.blockDataBuffer = out.data();
    info.bufferSize = kBlockSize;
    return snap.ReadBlock(kDisk, info) == BACKEND_SUCCESS;
}

// The raw reference of one block read: the block's object file read whole,
// and in the compressed layout its fragments restored.
class RawReader {
public:
    explicit RawReader(bool compressed)
        : m_compressed(compressed), m_image(OpenedImage::Get(compressed)), m_in(kBlockBound)
    {
    }
    bool Read(uint64_t index, std::vector<char>& out)
    {
        const int fd = open(m_image.objectFiles[index].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool read = pread(fd, m_compressed ? m_in.data() : out.data(), m_image.storedSize, 0) ==
                          static_cast<ssize_t>(m_image.storedSize);
        close(fd);
        return read && (!m_compressed || RawDecompressFragments(m_in.data(), out.data(), m_image.parts.data()));
    }

private:
    bool m_compressed;
    const OpenedImage& m_image;
    std::vector<char> m_in;
};

void PipelineReadLibrary(benchmark::State& state)
{
    FragmentSnap& snap = *OpenedImage::Get(state.range(0) != 0).snap;
    std::vector<char> out(kBlockSize);
    // Threads start at different blocks.
    uint64_t index = static_cast<uint64_t>(state.thread_index());
    for (auto _ : state) {
        if (!LibraryRead(snap, index++ % kBlocks, out)) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockSize));
}

void PipelineReadRaw(benchmark::State& state)
{
    RawReader raw(state.range(0) != 0);
    std::vector<char> out(kBlockSize);
    uint64_t index = static_cast<uint64_t>(state.thread_index());
    for (auto _ : state) {
        if (!raw.Read(index++ % kBlocks, out)) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockSize));
}

// The library's block write and the raw one in alternation.
void PipelineWriteAlternating(benchmark::State& state)
{
    const bool compressed = state.range(0) != 0;
    CreatedImage image(compressed, false);
    RawWriter raw(compressed);
    std::vector<char> block = Block();
    bench::CallTimes library;
    bench::CallTimes reference;
    uint64_t iteration = 0;
    for (auto _ : state) {
        const uint64_t index = iteration % kBlocks;
        if (!bench::Alternate(
                iteration++, library, [&] { return image.Write(index, block) == 0; }, reference,
                [&] { return raw.Write(index, block); })) {
            state.SkipWithError("write failed");
            break;
        }
    }
    image.Close();
    bench::ReportLibrary(state, library);
    bench::ReportReference(state, "raw", library, reference);
}

// The library's block read and the raw one in alternation.
void PipelineReadAlternating(benchmark::State& state)
{
    const bool compressed = state.range(0) != 0;
    FragmentSnap& snap = *OpenedImage::Get(compressed).snap;
    RawReader raw(compressed);
    std::vector<char> out(kBlockSize);
    bench::CallTimes library;
    bench::CallTimes reference;
    // Threads start at different blocks.
    uint64_t iteration = static_cast<uint64_t>(state.thread_index());
    for (auto _ : state) {
        const uint64_t index = iteration % kBlocks;
        if (!bench::Alternate(
                iteration++, library, [&] { return LibraryRead(snap, index, out); }, reference,
                [&] { return raw.Read(index, out); })) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    bench::ReportLibrary(state, library);
    bench::ReportReference(state, "raw", library, reference);
}

// Argument: 0 plain layout, 1 LZ4-compressed layout.
void LayoutArgs(benchmark::internal::Benchmark* b)
{
    b->ArgName("lz4")->Arg(0)->Arg(1);
}

void ScalingArgs(benchmark::internal::Benchmark* b)
{
    LayoutArgs(b);
    b->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
}

}  // namespace

BENCHMARK(PipelineWriteLibrary)->Apply(LayoutArgs)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(PipelineWriteRaw)->Apply(LayoutArgs)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(PipelineReadLibrary)->Apply(LayoutArgs)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(PipelineReadRaw)->Apply(LayoutArgs)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(PipelineWriteAlternating)->Apply(LayoutArgs)->UseRealTime();
BENCHMARK(PipelineReadAlternating)->Apply(LayoutArgs)->UseRealTime();
BENCHMARK(PipelineReadLibrary)->Name("ReadScalingLibrary")->Apply(ScalingArgs);
BENCHMARK(PipelineReadRaw)->Name("ReadScalingRaw")->Apply(ScalingArgs);
BENCHMARK(PipelineReadAlternating)->Name("ReadScalingAlternating")->Apply(ScalingArgs);

BENCHMARK_MAIN();
