// What the benchmarks of the image functions need to reach the S3 service
// that scripts/bench.sh starts: its endpoint, bucket and keys from the
// environment, the storage record of the image functions, and block data.
#ifndef DVK_BENCH_S3_BENCH_ENV_H
#define DVK_BENCH_S3_BENCH_ENV_H

#include "dvksdk.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace bench {

constexpr uint32_t kBlockBytes = 4194304;

// DVK_BENCH_ENDPOINT (host:port), DVK_BENCH_BUCKET (an existing bucket),
// DVK_BENCH_AK and DVK_BENCH_SK (the service's keys).
struct S3Env {
    std::string endpoint;
    std::string bucket;
    std::string ak;
    std::string sk;

    // Empty fields when a variable is missing; see Complete.
    static const S3Env& Get()
    {
        static const S3Env env = [] {
            S3Env e;
            e.endpoint = Variable("DVK_BENCH_ENDPOINT");
            e.bucket = Variable("DVK_BENCH_BUCKET");
            e.ak = Variable("DVK_BENCH_AK");
            e.sk = Variable("DVK_BENCH_SK");
            return e;
        }();
        return env;
    }
    // False, with the reason on stderr, when a variable is missing.
    bool Complete() const
    {
        if (endpoint.empty() || bucket.empty() || ak.empty() || sk.empty()) {
            fprintf(stderr,
                    "set DVK_BENCH_ENDPOINT, DVK_BENCH_BUCKET, DVK_BENCH_AK and DVK_BENCH_SK "
                    "(scripts/bench.sh does), and LD_LIBRARY_PATH to the library's installation root\n");
            return false;
        }
        return true;
    }
    // The storage record of the image functions for this service.
    dvkBackendStorageInfo Storage() const
    {
        dvkBackendStorageInfo storage;
        memset(&storage, 0, sizeof(storage));
        storage.backendStorageType = DVK_STORAGE_TYPE_S3;
        dvkS3StorageInfo& s3 = storage.storageInfo.s3StorageInfo;
        Copy(s3.ip, sizeof(s3.ip), endpoint);
        Copy(s3.ak, sizeof(s3.ak), ak);
        Copy(s3.sk, sizeof(s3.sk), sk);
        return storage;
    }
    // The image path of a repository named `name` in the bucket.
    std::string ImagePath(const std::string& name) const
    {
        return "/" + bucket + "/" + name;
    }

private:
    static std::string Variable(const char* name)
    {
        const char* value = getenv(name);
        return value != nullptr ? value : "";
    }
    static void Copy(char* field, size_t size, const std::string& text)
    {
        if (text.size() >= size) {
            fprintf(stderr, "benchmark setting too long: %s\n", text.c_str());
            abort();
        }
        memcpy(field, text.c_str(), text.size() + 1);
    }
};

// Block `index` of a disk: half text-like bytes (which compress), half noise
// (which does not), different for every index.
inline std::vector<char> BlockData(uint64_t index)
{
    constexpr uint32_t kHalf = 512 * 1024;  // text and noise alternate
    std::vector<char> data(kBlockBytes);
    std::mt19937_64 random(index + 1);
    const std::string text = "the block map names the image that stores each block; ";
    for (uint32_t i = 0; i < kBlockBytes; i += sizeof(uint64_t)) {
        if ((i / kHalf) % 2 == 0) {
            for (uint32_t j = i; j < i + sizeof(uint64_t); ++j) {
                data[j] = text[(j + index) % text.size()];
            }
        } else {
            const uint64_t noise = random();
            memcpy(&data[i], &noise, sizeof(noise));
        }
    }
    return data;
}

}  // namespace bench

#endif  // DVK_BENCH_S3_BENCH_ENV_H
