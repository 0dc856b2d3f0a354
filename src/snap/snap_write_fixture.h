// A snap of one disk over a temporary repository, and the calls that write
// its blocks and read back their elements.
#ifndef DVK_SNAP_SNAP_WRITE_FIXTURE_H
#define DVK_SNAP_SNAP_WRITE_FIXTURE_H

#include "snap.h"
#include "snap_test_util.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

inline const boost::uuids::uuid kDisk = Uuid("0f0e0d0c-0b0a-0908-0706-050403020100");

class SnapWriteTest : public SnapFixture {
protected:
    std::unique_ptr<Snap> Create(BackendType type = FileSpace, uint8_t version = 3, bool doCrc = true,
                                 uint64_t blocks = 8)
    {
        return Snap::CreateNew({DiskInfo(blocks, kDisk)}, Repo(), type, "snap-test", doCrc, nullptr, nullptr,
                               version, boost::uuids::uuid{}, false, SnapCommParams());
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
};

#endif  // DVK_SNAP_SNAP_WRITE_FIXTURE_H
