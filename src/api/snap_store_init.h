// Preparing the snapshot store that an open, create or delete works through.
#ifndef DVK_API_SNAP_STORE_INIT_H
#define DVK_API_SNAP_STORE_INIT_H

#include "dvksdk.h"

#include <memory>
#include <string>

class SnapStore;

// Points the store at the repository path with the data layout's backend
// type. EC_VADOZU_NULL_POINTER for an empty pointer (the caller could not
// allocate the store), EC_VADOZU_ERR_FAILED when the store refuses.
int snapStoreInit(std::shared_ptr<SnapStore> snapStore, const std::string& fullPath, const dvkDataLayout* dataLayout);

#endif  // DVK_API_SNAP_STORE_INIT_H
