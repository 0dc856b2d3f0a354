// The file-system device against the raw calls it stands for: a ranged read
// by name against open + pread + close, and a whole write with a durable
// close against open + write + fsync + close.
#include "file_system_io.h"
#include "test_temp_dir.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const size_t kBlock = 4u << 20;  // one block of a disk
const size_t kFragment = 80u << 10;  // one block-map fragment

// A scratch file of two blocks, removed when the program ends (by the
// object: an atexit handler registered while the name was made would run
// after the name itself was destroyed).
class Scratch {
public:
    Scratch() : m_name(m_dir / "scratch")
    {
        const int fd = open(m_name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        const std::vector<char> data(2 * kBlock, 'x');
        if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
            abort();
        }
        close(fd);
    }
    const std::string& Name() const
    {
        return m_name;
    }

private:
    const TempDir m_dir;
    const std::string m_name;
};

const std::string& ScratchFile()
{
    static const Scratch scratch;
    return scratch.Name();
}

void ReadNoCacheDevice(benchmark::State& state)
{
    const size_t length = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(length);
    FileSystemIO io{IODeviceInfo()};
    for (auto _ : state) {
        size_t bytesRead = 0;
        if (!io.ReadNoCache(ScratchFile().c_str(), "", kBlock / 2, buffer.data(), length, bytesRead) ||
            bytesRead != length) {
            state.SkipWithError("read failed");
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

void ReadNoCachePread(benchmark::State& state)
{
    const size_t length = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(length);
    for (auto _ : state) {
        const int fd = open(ScratchFile().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || pread(fd, buffer.data(), length, kBlock / 2) != static_cast<ssize_t>(length)) {
            state.SkipWithError("read failed");
        }
        close(fd);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

void WriteCloseDevice(benchmark::State& state)
{
    const std::vector<char> data(static_cast<size_t>(state.range(0)), 'y');
    const std::string path = ScratchFile() + ".w";
    FileSystemIO io{IODeviceInfo()};
    for (auto _ : state) {
        if (!io.Open(path.c_str(), "w", nullptr) || io.Write(data.data(), 1, data.size()) != data.size() ||
            !io.Close(FILE_CLOSE_STATUS_FINISH)) {
            state.SkipWithError("write failed");
        }
    }
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void WriteCloseRaw(benchmark::State& state)
{
    const std::vector<char> data(static_cast<size_t>(state.range(0)), 'y');
    const std::string path = ScratchFile() + ".w";
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || fsync(fd) != 0) {
            state.SkipWithError("write failed");
        }
        close(fd);
    }
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

}  // namespace

BENCHMARK(ReadNoCacheDevice)->Arg(kFragment)->Arg(kBlock);
BENCHMARK(ReadNoCachePread)->Arg(kFragment)->Arg(kBlock);
BENCHMARK(WriteCloseDevice)->Arg(kFragment)->Arg(kBlock)->UseRealTime();
BENCHMARK(WriteCloseRaw)->Arg(kFragment)->Arg(kBlock)->UseRealTime();

BENCHMARK_MAIN();
