// The process-wide registry of images opened for reading. Every handle that
// opens an image registers it here under the repository path and the image
// id; handles of one image share one FragmentSnap (its header and loaded
// fragments) with a reference count, and the last close closes it.
#ifndef DVK_FRAGMENT_FRAGMENT_SNAP_MANAGER_H
#define DVK_FRAGMENT_FRAGMENT_SNAP_MANAGER_H

#include "fragment_snap.h"

#include <boost/thread/mutex.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// s_mutex guards the instance and every map access, and is never held while
// a snap is opened, loaded, closed or read: a slow open of one image does not
// hold up lookups of others.
class CFragmentSnapManagerForVADOZU {
public:
    // The registry, created on first use; null when it cannot be allocated.
    static CFragmentSnapManagerForVADOZU* GetInstance();

    // Registers (or counts once more) the image and opens it; a failed open
    // takes its reference back and returns the open's code.
    BackEndRetCode Open(const boost::uuids::uuid& snapId, const std::string& path, BackendType type,
                        const std::string& dek, bool updateSize, SnapRelationsInChain relation);
    // Drops one reference; the last one closes the snap. 1 for a key that is
    // not registered.
    virtual BackEndRetCode Close(const std::string& path, const boost::uuids::uuid& snapId,
                                 const FileCloseStatus& status, uint64_t* chainSizeInBytes, uint64_t* taskSizeInBytes,
                                 SnapRelationsInChain relation);
    // The registered snap, reference count untouched; empty when none. A
    // holder keeps the snap alive after its last close, with its backend
    // handle closed.
    std::shared_ptr<FragmentSnap> GetFragmentSnap(const std::string& path, const boost::uuids::uuid& snapId,
                                                  SnapRelationsInChain relation);

protected:
    struct SnapsMapEntry {
        explicit SnapsMapEntry(std::shared_ptr<FragmentSnap> snap) : fragmentSnap(std::move(snap)) {}
        uint64_t refCount = 0;  // opens not yet matched by a close
        std::shared_ptr<FragmentSnap> fragmentSnap;
    };

    CFragmentSnapManagerForVADOZU() = default;
    // The singleton is never destroyed.
    ~CFragmentSnapManagerForVADOZU() = default;
    CFragmentSnapManagerForVADOZU(const CFragmentSnapManagerForVADOZU&) = delete;
    CFragmentSnapManagerForVADOZU& operator=(const CFragmentSnapManagerForVADOZU&) = delete;

    // The entry's snap with its count raised, or a new CFragmentSnapForVADOZU
    // registered with count 1; empty when it cannot be allocated.
    virtual std::shared_ptr<FragmentSnap> AddSnapsMap(const boost::uuids::uuid& snapId, const std::string& path,
                                                      SnapRelationsInChain relation);
    // The entry's snap with its count raised, or a new snap from `make`
    // registered with count 1; empty when `make` gives null.
    std::shared_ptr<FragmentSnap> AddSnapsMapEntry(const boost::uuids::uuid& snapId, const std::string& path,
                                                   SnapRelationsInChain relation, FragmentSnap* (*make)());
    // Lowers the count; at 0 erases the entry and hands its snap out in
    // `snap`, else leaves `snap` empty. False for a key not registered.
    bool EraseSnapsMap(const boost::uuids::uuid& snapId, const std::string& path, std::shared_ptr<FragmentSnap>& snap,
                       SnapRelationsInChain relation);
    // The id's part of a key: its text, "pre_" or "next_" before it, or
    // "" for another relation.
    std::string GetSnapRelationId(const boost::uuids::uuid& snapId, SnapRelationsInChain relation);

    std::map<std::string, SnapsMapEntry> m_snapsMap;
    static boost::mutex s_mutex;

private:
    static CFragmentSnapManagerForVADOZU* s_instance;
};

#endif  // DVK_FRAGMENT_FRAGMENT_SNAP_MANAGER_H
