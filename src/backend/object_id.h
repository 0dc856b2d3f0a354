// The stored name of a block object, derived from the block name so that
// the same block always reaches the same object.
#ifndef DVK_BACKEND_OBJECT_ID_H
#define DVK_BACKEND_OBJECT_ID_H

#include <string>

// The SHA-1 digest of the block name's bytes, read as five little-endian
// 32-bit words and printed "%08lX_%08lX_%08lX_%08lX_%08lX": 44 characters.
// "abc" gives "363E99A9_6A810647_71253EBA_6CC25078_9DD8D09C".
struct ID {
    explicit ID(const std::string& blockName);

    // False when the digest could not be computed; the name is then empty.
    bool Valid() const
    {
        return c_str[0] != '\0';
    }

    unsigned char sig[20] = {};
    char c_str[45] = {};
};

#endif  // DVK_BACKEND_OBJECT_ID_H
