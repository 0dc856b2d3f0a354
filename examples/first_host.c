/*
 * first_host: a first host program for libdvksdk, the one README.md walks
 * through. It creates an image of one disk of two blocks in a bucket of an
 * S3-compatible service, writes both blocks, saves the image, opens it
 * again, reads both blocks back and compares them with what it wrote, and
 * deletes the image.
 *
 * Usage: first_host ENDPOINT BUCKET
 *   ENDPOINT  host:port of the service, without a scheme; plain HTTP
 *   BUCKET    a bucket that exists already
 * The keys come from the environment, DVK_AK and DVK_SK, so that the secret
 * shows in no process list.
 *
 * It needs nothing but include/dvksdk.h and the C library.
 */
#include "dvksdk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BLOCK_SIZE 4194304u
#define BLOCKS 2u

/* The host names the disks of the images it creates; any UUID text will do. */
static char diskId[] = "6f1c2a9e-8d4b-4e3a-9c5f-1b2d3e4f5a6b";

/* Copies `text` into the field of `size` bytes; -1 when it does not fit. */
static int set_field(char* field, size_t size, const char* text, const char* what)
{
    if (strlen(text) >= size) {
        fprintf(stderr, "first_host: %s is too long\n", what);
        return -1;
    }
    strcpy(field, text);
    return 0;
}

static int failed(const char* call, int code)
{
    fprintf(stderr, "first_host: %s answered 0x%08X\n", call, (unsigned int)code);
    return -1;
}

/* The data of block `index`: the same bytes for the write and the check. */
static void fill_block(char* block, unsigned int index)
{
    for (unsigned int i = 0; i < BLOCK_SIZE; ++i) {
        block[i] = (char)(i * 31u + index * 7u + 1u);
    }
}

/* Creates the image, writes every block and saves the image; its id goes
 * into `imageId`, 36 characters and a terminating zero. */
static int write_image(char* imagePath, dvkDataLayout* layout, dvkBackendStorageInfo* storage, char* block,
                       char imageId[37])
{
    dvkDiskInfo disk;
    memset(&disk, 0, sizeof(disk));
    disk.diskSize = (unsigned long long)BLOCKS * BLOCK_SIZE; /* bytes */
    strcpy(disk.diskUUID, diskId);

    dvkHandle handle = NULL;
    int code = dvkCreateImage(&handle, imagePath, layout, &disk, 1, storage);
    if (code != 0) {
        return failed("dvkCreateImage", code);
    }
    /* Nothing lists the images of a bucket: the host keeps this id. The
     * length counts the characters wanted, not the terminating zero. */
    int rc = 0;
    code = dvkGetImageUUID(handle, imageId, 36);
    if (code != 0) {
        rc = failed("dvkGetImageUUID", code);
    }
    for (unsigned int i = 0; rc == 0 && i < BLOCKS; ++i) {
        fill_block(block, i);
        dvkBlockInfo info = {block, BLOCK_SIZE, 0, 0};
        code = dvkWriteBlock(handle, diskId, i, &info);
        if (code != 0) {
            rc = failed("dvkWriteBlock", code);
        }
    }
    /* dvkCloseImage saves the image's block maps; an image never closed
     * holds none of its blocks. */
    if (rc == 0 && (code = dvkCloseImage(handle)) != 0) {
        rc = failed("dvkCloseImage", code);
    }
    /* Frees the handle: it must not be used again. */
    dvkClose(handle);
    return rc;
}

/* Opens the image and reads every block back into `block`, comparing it with
 * the data in `expected`. */
static int check_image(char* imagePath, char* imageId, dvkDataLayout* layout, dvkBackendStorageInfo* storage,
                       char* block, char* expected)
{
    dvkHandle handle = NULL;
    int code = dvkOpenImage(&handle, imagePath, imageId, layout, storage);
    if (code != 0) {
        return failed("dvkOpenImage", code);
    }
    int rc = 0;
    for (unsigned int i = 0; rc == 0 && i < BLOCKS; ++i) {
        dvkBlockInfo info = {block, BLOCK_SIZE, 0, 0};
        code = dvkReadBlock(handle, diskId, i, &info);
        if (code != 0) {
            rc = failed("dvkReadBlock", code);
        } else {
            fill_block(expected, i);
            if (info.realSize != BLOCK_SIZE || memcmp(block, expected, BLOCK_SIZE) != 0) {
                fprintf(stderr, "first_host: block %u did not come back as written\n", i);
                rc = -1;
            }
        }
    }
    if ((code = dvkCloseImage(handle)) != 0 && rc == 0) {
        rc = failed("dvkCloseImage", code);
    }
    dvkClose(handle);
    return rc;
}

int main(int argc, char** argv)
{
    const char* ak = getenv("DVK_AK");
    const char* sk = getenv("DVK_SK");
    if (argc != 3 || ak == NULL || sk == NULL) {
        fprintf(stderr, "usage: DVK_AK=... DVK_SK=... first_host ENDPOINT BUCKET\n");
        return 2;
    }

    dvkBackendStorageInfo storage;
    memset(&storage, 0, sizeof(storage)); /* no certificate, no data-encryption key */
    storage.backendStorageType = DVK_STORAGE_TYPE_S3;
    dvkS3StorageInfo* s3 = &storage.storageInfo.s3StorageInfo;
    s3->isHttps = 0;
    if (set_field(s3->ip, sizeof(s3->ip), argv[1], "the endpoint") != 0 ||
        set_field(s3->ak, sizeof(s3->ak), ak, "the access key") != 0 ||
        set_field(s3->sk, sizeof(s3->sk), sk, "the secret key") != 0) {
        return 2;
    }
    /* A leading "/", the bucket, then the image's directory in the bucket. */
    char imagePath[128];
    if (snprintf(imagePath, sizeof(imagePath), "/%s/first-host", argv[2]) >= (int)sizeof(imagePath)) {
        fprintf(stderr, "first_host: the bucket name is too long\n");
        return 2;
    }
    dvkDataLayout layout = {0, 0}; /* plain blocks, no deduplication */

    char* block = malloc(BLOCK_SIZE);
    char* expected = malloc(BLOCK_SIZE);
    char imageId[37];
    int rc = block != NULL && expected != NULL ? 0 : -1;
    if (rc == 0) {
        rc = write_image(imagePath, &layout, &storage, block, imageId);
    }
    if (rc == 0) {
        rc = check_image(imagePath, imageId, &layout, &storage, block, expected);
    }
    if (rc == 0) {
        const int code = dvkDeleteImage(imagePath, imageId, &layout, &storage);
        if (code != 0) {
            rc = failed("dvkDeleteImage", code);
        }
    }
    free(block);
    free(expected);
    if (rc != 0) {
        return 1;
    }
    printf("first_host: image %s written, read back and deleted\n", imageId);
    return 0;
}
