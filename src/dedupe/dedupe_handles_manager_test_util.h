// Test support for the handle table: a table of the process's parameters
// whose domain objects get fake stores, and a gate that holds an operation
// inside a domain until the test lets it go.
#ifndef DVK_DEDUPE_DEDUPE_HANDLES_MANAGER_TEST_UTIL_H
#define DVK_DEDUPE_DEDUPE_HANDLES_MANAGER_TEST_UTIL_H

#include "dedupe_domain_test_util.h"
#include "dedupe_handles_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Dedupe {

// Entered by the held operation, opened by the test.
struct Gate {
    // Runs inside the operation: tells the test, then waits to be let go.
    // Only the first call is held.
    void Hold()
    {
        if (used.exchange(true)) {
            return;
        }
        entered.set_value();
        released.get_future().wait();
    }
    void WaitEntered()
    {
        entered.get_future().wait();
    }
    void Release()
    {
        released.set_value();
    }

    std::atomic<bool> used{false};
    std::promise<void> entered;
    std::promise<void> released;
};

class TableFixture : public DomainFixture {
protected:
    void TearDown() override
    {
        m_table.reset();
        DomainFixture::TearDown();
    }

    // The parameters from `conf`, then a table whose entries' domain objects
    // build fake stores, or the stores of m_storeFactory when it is set.
    void StartTable(const std::string& conf)
    {
        Start(conf);
        m_table = std::make_unique<HandlesManager>(&HandlesManager::AllocateEntries, [this](uint32_t index) {
            HandleOptions options;
            options.storeFactory = m_storeFactory ? m_storeFactory : FakeStoreFactory(m_stores[index]);
            return options;
        });
        ASSERT_TRUE(m_table->TEST_Built());
        m_stores.resize(m_table->TEST_EntryCount());
    }

    std::string PathOf(int n) const
    {
        return m_dir / ("domain" + std::to_string(n));
    }
    HandleEntry& EntryOf(int32_t handle)
    {
        return *m_table->TEST_EntryOf(handle);
    }
    Handle& DomainOf(int32_t handle)
    {
        return *EntryOf(handle).m_pHandle;
    }
    FakeStores& Stores(int32_t handle)
    {
        return m_stores[static_cast<uint32_t>(handle) >> 16];
    }
    // Starts SaveMetaData of `handle` on a thread of its own and returns it
    // once the operation is inside the domain, waiting at `gate` in the
    // blocks store.
    std::thread OperationHeld(int32_t handle, Gate& gate)
    {
        Stores(handle).blocks->during = [&gate] { gate.Hold(); };
        std::thread operation(
            [this, handle] { EXPECT_EQ(m_table->SaveMetaData(handle), ENGINE_STATUS_SUCCESS); });
        gate.WaitEntered();
        return operation;
    }

    // Starts the last close of `handle` on a thread of its own and returns
    // it once the close is inside the domain's close, whose last pass waits
    // at `gate`.
    std::thread CloseHeldInItsPass(int32_t handle, Gate& gate)
    {
        DomainOf(handle).TEST_SetDefrag([&gate](HandleInfo&, uint64_t, uint64_t*, bool&) {
            gate.Hold();
            return ENGINE_STATUS_SUCCESS;
        });
        EXPECT_EQ(DomainOf(handle).AddToDefragList(0x1F), ENGINE_STATUS_SUCCESS);
        std::thread closer(
            [this, handle] { EXPECT_EQ(m_table->CloseHandle(handle, nullptr, 600), ENGINE_STATUS_SUCCESS); });
        gate.WaitEntered();
        return closer;
    }

    int32_t Open(int n)
    {
        int32_t handle = -1;
        EXPECT_EQ(m_table->OpenHandle(PathOf(n), "", handle, false), ENGINE_STATUS_SUCCESS);
        return handle;
    }

    std::unique_ptr<HandlesManager> m_table;
    std::vector<FakeStores> m_stores;  // by entry
    StoreFactory m_storeFactory;       // when set, the stores of the domain objects made from then on
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_HANDLES_MANAGER_TEST_UTIL_H
