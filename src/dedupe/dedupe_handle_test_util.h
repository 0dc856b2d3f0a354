// Test support for a deduplication domain's handle: a temporary domain with
// its containers and data stores over a device that fails chosen steps, and
// the defragmentation list file read and written as bytes.
#ifndef DVK_DEDUPE_DEDUPE_HANDLE_TEST_UTIL_H
#define DVK_DEDUPE_DEDUPE_HANDLE_TEST_UTIL_H

#include "config_test_util.h"
#include "dedupe_container.h"
#include "dedupe_handle.h"
#include "dedupe_params.h"
#include "fault_io_device.h"
#include "full_file_system_manager.h"
#include "io_device_manager.h"
#include "persistent_fs_manager.h"
#include "repo_layout.h"
#include "task_err_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Dedupe {

// Container ids of the tests.
constexpr uint64_t A = 0xA1;
constexpr uint64_t B = 0xB2;
constexpr uint64_t C = 0xC3;
constexpr uint64_t D = 0xD4;

using IdMap = std::map<uint64_t, uint64_t>;

class HandleFixture : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        std::filesystem::create_directories(LogDir());
        // As the domain's open does: what is created below it is the owner's.
        m_ownerOnly = std::make_unique<GuardedOwnerOnlyDirectory>(m_dir / RepoLayout::kDedupeDir);
        WriteConf("vadozu.conf", "[DedupeEngine]\n");
        ASSERT_NE(DedupeParams::Alloc(), nullptr);
        std::filesystem::create_directories(ContainersDir());
        std::filesystem::create_directories(DataDir());
        m_containers = std::make_unique<TXC::PersistentFSManager>(ContainersDir(), true, m_dir.Path(),
                                                                   OBJECT_CACHE_DATA);
        m_data = std::make_unique<TXC::FileSystemManager>(DataDir(), true, m_dir.Path(), OBJECT_CACHE_DATA);
        m_handle.TEST_Info().path = m_dir.Path();
        m_handle.TEST_Info().containerOBM = m_containers.get();
        m_handle.TEST_Info().dataOBM = m_data.get();
        m_unit = std::make_unique<FaultStorageUnit>(m_dir.Path(), m_faults);
        TaskErrMessage::GetInstance()->CleanErrorMessage();
    }
    void TearDown() override
    {
        m_handle.TEST_DefragListFile().Reset(nullptr, "r");
        m_unit.reset();
        m_ownerOnly.reset();
        ConfigFixture::TearDown();
    }

    std::string ContainersDir() const
    {
        return m_dir / RepoLayout::kDedupeContainersDir;
    }
    std::string DataDir() const
    {
        return m_dir / RepoLayout::kDedupeDataDir;
    }
    std::string ListFile() const
    {
        return m_dir / RepoLayout::kDedupeDefragListName;
    }

    // Makes container `id` exist: its metadata and data objects, or only the
    // backups of a removal cut short.
    void MakeContainer(uint64_t id, bool backupsOnly = false)
    {
        const std::string name = ContainerIdText(id);
        const std::string sub = "/" + name.substr(0, 2) + "/";
        std::filesystem::create_directories(ContainersDir() + sub);
        std::filesystem::create_directories(DataDir() + sub);
        const std::string suffix = backupsOnly ? ".bk" : "";
        WriteWholeFile(ContainersDir() + sub + name + ".md" + suffix, "md");
        WriteWholeFile(DataDir() + sub + name + ".dat" + suffix, "dat");
    }

    static std::string Bytes(const std::vector<uint64_t>& ids)
    {
        std::string bytes(ids.size() * sizeof(uint64_t), '\0');
        if (!ids.empty()) {
            std::memcpy(&bytes[0], ids.data(), bytes.size());
        }
        return bytes;
    }
    // The file's ids as a close would leave them: a removal does not flush.
    std::vector<uint64_t> FileIds()
    {
        m_handle.TEST_DefragListFile().Flush(false);
        const std::string bytes = ReadWholeFile(ListFile());
        std::vector<uint64_t> ids(bytes.size() / sizeof(uint64_t));
        if (!ids.empty()) {
            std::memcpy(ids.data(), bytes.data(), ids.size() * sizeof(uint64_t));
        }
        return ids;
    }

    // A domain opened afresh over the list file as it stands.
    void Open()
    {
        ASSERT_EQ(m_handle.RecoverDefragList(), ENGINE_STATUS_SUCCESS);
    }
    void ExpectList(const IdMap& map, uint64_t count)
    {
        EXPECT_EQ(m_handle.TEST_DefragList(), map);
        EXPECT_EQ(m_handle.TEST_DefragIndex(), count);
    }

    std::unique_ptr<GuardedOwnerOnlyDirectory> m_ownerOnly;
    Handle m_handle;
    std::unique_ptr<TXC::PersistentFSManager> m_containers;
    std::unique_ptr<TXC::FileSystemManager> m_data;
    const std::shared_ptr<IOFaults> m_faults = std::make_shared<IOFaults>();
    std::unique_ptr<FaultStorageUnit> m_unit;
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_HANDLE_TEST_UTIL_H
