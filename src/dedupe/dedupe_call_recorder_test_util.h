// A stand-in for the receiving end of the deduplication calls: the engine's
// facade under the backend's adapter, or the handle table under the facade.
// Both take these calls with the same arguments; each test derives from it
// what its side has of its own (its close, its statistics, its extra calls).
#ifndef DVK_DEDUPE_DEDUPE_CALL_RECORDER_TEST_UTIL_H
#define DVK_DEDUPE_DEDUPE_CALL_RECORDER_TEST_UTIL_H

#include "disk_dirty_ranges.h"
#include "engine_ret_code.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// Records each call as its name and arguments separated by spaces, and
// answers `result`. A hint write records its clean ranges as "start+size;"
// each, a read puts 'r' in the buffer and gives 1 byte.
class DedupeCallRecorder {
public:
    static constexpr int32_t kOpenedHandle = 77;

    EngineRetCode OpenHandle(const std::string& path, const std::string& scope, int32_t& handle, bool compress)
    {
        handle = kOpenedHandle;
        return Record("OpenHandle", path, scope, compress);
    }
    EngineRetCode Write(int32_t handle, const std::string& name, const char* data, uint32_t size)
    {
        return Record("Write", handle, name, std::string(data, size), size);
    }
    EngineRetCode Write(int32_t handle, const std::string& name, const char* data, uint32_t size,
                        const std::string& hint, const CleanRanges& ranges)
    {
        std::ostringstream text;
        for (const CleanRange& range : ranges) {
            text << range.start << "+" << range.size << ";";
        }
        return Record("WriteHint", handle, name, std::string(data, size), size, hint, text.str());
    }
    EngineRetCode Read(int32_t handle, const std::string& name, char* buffer, uint32_t& size)
    {
        const uint32_t room = size;
        buffer[0] = 'r';
        size = 1;
        return Record("Read", handle, name, room);
    }
    EngineRetCode Check(int32_t handle, const std::string& name)
    {
        return Record("Check", handle, name);
    }
    EngineRetCode Delete(int32_t handle, const std::string& name)
    {
        return Record("Delete", handle, name);
    }
    EngineRetCode CleanIndexData(int32_t handle)
    {
        return Record("CleanIndexData", handle);
    }
    EngineRetCode SaveMetaData(int32_t handle)
    {
        return Record("SaveMetaData", handle);
    }
    EngineRetCode SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapId)
    {
        return Record("SaveMetaDataV2", handle, deleteSize, snapId);
    }
    EngineRetCode DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapId)
    {
        return Record("DeleteFlashedSnapFromMD", handle, snapId);
    }
    EngineRetCode RestoreTaskSize(const int32_t& handle, bool reset)
    {
        return Record("RestoreTaskSize", handle, reset);
    }

    std::vector<std::string> calls;
    EngineRetCode result = ENGINE_STATUS_SUCCESS;

protected:
    template <class... Args>
    EngineRetCode Record(const char* name, const Args&... args)
    {
        std::ostringstream call;
        call << name;
        ((call << " " << args), ...);
        calls.push_back(call.str());
        return result;
    }
};

#endif  // DVK_DEDUPE_DEDUPE_CALL_RECORDER_TEST_UTIL_H
