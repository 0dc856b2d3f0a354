// Fuzzes the statistics record of an object store (".metadata.json") and
// the sums made on what it holds: the input is the record, which a store
// loads, adds a write to, then a task and removals, saving each time.
#include "full_file_system_manager.h"
#include "fuzz_repository.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzRepository& repository = FuzzRepository::Get();
    const std::string root = repository.Path() + "/store";
    std::filesystem::create_directories(root);
    // Without its side file the record is taken as it stands.
    std::filesystem::remove(root + "/.CRCmetadata_Json");
    FuzzRepository::Put(root + "/.metadata.json", data, size);
    try {
        TXC::FileSystemManager store(root, true, repository.Path(), OBJECT_NO_CACHE_DATA);
        TXC::IOStatsJson stats;
        store.GetStats(stats);
        const std::string listed = stats.trasnsactions.empty() ? "none" : stats.trasnsactions.front().id;
        // A task's write saved at its end, then the chain-size operations.
        bool useVpp = false;
        const TXC::SharedStorageObj object = store.Get("abcdef", 0);
        if (object) {
            object->Write("0123456789abcdef", 16, useVpp);
        }
        store.EndSaveManager();
        store.AddTaskSizeToChainSizeFile("fuzz-task", 4194304);
        store.RemoveSnapIDFromChainSizeFile(listed, 4194304, true, true);
        store.SaveMetaDataV2(4194304, "fuzz-removed");
        store.GetStats(stats);
    } catch (const std::exception&) {
        // A record that cannot be read or written makes the store refuse to start.
    }
    return 0;
}
