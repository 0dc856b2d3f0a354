// Which class the process-wide backend and storage service get depends on
// which GetInstance runs first in the process. Every test here starts from a
// process of its own (CTest runs each one alone), and must not be run in one
// process with another.
#include "backend_ss.h"

#include "block_test_util.h"
#include "engine_fs.h"
#include "full_file_system_manager.h"
#include "json_helper.h"
#include "repo_layout.h"

#include <boost/crc.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using CallOrderTest = BlockFixture;

// The read side of the image functions asks first: every caller then gets
// the light engines, whose stores keep no statistics.
TEST_F(CallOrderTest, ReadSideFirstGivesEveryCallerLightEngines)
{
    // This is the first GetInstance call in the process and it goes through the read-side class,
    // so the shared instance becomes a CBackendSSForVADOZU.
    BackendSS* readSide = CBackendSSForVADOZU::GetInstance();
    ASSERT_NE(readSide, nullptr);
    BackendSS* backend = BackendSS::GetInstance();
    // The base class's GetInstance hands back that same object rather than creating a BackendSS.
    EXPECT_EQ(backend, readSide);
    EXPECT_EQ(typeid(*backend), typeid(CBackendSSForVADOZU));
    // The engine class follows the class of the backend instance.
    const std::unique_ptr<BackEndEngineInterface> engine = backend->NewEngineFS();
    EXPECT_EQ(typeid(*engine), typeid(CEngineFSForVADOZU));

    int32_t handle = 0;
    ASSERT_EQ(backend->OpenHandle(Repo(), "chain", FileSpaceCompressed, handle, true), BACKEND_SUCCESS);
    // Asking through the base class still yields the read-side service.
    FileSystemSS* service = FileSystemSS::GetInstance(OBJECT_CACHE_DATA);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(typeid(*service), typeid(CFileSystemSSForVADOZU));
    const auto store = service->NewFileSystemManagerForVADOZU(RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir),
                                                              true, Repo(), OBJECT_NO_CACHE_DATA);
    EXPECT_EQ(typeid(*store), typeid(TXC::CFileSystemManagerForVADOZU));

    std::vector<char> data = MakeBlock(Content::Mixed);
    BlockInfo written = WriteRecord("image_snap/disk_disk/0000000000000000", data, 3);
    ASSERT_EQ(backend->WriteObject(handle, written), BACKEND_SUCCESS);
    // Starting at 1 shows that CloseHandle writes zero rather than leaving the values alone.
    uint64_t total = 1;
    uint64_t task = 1;
    EXPECT_EQ(backend->CloseHandle(handle, total, task), BACKEND_SUCCESS);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(task, 0u);
    // The light store writes no statistics file.
    EXPECT_FALSE(std::filesystem::exists(RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir) + "/.metadata.json"));
    BackendSS::DeleteBackEndSS();
}

// The snapshot store's backend asks first: every caller then gets the full
// engines, whose stores keep the chain's size in statistics files.
TEST_F(CallOrderTest, BackendFirstGivesEveryCallerFullStores)
{
    // Here the base class asks first, so the read-side call below gets the same plain BackendSS.
    BackendSS* backend = BackendSS::GetInstance();
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(CBackendSSForVADOZU::GetInstance(), backend);
    EXPECT_EQ(typeid(*backend), typeid(BackendSS));
    const std::unique_ptr<BackEndEngineInterface> engine = backend->NewEngineFS();
    EXPECT_EQ(typeid(*engine), typeid(EngineFS));

    int32_t handle = 0;
    ASSERT_EQ(backend->OpenHandle(Repo(), "chain", FileSpaceCompressed, handle, true), BACKEND_SUCCESS);
    // Asking through the read-side class afterwards does not change the service's class.
    FileSystemSS* service = CFileSystemSSForVADOZU::GetInstance(OBJECT_CACHE_DATA);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(typeid(*service), typeid(FileSystemSS));
    // A store for another directory still gets the full manager.
    const auto store = service->NewFileSystemManagerForVADOZU(m_dir / "other", true, Repo(), OBJECT_NO_CACHE_DATA);
    EXPECT_EQ(typeid(*store), typeid(TXC::FileSystemManager));
    // The handle opened above already wrote the statistics file and the subdirectory checked next.
    const std::string json = RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir) + "/.metadata.json";
    ASSERT_TRUE(std::filesystem::exists(json));
    EXPECT_TRUE(std::filesystem::is_directory(RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir) + "/A5"));

    std::vector<char> data = MakeBlock(Content::Mixed);
    BlockInfo written = WriteRecord("image_snap/disk_disk/0000000000000000", data, 3);
    ASSERT_EQ(backend->WriteObject(handle, written), BACKEND_SUCCESS);
    ASSERT_GT(written.blockRealSize, 0u);
    // Starting at zero means the totals after close count exactly the one block written.
    uint64_t total = 0;
    uint64_t task = 0;
    EXPECT_EQ(backend->CloseHandle(handle, total, task), BACKEND_SUCCESS);
    // Both the chain total and the task total equal the stored size of that block.
    EXPECT_EQ(total, written.blockRealSize);
    EXPECT_EQ(task, written.blockRealSize);

    const std::string text = ReadWholeFile(json);
    TXC::Info stored;
    ASSERT_TRUE(JsonHelper::JsonStringToStruct(text, stored));
    EXPECT_EQ(stored.stats.total.bytes, static_cast<int64_t>(written.blockRealSize));
    // The checksum file holds the CRC-32 of the whole JSON text as its raw four bytes in host byte
    // order.
    boost::crc_32_type crc;
    crc.process_bytes(text.data(), text.size());
    const uint32_t expected = crc.checksum();
    std::string crcBytes(sizeof(expected), '\0');
    std::memcpy(crcBytes.data(), &expected, sizeof(expected));
    EXPECT_EQ(ReadWholeFile(RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir) + "/.CRCmetadata_Json"), crcBytes);

    // The redundant directory must exist before the backup; the backup then copies the statistics
    // file byte for byte.
    ASSERT_EQ(backend->CreateRedundantFilePath(FileSpace, Repo()), BACKEND_SUCCESS);
    ASSERT_EQ(backend->BackupMetadataJson(FileSpace, Repo()), BACKEND_SUCCESS);
    EXPECT_EQ(ReadWholeFile(RepoLayout::DirPath(Repo(), RepoLayout::kRedundantDir) + "/.metadata.json"), text);
    BackendSS::DeleteBackEndSS();
}

// The engines fix the storage service the same way, whichever kind of
// engine asks first.
struct EngineOrderCase {
    // Shown in test names and failure output.
    const char* label;
    // True when the read-side engine calls Init first.
    bool readSideFirst;
};

// Lets gtest print a case by its label.
void PrintTo(const EngineOrderCase& c, std::ostream* os)
{
    *os << c.label;
}

class EngineOrderTest : public BlockFixture, public ::testing::WithParamInterface<EngineOrderCase> {};

TEST_P(EngineOrderTest, TheFirstEngineFixesTheServiceOfBoth)
{
    const bool readSideFirst = GetParam().readSideFirst;
    EngineFS plain;
    CEngineFSForVADOZU readSide;
    // The engine that calls Init first is what fixes the shared service class.
    EngineFS& first = readSideFirst ? static_cast<EngineFS&>(readSide) : plain;
    EngineFS& second = readSideFirst ? plain : static_cast<EngineFS&>(readSide);
    // The second Init joins the service the first one chose.
    ASSERT_EQ(first.Init(), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(second.Init(), ENGINE_STATUS_SUCCESS);
    // Both engines return one service object, whichever of them asks.
    FileSystemSS* service = plain.GetInstance();
    EXPECT_EQ(service, readSide.GetInstance());
    if (readSideFirst) {
        EXPECT_EQ(typeid(*service), typeid(CFileSystemSSForVADOZU));
    } else {
        EXPECT_EQ(typeid(*service), typeid(FileSystemSS));
    }

    // Engines of two handles share the service and its handle table.
    int32_t firstHandle = -1;
    int32_t secondHandle = -1;
    ASSERT_EQ(first.OpenHandle(Repo(), "", false, firstHandle, false), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(second.OpenHandle(Repo(), "", false, secondHandle, false), ENGINE_STATUS_SUCCESS);
    // Both handles come from one handle table, so the two ids differ.
    EXPECT_NE(firstHandle, secondHandle);
    // The second engine can save metadata for a handle the first engine opened, which shows the
    // handle table is shared.
    EXPECT_EQ(second.SaveMetaData(firstHandle), ENGINE_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(FirstCaller, EngineOrderTest,
                         ::testing::Values(EngineOrderCase{"plain engine first", false},
                                           EngineOrderCase{"read side engine first", true}),
                         CaseName<EngineOrderCase>);

}  // namespace
