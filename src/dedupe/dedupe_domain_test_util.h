// Test support for deduplication domains: a store that records the calls
// it gets and answers as scripted, a factory that hands such stores to a
// domain, and a fixture with the process's parameters and a domain path in a
// temporary directory.
#ifndef DVK_DEDUPE_DEDUPE_DOMAIN_TEST_UTIL_H
#define DVK_DEDUPE_DEDUPE_DOMAIN_TEST_UTIL_H

#include "config_test_util.h"
#include "dedupe_handle.h"
#include "dedupe_log.h"
#include "dedupe_params.h"
#include "task_err_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Dedupe {

// The calls every store of one test made, in order, as "<store> <call>".
struct StoreCalls {
    std::vector<std::string> Get()
    {
        const std::lock_guard<std::mutex> lock(mu);
        return calls;
    }
    void Add(const std::string& call)
    {
        const std::lock_guard<std::mutex> lock(mu);
        calls.push_back(call);
    }

    std::mutex mu;
    std::vector<std::string> calls;
};

// A store that holds no object: it records each statistics call and answers
// `fails` ? 2 (false) : 0 (true); `during` runs inside each call.
class FakeStore : public TXC::StorageObjectManager {
public:
    FakeStore(std::string name, std::shared_ptr<StoreCalls> calls) : m_name(std::move(name)), m_calls(std::move(calls))
    {
    }

    TXC::SharedStorageObj Get(const std::string& /*filename*/, uint8_t /*bucketNum*/) override
    {
        return nullptr;
    }
    EngineRetCode GetStats(TXC::IOStatsJson& stats) override
    {
        stats.total.bytes = totalBytes;
        stats.cur_task.bytes = taskBytes;
        return Answer("GetStats");
    }
    EngineRetCode SaveMetaData() override
    {
        return Answer("SaveMetaData");
    }
    EngineRetCode SaveMetaDataV2(uintmax_t deleteSize, const std::string& snapid) override
    {
        return Answer("SaveMetaDataV2 " + std::to_string(deleteSize) + " " + snapid);
    }
    EngineRetCode DeleteFlashedSnapFromMD(const std::string& snapid) override
    {
        return Answer("DeleteFlashedSnapFromMD " + snapid);
    }
    EngineRetCode RestoreTaskSize(bool resetCurTaskSize) override
    {
        return Answer("RestoreTaskSize " + std::to_string(resetCurTaskSize));
    }
    bool ReviseStatsTotalBytes(uint32_t operateType, const std::string& snapId) override
    {
        return Answer("ReviseStatsTotalBytes " + std::to_string(operateType) + " " + snapId) ==
               ENGINE_STATUS_SUCCESS;
    }
    bool RemoveObjs(const std::vector<uint8_t>& /*bucketNums*/, std::vector<std::string>& /*objs*/,
                    const uint8_t& /*snapVersion*/) override
    {
        return false;
    }
    EngineRetCode EndSaveManager() override
    {
        return Answer("EndSaveManager");
    }

    bool fails = false;
    int64_t totalBytes = 0;
    int64_t taskBytes = 0;
    std::function<void()> during;

private:
    EngineRetCode Answer(const std::string& call)
    {
        m_calls->Add(m_name + " " + call);
        if (during) {
            during();
        }
        return fails ? ENGINE_STATUS_FAILURE : ENGINE_STATUS_SUCCESS;
    }

    const std::string m_name;
    const std::shared_ptr<StoreCalls> m_calls;
};

// A store that throws when asked for an object: what `toss` throws.
class ThrowingStore : public FakeStore {
public:
    using FakeStore::FakeStore;
    TXC::SharedStorageObj Get(const std::string& /*filename*/, uint8_t /*bucketNum*/) override
    {
        toss();
        return nullptr;
    }

    std::function<void()> toss = [] { throw std::runtime_error("store gone"); };
};

// The fake stores a domain gets from FakeStoreFactory, by kind.
struct FakeStores {
    std::shared_ptr<StoreCalls> calls = std::make_shared<StoreCalls>();
    FakeStore* data = nullptr;
    FakeStore* blocks = nullptr;
    FakeStore* containers = nullptr;
    // Set before an open: what the next stores answer.
    bool dataFails = false;
    bool blocksFail = false;
    bool containersFail = false;
};

// Hands out fake stores named "data", "blocks" and "containers", remembered
// in `stores` (which must outlive the domain).
inline StoreFactory FakeStoreFactory(FakeStores& stores)
{
    return [&stores](StoreKind kind, const std::string& /*directory*/,
                     const std::string& /*domainPath*/) -> std::unique_ptr<TXC::StorageObjectManager> {
        const char* const names[] = {"data", "blocks", "containers"};
        auto store = std::make_unique<FakeStore>(names[static_cast<int>(kind)], stores.calls);
        FakeStore** slots[] = {&stores.data, &stores.blocks, &stores.containers};
        const bool fails[] = {stores.dataFails, stores.blocksFail, stores.containersFail};
        store->fails = fails[static_cast<int>(kind)];
        *slots[static_cast<int>(kind)] = store.get();
        return store;
    };
}

// The process's parameters from the section DedupeEngine given to Start
// (read once per process), the log in the temporary directory, and a domain
// path below it that does not exist yet.
class DomainFixture : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        std::filesystem::create_directories(LogDir());
        TaskErrMessage::GetInstance()->CleanErrorMessage();
    }
    void TearDown() override
    {
        deleteDedupeLogFilePoint();
        ConfigFixture::TearDown();
    }

    void Start(const std::string& conf = "")
    {
        WriteConf("vadozu.conf", "[DedupeEngine]\n" + conf);
        ASSERT_NE(DedupeParams::Alloc(), nullptr);
    }

    std::string Domain() const
    {
        return m_dir / "domain";
    }
    std::string InDomain(const std::string& relative) const
    {
        return Domain() + "/" + relative;
    }

    // The calling thread's task error detail; "" when none is recorded.
    static std::string TaskDetail()
    {
        if (TaskErrMessage::GetInstance()->EmptyMsg()) {
            return "";
        }
        const std::vector<std::string> messages = TaskErrMessage::GetInstance()->GetErrorMessage().msgList;
        return messages.empty() ? "" : messages[0];
    }
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_DOMAIN_TEST_UTIL_H
