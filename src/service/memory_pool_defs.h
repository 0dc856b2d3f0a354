// Names shared by the block memory pools.
#ifndef DVK_SERVICE_MEMORY_POOL_DEFS_H
#define DVK_SERVICE_MEMORY_POOL_DEFS_H

// The module word of every log line of the block memory pools.
inline constexpr char MODULE_NAME_READ_BLOCK[] = "C4MBlockFactory";

enum MEM_POOL_TYPE { MEM_POOL_TYPE_PRODUCT = 0, MEM_POOL_TYPE_BACKUP = 1 };

#endif  // DVK_SERVICE_MEMORY_POOL_DEFS_H
