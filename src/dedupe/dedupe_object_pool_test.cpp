// The pool's state machine on a value type that shows what the pool did to
// it: every operation of one scenario runs on one pool, and each step states
// the item it must hand out (or null) and the item's holders and state.
#include "dedupe_object_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Dedupe {
namespace {

// The value records what the pool did to it: Reset sets id to 0 and clears `loaded`. That lets the
// steps tell a cleared value from one still holding a load.
struct Value {
    void Reset()
    {
        id = 0;
        ++resets;
        loaded = false;
    }
    void SetId(uint64_t newId)
    {
        id = newId;
    }
    uint64_t GetId() const
    {
        return id;
    }

    uint64_t id = 0;
    int resets = 0;
    bool loaded = false;  // set by a step, as an accessor would load it
};

using Pool = ObjectPool<uint64_t, Value>;

enum class Op { kAcquire, kRelease, kLoad, kClose };

// Fields a step's op does not use stay 0. The helpers below fill them in by op: Acquire expects 1
// holder unless told otherwise, and Release expects success and 0 holders.
struct Step {
    Op op;
    uint32_t handle;   // kAcquire, kClose
    uint64_t id;       // kAcquire
    int item;          // kRelease, kLoad: the item; kAcquire: the item expected, -1 for null
    int result = 0;    // kRelease, kClose
    int refcount = 1;  // kAcquire, kRelease: the item's holders afterwards
};

Step Acquire(uint32_t handle, uint64_t id, int item, int refcount = 1)
{
    return {Op::kAcquire, handle, id, item, 0, refcount};
}
Step Release(int item, int result = 0, int refcount = 0)
{
    return {Op::kRelease, 0, 0, item, result, refcount};
}
Step Load(int item)
{
    return {Op::kLoad, 0, 0, item};
}
Step Close(uint32_t handle, int result)
{
    return {Op::kClose, handle, 0, 0, result};
}

struct Scenario {
    std::string label;
    int size;
    std::vector<Step> steps;
};

TEST(ObjectPoolTest, StateMachine)
{
    // In the reuse scenario, releasing 0 and then 1 makes 1 the ring's head, with 0 after it,
    // ahead of the unused 2 and 3. In the first scenario, key 12 is still served from its held
    // item after the pool runs out.
    const std::vector<Scenario> scenarios = {
        {"items go out in index order and an exhausted pool answers null at once", 3,
         {Acquire(1, 10, 0), Acquire(1, 11, 1), Acquire(1, 12, 2), Acquire(1, 13, -1), Acquire(1, 12, 2, 2)}},
        {"one key twice shares the item; the last release drops the key and clears the value", 2,
         {Acquire(1, 10, 0), Load(0), Acquire(1, 10, 0, 2), Release(0, 0, 1), Acquire(1, 10, 0, 2), Release(0, 0, 1),
          Release(0), Acquire(1, 10, 0)}},
        {"a released item serves the next key first, NEW and cleared", 3,
         {Acquire(1, 10, 0), Load(0), Release(0), Acquire(1, 11, 0)}},
        {"reuse: the most recently released first, then the unused in index order", 4,
         {Acquire(1, 1, 0), Acquire(1, 2, 1), Release(0), Release(1), Acquire(1, 3, 1), Acquire(1, 4, 0),
          Acquire(1, 5, 2), Acquire(1, 6, 3), Acquire(1, 7, -1)}},
        {"the same id under two handles is two keys", 2,
         {Acquire(1, 10, 0), Acquire(2, 10, 1), Acquire(3, 10, -1), Release(1), Acquire(1, 10, 0, 2)}},
        {"a double release is refused and changes nothing", 2,
         {Acquire(1, 10, 0), Release(0), Release(0, 9, 0), Acquire(1, 11, 0), Acquire(1, 12, 1)}},
        {"a pool of one item reuses it after each release", 1,
         {Acquire(1, 10, 0), Acquire(1, 11, -1), Release(0), Acquire(1, 11, 0), Release(0), Acquire(1, 12, 0)}},
        {"closing a handle with a held item refuses and keeps every key", 3,
         {Acquire(1, 10, 0), Acquire(2, 20, 1), Close(1, 9), Acquire(1, 10, 0, 2), Acquire(2, 20, 1, 2),
          Close(3, 0), Close(2, 9), Acquire(2, 20, 1, 3)}},
        {"closing a handle without keys, or whose items were given back, succeeds", 2,
         {Close(1, 0), Acquire(1, 10, 0), Release(0), Close(1, 0), Acquire(1, 10, 0)}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.label);
        Pool pool(scenario.size);
        ASSERT_EQ(pool.GetSize(), scenario.size);
        // Holds the pointer each item was handed out as, by index, for later Release and Load
        // steps.
        std::vector<Pool::PoolItem*> items(scenario.size, nullptr);
        for (size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step& step = scenario.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (step.op) {
            case Op::kAcquire: {
                Pool::PoolItem* item = pool.AquireItem(step.handle, step.id);
                if (step.item < 0) {
                    EXPECT_EQ(item, nullptr);
                    break;
                }
                ASSERT_NE(item, nullptr);
                EXPECT_EQ(pool.IndexOf(item), step.item);
                EXPECT_EQ(item->refcount, step.refcount);
                EXPECT_EQ(item->value.GetId(), step.id);
                EXPECT_EQ(item->handle, step.handle);
                EXPECT_EQ(item->next, -1);
                EXPECT_EQ(item->prev, -1);
                // A key exists only while its item is held, so 1 holder after an acquire means the
                // item came from the ring and was just keyed.
                if (step.refcount == 1) {
                    // Newly keyed: cleared, nothing loaded yet.
                    EXPECT_EQ(item->state, NEW);
                    EXPECT_FALSE(item->value.loaded);
                } else {
                    // A shared item keeps whatever load state an earlier holder left it in.
                    EXPECT_EQ(item->value.loaded, item->state == LOADED);
                }
                items[step.item] = item;
                break;
            }
            case Op::kLoad:
                items[step.item]->value.loaded = true;
                items[step.item]->state = LOADED;
                break;
            case Op::kRelease:
                EXPECT_EQ(pool.ReleaseItem(items[step.item], false), step.result);
                EXPECT_EQ(items[step.item]->refcount, step.refcount);
                // After the last release, the value must be cleared and the item back in the ring,
                // with next at 0 or above.
                if (step.refcount == 0) {
                    EXPECT_FALSE(items[step.item]->value.loaded);
                    EXPECT_GE(items[step.item]->next, 0);
                }
                break;
            case Op::kClose:
                EXPECT_EQ(pool.CloseHandle(step.handle), step.result);
                break;
            }
        }
    }
}

TEST(ObjectPoolTest, ForeignItemsAreRefused)
{
    Pool pool(2);
    Pool other(1);
    Pool::PoolItem* mine = pool.AquireItem(1, 10);
    Pool::PoolItem* theirs = other.AquireItem(1, 10);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    // Items outside this pool's array fail IndexOf, so they are refused without touching their
    // holders. Null is refused the same way.
    EXPECT_EQ(pool.ReleaseItem(theirs, true), DEDUPE_GENERAL_ERROR);
    EXPECT_EQ(pool.ReleaseItem(nullptr, true), DEDUPE_GENERAL_ERROR);
    EXPECT_EQ(theirs->refcount, 1);
    EXPECT_EQ(pool.IndexOf(theirs), -1);
    // The refused releases changed nothing here: key (1, 10) still maps to `mine`, which gains a
    // second holder.
    EXPECT_EQ(pool.AquireItem(1, 10), mine);
    EXPECT_EQ(mine->refcount, 2);
}

TEST(ObjectPoolTest, SizesThatBuildNoPool)
{
    // A pool built with a size of 0 or less has no items and no keys, so closing any handle finds
    // nothing held and succeeds.
    for (const int size : {0, -1, -100}) {
        Pool pool(size);
        EXPECT_EQ(pool.GetSize(), 0) << size;
        EXPECT_EQ(pool.AquireItem(1, 10), nullptr) << size;
        EXPECT_EQ(pool.CloseHandle(1), ENGINE_STATUS_SUCCESS) << size;
    }
}

// A value whose id a holder changed (a failed load may leave another id in a
// container's header) still gives up its key on the last release.
TEST(ObjectPoolTest, KeyIsDroppedEvenWhenTheValueChangedItsId)
{
    // With a pool of 2, the released item 0 becomes the head and serves key 11. Key 10 then gets
    // item 1 with 1 holder. That shows the stored key (1, 10) was erased, not (1, 99).
    Pool pool(2);
    Pool::PoolItem* item = pool.AquireItem(1, 10);
    ASSERT_NE(item, nullptr);
    item->value.SetId(99);
    ASSERT_EQ(pool.ReleaseItem(item, false), ENGINE_STATUS_SUCCESS);
    Pool::PoolItem* other = pool.AquireItem(1, 11);
    ASSERT_EQ(other, item);
    Pool::PoolItem* again = pool.AquireItem(1, 10);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, item);
    EXPECT_EQ(again->refcount, 1);
    EXPECT_EQ(item->value.GetId(), 11U);
}

}  // namespace
}  // namespace Dedupe
