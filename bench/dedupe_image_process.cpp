// One step of a backup or a restore through the deduplicating layout, in a
// process of its own, as a backup tool runs one process per image: the
// whole process is what scripts/bench_real_data.sh measures (user and
// system CPU, wall time, peak resident size), the same way it measures
// borg. The engine runs with the built-in default configuration: the
// installation root holds no configuration file, and the log goes to the
// root's log directory at the default level.
//
//   dedupe_image_process open  ROOT LAYOUT
//       opens the domain ROOT/domain and closes it, and prints the CPU and
//       the resident memory that the engine's start (parameters, object
//       cache, handle table) and the domain's open took.
//   dedupe_image_process write ROOT LAYOUT IMAGE NAME [HINT]
//       stores every non-zero 4 MiB block of the file IMAGE as NAME_<index>
//       (a zero block is only recorded, as the snapshot store records it)
//       and writes the image's block map ROOT/NAME.map (one character per
//       block: 'd' stored, '0' zero). HINT names the previous image: each
//       block that it stored at the same place is the block's hint.
//   dedupe_image_process read  ROOT LAYOUT IMAGE NAME
//       restores every block of image NAME by its block map (zeros for a
//       zero block) and compares it with the file IMAGE.
//   dedupe_image_process delete ROOT LAYOUT NAME
//       deletes every stored block of image NAME by its block map, as a
//       backup service drops an image that left its retention, closes the
//       domain (whose closing pass frees what only that image used) and
//       removes the block map.
//   dedupe_image_process fsync DIR [COUNT]
//       the disk's own price of a sync, measured beside the engine: COUNT
//       (default 200) times, 4 KiB appended to a file in DIR and the file
//       synced (fsync), which commits the file system's journal as the
//       engine's syncs of new data and new names do (a rewrite in place that
//       changes only times costs about half as much on ext4); prints the
//       median, the 10th and the 90th percentile in milliseconds. No engine
//       is started.
//
// LAYOUT is DeDupe or DeDupeCompressed. Exit status 0 on success; 1 when an
// operation fails or a block reads back wrong; 2 for bad arguments.
#include "backend_ss.h"
#include "block_format.h"
#include "config_reader.h"
#include "dedupe_image_blocks.h"
#include "engine_dedup_plug.h"
#include "logger.h"
#include "path.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr char kStored = 'd';
constexpr char kZero = '0';

int Usage()
{
    fprintf(stderr,
            "usage: dedupe_image_process open ROOT LAYOUT\n"
            "       dedupe_image_process write ROOT LAYOUT IMAGE NAME [HINT]\n"
            "       dedupe_image_process read ROOT LAYOUT IMAGE NAME\n"
            "       dedupe_image_process delete ROOT LAYOUT NAME\n"
            "       dedupe_image_process fsync DIR [COUNT]\n"
            "LAYOUT: DeDupe or DeDupeCompressed\n");
    return 2;
}

int Fail(const std::string& what)
{
    fprintf(stderr, "dedupe_image_process: %s\n", what.c_str());
    return 1;
}

std::string MapPath(const std::string& root, const std::string& image)
{
    return root + "/" + image + ".map";
}

std::string ReadMap(const std::string& root, const std::string& image)
{
    std::ifstream in(MapPath(root, image), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The CPU the process has used and its resident size.
struct ProcessUse {
    double userMs = 0;
    double systemMs = 0;
    double residentKiB = 0;

    static ProcessUse Now()
    {
        ProcessUse use;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        use.userMs =
            static_cast<double>(usage.ru_utime.tv_sec) * 1e3 + static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
        use.systemMs =
            static_cast<double>(usage.ru_stime.tv_sec) * 1e3 + static_cast<double>(usage.ru_stime.tv_usec) / 1e3;
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                use.residentKiB = std::stod(line.substr(6));
            }
        }
        return use;
    }
};

// The domain of ROOT opened through the backend, closed when destroyed.
class Domain {
public:
    Domain(const std::string& root, BackendType layout) : m_backend(BackendSS::GetInstance())
    {
        m_open = m_backend != nullptr &&
                 m_backend->OpenHandle(root + "/domain", "bench", layout, m_handle, false) == BACKEND_SUCCESS;
    }
    ~Domain()
    {
        Close();
    }
    Domain(const Domain&) = delete;
    Domain& operator=(const Domain&) = delete;

    bool Open() const
    {
        return m_open;
    }
    bool Close()
    {
        if (!m_open) {
            return true;
        }
        m_open = false;
        uint64_t total = 0;
        uint64_t task = 0;
        return m_backend->CloseHandle(m_handle, total, task) == BACKEND_SUCCESS;
    }
    bool Write(const std::string& name, const unsigned char* data, const std::string& hint)
    {
        BlockInfo block = Block(name, data);
        return (hint.empty() ? m_backend->WriteObject(m_handle, block)
                             : m_backend->WriteObject(m_handle, hint, CleanRanges(), block)) == BACKEND_SUCCESS;
    }
    bool Read(const std::string& name, unsigned char* out)
    {
        BlockInfo block = Block(name, out);
        return m_backend->ReadObject(m_handle, block) == BACKEND_SUCCESS;
    }
    bool Delete(const std::string& name)
    {
        return m_backend->DeleteObject(m_handle, name, 0) == BACKEND_SUCCESS;
    }

private:
    static BlockInfo Block(const std::string& name, const unsigned char* data)
    {
        BlockInfo block;
        block.blockName = name;
        block.blockDataBuffer = reinterpret_cast<char*>(const_cast<unsigned char*>(data));
        block.bufferSize = kBlockSize;
        return block;
    }

    BackendSS* m_backend;
    int32_t m_handle = 0;
    bool m_open = false;
};

int WriteImage(Domain& domain, const std::string& root, const std::string& path, const std::string& image,
               const std::string& hintImage)
{
    const std::string hintMap = hintImage.empty() ? std::string() : ReadMap(root, hintImage);
    bench::ImageBlocks blocks(path);
    std::string map;
    uint32_t index = 0;
    for (const unsigned char* block = blocks.Next(); block != nullptr; block = blocks.Next(), ++index) {
        if (bench::IsZeroBlock(block)) {
            map += kZero;
            continue;
        }
        const bool hinted = index < hintMap.size() && hintMap[index] == kStored;
        const std::string hint = hinted ? bench::ImageBlockName(hintImage, index) : std::string();
        if (!domain.Write(bench::ImageBlockName(image, index), block, hint)) {
            return Fail("writing block " + std::to_string(index) + " of " + image + " failed");
        }
        map += kStored;
    }
    if (!domain.Close()) {
        return Fail("closing the domain failed");
    }
    std::ofstream(MapPath(root, image), std::ios::binary) << map;
    return 0;
}

int ReadImage(Domain& domain, const std::string& root, const std::string& path, const std::string& image)
{
    const std::string map = ReadMap(root, image);
    bench::ImageBlocks blocks(path);
    std::vector<unsigned char> out(kBlockSize);
    uint32_t index = 0;
    for (const unsigned char* block = blocks.Next(); block != nullptr; block = blocks.Next(), ++index) {
        if (index >= map.size()) {
            return Fail(image + " has no block " + std::to_string(index));
        }
        if (map[index] == kZero) {
            std::memset(out.data(), 0, kBlockSize);
        } else if (!domain.Read(bench::ImageBlockName(image, index), out.data())) {
            return Fail("reading block " + std::to_string(index) + " of " + image + " failed");
        }
        if (std::memcmp(out.data(), block, kBlockSize) != 0) {
            return Fail("block " + std::to_string(index) + " of " + image + " reads back wrong");
        }
    }
    return domain.Close() ? 0 : Fail("closing the domain failed");
}

int DeleteImage(Domain& domain, const std::string& root, const std::string& image)
{
    const std::string map = ReadMap(root, image);
    if (map.empty()) {
        return Fail(image + " has no block map");
    }
    for (uint32_t index = 0; index < map.size(); ++index) {
        if (map[index] == kStored && !domain.Delete(bench::ImageBlockName(image, index))) {
            return Fail("deleting block " + std::to_string(index) + " of " + image + " failed");
        }
    }
    if (!domain.Close()) {
        return Fail("closing the domain failed");
    }
    std::filesystem::remove(MapPath(root, image));
    return 0;
}

// The milliseconds of `count` appends and syncs of a file in `dir`.
int MeasureFsync(const std::string& dir, int count)
{
    const std::string path = dir + "/fsync-probe";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0 || count <= 0) {
        return Fail("cannot probe " + path);
    }
    const std::vector<char> page(4096, 'p');
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const off_t end = static_cast<off_t>(page.size()) * i;
        if (pwrite(fd, page.data(), page.size(), end) != static_cast<ssize_t>(page.size()) || fsync(fd) != 0) {
            close(fd);
            return Fail("probe write or fsync failed");
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    close(fd);
    std::filesystem::remove(path);
    std::sort(ms.begin(), ms.end());
    const auto at = [&ms](double share) { return ms[static_cast<size_t>(share * static_cast<double>(ms.size() - 1))]; };
    printf("fsync of 4 KiB appended: median %.2f ms, p10 %.2f, p90 %.2f (%d syncs)\n", at(0.5), at(0.1),
           at(0.9), count);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "fsync") {
        return argc <= 4 ? MeasureFsync(argv[2], argc == 4 ? std::atoi(argv[3]) : 200) : Usage();
    }
    if (argc < 4) {
        return Usage();
    }
    const std::string command = argv[1];
    const std::string root = argv[2];
    const std::string layoutName = argv[3];
    if (layoutName != "DeDupe" && layoutName != "DeDupeCompressed") {
        return Usage();
    }
    const BackendType layout = layoutName == "DeDupe" ? DeDupe : DeDupeCompressed;
    const bool open = command == "open" && argc == 4;
    const bool write = command == "write" && (argc == 6 || argc == 7);
    const bool read = command == "read" && argc == 6;
    const bool remove = command == "delete" && argc == 5;
    if (!open && !write && !read && !remove) {
        return Usage();
    }

    // What the library's load and one-time start do, with nothing configured:
    // the logger is set up from the configuration.
    InstallEngineDedup();
    std::filesystem::create_directories(root + "/conf");
    std::filesystem::create_directories(root + "/log");
    CPath::GetInstance().SetRootPath(root);
    CLogger::GetInstance().Init("vadozu.log", root + "/log", ConfigReader::getInt("General", "LogLevel", true),
                                ConfigReader::getInt("General", "LogCount", true),
                                ConfigReader::getInt("General", "LogMaxSize", true), false);

    const ProcessUse before = ProcessUse::Now();
    Domain domain(root, layout);
    const ProcessUse opened = ProcessUse::Now();
    if (!domain.Open()) {
        return Fail("opening the domain failed");
    }
    if (open) {
        printf("engine start and domain open: CPU %.1f ms (user %.1f, system %.1f), resident %+.1f MiB\n",
               (opened.userMs + opened.systemMs) - (before.userMs + before.systemMs), opened.userMs - before.userMs,
               opened.systemMs - before.systemMs, (opened.residentKiB - before.residentKiB) / 1024.0);
        return domain.Close() ? 0 : Fail("closing the domain failed");
    }
    if (write) {
        return WriteImage(domain, root, argv[4], argv[5], argc == 7 ? argv[6] : "");
    }
    if (remove) {
        return DeleteImage(domain, root, argv[4]);
    }
    return ReadImage(domain, root, argv[4], argv[5]);
}
