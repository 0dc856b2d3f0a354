// The id a replica carries: the source snap's id combined with the id of the
// namespace it is replicated into. Applied twice with the same namespace it
// gives the source id back.
#ifndef DVK_SNAP_STORE_SNAP_ID_CONVERTER_H
#define DVK_SNAP_STORE_SNAP_ID_CONVERTER_H

#include <boost/uuid/uuid.hpp>

#include <cstdint>

// u1 XOR u2, byte by byte; the nil id and the zero-block id (all 0xFF),
// which name no snap, stay as they are. Logs with `request_id`.
boost::uuids::uuid snapIdConverter(const boost::uuids::uuid& u1, const boost::uuids::uuid& u2, uint64_t request_id);

#endif  // DVK_SNAP_STORE_SNAP_ID_CONVERTER_H
