/*
 * libdvksdk: block-level access to backup images in a repository on
 * S3-compatible object storage. It writes full images only.
 *
 * Calling order: optionally dvkS3Init once; dvkOpenImage (an existing image,
 * for reading) or dvkCreateImage (a new image, for writing) gives a handle;
 * reads, queries, writes and reservations go through the handle;
 * dvkCloseImage releases an opened image (and saves a created one); dvkClose
 * frees the handle and is the last call with it. dvkDeleteImage needs no
 * handle.
 *
 * Every function returns 0 or one of the EC_VADOZU_ codes below. Several
 * threads may read through one handle at once; dvkCloseImage and dvkClose
 * must not run while another call uses the same handle.
 *
 * There is no start call: the first dvkOpenImage, dvkCreateImage or
 * dvkDeleteImage of the process finds the installation root from the
 * LD_LIBRARY_PATH entry that holds libdvksdk.so (ROOT/lib), reads ROOT/conf
 * and opens the log; README.md, "Using the library from a host", says how.
 * A start that fails answers EC_VADOZU_INIT_LOG_FAILED and says why in syslog.
 *
 * An image path is "/BUCKET/DIRECTORY": a leading "/", the bucket (which must
 * exist already), then the image's directory in the bucket.
 *
 * A plain C header: the records use the platform's ordinary C layout.
 */
#ifndef DVKSDK_H
#define DVKSDK_H

#if defined(__GNUC__)
#define DVKSDK_API __attribute__((visibility("default")))
#else
#define DVKSDK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    DVK_STORAGE_TYPE_S3 = 1,    /* a bucket of an S3-compatible object storage service */
    DVK_STORAGE_FILESYSTEM = 2  /* a file-system path; refused by every function */
} DVK_STORAGE_TYPE;

/* Character arrays hold NUL-terminated text; their sizes include the terminator. */
typedef struct tag_dvkS3StorageInfo {
    unsigned int port;   /* not read */
    char* certPath;      /* certificate file of the service, or NULL */
    int isHttps;         /* 1 HTTPS, 0 HTTP */
    char dek[129];       /* data-encryption key: empty, or 64 hexadecimal digits (open and delete
                          * also take 128 characters) */
    char ip[1025];       /* endpoint of the service as host:port, without a scheme (isHttps
                          * chooses it); prefix of every repository path */
    char ak[257];        /* access key */
    char sk[1025];       /* secret key */
    char bucket[65];     /* not read: the bucket is the image path's first component */
    char reserved[32];
} dvkS3StorageInfo;

typedef struct tag_dvkFileSysInfo {
    char path[2048];
    char reserved[32];
} dvkFileSysInfo;

typedef union tag_dvkStorageInfo {
    dvkS3StorageInfo s3StorageInfo;
    dvkFileSysInfo fileSysInfo;
} dvkStorageInfo;

typedef struct tag_dvkBackendStorageInfo {
    DVK_STORAGE_TYPE backendStorageType;
    dvkStorageInfo storageInfo;
    char reserved[32];
} dvkBackendStorageInfo;

/* Accepted: isCompressed 0 (plain blocks) or 1 (LZ4-compressed), isDedupe 0. */
typedef struct tag_dvkDataLayout {
    int isCompressed;
    int isDedupe;
} dvkDataLayout;

typedef struct tag_dvkDiskInfo {
    unsigned long long diskSize; /* bytes for dvkCreateImage (rounded up to whole blocks); MiB from
                                  * dvkGetDisksInfo */
    char diskUUID[37];           /* UUID text; for dvkCreateImage the host's own id of the disk */
    char reserved2[19];
} dvkDiskInfo;

typedef struct tag_dvkBlockInfo {
    char* blockBuff;
    unsigned int buffLength;     /* capacity of blockBuff in bytes; for dvkWriteBlock the bytes to store */
    unsigned long long realSize; /* out: stored size of the data read or written */
    unsigned int blockCount;     /* out: blocks transferred */
} dvkBlockInfo;

typedef struct tag_dvkBlockAttributes {
    int isZeroBlock;
    int hasDataBlock;
} dvkBlockAttributes;

/* One entry per block of a metadata buffer: sizeof(dvkBlockMetaInfo), 16 bytes. A never-written
 * block has both attributes 0, a zero block both 1, a block of data hasDataBlock 1 alone. */
typedef struct tag_dvkBlockMetaInfo {
    dvkBlockAttributes blockAttributes;
    char reserved[8];
} dvkBlockMetaInfo;

typedef void* dvkHandle;

typedef int txc_error_code;

static const txc_error_code EC_VADOZU_BLOCK_NOT_EXIST = 0x60E10D00;
static const txc_error_code EC_VADOZU_INVALID_PARAMETER = 0x60E10D01;
static const txc_error_code EC_VADOZU_NULL_POINTER = 0x60E10D02;
static const txc_error_code EC_VADOZU_OP_FILE_FAILED = 0x60E10D03;
static const txc_error_code EC_VADOZU_NO_ACESS_PERMISSION = 0x60E10D04;
/* From dvkCreateImage also when the free space could not be asked for: an endpoint that does not
 * answer, a bucket that does not exist, keys the service refuses, an image path without its leading
 * "/". The log's ERR line "Get space info failed." follows the failed request's lines. */
static const txc_error_code EC_VADOZU_NO_ENOUGH_SPACE = 0x60E10D05;
static const txc_error_code EC_VADOZU_REGISTER_IO_FAILED = 0x60E10D06;
static const txc_error_code EC_VADOZU_CLOSE_FAILED = 0x60E10D07;
static const txc_error_code EC_VADOZU_NO_NEED_GET_META = 0x60E10D08;
static const txc_error_code EC_VADOZU_NO_DELETE_PERMISSION = 0x60E10D09;
static const txc_error_code EC_VADOZU_GET_DISK_INFO_FAILED = 0x60E10D0A;
static const txc_error_code EC_VADOZU_DISK_ID_NOT_EXIST = 0x60E10D0B;
static const txc_error_code EC_VADOZU_READ_NOT_FINISH = 0x60E10D0C;
/* Also the answer of dvkReadBlock, dvkReadBlocks and dvkRead, with nothing reported as read, when a
 * block's stored object does not hold what the image recorded for it: another size, or for a whole
 * block another CRC-32. */
static const txc_error_code EC_VADOZU_GET_BLOCK_CRC_FAILED = 0x60E10D0D;
static const txc_error_code EC_VADOZU_ERR_FAILED = 0x60E10D0E;
static const txc_error_code EC_VADOZU_INIT_LOG_FAILED = 0x60E10D0F;
static const txc_error_code EC_VADOZU_SET_DEK_FAILED = 0x60E10D10;
static const txc_error_code EC_VADOZU_BLOCK_NOT_BACKEDUP = 0x60E10D11;
static const txc_error_code EC_VADOZU_FILE_NOT_EXIST = 0x60E10D12; /* internal; never returned */
static const txc_error_code EC_VADOZU_BACKUP_IMAGE_NOT_EXIST = 0x60E10D13;
static const txc_error_code EC_VADOZU_DATALAYOUT_NOT_SUPPORTED = 0x60E10D14;

/* Initialises the object-storage client library. Needed only with NeedInitS3=0 in [BackupNode]:
 * by default the library initialises the client when it first registers a bucket. May be called
 * again; takes no lock, so call it before the host's threads call in. EC_VADOZU_ERR_FAILED (and
 * syslog "S3_initialize failed") when the client cannot start. */
DVKSDK_API int dvkS3Init(void);
/* Opens the image imageUUID of the repository imagePath for reading; *handle is written on success
 * only. EC_VADOZU_BACKUP_IMAGE_NOT_EXIST when the image has no snap file there. */
DVKSDK_API int dvkOpenImage(dvkHandle* handle, char* imagePath, char* imageUUID, dvkDataLayout* dataLayout,
                            dvkBackendStorageInfo* backendStorInfo);
/* Creates a full image of diskCount disks in the repository imagePath and gives a handle for
 * writing its blocks. Nothing lists the images of a bucket: the host keeps the image's id, which
 * dvkGetImageUUID gives on this handle. With diskCount 0 (disksInfo still not NULL) it creates an
 * image without disks, which dvkOpenImage then refuses with EC_VADOZU_ERR_FAILED. */
DVKSDK_API int dvkCreateImage(dvkHandle* handle, char* imagePath, dvkDataLayout* dataLayout, dvkDiskInfo* disksInfo,
                              unsigned int diskCount, dvkBackendStorageInfo* backendStorInfo);
/* Releases an opened image, or saves a created one: only then do its stored block maps hold the
 * blocks written. Does not free the handle. */
DVKSDK_API int dvkCloseImage(dvkHandle handle);
/* Frees the handle (saving a created image not closed before, best effort); always 0. Any later
 * call with the handle, a second dvkClose included, is undefined. */
DVKSDK_API int dvkClose(dvkHandle handle);
/* Deletes an image that dvkCreateImage made (others answer EC_VADOZU_NO_DELETE_PERMISSION): its own
 * blocks, its metadata and its marker. */
DVKSDK_API int dvkDeleteImage(char* imagePath, char* imageUUID, dvkDataLayout* dataLayout,
                              dvkBackendStorageInfo* backendStorInfo);
/* What a read checks. Each block carries a CRC-32 of its whole data, which only a read of the whole
 * block can check. dvkReadBlock and dvkReadBlocks read whole blocks: each must come back as its
 * image recorded it: a plain block with its stored size, a compressed block kept in four parts (as
 * this library writes them) with its part sizes, and every block with its CRC-32 (a recorded 0 is
 * not compared). dvkRead reads a byte range inside one block and checks only the stored size of
 * what it reads: the bytes a plain block holds in that range, or the stored parts of a compressed
 * block in four parts that hold the range. It does not check the block's CRC-32, unless the range
 * is the block's whole data from its first byte. A host that needs the CRC-32 checked reads whole
 * blocks. A failed check answers EC_VADOZU_GET_BLOCK_CRC_FAILED.
 *
 * The size a read reports (realSize of dvkReadBlock and dvkReadBlocks, *readLength of dvkRead) is
 * the stored size the storage reports, not always the bytes delivered: for a plain block the bytes
 * read; for the compressed layout the stored (compressed) size, while the buffer gets the
 * decompressed data (a whole block, or bufferLength bytes); 0 for a zero block, whose bytes are
 * delivered as zeros. */
/* Reads one whole block into blockBuff. In the plain layout a buffer shorter than the block gets
 * the block's first buffLength bytes and the answer 0, and a block stored short fills only its
 * stored bytes, leaving the rest of the buffer as it was; in the compressed layout buffLength must
 * be 4194304, else EC_VADOZU_ERR_FAILED. */
DVKSDK_API int dvkReadBlock(dvkHandle handle, char* diskUUID, unsigned long long blockIndex, dvkBlockInfo* blockInfo);
/* Reads up to blockCount whole blocks, block k into blockBuff + k * 4194304; a buffer shorter than
 * one block is refused (EC_VADOZU_INVALID_PARAMETER), one too short for all of them gives
 * EC_VADOZU_READ_NOT_FINISH with blockCount set to the blocks read. */
DVKSDK_API int dvkReadBlocks(dvkHandle handle, char* diskUUID, unsigned long long blockIndex, unsigned int blockCount,
                             dvkBlockInfo* blockInfo);
/* Reads bufferLength bytes at offset of the disk, a range inside one block. */
DVKSDK_API int dvkRead(dvkHandle handle, char* diskUUID, unsigned long long offset, char* buffer,
                       unsigned int bufferLength, unsigned int* readLength);
/* Stores buffLength bytes (1 to 4194304) as the block, through a handle of dvkCreateImage. A
 * shorter block is stored short in the plain layout (its CRC-32 covers those bytes alone) and
 * padded with zeros to 4194304 bytes in the compressed layout. realSize is 4194304 whatever was
 * stored. */
DVKSDK_API int dvkWriteBlock(dvkHandle handle, char* diskUUID, unsigned long long blockIndex, dvkBlockInfo* blockInfo);
/* 4194304, whatever the handle. */
DVKSDK_API int dvkGetBlockSize(dvkHandle handle, unsigned int* blockSize);
/* Writes the first min(buffLength, 36) characters of the image's id and a terminating zero:
 * buffLength counts the characters wanted, not the zero, so the buffer holds min(buffLength, 36) + 1
 * bytes; 36 or 37 gives the whole id, above 37 is refused (EC_VADOZU_INVALID_PARAMETER). */
DVKSDK_API int dvkGetImageUUID(dvkHandle handle, char* imageUUIDBuff, unsigned int buffLength);
/* Reserves the image for the reader ownerAndVolumeID with a lock file in the repository, which a
 * deleting service honours (dvkDeleteImage does not look at it), and releases it again. The text
 * becomes part of the file's name: refused (EC_VADOZU_INVALID_PARAMETER) when empty, longer than 255
 * characters, or holding "/", a backslash, ".." or a control character. */
DVKSDK_API int dvkReserveImage(dvkHandle handle, char* ownerAndVolumeID);
DVKSDK_API int dvkReleseImage(dvkHandle handle, char* ownerAndVolumeID);
/* The attributes of blocks from blockIndex on, one dvkBlockMetaInfo each in dvkBlocksMetaBuff.
 * *getBlockCounts is in the blocks wanted and out the blocks given: at most buffLength /
 * sizeof(dvkBlockMetaInfo), and none beyond the disk's end. */
DVKSDK_API int dvkGetBlocksMeta(dvkHandle handle, char* diskUUID, unsigned long long blockIndex,
                                char* dvkBlocksMetaBuff, unsigned int buffLength, unsigned int* getBlockCounts);
/* As dvkGetBlocksMeta, in one read of the image's stored block map, whose elements it also copies
 * into cacheBuffer as stored: that takes the blocks wanted times dvkGetElementSize bytes, and no
 * more blocks are given than fit. */
DVKSDK_API int dvkGetBlocksMetaFromBackupStorage(dvkHandle handle, char* diskUUID, unsigned long long blockIndex,
                                                 char* dvkBlocksMetaBuff, unsigned int buffLength, char* cacheBuffer,
                                                 unsigned int cacheBufferLength, unsigned int* getBlockCounts);
/* The CRC-32 the image recorded for the block. */
DVKSDK_API int dvkGetBlockCRC(dvkHandle handle, char* diskUUID, unsigned long long blockIndex,
                              unsigned int* blockCRC);
DVKSDK_API int dvkGetDisksCount(dvkHandle handle, unsigned int* getCount);
/* Fills up to diskCount records, in ascending disk id order; *getCount is the number filled. */
DVKSDK_API int dvkGetDisksInfo(dvkHandle handle, dvkDiskInfo* disksInfo, unsigned int diskCount,
                               unsigned int* getCount);
/* The size in bytes of one element of the opened image's stored block map: 64 for the images this
 * library writes, 20 to 32 for older ones. */
DVKSDK_API int dvkGetElementSize(dvkHandle handle, unsigned int* elementSize);

#ifdef __cplusplus
}

/* Sets up the log from the configuration. Exported under its C++ name only,
 * so C hosts cannot call it; the first open, create or delete runs it anyway. */
DVKSDK_API int dvkInitLog();
#endif

#endif /* DVKSDK_H */
