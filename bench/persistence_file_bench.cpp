// One commit of a persistent record file on a disk, against the raw calls
// of the same protocol: open, read both headers, write the record where it
// alternates, write its header into the slot that alternates, fsync, close.
// The raw protocol runs twice, once with one fsync after the header and once
// with a second fsync between record and header, as the library commits; the
// difference between the two is what the second sync costs a commit.
//
// The files lie below $TMPDIR (or /tmp), which must be on a disk: on tmpfs a
// sync costs nothing and the benchmark refuses to run.
#include "alternation.h"
#include "persistence_file.h"
#include "test_temp_dir.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using Header = TXC::PersistenceFileHeader;

bool OnTmpfs(const std::string& path)
{
    struct statfs fs {};
    return statfs(path.c_str(), &fs) != 0 || fs.f_type == TMPFS_MAGIC;
}

// The library's commit of `record` on top of the newest version, as the
// persistent-record store makes it: a new object for every write.
bool LibraryCommit(const std::string& path, const std::vector<char>& record)
{
    TXC::PersistenceFile file(path.c_str(), false, LATEST_VERSION);
    TXC::GuardedFile* out = file.GetFileForWrite(record.size());
    return out != nullptr && out->Write(record.data(), 1, record.size()) == record.size() && file.FlushVersion();
}

// The same protocol with raw calls on a file of its own: records of one size
// alternate between the start of the record area and right behind it, their
// headers between the two slots.
class RawRecordFile {
public:
    RawRecordFile(std::string path, size_t size) : m_path(std::move(path)), m_size(size) {}

    bool Commit(const std::vector<char>& record, bool syncRecordFirst)
    {
        const int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        ++m_version;
        Header header;
        header.position = Header::kRecordArea + (m_version & 1) * m_size;
        header.size = m_size;
        header.version = m_version;
        header.crc = TXC::PersistenceFile::HeaderCrc(header);
        char slots[2 * Header::kSize];
        const bool ok =
            pread(fd, slots, sizeof(slots), 0) >= 0 &&
            pwrite(fd, record.data(), m_size, static_cast<off_t>(header.position)) == static_cast<ssize_t>(m_size) &&
            (!syncRecordFirst || fsync(fd) == 0) &&
            pwrite(fd, &header, sizeof(header), static_cast<off_t>((m_version & 1) * Header::kSize)) ==
                static_cast<ssize_t>(sizeof(header)) &&
            fsync(fd) == 0;
        return close(fd) == 0 && ok;
    }

private:
    const std::string m_path;
    const size_t m_size;
    uint64_t m_version = 0;
};

void CommitAlternating(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const TempDir dir;
    if (OnTmpfs(dir.Path())) {
        state.SkipWithError("the files lie on tmpfs: set TMPDIR to a directory on a disk");
        return;
    }
    const std::vector<char> record(size, 'r');
    const std::string path = dir.Path() + "/record";
    {
        TXC::PersistenceFile first(path.c_str(), true, LATEST_VERSION);
        TXC::GuardedFile* out = first.GetFileForWrite(size);
        if (out == nullptr || out->Write(record.data(), 1, size) != size || !first.FlushVersion()) {
            state.SkipWithError("first commit failed");
            return;
        }
    }
    RawRecordFile oneSync(dir.Path() + "/one_sync", size);
    RawRecordFile twoSyncs(dir.Path() + "/two_syncs", size);
    bench::CallTimes library;
    bench::CallTimes one;
    bench::CallTimes two;
    const std::function<bool()> calls[] = {
        [&] { return LibraryCommit(path, record); },
        [&] { return oneSync.Commit(record, false); },
        [&] { return twoSyncs.Commit(record, true); },
    };
    bench::CallTimes* const times[] = {&library, &one, &two};
    uint64_t iteration = 0;
    for (auto _ : state) {
        // Each once, in an order that rotates every iteration.
        bool ok = true;
        for (uint64_t k = 0; k < 3 && ok; ++k) {
            const uint64_t call = (iteration + k) % 3;
            ok = times[call]->Time(calls[call]);
        }
        if (!ok) {
            state.SkipWithError("commit failed");
            break;
        }
        ++iteration;
    }
    bench::ReportLibrary(state, library);
    bench::ReportReference(state, "raw_one_sync", library, one);
    bench::ReportReference(state, "raw_two_syncs", library, two);
    state.counters["second_sync_us"] = bench::Counter(bench::PerCallMicroseconds(state, two.Real() - one.Real()));
}

}  // namespace

BENCHMARK(CommitAlternating)->Arg(4000)->Arg(64 << 10)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
