// A multipart upload of a 200 MiB local file through the object-storage
// device (libs3IO: initiate, the parts read from the file, complete) beside
// a raw multipart upload of the same file with libcurl to the same server
// (POST ?uploads, PUT ?partNumber&uploadId per part, POST ?uploadId with the
// part list), in alternation. The S3 service is the one scripts/bench.sh
// starts (s3rver), which has no ListParts: the device completes with the
// part list that a listing would give (part numbers and the parts' MD5
// ETags, computed once before timing), so both sides send the same requests.
// Argument: the segment (part) size in MiB.
#include "alternation.h"
#include "libs3_io.h"
#include "raw_s3_curl.h"
#include "s3_bench_env.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::S3Env;

// Sizes are in bytes. At 200 MiB, a 5 MiB segment splits the file into 40 equal parts. A 16 MiB
// segment gives 12 full parts and one 8 MiB part, 13 in all.
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kFileBytes = 200 * kMiB;

// Stops the whole process on a setup failure, so no case is ever timed against a missing or
// partial local file.
void Die(const char* what)
{
    fprintf(stderr, "multipart_bench: %s\n", what);
    abort();
}

// The local file: block data of the image benchmarks, 4 MiB after 4 MiB.
const std::string& LocalFile()
{
    // The lambda runs only on the first call, through the function-local static, so every case and
    // both upload sides share one file built once.
    static const std::string path = [] {
        const char* dir = getenv("TMPDIR");
        std::string file = std::string(dir != nullptr ? dir : "/tmp") + "/dvk_multipart_bench.dat";
        // The "e" in the mode opens the stream close-on-exec, a glibc extension.
        FILE* out = fopen(file.c_str(), "we");
        if (out == nullptr) {
            Die("cannot create the local file");
        }
        for (uint64_t at = 0; at < kFileBytes; at += bench::kBlockBytes) {
            const std::vector<char> block = bench::BlockData(at / bench::kBlockBytes);
            if (fwrite(block.data(), 1, block.size(), out) != block.size()) {
                Die("cannot write the local file");
            }
        }
        if (fclose(out) != 0) {
            Die("cannot write the local file");
        }
        atexit([] { remove(LocalFile().c_str()); });
        return file;
    }();
    return path;
}

// The quoted MD5 of each part of the local file: the ETags a listing gives.
std::vector<std::string> PartETags(uint64_t segment)
{
    // Reads the file one segment at a time, so each fread yields one part; only the last part can
    // be short.
    std::vector<std::string> etags;
    FILE* in = fopen(LocalFile().c_str(), "re");
    std::vector<char> part(segment);
    size_t read = 0;
    while (in != nullptr && (read = fread(part.data(), 1, part.size(), in)) > 0) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // MD5 gives 16 bytes, written as 32 lowercase hex characters between double quotes. The
        // three-byte buffer holds two digits and the terminating NUL.
        EVP_Digest(part.data(), read, digest, &length, EVP_md5(), nullptr);
        std::string etag = "\"";
        char pair[3];
        for (unsigned int i = 0; i < length; ++i) {
            snprintf(pair, sizeof(pair), "%02x", digest[i]);
            etag += pair;
        }
        etags.push_back(etag + "\"");
    }
    // Dies if the file cannot be opened, cannot be closed, or yields no part at all.
    if (in == nullptr || fclose(in) != 0 || etags.empty()) {
        Die("cannot read the local file");
    }
    return etags;
}

// The device's engine, with the part list a listing would fill.
class Device : public libs3IO {
public:
    explicit Device(const S3IOParams& params) : libs3IO(params, OBJECT_CACHE_DATA) {}

    // Stands in for a listing: it resets the listing state, then feeds the precomputed parts to
    // CallbackListParts. Part numbers start at 1, and the size of part i is min(segment,
    // kFileBytes - i * segment). With 16 MiB segments, part 13 starting at 192 MiB gets 8 MiB.
    void SetPartList(const std::vector<std::string>& etags, uint64_t segment)
    {
        m_ListPartsInfo.partMap.clear();
        m_ListPartsInfo.partsCount = 0;
        m_ListPartsInfo.keyCount = 0;
        std::vector<kyx_list_parts> parts;
        for (size_t i = 0; i < etags.size(); ++i) {
            const uint64_t start = i * segment;
            parts.push_back(
                {static_cast<uint32_t>(i + 1), -1, etags[i].c_str(), std::min(segment, kFileBytes - start)});
        }
        CallbackListParts(0, static_cast<int>(parts.size()), parts.data());
    }
};

S3IOParams Params()
{
    const S3Env& env = S3Env::Get();
    S3IOParams params;
    params.host = env.endpoint;
    params.bucket = env.bucket;
    params.userName = env.ak;
    params.passWord = env.sk;
    params.protocol = KYX_PROTOCOL_HTTP;
    params.uriStyle = KYX_URI_STYLE_PATH;
    params.bucketFullName = env.endpoint + ":/" + env.bucket;
    return params;
}

// Order: initiate to get the upload id, register the local file and segment size, send the parts,
// install the part list, then complete. The first failure returns false and skips the later steps.
bool DeviceUpload(Device& device, const std::vector<std::string>& etags, uint64_t segment)
{
    S3BucketContextProxy options(Params());
    std::string uploadId;
    if (!device.BigFileUploadInit(options, "device-upload", uploadId) ||
        !device.SetUploadPartInfo(LocalFile(), segment) ||
        !device.BeginUploadParts(options, "device-upload", uploadId, segment)) {
        return false;
    }
    device.SetPartList(etags, segment);
    return device.BeginCompleteMultipartUpload(options, "device-upload", uploadId);
}

// A plain S3 multipart client: the raw client of raw_s3_curl.h.
class RawMultipart {
public:
    // One easy handle serves every request of every iteration. Response bodies and headers go
    // through the same append callback into separate strings. Request bodies of PUTs come from
    // Send.
    RawMultipart() : m_curl(curl_easy_init(), curl_easy_cleanup), m_headers(bench::RawS3Headers())
    {
        CURL* curl = m_curl.get();
        bench::SetRawS3Options(curl, m_headers.get(), 120L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Received);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &m_body);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Received);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &m_responseHeaders);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, Send);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
    }
    RawMultipart(const RawMultipart&) = delete;
    RawMultipart& operator=(const RawMultipart&) = delete;

    // Initiate, then one PUT per part, then complete with the collected ETags. The parts are read
    // in order from one shared stream, so each PUT continues where the previous one stopped. A
    // completion can answer 200 with an <Error> body, so the body is checked as well as the
    // status.
    bool Upload(uint64_t segment)
    {
        const std::string object = "/" + S3Env::Get().bucket + "/raw-upload";
        if (!Post(object + "?uploads", "")) {
            return false;
        }
        const std::string uploadId = Between(m_body, "<UploadId>", "</UploadId>");
        if (uploadId.empty()) {
            return false;
        }
        FILE* in = fopen(LocalFile().c_str(), "re");
        if (in == nullptr) {
            return false;
        }
        std::string list = "<CompleteMultipartUpload>";
        bool ok = true;
        for (uint64_t part = 1, start = 0; ok && start < kFileBytes; ++part, start += segment) {
            // Send reads from m_in; Put sets the per-part byte limit.
            m_in = in;
            const uint64_t length = std::min(segment, kFileBytes - start);
            ok = Put(object + "?partNumber=" + std::to_string(part) + "&uploadId=" + uploadId, length);
            // The ETag comes from the headers of the PUT just performed, so it must be read before
            // the next request clears them.
            list += "<Part><PartNumber>" + std::to_string(part) + "</PartNumber><ETag>" + ETag() + "</ETag></Part>";
        }
        fclose(in);
        list += "</CompleteMultipartUpload>";
        return ok && Post(object + "?uploadId=" + uploadId, list) && m_body.find("<Error>") == std::string::npos;
    }

private:
    // Undoes the upload mode a previous Put left on the handle. The explicit size makes curl send
    // exactly body.size() bytes. libcurl does not copy POSTFIELDS, but body outlives Perform
    // inside this call.
    bool Post(const std::string& target, const std::string& body)
    {
        curl_easy_setopt(m_curl.get(), CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(m_curl.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(m_curl.get(), CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(m_curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        return Perform(target) == 200;
    }
    // m_left caps what Send hands curl to this part's length, so the part ends exactly at its
    // boundary. INFILESIZE gives curl the part's length in advance.
    bool Put(const std::string& target, uint64_t length)
    {
        m_left = length;
        curl_easy_setopt(m_curl.get(), CURLOPT_HTTPGET, 1L);  // no POST body from before
        curl_easy_setopt(m_curl.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(m_curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
        return Perform(target) == 200;
    }
    // Clears both buffers so Between and ETag see only this response. Callers accept only status
    // 200.
    long Perform(const std::string& target)
    {
        m_body.clear();
        m_responseHeaders.clear();
        return bench::PerformRawS3(m_curl.get(), target);
    }
    // The ETag header of the last answer.
    std::string ETag() const
    {
        std::string lower = m_responseHeaders;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const size_t at = lower.find("\netag:");
        if (at == std::string::npos) {
            return "";
        }
        const size_t start = m_responseHeaders.find_first_not_of(' ', at + 6);
        return m_responseHeaders.substr(start, m_responseHeaders.find('\r', start) - start);
    }
    // Gives the text after the first `open` up to the next `close`, or "" if either is missing.
    // "<UploadId>x9</UploadId>" gives "x9".
    static std::string Between(const std::string& text, const std::string& open, const std::string& close)
    {
        const size_t start = text.find(open);
        const size_t end = start == std::string::npos ? start : text.find(close, start);
        return end == std::string::npos ? "" : text.substr(start + open.size(), end - start - open.size());
    }
    // Returning the full byte count tells curl everything was consumed. Any other value makes curl
    // abort the transfer.
    static size_t Received(char* data, size_t size, size_t count, void* text)
    {
        static_cast<std::string*>(text)->append(data, size * count);
        return size * count;
    }
    // Never reads past m_left. Once it reaches zero, Send returns 0, which curl takes as the end
    // of the body.
    static size_t Send(char* buffer, size_t size, size_t count, void* self)
    {
        RawMultipart& raw = *static_cast<RawMultipart*>(self);
        const size_t read = fread(buffer, 1, std::min<uint64_t>(size * count, raw.m_left), raw.m_in);
        raw.m_left -= read;
        return read;
    }

    std::unique_ptr<CURL, void (*)(CURL*)> m_curl;
    bench::CurlHeaders m_headers;
    std::string m_body;
    std::string m_responseHeaders;
    // Not owned: Upload opens and closes the stream.
    FILE* m_in = nullptr;
    uint64_t m_left = 0;  // bytes of the part still to send
};

// The ETags, the device and the raw client are prepared once, outside the timed loop, and reused
// by every iteration.
void BM_MultipartUpload(benchmark::State& state)
{
    if (!S3Env::Get().Complete()) {
        state.SkipWithError("no S3 service");
        return;
    }
    const uint64_t segment = static_cast<uint64_t>(state.range(0)) * kMiB;
    const std::vector<std::string> etags = PartETags(segment);
    Device device(Params());
    RawMultipart raw;
    bench::CallTimes library;
    bench::CallTimes reference;
    uint64_t iteration = 0;
    for (auto _ : state) {
        if (!bench::Alternate(
                iteration++, library, [&] { return DeviceUpload(device, etags, segment); }, reference,
                [&] { return raw.Upload(segment); })) {
            state.SkipWithError("upload failed");
            return;
        }
    }
    bench::ReportLibrary(state, library);
    bench::ReportReference(state, "raw_curl", library, reference);
    // Counts two file sizes per iteration. With four iterations that is 1600 MiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kFileBytes));
}
// Segments of 5 and 16 MiB, which give 40 and 13 parts.
BENCHMARK(BM_MultipartUpload)->Arg(5)->Arg(16)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
