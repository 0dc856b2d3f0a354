// Finding an opened image's read-side snap and checking disk ids and block
// indexes against it: the steps every read and block query takes before it
// touches storage.
#ifndef DVK_API_IMAGE_READ_H
#define DVK_API_IMAGE_READ_H

#include "dvksdk.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>

class FragmentSnap;

// Parses a caller's disk id text. 0, or EC_VADOZU_INVALID_PARAMETER (a null
// text included).
int parseDiskId(const char* diskUUID, boost::uuids::uuid& diskId);

// Checks the handle (making its request id the thread's) and finds the
// image's read-side snap in the fragment registry. 0, the handle check's
// code, or EC_VADOZU_NULL_POINTER when the image is not open; a failure is
// logged with its reason and "get FragmentSnap failed.". The snap stays
// alive for as long as the caller holds it, also past a concurrent close.
int getFragmentSnapAndCheckHandle(dvkHandle handle, std::shared_ptr<FragmentSnap>& fragmentSnap);

// The number of blocks of the image's disk. 0; EC_VADOZU_INVALID_PARAMETER
// for disk id text that is not a UUID (a null text included);
// EC_VADOZU_NULL_POINTER when the handle is refused or the image is not
// open; EC_VADOZU_GET_DISK_INFO_FAILED; EC_VADOZU_DISK_ID_NOT_EXIST.
int getDiskBlockCounts(dvkHandle handle, const char* diskUUID, uint64_t& blockCounts);

// 0 when the disk exists and the index is below its block count; the code of
// getDiskBlockCounts, or EC_VADOZU_BLOCK_NOT_EXIST.
int checkBlockIndexValid(dvkHandle handle, const char* diskUUID, uint64_t blockIndex);

#endif  // DVK_API_IMAGE_READ_H
