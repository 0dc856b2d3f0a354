// The object behind a dvkHandle, and the check every call with a handle
// runs first.
#ifndef DVK_API_DVK_IMAGE_HANDLE_H
#define DVK_API_DVK_IMAGE_HANDLE_H

#include "dvksdk.h"

#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

class SnapStore;

// Made by dvkOpenImage or dvkCreateImage and freed only by dvkClose. Its
// fields are written while the making function fills it and only read
// afterwards, so several threads may use one handle without a lock; the one
// exception, imageClosed, is atomic.
struct dvkImageHandle {
    boost::uuids::uuid snapId = boost::uuids::nil_uuid();
    std::string fullPath;  // the repository path: endpoint, ":" and image path
    size_t requestID = 0;  // the request that made the handle
    std::shared_ptr<SnapStore> snapStore;
    // Made by dvkCreateImage: the new image is registered in snapStore, and
    // its written blocks reach the snap file only when it is closed.
    bool isCreated = false;
    // The storage unit that the making call registered, exactly as it was
    // registered, so that closing drops that registration and no other.
    std::string unitPath;
    // Set by the first close of the handle's image (dvkCloseImage, or the
    // saving release of a created image): a handle releases its image once,
    // so a repeated close cannot take away another handle's reference.
    std::atomic<bool> imageClosed{false};
};

// Makes the handle's request id the calling thread's before anything else,
// so that every later line of the call carries it; then refuses a handle
// without a snapshot store (EC_VADOZU_NULL_POINTER) or without an image id
// (EC_VADOZU_INVALID_PARAMETER). A null handle is EC_VADOZU_NULL_POINTER.
int checkHandleParam(dvkHandle handle);

#endif  // DVK_API_DVK_IMAGE_HANDLE_H
