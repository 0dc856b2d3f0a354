// Fuzzes the loader of a snap's journal file (the blocks an aborted backup
// wrote, per disk): the input is the file.
#include "fuzz_repository.h"
#include "journal_block_map.h"
#include "snap.h"
#include "snap_journal_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzRepository& repository = FuzzRepository::Get();
    const std::string file = repository.SnapFile("journalBitMap.tmp");
    FuzzRepository::Put(file, data, size);
    JournalMap journals;
    uint32_t disks = 0;
    if (SnapFiles::LoadJournalFile(repository.Handle(), file, journals, disks) == SUCCESS) {
        for (const auto& journal : journals) {
            const uint64_t blocks = journal.second->_GetSize();
            journal.second->IsBlockBitSet(0);
            journal.second->IsBlockBitSet(blocks - 1);
            journal.second->IsBlockBitSet(blocks);
        }
    }
    return 0;
}
