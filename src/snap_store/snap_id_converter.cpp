/*
 * Maps a source snap id into a namespace by XOR-ing it with the namespace id byte by byte, so the
 * same call with the same namespace maps a replica id back. The nil and zero-block ids pass
 * through unchanged, with a DEBUG line.
 */
#include "snap_id_converter.h"

#include "log_module.h"
#include "log_proxy.h"
#include "snap_def.h"

#include <boost/uuid/uuid_io.hpp>

#include <cstddef>

boost::uuids::uuid snapIdConverter(const boost::uuids::uuid& u1, const boost::uuids::uuid& u2, uint64_t request_id)
{
    if (u1.is_nil()) {
        DVK_LOG_ID(DEBUG, LogModule::kReplicateSnapsTask, request_id) << "find null snap id.";
        return u1;
    }
    if (u1 == ZeroBlockSnapId()) {
        DVK_LOG_ID(DEBUG, LogModule::kReplicateSnapsTask, request_id) << "find zero snap id.";
        return u1;
    }
    boost::uuids::uuid target;
    // For example, byte 0x12 with namespace byte 0x34 gives 0x26, and 0x26 with 0x34 gives 0x12
    // again.
    for (size_t i = 0; i < target.size(); ++i) {
        target.data[i] = u1.data[i] ^ u2.data[i];
    }
    DVK_LOG_ID(TRACE, LogModule::kReplicateSnapsTask, request_id) << "nameSpaceId:" << u2;
    DVK_LOG_ID(TRACE, LogModule::kReplicateSnapsTask, request_id) << "sourSnapId:" << u1 << " targetSnapId:" << target;
    return target;
}
