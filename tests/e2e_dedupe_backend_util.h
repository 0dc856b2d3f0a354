// The deduplicated chain driven through the backend: a backend handle of a
// deduplicating layout (DeDupe, or DeDupeCompressed when the chain
// compresses) on the domain, served by the engine that the library's
// load-time set-up plugs into the backend (src/dvksdk.cpp, linked into the
// test program as into libdvksdk.so). The snapshot layers store these
// layouts' blocks with the plain write only: the hint and the clean ranges
// of an incremental reach the engine from the backend alone, the highest
// layer that drives the whole chain. The backend and the engine's facade
// are built once per process: every test runs in a process of its own.
#ifndef DVK_TESTS_E2E_DEDUPE_BACKEND_UTIL_H
#define DVK_TESTS_E2E_DEDUPE_BACKEND_UTIL_H

#include "backend_ss.h"
#include "config_test_util.h"
#include "e2e_dedupe_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace e2e_dedupe {

// What the backend reports when it closes a handle.
struct CloseSizes {
    uint64_t total = 0;  // the whole domain's stored bytes
    uint64_t task = 0;   // of them, stored by the closed session
};

// A domain below the temporary directory and the blocks of a chain written
// to it and read back through backend handles.
class BackendChainFixture : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // The engine's debug lines on every block would cost a quarter of
        // the run's CPU under the sanitizers.
        InitLogger(INFO);
        std::filesystem::create_directories(LogDir());
        // The engine takes an incremental's segments over from the hint
        // block where the caller says the bytes are clean, after comparing
        // them: off by default, and so the road the clean ranges take.
        WriteConf("vadozu.conf", EngineConf() + "UseCleanRange=1\nCheckCleanRange=1\n");
        m_backend = BackendSS::GetInstance();
        ASSERT_NE(m_backend, nullptr);
    }
    void TearDown() override
    {
        BackendSS::DeleteBackEndSS();
        ConfigFixture::TearDown();
    }

    std::string Domain() const
    {
        return m_dir / "domain";
    }

    static BackendType Layout(bool compress)
    {
        return compress ? DeDupeCompressed : DeDupe;
    }

    int32_t Open(bool compress)
    {
        int32_t handle = -1;
        EXPECT_EQ(m_backend->OpenHandle(Domain(), "", Layout(compress), handle, false), BACKEND_SUCCESS);
        return handle;
    }
    BackEndRetCode Close(int32_t handle, CloseSizes* sizes = nullptr)
    {
        CloseSizes reported;
        const BackEndRetCode rv = m_backend->CloseHandle(handle, reported.total, reported.task);
        if (sizes != nullptr) {
            *sizes = reported;
        }
        return rv;
    }

    // The record of a block write or read of `name` over `data`.
    static BlockInfo Record(const std::string& name, Bytes& data)
    {
        BlockInfo block;
        block.blockName = name;
        block.blockDataBuffer = data.data();
        block.bufferSize = static_cast<uint32_t>(data.size());
        return block;
    }

    // Stores `data` as block `index` of `image`: the full image plainly, the
    // incrementals with the previous image's block as hint. `data` is not
    // changed (the block record names a writable buffer).
    BackEndRetCode WriteBlock(int32_t handle, int image, int index, Bytes& data)
    {
        BlockInfo block = Record(BlockName(image, index), data);
        const BackEndRetCode rv =
            image == 0 ? m_backend->WriteObject(handle, block)
                       : m_backend->WriteObject(handle, BlockName(image - 1, index), CleanAgainstPrevious(image, index),
                                                block);
        // The size the caller records for the block is the size handed in.
        EXPECT_EQ(block.blockRealSize, kBlockBytes) << block.blockName;
        return rv;
    }
    // The block read back: its code, and its bytes when the read succeeded.
    BackEndRetCode Read(int32_t handle, const std::string& name, Bytes& data)
    {
        data.assign(kBlockBytes, '#');
        BlockInfo block = Record(name, data);
        const BackEndRetCode rv = m_backend->ReadObject(handle, block);
        data.resize(rv == BACKEND_SUCCESS ? block.bufferSize : 0);
        return rv;
    }

    // How often the engine found clean ranges that differ from the hint.
    size_t CleanRangeMismatches() const
    {
        return CountLogged("ERR", Dedupe::kModule, "the clean range is not match");
    }

    // Writes every block of `image` but the never written ones: an
    // incremental stores its unchanged blocks too, all clean against the hint.
    void WriteImage(int32_t handle, int image)
    {
        for (int index = 0; index < m_blocks; ++index) {
            if (KindOf(index) == Kind::kNeverWritten) {
                continue;
            }
            Content(image, index, m_expected);
            m_crcs[{image, index}] = Crc(m_expected);
            ASSERT_EQ(WriteBlock(handle, image, index, m_expected), BACKEND_SUCCESS) << BlockName(image, index);
        }
    }

    // The CRC-32 of block `index` of `image`, computed once per test.
    uint32_t ExpectedCrc(int image, int index)
    {
        const auto found = m_crcs.find({image, index});
        if (found != m_crcs.end()) {
            return found->second;
        }
        Bytes content;
        Content(image, index, content);
        return m_crcs[{image, index}] = Crc(content);
    }

    // Every written block of `image` reads back exactly; a never written one
    // reads as missing.
    void ExpectImageWhole(int32_t handle, int image)
    {
        for (int index = 0; index < m_blocks; ++index) {
            const BackEndRetCode rv = Read(handle, BlockName(image, index), m_read);
            if (KindOf(index) == Kind::kNeverWritten) {
                EXPECT_NE(rv, BACKEND_SUCCESS) << BlockName(image, index);
                continue;
            }
            ASSERT_EQ(rv, BACKEND_SUCCESS) << BlockName(image, index);
            ExpectReadBack(image, index);
        }
    }

    // m_read holds block `index` of `image` exactly, and its CRC-32 matches.
    void ExpectReadBack(int image, int index)
    {
        EXPECT_EQ(Crc(m_read), ExpectedCrc(image, index)) << BlockName(image, index);
        Content(image, index, m_expected);
        EXPECT_TRUE(m_read == m_expected) << BlockName(image, index);
    }

    BackendSS* m_backend = nullptr;
    int m_blocks = kDiskBlocks;  // of the disk, from its start
    Bytes m_expected;  // buffers of the blocks in flight
    Bytes m_read;
    std::map<std::pair<int, int>, uint32_t> m_crcs;  // by (image, block index)
};

}  // namespace e2e_dedupe

#endif  // DVK_TESTS_E2E_DEDUPE_BACKEND_UTIL_H
