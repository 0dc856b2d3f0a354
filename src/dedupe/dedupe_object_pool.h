// A fixed pool of preallocated objects of one kind, keyed by (handle number,
// object id): the storage of the deduplication object cache. Operations on
// one key at the same time share one item, so the object is loaded once and
// the item's locks order the operations; the last holder's release drops the
// key and clears the value, so the next user of the id loads it again.
//
// Free items sit in a ring threaded through their `next` and `prev` indices;
// a held item is out of the ring, with both indices -1. A free item is reused
// in this order: the most recently released one first, then the items never
// used, in index order. An exhausted pool answers null at once: nothing
// waits, and no item is ever taken from its holders.
//
// The value type T needs: default construction (which allocates the
// object's storage), Reset(), SetId(K) and GetId().
#ifndef DVK_DEDUPE_DEDUPE_OBJECT_POOL_H
#define DVK_DEDUPE_DEDUPE_OBJECT_POOL_H

#include "dedupe_defs.h"
#include "engine_ret_code.h"
#include "log_proxy.h"

#include <pthread.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace Dedupe {

enum ItemState : int {
    NEW = 1,      // keyed, the value not loaded
    LOADED = 2,   // the value holds the object of its key
    INVALID = 4,  // a block whose value may no longer be used
};

template <class T>
struct Item {
    T value;
    // Neighbours in the free ring; both -1 exactly while the item is held.
    int next = -1;
    int prev = -1;
    int refcount = 0;  // holders; 0 while in the ring
    ItemState state = NEW;
    uint32_t handle = 0;  // the handle number of the item's key
    std::mutex mutex;            // held while the state is tested and the value loaded
    std::shared_mutex rw_mutex;  // held by an accessor for its whole life
};

template <class K, class T>
class ObjectPool {
public:
    using PoolItem = Item<T>;

    // Builds `size` items, all free. A size of 0 or less, or memory that
    // cannot be had, leaves the pool empty (logged): GetSize tells.
    explicit ObjectPool(int size);
    ~ObjectPool();
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    // The item of (handle, id), one more holder: the one that carries the key,
    // or a free one keyed anew (cleared, state NEW); null when none is free.
    PoolItem* AquireItem(uint32_t handle, const K& id);
    // One holder fewer; the last one drops the key and clears the value,
    // whatever `discard` says. 9 for an item that nobody holds or that is
    // not one of the pool's.
    EngineRetCode ReleaseItem(PoolItem* item, bool discard);
    // Forgets every key of `handle`; 9, forgetting nothing, while any of its
    // items is held.
    EngineRetCode CloseHandle(uint32_t handle);

    int GetSize() const
    {
        return m_size;
    }
    // The item's position in the pool, -1 for one that is not the pool's.
    int IndexOf(const PoolItem* item) const;
    // The holders of the item that carries (handle, id); 0 when none does.
    int Holders(uint32_t handle, const K& id);

private:
    using Key = std::pair<uint32_t, K>;  // handle number first, then id

    EngineRetCode PushItem(PoolItem* item, bool discard);
    PoolItem* PopItem();
    PoolItem* PopItem(PoolItem* wanted);
    PoolItem* PopItemInternal(int index);
    // Erases the key that the item at `index` carries, if any.
    void DropKey(int index);

    int m_size = 0;
    int m_freeHead = -1;
    std::unique_ptr<PoolItem[]> m_pItems;
    // The key each item carries, by index: what is erased when it is reused
    // or released, however the value's own id was changed meanwhile.
    std::unique_ptr<std::optional<Key>[]> m_keys;
    std::map<Key, PoolItem*> m_map;
    std::mutex m_mutex;  // the ring, the map, holders, keys, clearing and re-keying of values
};

template <class K, class T>
ObjectPool<K, T>::ObjectPool(int size)
{
    if (size <= 0) {
        DVK_LOG(ERR, kModule) << "size <= 0";
        return;
    }
    m_pItems.reset(new (std::nothrow) PoolItem[size]);
    m_keys.reset(new (std::nothrow) std::optional<Key>[size]);
    if (m_pItems == nullptr || m_keys == nullptr) {
        m_pItems.reset();
        m_keys.reset();
        DVK_LOG(ERR, kModule) << "m_size=0";
        return;
    }
    m_size = size;
    for (int i = 0; i < size; ++i) {
        PoolItem& item = m_pItems[i];
        item.value.Reset();
        item.next = item.prev = -1;
        item.refcount = 1;
        item.state = NEW;
        if (PushItem(&item, false) != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << "Cannot push item, i=" << i;
            m_size = i;
            return;
        }
    }
}

template <class K, class T>
ObjectPool<K, T>::~ObjectPool()
{
    m_map.clear();
    if (m_pItems == nullptr) {
        DVK_LOG(ERR, kModule) << "Deleted instance have no items";
    }
}

template <class K, class T>
int ObjectPool<K, T>::IndexOf(const PoolItem* item) const
{
    if (item == nullptr || m_pItems == nullptr || item < m_pItems.get() || item >= m_pItems.get() + m_size) {
        return -1;
    }
    return static_cast<int>(item - m_pItems.get());
}

template <class K, class T>
int ObjectPool<K, T>::Holders(uint32_t handle, const K& id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_map.find(Key(handle, id));
    return found != m_map.end() ? found->second->refcount : 0;
}

template <class K, class T>
typename ObjectPool<K, T>::PoolItem* ObjectPool<K, T>::AquireItem(uint32_t handle, const K& id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const Key key(handle, id);
    const auto found = m_map.find(key);
    const bool isNewKey = found == m_map.end();
    PoolItem* item = isNewKey ? PopItem() : PopItem(found->second);
    if (item == nullptr) {
        DVK_LOG(ERR, kModule) << "pItem is NULL, id = " << id << ", end? = " << (isNewKey ? 1 : 0);
        return nullptr;
    }
    if (isNewKey) {
        // Nobody holds or waits for a free item's lock: the new key gets a
        // new one, so that the orders in which the item's earlier objects
        // were locked with others are not taken for this object's (a lock-
        // order checker would see cycles between unrelated objects). The
        // library's destructor leaves the statically initialised rwlock as
        // it is: only the explicit destroy tells a checker that it is gone.
        // The item's `mutex` is not renewed: nothing waits for another item's
        // lock while holding it, and a refused block writer still holds it
        // while it gives the item back.
        pthread_rwlock_destroy(static_cast<pthread_rwlock_t*>(item->rw_mutex.native_handle()));
        item->rw_mutex.~shared_mutex();
        new (&item->rw_mutex) std::shared_mutex();
        const int index = IndexOf(item);
        DropKey(index);
        item->value.Reset();
        item->value.SetId(id);
        item->handle = handle;
        item->state = NEW;
        m_map.emplace(key, item);
        m_keys[index] = key;
    }
    return item;
}

template <class K, class T>
EngineRetCode ObjectPool<K, T>::ReleaseItem(PoolItem* item, bool /*discard*/)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing keeps an object past its last holder: a later user must not
    // see a value that its last holder changed and did not save.
    return PushItem(item, true);
}

template <class K, class T>
EngineRetCode ObjectPool<K, T>::CloseHandle(uint32_t handle)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto first = m_map.lower_bound(Key(handle, K()));
    auto last = first;
    for (; last != m_map.end() && last->first.first == handle; ++last) {
        if (last->second->refcount > 0) {
            DVK_LOG(ERR, kModule) << " id=" << last->first.second << ", rc=" << last->second->refcount;
            return DEDUPE_GENERAL_ERROR;
        }
    }
    for (auto it = first; it != last; ++it) {
        m_keys[IndexOf(it->second)].reset();
    }
    m_map.erase(first, last);
    return ENGINE_STATUS_SUCCESS;
}

template <class K, class T>
EngineRetCode ObjectPool<K, T>::PushItem(PoolItem* item, bool discard)
{
    const int index = IndexOf(item);
    if (index < 0) {
        DVK_LOG(ERR, kModule) << " index=" << index << ", out of range, pItem=" << static_cast<const void*>(item)
                              << ", out of range, m_pItem = " << static_cast<const void*>(m_pItems.get());
        return DEDUPE_GENERAL_ERROR;
    }
    if (item->refcount >= 2) {
        --item->refcount;
        return ENGINE_STATUS_SUCCESS;
    }
    if (item->refcount <= 0) {
        DVK_LOG(ERR, kModule) << " index = " << index << ", rc = 0";
        return DEDUPE_GENERAL_ERROR;
    }
    if (item->next >= 0 || item->prev >= 0) {
        DVK_LOG(ERR, kModule) << " index = " << index << ", item already points somewhere, next=" << item->next
                              << ", prev=" << item->prev;
        return DEDUPE_GENERAL_ERROR;
    }
    item->refcount = 0;
    // Into the ring at its end, just before the first item.
    if (m_freeHead < 0) {
        item->next = item->prev = index;
        m_freeHead = index;
    } else {
        PoolItem& head = m_pItems[m_freeHead];
        const int tail = head.prev;
        item->next = m_freeHead;
        item->prev = tail;
        m_pItems[tail].next = index;
        head.prev = index;
    }
    if (discard) {
        m_freeHead = index;
        DropKey(index);
        item->value.Reset();
    }
    return ENGINE_STATUS_SUCCESS;
}

template <class K, class T>
typename ObjectPool<K, T>::PoolItem* ObjectPool<K, T>::PopItem()
{
    if (m_freeHead < 0) {
        DVK_LOG(ERR, kModule) << "The pool is empty";
        return nullptr;
    }
    return PopItemInternal(m_freeHead);
}

template <class K, class T>
typename ObjectPool<K, T>::PoolItem* ObjectPool<K, T>::PopItem(PoolItem* wanted)
{
    const int index = IndexOf(wanted);
    if (index < 0) {
        DVK_LOG(ERR, kModule) << "index=" << index << ", out of range, pItem = " << static_cast<const void*>(wanted)
                              << ", out of range, m_pItem = " << static_cast<const void*>(m_pItems.get());
        return nullptr;
    }
    if (wanted->next == -1 || wanted->prev == -1) {
        ++wanted->refcount;
        return wanted;
    }
    return PopItemInternal(index);
}

template <class K, class T>
typename ObjectPool<K, T>::PoolItem* ObjectPool<K, T>::PopItemInternal(int index)
{
    if (m_pItems == nullptr) {
        DVK_LOG(ERR, kModule) << "m_pItems is NULL";
        return nullptr;
    }
    PoolItem& item = m_pItems[index];
    if (m_freeHead == index && item.next == index) {
        m_freeHead = -1;
    } else {
        m_pItems[item.prev].next = item.next;
        m_pItems[item.next].prev = item.prev;
        if (m_freeHead == index) {
            m_freeHead = item.next;
        }
    }
    item.next = item.prev = -1;
    ++item.refcount;
    return &item;
}

template <class K, class T>
void ObjectPool<K, T>::DropKey(int index)
{
    std::optional<Key>& key = m_keys[index];
    if (key.has_value()) {
        m_map.erase(*key);
        key.reset();
    }
}

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_OBJECT_POOL_H
