// Test helpers: a storage engine whose every operation is a gmock method,
// and a backend that hands out such engines from the process-wide slot.
#ifndef DVK_BACKEND_MOCK_ENGINE_H
#define DVK_BACKEND_MOCK_ENGINE_H

#include "backend_engine_interface.h"
#include "backend_ss.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Every override is a gmock method, so a call with no expectation set returns gmock's default for
// its return type, and a void one such as SetDek does nothing.
class MockEngine : public BackEndEngineInterface {
public:
    // Counts the engines destroyed, so that tests can see when the backend
    // lets one go.
    explicit MockEngine(std::atomic<int>* destroyed = nullptr) : m_destroyed(destroyed) {}
    // The count moves only when the engine is destroyed, so a test sees a backend let an engine go
    // only after it has happened. The counter must outlive every engine that points at it.
    ~MockEngine() override
    {
        if (m_destroyed != nullptr) {
            // The increment is atomic, so engines destroyed on different threads are all counted.
            ++*m_destroyed;
        }
    }

    MOCK_METHOD(EngineRetCode, Init, (), (override));
    MOCK_METHOD(EngineRetCode, OpenHandle, (const std::string&, const std::string&, bool, int32_t&, bool),
                (override));
    MOCK_METHOD(EngineRetCode, CloseHandle, (int32_t, uint64_t&, uint64_t&), (override));
    MOCK_METHOD(EngineRetCode, BlockSize, (int32_t, const std::string&, uint64_t&, uint8_t), (override));
    MOCK_METHOD(EngineRetCode, WriteBlock, (int32_t, BlockInfo&), (override));
    // WriteBlock is overloaded, so an EXPECT_CALL on it needs matchers that pick one of the two
    // argument lists.
    MOCK_METHOD(EngineRetCode, WriteBlock, (int32_t, const std::string&, const CleanRanges&, BlockInfo&),
                (override));
    MOCK_METHOD(EngineRetCode, ReadBlock, (int32_t, BlockInfo&), (override));
    MOCK_METHOD(EngineRetCode, CheckBlock, (int32_t, const std::string&, uint8_t), (override));
    MOCK_METHOD(EngineRetCode, DeleteBlock, (int32_t, const std::string&, uint8_t), (override));
    MOCK_METHOD(void, SetDek, (int32_t, const std::string&), (override));
    MOCK_METHOD(EngineRetCode, SaveMetaData, (int32_t), (override));
    MOCK_METHOD(EngineRetCode, SaveMetaDataV2, (int32_t, uint64_t, const std::string&), (override));
    MOCK_METHOD(EngineRetCode, DeleteFlashedSnapFromMD, (int32_t, const std::string&), (override));
    MOCK_METHOD(EngineRetCode, RestoreTaskSize, (int32_t, bool), (override));
    MOCK_METHOD(EngineRetCode, RemoveSnapIDFromChainSizeFile, (int32_t, const std::string&, int64_t, bool, bool),
                (override));
    MOCK_METHOD(EngineRetCode, AddTaskSizeToChainSizeFile, (int32_t, const std::string&, int64_t), (override));
    MOCK_METHOD(EngineRetCode, FlushBlock, (int32_t), (override));
    MOCK_METHOD(EngineRetCode, ReclaimBlock, (int32_t), (override));
    MOCK_METHOD(EngineRetCode, OpenMDObject, (const std::string&, const char*, uint32_t*), (override));
    MOCK_METHOD(EngineRetCode, CloseMDObject, (uint32_t), (override));
    MOCK_METHOD(EngineRetCode, ReadMDObject, (void*, size_t, size_t, uint32_t, size_t&), (override));
    MOCK_METHOD(EngineRetCode, WriteMDObject, (const void*, size_t, size_t, uint32_t), (override));
    MOCK_METHOD(EngineRetCode, DeleteMDObject, (const std::string&), (override));
    MOCK_METHOD(EngineRetCode, CheckMDObject, (const std::string&), (override));
    MOCK_METHOD(EngineRetCode, StatMDObject, (const std::string&, struct stat*), (override));
    MOCK_METHOD(EngineRetCode, GetDBConnectionString, (const std::string&, std::string&), (override));
    MOCK_METHOD(EngineRetCode, CleanIndexData, (int32_t), (override));
    MOCK_METHOD(EngineRetCode, ReviseChainSize, (int32_t, uint32_t, const std::string&), (override));
    MOCK_METHOD(EngineRetCode, ReadNoCache, (const char*, size_t, char*, size_t, size_t&), (override));
    MOCK_METHOD(EngineRetCode, DeleteObjs,
                (int32_t, std::vector<std::string>&, const std::vector<uint8_t>&, uint8_t), (override));
    MOCK_METHOD(EngineRetCode, CreateRedundantFilePath, (const std::string&), (override));
    MOCK_METHOD(EngineRetCode, BackupMetadataJson, (const std::string&), (override));

private:
    // Not owned; null means that no destruction is counted.
    std::atomic<int>* m_destroyed;
};

// A backend in the process-wide slot whose engines, of every layout, are
// made by the test's `makeEngine`; a null result stands for a failed
// allocation. Remove it with BackendSS::DeleteBackEndSS.
class MockEngineBackend : public BackendSS {
public:
    using EngineMaker = std::function<std::unique_ptr<BackEndEngineInterface>(const char* kind)>;

    // Null when the slot already holds another backend.
    static MockEngineBackend* Install()
    {
        // The lambda is written inside the class, so it may call the protected constructor. With
        // nothrow new, an allocation failure yields null instead of throwing.
        BackendSS* slot = Instance([]() -> BackendSS* { return new (std::nothrow) MockEngineBackend; });
        // dynamic_cast gives null both when the slot holds a backend of another type and when the
        // slot is null.
        return dynamic_cast<MockEngineBackend*>(slot);
    }

    // Both layouts go through the one maker and differ only in the kind string, "fs" or "dedupe".
    // With no maker set, every request gets null, which stands for a failed allocation.
    std::unique_ptr<BackEndEngineInterface> NewEngineFS() override
    {
        return makeEngine ? makeEngine("fs") : nullptr;
    }
    std::unique_ptr<BackEndEngineInterface> NewEngineDedup() override
    {
        return makeEngine ? makeEngine("dedupe") : nullptr;
    }

    // Set it after Install and before the code under test asks for an engine; until then every
    // request yields null.
    EngineMaker makeEngine;

protected:
    // Protected, so a test can neither build nor delete one directly; Install is the way in.
    MockEngineBackend() = default;
    ~MockEngineBackend() override = default;
};

#endif  // DVK_BACKEND_MOCK_ENGINE_H
