// The operation log "TXC_Dedupe.log" in the system log's directory: one text
// line for each change the engine makes to its stored objects and for each
// deduplication handle opened or closed, so that an operator can follow what
// one request did to a repository. Switched on by the configuration item
// DedupeLog; a container whose data fails its CRC check is logged whatever
// the switch says. Lines are appended and never rotated:
//
//   [<local ms since 1970>] <operation>, rid=<request id, hex>, <fields>\r\n
//
// A line that cannot be written is dropped; it never fails the operation
// that writes it.
#ifndef DVK_DEDUPE_DEDUPE_LOG_H
#define DVK_DEDUPE_DEDUPE_LOG_H

#include "dedupe_defs.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace Dedupe {

// Serialises opening, checking and writing the log, for the whole process.
// It is taken after every other lock of the engine; only the system logger's
// lock is taken under it.
extern std::mutex dedupe_log_mu;

// Milliseconds (the name notwithstanding) from 1970-01-01 00:00:00.000 to
// the current local wall-clock time: the UTC count plus the zone offset.
int64_t microseconds();

// The stream to write one line to, or null when the log cannot be opened. It
// is opened on first use and opened anew when the file has vanished. The
// caller holds dedupe_log_mu.
FILE* GetLogFilePointer();
// Closes the stream; the next line opens the file again.
void deleteDedupeLogFilePoint();

// The lines. Container ids come as their 16-digit text, the block's as
// BlockId::ToString.
//
// "WriteBlock": before a block's metadata object is written; the first four
// of its container ids, 0 for positions at or beyond `nContainers`.
void OpLogWriteBlock(const BlockId& id, const uint64_t* containerIds, uint32_t nContainers);
// "DeleteBlock": before a block's metadata object is removed.
void OpLogDeleteBlock(const BlockId& id);
// "WriteContainer" of "<cid>.md": before a container's metadata is written.
void OpLogWriteContainerMd(const char* containerId, uint32_t segmentIndex);
// "WriteContainer" of "<cid>.dat": before new data from offset `prev` to
// `now` is written.
void OpLogWriteContainerData(const char* containerId, uint32_t prev, uint32_t now);
// "CheckContainerCRC": a container's data does not match its stored CRC.
// Written whatever DedupeLog says, and synced to disk before it returns.
void OpLogCheckContainerCrc(const char* containerId, uint32_t expect, uint32_t found);
// "RecoverDefrag", "Defrag", "Defrag Delete": a container's repair after an
// interrupted defragmentation starts, its defragmentation starts, or it is
// removed whole because nothing in it is referenced any more.
void OpLogRecoverDefrag(const char* containerId);
void OpLogDefrag(const char* containerId);
void OpLogDefragDelete(const char* containerId);
// "OpenHandle": a handle opened, with the domain's open count after it.
void OpLogOpenHandle(int32_t handle, uint32_t openCount);
// "CloseHandle": a close request taken on a handle whose entry has
// `openCount` holders; the line shows the count less one, computed in 32
// bits (a count of 0 shows 4294967295).
void OpLogCloseHandle(int32_t handle, uint32_t openCount);

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_LOG_H
