/*
 * dvk_demo: a small backup host for libdvksdk.
 *
 * It creates an image in a bucket of an S3-compatible service, writes every
 * block of its disks (generated data with some zero blocks, or the bytes of a
 * file), closes it, opens it again, reads every block back and checks each
 * against its own CRC-32 and the library's dvkGetBlockCRC, reserves and
 * releases the image, prints a summary and, with --delete, deletes it.
 *
 * Only the exported C functions of include/dvksdk.h are used, as any host
 * would use them.
 */
/* explicit_bzero, clock_gettime */
#define _DEFAULT_SOURCE

#include "dvksdk.h"

#include <errno.h>
#include <getopt.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <uuid/uuid.h>
#include <zlib.h>

#define BLOCK_SIZE 4194304ULL
#define MAX_DISKS 16

struct options {
    const char* endpoint; /* host:port of the service */
    const char* bucket;
    const char* ak;
    const char* sk;
    const char* input; /* file whose bytes fill the disks, or NULL */
    unsigned int disks;
    unsigned long long diskBytes;
    int compressed;
    int https;
    int deleteAfter;
};

struct totals {
    unsigned long long blocks;
    unsigned long long zeroBlocks;
    unsigned long long bytes;
    double writeSeconds;
    double readSeconds;
};

/* The block source: the input file read round and round, or generated data. */
struct source {
    FILE* file;
};

/* Starts the source from its beginning; the write and the check pass see the
 * same bytes. */
static int open_source(struct source* src, const char* input)
{
    src->file = NULL;
    if (input == NULL) {
        return 0;
    }
    src->file = fopen(input, "rb");
    if (src->file == NULL) {
        perror("dvk_demo: opening the input file");
        return -1;
    }
    if (fseek(src->file, 0, SEEK_END) != 0 || ftell(src->file) <= 0) {
        fprintf(stderr, "dvk_demo: the input file is empty or cannot be read\n");
        fclose(src->file);
        return -1;
    }
    rewind(src->file);
    return 0;
}

static double now_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int fail(const char* function, int code)
{
    fprintf(stderr, "dvk_demo: %s failed with 0x%08X\n", function, (unsigned int)code);
    return 1;
}

static void usage(FILE* out)
{
    fprintf(out,
            "usage: dvk_demo --endpoint HOST:PORT --bucket NAME --ak KEY --sk SECRET\n"
            "                [--disks N] [--disk-mib MIB] [--input FILE] [--compressed]\n"
            "                [--https] [--delete]\n"
            "Creates an image of N disks (default 2 of 64 MiB), writes, reopens, reads back\n"
            "and checks every block. The secret may also come from DVK_DEMO_SK.\n");
}

static int parse_args(int argc, char** argv, struct options* o)
{
    static const struct option longOptions[] = {
        {"endpoint", required_argument, NULL, 'e'}, {"bucket", required_argument, NULL, 'b'},
        {"ak", required_argument, NULL, 'a'},       {"sk", required_argument, NULL, 's'},
        {"disks", required_argument, NULL, 'n'},    {"disk-mib", required_argument, NULL, 'm'},
        {"input", required_argument, NULL, 'i'},    {"compressed", no_argument, NULL, 'c'},
        {"https", no_argument, NULL, 't'},          {"delete", no_argument, NULL, 'd'},
        {"help", no_argument, NULL, 'h'},           {NULL, 0, NULL, 0}};
    memset(o, 0, sizeof(*o));
    o->disks = 2;
    o->diskBytes = 64ULL << 20;
    o->sk = getenv("DVK_DEMO_SK");
    int c;
    while ((c = getopt_long(argc, argv, "", longOptions, NULL)) != -1) {
        char* end = NULL;
        switch (c) {
        case 'e': o->endpoint = optarg; break;
        case 'b': o->bucket = optarg; break;
        case 'a': o->ak = optarg; break;
        case 's': o->sk = optarg; break;
        case 'i': o->input = optarg; break;
        case 'c': o->compressed = 1; break;
        case 't': o->https = 1; break;
        case 'd': o->deleteAfter = 1; break;
        case 'n':
            errno = 0;
            o->disks = (unsigned int)strtoul(optarg, &end, 10);
            if (errno != 0 || *end != '\0' || o->disks == 0 || o->disks > MAX_DISKS) {
                fprintf(stderr, "dvk_demo: --disks takes 1 to %d\n", MAX_DISKS);
                return -1;
            }
            break;
        case 'm': {
            errno = 0;
            const unsigned long long mib = strtoull(optarg, &end, 10);
            if (errno != 0 || *end != '\0' || mib == 0 || mib > (1ULL << 24)) {
                fprintf(stderr, "dvk_demo: --disk-mib takes 1 to %llu\n", 1ULL << 24);
                return -1;
            }
            o->diskBytes = mib << 20;
            break;
        }
        case 'h': usage(stdout); exit(0);
        default: usage(stderr); return -1;
        }
    }
    if (o->endpoint == NULL || o->bucket == NULL || o->ak == NULL || o->sk == NULL || optind != argc) {
        usage(stderr);
        return -1;
    }
    return 0;
}

static int fill_text(char* field, size_t size, const char* text, const char* name)
{
    if (strlen(text) >= size) {
        fprintf(stderr, "dvk_demo: %s is longer than %zu characters\n", name, size - 1);
        return -1;
    }
    memcpy(field, text, strlen(text) + 1);
    return 0;
}

static int fill_storage(dvkBackendStorageInfo* storage, const struct options* o)
{
    memset(storage, 0, sizeof(*storage));
    storage->backendStorageType = DVK_STORAGE_TYPE_S3;
    dvkS3StorageInfo* s3 = &storage->storageInfo.s3StorageInfo;
    s3->isHttps = o->https;
    if (fill_text(s3->ip, sizeof(s3->ip), o->endpoint, "the endpoint") != 0 ||
        fill_text(s3->ak, sizeof(s3->ak), o->ak, "the access key") != 0 ||
        fill_text(s3->sk, sizeof(s3->sk), o->sk, "the secret key") != 0) {
        return -1;
    }
    return 0;
}

/* Fills `block` with the next `length` bytes of the disk. Generated data
 * makes every fifth block a zero block and the rest half text (which
 * compresses) and half noise (which does not). */
static int next_block(struct source* src, unsigned int disk, unsigned long long index, char* block,
                      unsigned int length)
{
    if (src->file != NULL) {
        size_t got = 0;
        while (got < length) {
            got += fread(block + got, 1, length - got, src->file);
            if (got < length) {
                if (ferror(src->file)) {
                    perror("dvk_demo: reading the input file");
                    return -1;
                }
                rewind(src->file);
            }
        }
        return 0;
    }
    if (index % 5 == 3) {
        memset(block, 0, length);
        return 0;
    }
    uint64_t x = ((uint64_t)(disk + 1) << 40) ^ (index * 0x9E3779B97F4A7C15ULL) ^ 0x2545F4914F6CDD1DULL;
    for (unsigned int i = 0; i < length; ++i) {
        if (i < length / 2) {
            block[i] = (char)("dvk demo block "[i % 15] + (char)(index % 7));
        } else {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            block[i] = (char)x;
        }
    }
    return 0;
}

static int is_all_zero(const char* block, unsigned int length)
{
    for (unsigned int i = 0; i < length; ++i) {
        if (block[i] != 0) {
            return 0;
        }
    }
    return 1;
}

static unsigned long long block_count(unsigned long long diskBytes)
{
    return (diskBytes + BLOCK_SIZE - 1) / BLOCK_SIZE;
}

static unsigned int block_length(unsigned long long diskBytes, unsigned long long index)
{
    const unsigned long long rest = diskBytes - index * BLOCK_SIZE;
    return (unsigned int)(rest < BLOCK_SIZE ? rest : BLOCK_SIZE);
}

/* One line on stderr, rewritten at most once a second, for long runs. */
static void progress(const char* what, unsigned long long done, unsigned long long total, double* lastShown)
{
    const double t = now_seconds();
    if (done == total || t - *lastShown >= 1.0) {
        fprintf(stderr, "\r%s: %llu/%llu blocks", what, done, total);
        if (done == total) {
            fputc('\n', stderr);
        }
        *lastShown = t;
    }
}

/* One step of a pass over the image: `data` holds the source's bytes of the
 * block, a whole block whose tail past `length` is zero (the last block of a
 * disk whose size is not a whole number of blocks is written whole: the
 * compressed layout stores and checks whole blocks only). Returns 0 to go on. */
typedef int (*block_step)(dvkHandle handle, char* diskUUID, unsigned long long index, char* data,
                          unsigned int length, void* context);

/* Runs `step` over every block of every disk in order, with a progress line
 * named `what`; the time the pass took goes to `seconds`. */
static int each_block(dvkHandle handle, dvkDiskInfo* disks, const struct options* o, const char* what, char* data,
                      block_step step, void* context, double* seconds)
{
    struct source src;
    if (open_source(&src, o->input) != 0) {
        return 1;
    }
    const unsigned long long perDisk = block_count(o->diskBytes);
    const unsigned long long total = perDisk * o->disks;
    unsigned long long done = 0;
    double shown = 0;
    int rc = 0;
    const double start = now_seconds();
    for (unsigned int d = 0; d < o->disks && rc == 0; ++d) {
        for (unsigned long long i = 0; i < perDisk && rc == 0; ++i) {
            const unsigned int length = block_length(o->diskBytes, i);
            if (next_block(&src, d, i, data, length) != 0) {
                rc = 1;
                break;
            }
            memset(data + length, 0, BLOCK_SIZE - length);
            rc = step(handle, disks[d].diskUUID, i, data, length, context);
            if (rc == 0) {
                progress(what, ++done, total, &shown);
            }
        }
    }
    *seconds = now_seconds() - start;
    if (src.file != NULL) {
        fclose(src.file);
    }
    return rc;
}

static int write_block(dvkHandle handle, char* diskUUID, unsigned long long index, char* data, unsigned int length,
                       void* context)
{
    struct totals* totals = context;
    dvkBlockInfo info = {data, (unsigned int)BLOCK_SIZE, 0, 0};
    const int code = dvkWriteBlock(handle, diskUUID, index, &info);
    if (code != 0) {
        return fail("dvkWriteBlock", code);
    }
    totals->zeroBlocks += is_all_zero(data, (unsigned int)BLOCK_SIZE);
    totals->bytes += length;
    ++totals->blocks;
    return 0;
}

static int write_image(dvkHandle handle, dvkDiskInfo* disks, const struct options* o, char* block,
                       struct totals* totals)
{
    return each_block(handle, disks, o, "write", block, write_block, totals, &totals->writeSeconds);
}

/* Reads the block into the buffer `context` and compares it with the data
 * written, with the demo's own CRC-32 and with the CRC the library recorded. */
static int check_block(dvkHandle handle, char* diskUUID, unsigned long long index, char* expected,
                       unsigned int length, void* context)
{
    (void)length;
    char* block = context;
    dvkBlockInfo info = {block, (unsigned int)BLOCK_SIZE, 0, 0};
    int code = dvkReadBlock(handle, diskUUID, index, &info);
    if (code != 0) {
        return fail("dvkReadBlock", code);
    }
    if (memcmp(block, expected, BLOCK_SIZE) != 0) {
        fprintf(stderr, "dvk_demo: disk %s block %llu reads back different bytes\n", diskUUID, index);
        return 1;
    }
    unsigned int recorded = 0;
    code = dvkGetBlockCRC(handle, diskUUID, index, &recorded);
    if (code != 0) {
        return fail("dvkGetBlockCRC", code);
    }
    const unsigned int own = (unsigned int)crc32(0L, (const Bytef*)expected, (uInt)BLOCK_SIZE);
    if (recorded != own) {
        fprintf(stderr, "dvk_demo: disk %s block %llu: recorded CRC %08X, data CRC %08X\n", diskUUID, index,
                recorded, own);
        return 1;
    }
    return 0;
}

static int read_image(dvkHandle handle, dvkDiskInfo* disks, const struct options* o, char* block, char* expected,
                      struct totals* totals)
{
    return each_block(handle, disks, o, "read ", expected, check_block, block, &totals->readSeconds);
}

static double mb_per_second(unsigned long long bytes, double seconds)
{
    return seconds > 0 ? (double)bytes / 1e6 / seconds : 0.0;
}

int main(int argc, char** argv)
{
    struct options o;
    if (parse_args(argc, argv, &o) != 0) {
        return 2;
    }
    dvkBackendStorageInfo storage;
    if (fill_storage(&storage, &o) != 0) {
        return 2;
    }
    char imagePath[128];
    if (snprintf(imagePath, sizeof(imagePath), "/%s/images", o.bucket) >= (int)sizeof(imagePath)) {
        fprintf(stderr, "dvk_demo: the bucket name is too long\n");
        return 2;
    }
    dvkDataLayout layout = {o.compressed, 0};
    dvkDiskInfo disks[MAX_DISKS];
    memset(disks, 0, sizeof(disks));
    for (unsigned int d = 0; d < o.disks; ++d) {
        uuid_t id;
        uuid_generate_random(id);
        uuid_unparse_lower(id, disks[d].diskUUID);
        disks[d].diskSize = o.diskBytes;
    }
    char* block = malloc(BLOCK_SIZE);
    char* expected = malloc(BLOCK_SIZE);
    if (block == NULL || expected == NULL) {
        fprintf(stderr, "dvk_demo: out of memory\n");
        free(block);
        free(expected);
        return 1;
    }

    int code = dvkS3Init();
    int rc = code != 0 ? fail("dvkS3Init", code) : 0;
    struct totals totals = {0, 0, 0, 0, 0};
    char imageId[37] = "";
    dvkHandle handle = NULL;
    if (rc == 0 && (code = dvkCreateImage(&handle, imagePath, &layout, disks, o.disks, &storage)) != 0) {
        rc = fail("dvkCreateImage", code);
    }
    if (rc == 0 && (code = dvkGetImageUUID(handle, imageId, 36)) != 0) {
        rc = fail("dvkGetImageUUID", code);
    }
    if (rc == 0) {
        printf("created image %s in %s (%u disks of %llu bytes, %s)\n", imageId, imagePath, o.disks, o.diskBytes,
               o.compressed ? "LZ4-compressed" : "plain");
        rc = write_image(handle, disks, &o, block, &totals);
    }
    /* Closing a created image saves it; only then can it be opened. */
    if (handle != NULL) {
        if (rc == 0 && (code = dvkCloseImage(handle)) != 0) {
            rc = fail("dvkCloseImage", code);
        }
        dvkClose(handle);
        handle = NULL;
    }
    if (rc == 0 && (code = dvkOpenImage(&handle, imagePath, imageId, &layout, &storage)) != 0) {
        rc = fail("dvkOpenImage", code);
    }
    if (rc == 0) {
        rc = read_image(handle, disks, &o, block, expected, &totals);
    }
    char owner[] = "dvk_demo";
    if (rc == 0 && (code = dvkReserveImage(handle, owner)) != 0) {
        rc = fail("dvkReserveImage", code);
    }
    if (rc == 0 && (code = dvkReleseImage(handle, owner)) != 0) {
        rc = fail("dvkReleseImage", code);
    }
    if (handle != NULL) {
        if ((code = dvkCloseImage(handle)) != 0 && rc == 0) {
            rc = fail("dvkCloseImage", code);
        }
        dvkClose(handle);
    }
    if (rc == 0) {
        printf("blocks written: %llu (%llu zero blocks), bytes: %llu\n", totals.blocks, totals.zeroBlocks,
               totals.bytes);
        printf("write: %.1f MB/s, read and check: %.1f MB/s\n", mb_per_second(totals.bytes, totals.writeSeconds),
               mb_per_second(totals.bytes, totals.readSeconds));
        printf("every block read back equal, with matching CRC-32\n");
    }
    if (rc == 0 && o.deleteAfter) {
        if ((code = dvkDeleteImage(imagePath, imageId, &layout, &storage)) != 0) {
            rc = fail("dvkDeleteImage", code);
        } else {
            printf("deleted image %s\n", imageId);
        }
    }
    explicit_bzero(&storage, sizeof(storage)); /* the secret key */
    free(block);
    free(expected);
    return rc;
}
