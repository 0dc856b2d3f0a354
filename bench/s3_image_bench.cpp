// Whole-block reads and writes through the exported image functions against
// an S3 service (s3rver on loopback, started by scripts/bench.sh), each
// beside a raw libcurl request of the same bytes to the same server:
//   - dvkReadBlock of the blocks of an image against a GET of the same block
//     objects (found by listing the image's repository), and for the LZ4
//     image also against a GET plus raw LZ4 of the same stored form;
//   - dvkWriteBlock against a PUT of the same 4 MiB.
// The raw client is the one of raw_s3_curl.h.
// Argument: 0 plain image, 1 LZ4-compressed image.
#include "alternation.h"
#include "dvksdk.h"
#include "raw_fragments.h"
#include "raw_s3_curl.h"
#include "s3_bench_env.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using bench::kBlockBytes;
using bench::S3Env;

// Blocks of the image that the reads cycle over.
constexpr uint64_t kReadBlocks = 16;
// Blocks of each disk that the writes cycle over.
constexpr uint64_t kWriteBlocks = 1024;
// Objects at least this large in a repository are block objects; the
// image's other files are far smaller.
constexpr uint64_t kBlockObjectMin = 256 * 1024;

const char kDisk[] = "d15c0000-0000-4000-8000-000000000001";

// The disk id as the functions take it (char*).
std::string DiskId()
{
    return kDisk;
}

void Die(const char* what, int code = 0)
{
    fprintf(stderr, "s3_image_bench: %s (0x%08X)\n", what, static_cast<unsigned int>(code));
    abort();
}

const char* LayoutName(bool compressed)
{
    return compressed ? "lz4" : "plain";
}

// A plain S3 client over one libcurl easy handle (one kept-alive connection).
class RawS3 {
public:
    RawS3() : m_curl(curl_easy_init(), curl_easy_cleanup), m_headers(bench::RawS3Headers())
    {
        CURL* curl = m_curl.get();
        bench::SetRawS3Options(curl, m_headers.get(), 60L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Received);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, Send);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
    }

    // GETs `key` into `buffer` (at most `capacity` bytes); the body's size,
    // or -1 on any failure.
    long long Get(const std::string& key, char* buffer, size_t capacity)
    {
        m_in = buffer;
        m_inCapacity = capacity;
        m_inSize = 0;
        curl_easy_setopt(m_curl.get(), CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(m_curl.get(), CURLOPT_HTTPGET, 1L);
        return Perform(key) == 200 && m_inSize <= capacity ? static_cast<long long>(m_inSize) : -1;
    }
    // GETs `target` (path and query) as text; empty on failure.
    std::string GetText(const std::string& target)
    {
        std::vector<char> body(16 << 20);
        const long long size = Get(target, body.data(), body.size());
        return size < 0 ? std::string() : std::string(body.data(), static_cast<size_t>(size));
    }
    // PUTs `size` bytes at `data` as `key`.
    bool Put(const std::string& key, const char* data, size_t size)
    {
        m_out = data;
        m_outLeft = size;
        curl_easy_setopt(m_curl.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(m_curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        return Perform(key) == 200;
    }

private:
    long Perform(const std::string& target)
    {
        return bench::PerformRawS3(m_curl.get(), target);
    }
    static size_t Received(char* data, size_t size, size_t count, void* self)
    {
        RawS3& s3 = *static_cast<RawS3*>(self);
        const size_t bytes = size * count;
        if (s3.m_inSize + bytes > s3.m_inCapacity) {
            return 0;  // more than the object can hold: fail the transfer
        }
        memcpy(s3.m_in + s3.m_inSize, data, bytes);
        s3.m_inSize += bytes;
        return bytes;
    }
    static size_t Send(char* buffer, size_t size, size_t count, void* self)
    {
        RawS3& s3 = *static_cast<RawS3*>(self);
        const size_t bytes = std::min(size * count, s3.m_outLeft);
        memcpy(buffer, s3.m_out, bytes);
        s3.m_out += bytes;
        s3.m_outLeft -= bytes;
        return bytes;
    }

    std::unique_ptr<CURL, void (*)(CURL*)> m_curl;
    bench::CurlHeaders m_headers;
    char* m_in = nullptr;
    size_t m_inCapacity = 0;
    size_t m_inSize = 0;
    const char* m_out = nullptr;
    size_t m_outLeft = 0;
};

// The text of each `<tag>` element in `xml`, in order.
std::vector<std::string> Elements(const std::string& xml, const std::string& tag)
{
    std::vector<std::string> values;
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
        at += open.size();
        const size_t end = xml.find(close, at);
        if (end == std::string::npos) {
            break;
        }
        values.push_back(xml.substr(at, end - at));
    }
    return values;
}

// The block objects of the repository `name`: its objects of block size,
// listed by the raw client. Keys come back as request paths.
std::vector<std::string> BlockObjects(RawS3& raw, const std::string& name)
{
    const S3Env& env = S3Env::Get();
    const std::string listing = raw.GetText("/" + env.bucket + "?prefix=" + name + "/&max-keys=1000");
    const std::vector<std::string> keys = Elements(listing, "Key");
    const std::vector<std::string> sizes = Elements(listing, "Size");
    std::vector<std::string> objects;
    for (size_t i = 0; i < keys.size() && i < sizes.size(); ++i) {
        if (std::stoull(sizes[i]) >= kBlockObjectMin) {
            objects.push_back("/" + env.bucket + "/" + keys[i]);
        }
    }
    return objects;
}

dvkDiskInfo Disk(uint64_t blocks)
{
    dvkDiskInfo disk;
    memset(&disk, 0, sizeof(disk));
    disk.diskSize = blocks * kBlockBytes;
    memcpy(disk.diskUUID, kDisk, sizeof(kDisk));
    return disk;
}

// A created image of one disk in repository `name`, open for writing.
class CreatedImage {
public:
    CreatedImage(const std::string& name, bool compressed, uint64_t blocks)
        : m_path(S3Env::Get().ImagePath(name)), m_layout{compressed ? 1 : 0, 0}
    {
        dvkBackendStorageInfo storage = S3Env::Get().Storage();
        dvkDiskInfo disk = Disk(blocks);
        const int code = dvkCreateImage(&m_handle, m_path.data(), &m_layout, &disk, 1, &storage);
        if (code != 0) {
            Die("dvkCreateImage", code);
        }
        char id[37] = {};
        if (dvkGetImageUUID(m_handle, id, 36) != 0) {
            Die("dvkGetImageUUID");
        }
        m_id = id;
    }
    ~CreatedImage()
    {
        dvkClose(m_handle);
    }
    CreatedImage(const CreatedImage&) = delete;
    CreatedImage& operator=(const CreatedImage&) = delete;

    int Write(uint64_t index, std::vector<char>& data)
    {
        dvkBlockInfo info = {data.data(), static_cast<unsigned int>(data.size()), 0, 0};
        std::string disk = DiskId();
        return dvkWriteBlock(m_handle, disk.data(), index, &info);
    }
    // Saves the image; its id.
    std::string Close()
    {
        const int code = dvkCloseImage(m_handle);
        if (code != 0) {
            Die("dvkCloseImage", code);
        }
        return m_id;
    }
    void Delete()
    {
        dvkBackendStorageInfo storage = S3Env::Get().Storage();
        const int code = dvkDeleteImage(m_path.data(), m_id.data(), &m_layout, &storage);
        if (code != 0) {
            Die("dvkDeleteImage", code);
        }
    }

private:
    std::string m_path;
    dvkDataLayout m_layout;
    dvkHandle m_handle = nullptr;
    std::string m_id;
};

// The image read by the read benchmarks: kReadBlocks blocks written,
// saved and opened, and the keys of its block objects. Made once per
// layout, in a repository of its own.
struct ReadImage {
    // The repository is this process's own, so that listing it finds
    // this image's blocks alone.
    explicit ReadImage(bool compressed)
        : name(std::string("read_") + LayoutName(compressed) + "_" + std::to_string(getpid()))
    {
        CreatedImage image(name, compressed, kReadBlocks);
        for (uint64_t i = 0; i < kReadBlocks; ++i) {
            std::vector<char> data = bench::BlockData(i);
            const int code = image.Write(i, data);
            if (code != 0) {
                Die("dvkWriteBlock", code);
            }
        }
        std::string id = image.Close();
        dvkDataLayout layout = {compressed ? 1 : 0, 0};
        dvkBackendStorageInfo storage = S3Env::Get().Storage();
        std::string path = S3Env::Get().ImagePath(name);
        const int code = dvkOpenImage(&handle, path.data(), id.data(), &layout, &storage);
        if (code != 0) {
            Die("dvkOpenImage", code);
        }
        MatchObjects(compressed);
    }
    // Finds the object of each block among the repository's block objects
    // by its content: the block's bytes, or its fragments as raw LZ4 makes
    // them (the part sizes, which the block map keeps, come with them).
    void MatchObjects(bool compressed)
    {
        RawS3 raw;
        const std::vector<std::string> listed = BlockObjects(raw, name);
        std::vector<std::vector<char>> forms(kReadBlocks);
        parts.resize(kReadBlocks);
        for (uint64_t i = 0; i < kReadBlocks; ++i) {
            forms[i] = bench::BlockData(i);
            if (compressed) {
                std::vector<char> out(kBlockBound);
                out.resize(RawCompressFragments(forms[i].data(), out.data(), parts[i].data()));
                forms[i] = std::move(out);
            }
        }
        objects.resize(kReadBlocks);
        std::vector<char> body(kBlockBound);
        for (const std::string& key : listed) {
            const long long size = raw.Get(key, body.data(), body.size());
            for (uint64_t i = 0; i < kReadBlocks && size > 0; ++i) {
                if (forms[i].size() == static_cast<size_t>(size) &&
                    memcmp(forms[i].data(), body.data(), forms[i].size()) == 0) {
                    objects[i] = key;
                }
            }
        }
        for (const std::string& key : objects) {
            if (key.empty()) {
                Die("a block's object is not among the repository's objects", static_cast<int>(listed.size()));
            }
        }
    }
    static ReadImage& Get(bool compressed)
    {
        static ReadImage plain(false);
        static ReadImage lz4(true);
        return compressed ? lz4 : plain;
    }

    std::string name;
    dvkHandle handle = nullptr;
    std::vector<std::string> objects;  // block i's object
    // LZ4 image only: block i's fragment sizes.
    std::vector<std::array<uint32_t, kFragmentCount>> parts;
};

void ReadBlockLibrary(benchmark::State& state)
{
    ReadImage& image = ReadImage::Get(state.range(0) != 0);
    std::vector<char> block(kBlockBytes);
    std::string disk = DiskId();
    uint64_t index = 0;
    uint64_t stored = 0;
    for (auto _ : state) {
        dvkBlockInfo info = {block.data(), kBlockBytes, 0, 0};
        const int code = dvkReadBlock(image.handle, disk.data(), index++ % kReadBlocks, &info);
        if (code != 0) {
            state.SkipWithError("dvkReadBlock failed");
            break;
        }
        stored += info.realSize;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
    state.counters["stored_bytes_per_block"] =
        static_cast<double>(stored) / static_cast<double>(std::max<uint64_t>(1, state.iterations()));
}

void ReadBlockRawGet(benchmark::State& state)
{
    const ReadImage& image = ReadImage::Get(state.range(0) != 0);
    RawS3 raw;
    std::vector<char> body(kBlockBytes + 65536);
    uint64_t index = 0;
    uint64_t stored = 0;
    for (auto _ : state) {
        const long long size = raw.Get(image.objects[index++ % kReadBlocks], body.data(), body.size());
        if (size <= 0) {
            state.SkipWithError("GET failed");
            break;
        }
        stored += static_cast<uint64_t>(size);
    }
    // Blocks per second are what compare; the bytes are the block's.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
    state.counters["stored_bytes_per_block"] =
        static_cast<double>(stored) / static_cast<double>(std::max<uint64_t>(1, state.iterations()));
}

// The raw GET of a fragment-compressed block followed by raw LZ4 of its
// fragments: what a reader of the LZ4 image cannot do without.
void ReadBlockRawGetLz4(benchmark::State& state)
{
    const ReadImage& image = ReadImage::Get(true);
    RawS3 raw;
    std::vector<char> body(kBlockBound);
    std::vector<char> block(kBlockBytes);
    uint64_t index = 0;
    for (auto _ : state) {
        const uint64_t i = index++ % kReadBlocks;
        if (raw.Get(image.objects[i], body.data(), body.size()) <= 0 ||
            !RawDecompressFragments(body.data(), block.data(), image.parts[i].data())) {
            state.SkipWithError("GET or LZ4 failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}

void WriteBlockLibrary(benchmark::State& state)
{
    const bool compressed = state.range(0) != 0;
    std::vector<char> data = bench::BlockData(7);
    CreatedImage image(std::string("write_") + LayoutName(compressed), compressed, kWriteBlocks);
    uint64_t index = 0;
    for (auto _ : state) {
        const int code = image.Write(index++ % kWriteBlocks, data);
        if (code != 0) {
            state.SkipWithError("dvkWriteBlock failed");
            break;
        }
    }
    // Outside the timed loop: the server's disk holds one image at a time.
    image.Close();
    image.Delete();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}

void WriteBlockRawPut(benchmark::State& state)
{
    const std::vector<char> data = bench::BlockData(7);
    const std::string prefix = "/" + S3Env::Get().bucket + "/raw_put/";
    RawS3 raw;
    uint64_t index = 0;
    for (auto _ : state) {
        if (!raw.Put(prefix + std::to_string(index++ % kReadBlocks), data.data(), data.size())) {
            state.SkipWithError("PUT failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}

// dvkReadBlock and the raw GET of a block object in alternation; for the
// LZ4 image also dvkReadBlock and GET plus raw LZ4.
void ReadAlternating(benchmark::State& state)
{
    const bool compressed = state.range(0) != 0;
    const ReadImage& image = ReadImage::Get(compressed);
    RawS3 raw;
    std::string disk = DiskId();
    std::vector<char> block(kBlockBytes);
    std::vector<char> body(kBlockBound);
    const auto readLibrary = [&](uint64_t i) {
        dvkBlockInfo info = {block.data(), kBlockBytes, 0, 0};
        return dvkReadBlock(image.handle, disk.data(), i, &info) == 0;
    };
    bench::CallTimes library;
    bench::CallTimes get;
    bench::CallTimes libraryLz4;
    bench::CallTimes getLz4;
    uint64_t iteration = 0;
    for (auto _ : state) {
        const uint64_t i = iteration % kReadBlocks;
        bool ok = bench::Alternate(
            iteration, library, [&] { return readLibrary(i); }, get,
            [&] { return raw.Get(image.objects[i], body.data(), body.size()) > 0; });
        if (ok && compressed) {
            ok = bench::Alternate(
                iteration, libraryLz4, [&] { return readLibrary(i); }, getLz4, [&] {
                    return raw.Get(image.objects[i], body.data(), body.size()) > 0 &&
                           RawDecompressFragments(body.data(), block.data(), image.parts[i].data());
                });
        }
        if (!ok) {
            state.SkipWithError("read failed");
            break;
        }
        ++iteration;
    }
    bench::ReportLibrary(state, library);
    bench::ReportReference(state, "get", library, get);
    if (compressed) {
        bench::ReportReference(state, "get_lz4", libraryLz4, getLz4);
    }
}

// dvkWriteBlock and the raw PUT of the same 4 MiB in alternation.
void WriteAlternating(benchmark::State& state)
{
    const bool compressed = state.range(0) != 0;
    std::vector<char> data = bench::BlockData(7);
    CreatedImage image(std::string("write_alt_") + LayoutName(compressed), compressed, kWriteBlocks);
    const std::string prefix = "/" + S3Env::Get().bucket + "/raw_put/";
    RawS3 raw;
    bench::CallTimes library;
    bench::CallTimes put;
    uint64_t iteration = 0;
    for (auto _ : state) {
        const uint64_t i = iteration % kWriteBlocks;
        if (!bench::Alternate(
                iteration++, library, [&] { return image.Write(i, data) == 0; }, put,
                [&] { return raw.Put(prefix + std::to_string(i % kReadBlocks), data.data(), data.size()); })) {
            state.SkipWithError("write failed");
            break;
        }
    }
    image.Close();
    image.Delete();
    bench::ReportLibrary(state, library);
    bench::ReportReference(state, "put", library, put);
}

void LayoutArgs(benchmark::internal::Benchmark* b)
{
    b->ArgName("lz4")->Arg(0)->Arg(1)->MeasureProcessCPUTime()->UseRealTime();
}

}  // namespace

BENCHMARK(ReadBlockLibrary)->Apply(LayoutArgs);
BENCHMARK(ReadBlockRawGet)->Apply(LayoutArgs);
BENCHMARK(ReadBlockRawGetLz4)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(WriteBlockLibrary)->Apply(LayoutArgs);
BENCHMARK(WriteBlockRawPut)->ArgName("lz4")->Arg(0)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(ReadAlternating)->ArgName("lz4")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(WriteAlternating)->ArgName("lz4")->Arg(0)->Arg(1)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv) || !S3Env::Get().Complete()) {
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
