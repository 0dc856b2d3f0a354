// Writes the seed corpora of the fuzz targets with the project's own
// writers: OUTDIR/<target>/<seed> for every target, as a saved image, a
// store or our S3 client's server would leave them.
//   dvk_fuzz_seeds OUTDIR
#include "block_format.h"
#include "block_map.h"
#include "block_object.h"
#include "dedupe_block_input.h"
#include "dedupe_container_input.h"
#include "dedupe_fuzz_domain.h"
#include "file_system_ss.h"
#include "fuzz_repository.h"
#include "io_stats.h"
#include "journal_block_map.h"
#include "json_helper.h"
#include "object_id.h"
#include "persistence_file_edit_test_util.h"
#include "persistent_fs_manager.h"
#include "persistent_fs_obj.h"
#include "repo_layout.h"
#include "snap_crc_file.h"
#include "snap_journal_file.h"
#include "snap_ovf_files.h"

#include <boost/uuid/string_generator.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Fixed disk ids, so every run writes the same seed bytes; SnapFile gives disk 0 kDiskA and every
// later disk kDiskB, and JournalFiles keys its two journals by them.
const boost::uuids::uuid kDiskA = boost::uuids::string_generator()("10aa0000-0000-4000-8000-000000000001");
const boost::uuids::uuid kDiskB = boost::uuids::string_generator()("20bb0000-0000-4000-8000-000000000002");

// Every seed step writes through one Seeds object, and its shared ok flag becomes main's exit code
// once all the steps have run.
class Seeds {
public:
    explicit Seeds(std::string root) : m_root(std::move(root)) {}

    // The target's directory is created on each call, so callers never prepare it. A failure to
    // create it throws instead of clearing ok.
    void Add(const std::string& target, const std::string& name, const std::string& bytes)
    {
        fs::create_directories(m_root + "/" + target);
        WriteWholeFile(m_root + "/" + target + "/" + name, bytes);
    }
    // Starts true and only Check clears it. BlockObjects returns early when it is false, so any
    // failure before it, even an unrelated one, also skips all the block_object seeds.
    bool ok = true;

private:
    const std::string m_root;
};

// Reports a failed step and marks the run as failed without stopping it. Callers go on and still
// add whatever bytes they got.
void Check(Seeds& seeds, bool passed, const char* what)
{
    if (!passed) {
        fprintf(stderr, "dvk_fuzz_seeds: %s failed\n", what);
        seeds.ok = false;
    }
}

// A snap file as a saved image leaves it: the header, then each disk's
// section written by the block map itself. Owners, CRCs and sizes vary per
// block; every fifth block is unwritten and every seventh a zero block.
std::string SnapFile(Seeds& seeds, uint16_t layout, uint8_t version, const std::vector<uint64_t>& disks)
{
    const FuzzRepository& repository = FuzzRepository::Get();
    BackendSS* backend = BackendSS::GetInstance();
    // The same path the snap_file target fills from its input, so each call writes over the
    // previous image and reads it straight back.
    const std::string file = repository.SnapFile(".snap");
    SnapHeadInfo head;
    head.diskNumber = static_cast<uint32_t>(disks.size());
    head.snapId = FuzzRepository::SnapId();
    head.dataLayoutType = layout;
    head.snapVersion = version;
    // The element size follows the snap version, so the header agrees with what Save writes for
    // that version.
    head.elementSize = static_cast<uint8_t>(SnapElementSize(version));
    uint32_t md = 0;
    // The && chain skips the header write when the open fails; the header goes in as one record of
    // sizeof(head) bytes.
    bool written = backend->OpenMDObject(repository.Handle(), file, "w", &md) == BACKEND_SUCCESS &&
                   backend->WriteMDObject(repository.Handle(), &head, sizeof(head), 1, md) == BACKEND_SUCCESS;
    // Each disk's map is appended to the same object after the header, in disk order; the first
    // failure ends the loop.
    for (size_t d = 0; d < disks.size() && written; ++d) {
        const std::unique_ptr<BlockMap> map = BlockMap::AllocBlockMap(disks[d], d == 0 ? kDiskA : kDiskB, nullptr);
        written = map != nullptr;
        for (uint64_t i = 0; written && i < disks[d]; ++i) {
            BlockElement& e = map->GetBlockElementsPtr()[i];
            // The zero-block test comes first, so it wins where both rules match. Block 34 has 34
            // % 7 == 6 and 34 % 5 == 4, so it becomes a zero block, not an unwritten one.
            // Unwritten blocks keep the name AllocBlockMap gave them.
            if (i % 7 == 6) {
                memset(e.m_BlockName.data, 0xFF, sizeof(e.m_BlockName.data));
            } else if (i % 5 != 4) {
                e.m_BlockName = head.snapId;
            }
            // Every element gets a CRC, bucket and sizes, unwritten and zero blocks included.
            // Block 3, for example, gets bucket 0 and saveSize 1003; its part sizes are 100, 200
            // and 300.
            e.m_BlockCRC32 = static_cast<uint32_t>(i * 2654435761U);
            e.m_bucketIdx = static_cast<uint8_t>(i % 3);
            e.m_saveSize = static_cast<uint32_t>(1000 + i);
            e.m_blockPart0Size = 100;
            e.m_blockPart1Size = 200;
            e.m_blockPart2Size = 300;
        }
        // Saving with the snap's version makes the element layout follow the image's version.
        written = written && map->Save(repository.Handle(), md, version) == SUCCESS;
    }
    // The close runs first in the && so it is tried even after a failed write; the earlier outcome
    // is kept through written.
    written = backend->CloseMDObject(repository.Handle(), md) == BACKEND_SUCCESS && written;
    Check(seeds, written, "a snap file");
    // The file is read back whatever happened; a failure shows only through ok.
    return ReadWholeFile(file);
}

void SnapFileSeeds(Seeds& seeds)
{
    struct Image {
        const char* name;
        uint16_t layout;
        uint8_t version;
        std::vector<uint64_t> disks;
    };
    // The images cover versions 0 to 3 and the compressed layout. With five blocks, block 4 is
    // unwritten and none is a zero block, since that needs index 6; the one-block image holds only
    // an owned block.
    const Image images[] = {
        {"v0-one-disk", FileSpace, 0, {12}},
        {"v1-two-disks", FileSpace, 1, {9, 30}},
        {"v2-two-disks", FileSpace, 2, {40, 3}},
        {"v3-compressed-two-disks", FileSpaceCompressed, 3, {20, 35}},
        {"v3-one-block", FileSpace, 3, {1}},
        {"v3-five-blocks", FileSpace, 3, {5}},
    };
    // The same bytes seed both the snap_file and the fragment_snap targets.
    for (const Image& image : images) {
        const std::string bytes = SnapFile(seeds, image.layout, image.version, image.disks);
        seeds.Add("snap_file", image.name, bytes);
        seeds.Add("fragment_snap", image.name, bytes);
    }
}

void JournalFiles(Seeds& seeds)
{
    const FuzzRepository& repository = FuzzRepository::Get();
    const std::string file = repository.SnapFile("journalBitMap.tmp");
    JournalMap journals;
    // Two disks of 17 and 5 blocks, so the two seeds differ in disk count as well as in map
    // length.
    for (const auto& disk : {std::make_pair(kDiskA, 17), std::make_pair(kDiskB, 5)}) {
        std::shared_ptr<JournalBlockMap> journal = JournalBlockMap::AllocBlockMap(disk.second, disk.first);
        Check(seeds, journal != nullptr, "a journal");
        if (journal == nullptr) {
            return;
        }
        // Every third bit is set: 17 blocks give bits 0, 3, 6, 9, 12 and 15, and 5 blocks give
        // bits 0 and 3.
        for (uint64_t i = 0; i < static_cast<uint64_t>(disk.second); i += 3) {
            journal->SetBlockBit(i);
        }
        // The file is saved inside the loop after each disk is added, so the first seed holds one
        // disk ("1-disks") and the second both ("2-disks").
        journals[disk.first] = journal;
        Check(seeds, SnapFiles::SaveJournalFile(repository.Handle(), file, journals) == SUCCESS, "a journal file");
        seeds.Add("journal_file", std::to_string(journals.size()) + "-disks", ReadWholeFile(file));
    }
}

void DescriptionFiles(Seeds& seeds)
{
    const FuzzRepository& repository = FuzzRepository::Get();
    const std::string ovf = repository.SnapFile(".ovf");
    // The side CRC files are named by hand next to SNAPS_DIR, so they can be read back after each
    // save.
    const std::string ovfCrc = repository.Path() + "/SNAPS_DIR/CRC" + FuzzRepository::kSnapIdText + "_Ovf";
    const std::string disks = repository.SnapFile("disksOvf.xml");
    const std::string disksCrc = repository.Path() + "/SNAPS_DIR/CRC" + FuzzRepository::kSnapIdText + "_DisksOvf";
    const std::pair<const char*, std::string> machines[] = {
        {"empty", ""},
        {"text", "<Envelope><VirtualSystem id=\"vm\"/></Envelope>\n"},
    };
    for (const auto& machine : machines) {
        // Each save writes over the same ovf and its CRC file, which are read back at once before
        // the next machine.
        Check(seeds, SnapFiles::SaveOvf(repository.Handle(), ovf, ovfCrc, machine.second) == SUCCESS, "an ovf");
        seeds.Add("machine_ovf", machine.first, ReadWholeFile(ovf));
        const std::string side = ReadWholeFile(ovfCrc);
        // A crc_file seed is one byte with the side file's length (its low 8 bits), then the side
        // file, then the file it covers.
        seeds.Add("crc_file", machine.first, std::string(1, static_cast<char>(side.size())) + side + ReadWholeFile(ovf));
    }
    const std::pair<const char*, std::list<std::string>> lists[] = {
        {"no-disks", {}},
        {"two-disks", {"{\"disk_id\":\"6a1c2b9e\",\"disk_name\":\"sda\",\"disk_size\":\"10\"}\n", "<&>\"'"}},
    };
    for (const auto& list : lists) {
        Check(seeds, SnapFiles::SaveDiskOvfList(repository.Handle(), disks, disksCrc, list.second, "vm-1") == SUCCESS,
              "a disk list");
        seeds.Add("disks_ovf", list.first, ReadWholeFile(disks));
        const std::string side = ReadWholeFile(disksCrc);
        seeds.Add("crc_file", list.first, std::string(1, static_cast<char>(side.size())) + side + ReadWholeFile(disks));
    }
}

void IniFiles(Seeds& seeds)
{
    // Hand-written text: comment lines starting with # and ;, a CRLF ending, spaces around "=", an
    // indented section header, and a value that holds "=".
    seeds.Add("ini_file", "sections",
              "# settings\n[BackupNode]\nSupportSnapVersionList=0,1,2,3\nOpenSnapWaitTime = 500\r\n"
              "; other\n  [Other]\nkey=value with = sign\n");
    // A key with nothing after "=".
    seeds.Add("ini_file", "empty-value", "[BackupNode]\nOpenSnapWaitTime=\n");
}

void StatisticsRecords(Seeds& seeds)
{
    TXC::Info info;
    info.stats.total = {123456789, 12};
    info.stats.write = {4194304, 3};
    info.stats.remove = {1048576, 1};
    info.stats.cur_task = {4194304, 0};
    // Transaction sizes may be negative; one id has UUID form and the other does not.
    info.stats.trasnsactions = {{"3f0d8a4e-11aa-4bb2-9c3d-1234567890ab", 4194304}, {"task-2", -1048576}};
    std::string text;
    Check(seeds, JsonHelper::StructToJsonString(info, text), "a statistics record");
    seeds.Add("stats_json", "with-transactions", text);
    TXC::Info empty;
    // An otherwise default record with only the recalculation flag set.
    empty.stats.reCalcSize = true;
    Check(seeds, JsonHelper::StructToJsonString(empty, text), "a statistics record");
    seeds.Add("stats_json", "new-store", text);
}

// Answers as our client's server (s3rver) gives them.
void S3Answers(Seeds& seeds)
{
    // The first byte picks the reader (s3_xml_fuzz.cpp).
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // A "\0" literal would end at its first byte, so the zero selector byte is built as a
    // one-character string. Later answers can prefix "\x01" and so on, because adding a
    // std::string to them makes the result a std::string.
    seeds.Add("s3_xml", "error", std::string(1, '\0') + xml +
                                     "<Error><Code>NoSuchKey</Code><Message>The specified key does not exist."
                                     "</Message><Key>a&amp;b</Key><Resource>/bkt/a&amp;b</Resource>"
                                     "<RequestId>4442587FB7D0A2F9</RequestId></Error>");
    // A truncated listing with a NextMarker, a common prefix and an escaped key; the ETag is
    // XML-escaped, quotes included.
    seeds.Add("s3_xml", "listing",
              "\x01" + xml +
                  "<ListBucketResult xmlns=\"http://doc.s3.amazonaws.com/2006-03-01/\"><Name>bkt1</Name>"
                  "<Prefix></Prefix><Marker></Marker><MaxKeys>2</MaxKeys><Delimiter>/</Delimiter>"
                  "<IsTruncated>true</IsTruncated><NextMarker>b/</NextMarker><Contents><Key>a &amp; b</Key>"
                  "<LastModified>2026-12-12T17:32:42.000Z</LastModified><ETag>&quot;5eb63bbbe01eeed093cb22bb8f5acdc3"
                  "&quot;</ETag><Size>11</Size><Owner><ID>123456789000</ID><DisplayName>S3rver</DisplayName></Owner>"
                  "<StorageClass>STANDARD</StorageClass></Contents><CommonPrefixes><Prefix>b/</Prefix>"
                  "</CommonPrefixes></ListBucketResult>");
    seeds.Add("s3_xml", "copy", "\x02" + xml +
                                    "<CopyObjectResult><LastModified>2026-12-12T17:32:42.000Z</LastModified>"
                                    "<ETag>&quot;5eb63bbbe01eeed093cb22bb8f5acdc3&quot;</ETag></CopyObjectResult>");
    // One delete answer that holds both a deleted key and a per-key error.
    seeds.Add("s3_xml", "delete", "\x03" + xml +
                                      "<DeleteResult><Deleted><Key>a</Key></Deleted><Error><Key>b</Key>"
                                      "<Code>AccessDenied</Code><Message>Access Denied</Message></Error>"
                                      "</DeleteResult>");
}

// Blocks stored by a compressing service in each form, with the read
// records the block map gives back: whole and ranged reads. A plain block is
// stored as it is (4 MiB), too large for a seed; its zero block is the marker
// alone.
void BlockObjects(Seeds& seeds)
{
    FileSystemSS* service = CFileSystemSSForVADOZU::GetInstance(OBJECT_NO_CACHE_DATA);
    const std::string repo = FuzzRepository::Get().Path() + "/seed-blocks";
    int32_t handle = 0;
    // Everything below needs this handle; the early return also covers any earlier failed step.
    Check(seeds, service != nullptr && service->OpenHandle(repo, "", false, true, handle) == ENGINE_STATUS_SUCCESS,
          "the block service");
    if (!seeds.ok) {
        return;
    }
    std::vector<char> zeros(kBlockSize, 0);
    // The text block repeats one sentence, so LZ4 has something to compress; the zeros block is
    // all zeros.
    std::vector<char> text(kBlockSize);
    const std::string sentence = "block maps name the image that stores each block; ";
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = sentence[i % sentence.size()];
    }
    struct Stored {
        const char* name;
        uint8_t version;
        std::vector<char>* content;
    };
    // The zero block and the fragmented text are written as version 3, the whole-block text as
    // version 2.
    const Stored blocks[] = {
        {"zero-block-fragments", 3, &zeros},
        {"whole-block-lz4", 2, &text},
        {"fragments-lz4", 3, &text},
    };
    for (const Stored& block : blocks) {
        BlockInfo record;
        record.blockName = block.name;
        record.blockDataBuffer = block.content->data();
        record.bufferSize = kBlockSize;
        record.snapVersion = block.version;
        Check(seeds, service->Write(handle, record) == ENGINE_STATUS_SUCCESS, "a block");
        const std::string id = ID(block.name).c_str;
        // Stored objects sit under FS_SS in a subdirectory named by the first two characters of
        // the id text.
        const std::string object = ReadWholeFile(repo + "/FS_SS/" + id.substr(0, 2) + "/" + id);
        // Each block_object seed is the encoded read record followed by the object exactly as
        // stored.
        seeds.Add("block_object", std::string(block.name) + "-whole", BlockObjectInput::Header(record, true) + object);
        record.isOffsetRead = true;
        // The ranged read is 200 bytes starting 100 before kFragmentSize, so it spans the fragment
        // boundary: bytes kFragmentSize − 100 to kFragmentSize + 100. The record is reused, so its
        // name, version and buffer are unchanged.
        record.offset = kFragmentSize - 100;
        record.bufferSize = 200;
        seeds.Add("block_object", std::string(block.name) + "-ranged", BlockObjectInput::Header(record, true) + object);
    }
    // The marker seed carries only a version and the marker's size, with false passed to Header
    // instead of true.
    BlockInfo marker;
    marker.snapVersion = 3;
    marker.blockRealSize = kZeroBlockMarkerSize;
    seeds.Add("block_object", "zero-marker",
              BlockObjectInput::Header(marker, false) + std::string(kZeroBlockMarker, kZeroBlockMarkerSize));
}

// Container 1's record file renumbered to the last version a record file
// holds, which no save can follow, for the domain target: as stored, with
// A's delete touching it; and counting one reference more than its blocks
// hold, which the opening's recount cannot save, with C's delete elsewhere.
void LastVersionRecords(Seeds& seeds, const std::string& domain, TXC::PersistentFSManager& records,
                        const std::vector<std::string>& replaceable, const DedupeFuzz::StoredFiles& files)
{
    // Container 1 is kContainers[0]; its record path follows the domain layout, with a
    // two-character subdirectory.
    const std::string id = Dedupe::ContainerIdText(DedupeFuzz::kContainers[0]);
    const std::string md = std::string(RepoLayout::kDedupeContainersDir) + "/" + id.substr(0, 2) + "/" + id +
                           Dedupe::kContainerMdSuffix;
    const auto found = std::find(replaceable.begin(), replaceable.end(), md);
    Check(seeds, found != replaceable.end(), "container 1's record among the domain's files");
    if (found == replaceable.end()) {
        return;
    }
    // The file's position in replaceable becomes the first seed byte, the same scheme
    // DedupeObjects uses.
    const char index = static_cast<char>(found - replaceable.begin());
    // The largest uint64_t value, so no later version can follow it.
    constexpr uint64_t kLast = std::numeric_limits<uint64_t>::max();
    seeds.Add("dedupe_domain", "last-version-record",
              std::string{index, 0} + TXC::WithNewestVersion(files.at(md), kLast));

    Dedupe::HandleInfo info;
    info.containerOBM = &records;
    info.stats.RegisterGuiStatistics("");
    Dedupe::Container container;
    container.Reset();
    container.SetId(DedupeFuzz::kContainers[0]);
    // A record with segmentIndex 0 gives no first segment to recount, so that case fails the
    // check.
    bool counted = container.LoadContainerMD(info, LATEST_VERSION) == ENGINE_STATUS_SUCCESS &&
                   container.m_header.segmentIndex != 0;
    if (counted) {
        // Only the stored file changes; the seeds taken earlier from files keep the original
        // bytes.
        ++container.m_segments[0].refCount;
        counted = container.SaveContainerMD(info) == ENGINE_STATUS_SUCCESS;
    }
    Check(seeds, counted, "a record counting a reference more");
    // Read from disk after the save, so the seed holds the raised count.
    seeds.Add("dedupe_domain", "last-version-record-counting-more",
              std::string{index, 2} + TXC::WithNewestVersion(ReadWholeFile(domain + "/" + md), kLast));
}

// The stored files of the fuzz targets' deduplication domain, as the engine
// wrote them: each container's record and data, each block object, and every
// file the domain target may replace, unchanged.
void DedupeObjects(Seeds& seeds)
{
    const std::string domain = DedupeFuzz::TargetRoot("seed-dedupe") + "/domain";
    // The cache must be set up before Layout builds the domain; if it is not, files stays empty
    // and the check fails.
    const bool ready = Dedupe::Cache::Init(16, 16, 8) == ENGINE_STATUS_SUCCESS;
    const DedupeFuzz::StoredFiles files = ready ? DedupeFuzz::Layout(domain) : DedupeFuzz::StoredFiles();
    Check(seeds, !files.empty(), "a deduplication domain");
    std::vector<std::string> replaceable;
    for (const auto& [path, bytes] : files) {
        if (DedupeFuzz::Replaceable(path)) {
            replaceable.push_back(path);
        }
    }
    for (size_t i = 0; i < replaceable.size(); ++i) {
        std::string name = replaceable[i];
        std::replace(name.begin(), name.end(), '/', '-');
        // Two head bytes: the file's index, then that index modulo 3; for i = 4 they are 4 and 1.
        const std::string head = {static_cast<char>(i), static_cast<char>(i % 3)};
        seeds.Add("dedupe_domain", name, head + files.at(replaceable[i]));
        // Block objects under the blocks directory, except those whose name holds "metadata", also
        // seed dedupe_block, both as stored and sealed.
        if (replaceable[i].rfind(RepoLayout::kDedupeBlocksDir, 0) == 0 && name.find("metadata") == std::string::npos) {
            seeds.Add("dedupe_block", name, DedupeBlockInput::Make(files.at(replaceable[i]), 0));
            seeds.Add("dedupe_block", name + "-sealed", DedupeBlockInput::Make(files.at(replaceable[i]),
                                                                              DedupeBlockInput::kSeal));
        }
    }

    TXC::PersistentFSManager records(domain + "/" + RepoLayout::kDedupeContainersDir, false, domain,
                                     OBJECT_NO_CACHE_DATA);
    // Reads every container's record through the same manager, before LastVersionRecords rewrites
    // container 1's record.
    for (size_t k = 0; k < std::size(DedupeFuzz::kContainers); ++k) {
        const std::string id = Dedupe::ContainerIdText(DedupeFuzz::kContainers[k]);
        const TXC::SharedStorageObj md = records.Get(id + Dedupe::kContainerMdSuffix, 0);
        // The buffer is sized for a record and then cut to what Read returns; a missing object
        // leaves it empty.
        std::string record(Dedupe::ContainerMdRecordSize(2048), '\0');
        bool useVpp = false;
        record.resize(md != nullptr ? md->Read(record.data(), record.size(), useVpp) : 0);
        Check(seeds, !record.empty(), "a container record");
        const std::string data = ReadWholeFile(domain + "/" + RepoLayout::kDedupeDataDir + "/" + id.substr(0, 2) + "/" +
                                               id + Dedupe::kContainerDataSuffix);
        seeds.Add("dedupe_container", id, ContainerInput::Make(record, data, 0));
        seeds.Add("dedupe_container", id + "-sealed-compressing",
                  ContainerInput::Make(record, data, ContainerInput::kSeal | ContainerInput::kCompress));
    }
    // Runs last because it saves a changed record into the domain.
    LastVersionRecords(seeds, domain, records, replaceable, files);
}

}  // namespace

int main(int argc, char** argv)
{
    // Exit status 2 means bad usage, 1 means some seed step failed, 0 means all steps passed.
    if (argc != 2) {
        fprintf(stderr, "usage: dvk_fuzz_seeds OUTDIR\n");
        return 2;
    }
    Seeds seeds(argv[1]);
    SnapFileSeeds(seeds);
    JournalFiles(seeds);
    DescriptionFiles(seeds);
    IniFiles(seeds);
    StatisticsRecords(seeds);
    S3Answers(seeds);
    BlockObjects(seeds);
    DedupeObjects(seeds);
    return seeds.ok ? 0 : 1;
}
