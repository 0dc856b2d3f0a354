// A snap of one disk over a temporary repository, and the calls that write
// its blocks and read back their elements.
#ifndef DVK_SNAP_SNAP_WRITE_FIXTURE_H
#define DVK_SNAP_SNAP_WRITE_FIXTURE_H

#include "object_id.h"
#include "snap.h"
#include "snap_test_util.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

// Data that compresses and is not zero; blocks of different seeds differ.
inline std::vector<char> DataBlock(uint32_t size = kBlockSize, unsigned seed = 0)
{
    std::vector<char> data(size);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 7 + i / 4096 + seed) & 0xFF);
    }
    return data;
}

class SnapWriteTest : public SnapFixture {
protected:
    std::unique_ptr<Snap> Create(BackendType type = FileSpace, uint8_t version = 3, bool doCrc = true,
                                 uint64_t blocks = 8, const Snap* prev = nullptr)
    {
        return Snap::CreateNew({DiskInfo(blocks, kDisk)}, Repo(), type, "snap-test", doCrc, nullptr, prev, version,
                               boost::uuids::uuid{}, false, SnapCommParams());
    }
    // The read-only snap of a saved image.
    std::unique_ptr<Snap> Open(boost::uuids::uuid id, BackendType type = FileSpace)
    {
        std::unique_ptr<Snap> snap;
        EXPECT_EQ(Snap::Open(id, Repo(), type, snap, "snap-test", nullptr, 0, "", false), SUCCESS);
        return snap;
    }
    // The next image of a chain: a new snap whose maps start from those of
    // the saved image `prevId`.
    std::unique_ptr<Snap> CreateNext(boost::uuids::uuid prevId, BackendType type = FileSpace, uint8_t version = 3,
                                     uint64_t blocks = 8)
    {
        std::unique_ptr<Snap> prev = Open(prevId, type);
        if (prev == nullptr) {
            return nullptr;
        }
        std::unique_ptr<Snap> snap = Create(type, version, true, blocks, prev.get());
        Close(std::move(prev), false);
        return snap;
    }
    // Closes a snap, saving it when asked; its id.
    static boost::uuids::uuid Close(std::unique_ptr<Snap> snap, bool save)
    {
        const boost::uuids::uuid id = snap->GetSnapId();
        EXPECT_EQ(Snap::Close(std::move(snap), save, nullptr, nullptr, SnapCommParams()), SUCCESS);
        return id;
    }
    static BlockInfo Record(uint64_t index, std::vector<char>& data)
    {
        BlockInfo info;
        info.blockId = index;
        info.blockDataBuffer = data.data();
        info.bufferSize = static_cast<uint32_t>(data.size());
        return info;
    }
    static int Write(Snap& snap, BlockInfo& info, boost::uuids::uuid disk = kDisk)
    {
        return snap.WriteBlock(disk, info, {}, boost::uuids::uuid{}, false);
    }
    static int Write(Snap& snap, uint64_t index, const std::vector<char>& data)
    {
        BlockInfo info = Record(index, const_cast<std::vector<char>&>(data));  // a write only reads the data
        return Write(snap, info);
    }
    static BlockElement Element(const Snap& snap, uint64_t index)
    {
        return snap.GetDisksMap().at(kDisk)->GetBlockElementsPtr()[index];
    }
    static std::string Name(boost::uuids::uuid owner, uint64_t index)
    {
        std::string name;
        Snap::GetBlockName(owner, kDisk, index, name);
        return name;
    }
    // The file that holds the object of a block in bucket 0.
    std::string StoredFile(boost::uuids::uuid owner, uint64_t index) const
    {
        return ObjectFile(Repo(), ID(Name(owner, index)).c_str);
    }
};

#endif  // DVK_SNAP_SNAP_WRITE_FIXTURE_H
