/* A C host of libdvksdk.so: the public header compiles as C on its own, the
 * records have the layout hosts were built against, the codes have their
 * values, and the functions that need no image answer through the library. */
#include "dvksdk.h"

#include <stddef.h>
#include <stdio.h>

/* A wrong size stops compilation and names the type. */
#define LAYOUT(type, size) _Static_assert(sizeof(type) == (size), #type " size")
/* The field may be a nested member, such as blockAttributes.isZeroBlock below. */
#define AT(type, field, offset) _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

LAYOUT(DVK_STORAGE_TYPE, 4);
_Static_assert(DVK_STORAGE_TYPE_S3 == 1 && DVK_STORAGE_FILESYSTEM == 2, "storage types");

/* The fields sit at these offsets, several of which are not multiples of 4. Changing a field's
   order or an array's length moves every field behind it and breaks the build. */
LAYOUT(dvkS3StorageInfo, 2560);
AT(dvkS3StorageInfo, port, 0);
AT(dvkS3StorageInfo, certPath, 8);
AT(dvkS3StorageInfo, isHttps, 16);
AT(dvkS3StorageInfo, dek, 20);
AT(dvkS3StorageInfo, ip, 149);
AT(dvkS3StorageInfo, ak, 1174);
AT(dvkS3StorageInfo, sk, 1431);
AT(dvkS3StorageInfo, bucket, 2456);
AT(dvkS3StorageInfo, reserved, 2521);

LAYOUT(dvkFileSysInfo, 2080);
AT(dvkFileSysInfo, reserved, 2048);

LAYOUT(dvkStorageInfo, 2560);
AT(dvkStorageInfo, fileSysInfo, 0);

/* storageInfo begins 8 bytes in, and the 2560-byte dvkStorageInfo ends at 2568, where reserved
   starts. */
LAYOUT(dvkBackendStorageInfo, 2600);
AT(dvkBackendStorageInfo, storageInfo, 8);
AT(dvkBackendStorageInfo, reserved, 2568);

LAYOUT(dvkDataLayout, 8);
AT(dvkDataLayout, isDedupe, 4);

LAYOUT(dvkDiskInfo, 64);
AT(dvkDiskInfo, diskUUID, 8);
AT(dvkDiskInfo, reserved2, 45);

LAYOUT(dvkBlockInfo, 32);
AT(dvkBlockInfo, buffLength, 8);
AT(dvkBlockInfo, realSize, 16);
AT(dvkBlockInfo, blockCount, 24);

LAYOUT(dvkBlockAttributes, 8);
AT(dvkBlockAttributes, hasDataBlock, 4);

LAYOUT(dvkBlockMetaInfo, 16);
AT(dvkBlockMetaInfo, blockAttributes.isZeroBlock, 0);
AT(dvkBlockMetaInfo, blockAttributes.hasDataBlock, 4);
AT(dvkBlockMetaInfo, reserved, 8);

LAYOUT(dvkHandle, 8);
/* Hosts pass the codes as int. */
LAYOUT(txc_error_code, sizeof(int));

static int failures = 0;

/* Records a failure without stopping, so every check runs and each failure is printed. */
static void expect(int condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    /* In declaration order: 0x60E10D00 upwards, one apart. */
    const txc_error_code codes[] = {
        EC_VADOZU_BLOCK_NOT_EXIST,        EC_VADOZU_INVALID_PARAMETER,    EC_VADOZU_NULL_POINTER,
        EC_VADOZU_OP_FILE_FAILED,         EC_VADOZU_NO_ACESS_PERMISSION,  EC_VADOZU_NO_ENOUGH_SPACE,
        EC_VADOZU_REGISTER_IO_FAILED,     EC_VADOZU_CLOSE_FAILED,         EC_VADOZU_NO_NEED_GET_META,
        EC_VADOZU_NO_DELETE_PERMISSION,   EC_VADOZU_GET_DISK_INFO_FAILED, EC_VADOZU_DISK_ID_NOT_EXIST,
        EC_VADOZU_READ_NOT_FINISH,        EC_VADOZU_GET_BLOCK_CRC_FAILED, EC_VADOZU_ERR_FAILED,
        EC_VADOZU_INIT_LOG_FAILED,        EC_VADOZU_SET_DEK_FAILED,       EC_VADOZU_BLOCK_NOT_BACKEDUP,
        EC_VADOZU_FILE_NOT_EXIST,         EC_VADOZU_BACKUP_IMAGE_NOT_EXIST, EC_VADOZU_DATALAYOUT_NOT_SUPPORTED,
    };
    unsigned int i;
    unsigned int blockSize = 0;
    int unused = 0;
    /* A code added or removed from the list changes the count. */
    expect(sizeof(codes) / sizeof(codes[0]) == 21, "21 codes");
    for (i = 0; i < sizeof(codes) / sizeof(codes[0]); ++i) {
        /* Index i must hold 0x60E10D00 + i. For example, EC_VADOZU_NULL_POINTER at index 2 must be
           0x60E10D02. */
        if (codes[i] != (txc_error_code)(0x60E10D00 + i)) {
            fprintf(stderr, "code %u is 0x%X\n", i, (unsigned int)codes[i]);
            ++failures;
        }
    }

    expect(dvkS3Init() == 0, "dvkS3Init() is 0");
    /* Closing a null handle reports success. */
    expect(dvkClose(NULL) == 0, "dvkClose(NULL) is 0");
    /* Works with a null handle and fills in the fixed block size. */
    expect(dvkGetBlockSize(NULL, &blockSize) == 0, "dvkGetBlockSize(NULL, &size) is 0");
    expect(blockSize == 4194304, "the block size is 4194304");
    /* A null output pointer fails with NULL_POINTER even though the handle pointer is not null. */
    expect(dvkGetBlockSize(&unused, NULL) == EC_VADOZU_NULL_POINTER, "dvkGetBlockSize(h, NULL) is NULL_POINTER");
    /* Exits with 1 if any check failed. */
    return failures == 0 ? 0 : 1;
}
