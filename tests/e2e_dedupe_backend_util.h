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
#include "e2e_dedupe_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace e2e_dedupe {

// What the backend reports when it closes a handle.
struct CloseSizes {
    uint64_t total = 0;  // the whole domain's stored bytes
    uint64_t task = 0;   // of them, stored by the closed session
};

class BackendChainFixture : public ChainFixture {
protected:
    void SetUp() override
    {
        ChainFixture::SetUp();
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
        ChainFixture::TearDown();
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

    int WriteBlock(int32_t handle, int image, int index, Bytes& data) override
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
    int ReadBlock(int32_t handle, const std::string& name, Bytes& data) override
    {
        return Read(handle, name, data);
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

    BackendSS* m_backend = nullptr;
};

}  // namespace e2e_dedupe

#endif  // DVK_TESTS_E2E_DEDUPE_BACKEND_UTIL_H
