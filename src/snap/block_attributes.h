// The attributes of one block as its image's block map records them.
#ifndef DVK_SNAP_BLOCK_ATTRIBUTES_H
#define DVK_SNAP_BLOCK_ATTRIBUTES_H

// The default is an ordinary stored block.
typedef struct BlockAttribute_S {
    int isZeroBlock = 0;
    int hasDataBlock = 1;
} BlockAttributes;

#endif  // DVK_SNAP_BLOCK_ATTRIBUTES_H
