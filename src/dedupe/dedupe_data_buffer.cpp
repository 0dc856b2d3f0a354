/*
 * Builds a container's data buffer: one zeroed block of the engine's block size, left null and
 * logged when parameters or memory are missing.
 */
#include "dedupe_data_buffer.h"

#include "dedupe_defs.h"
#include "dedupe_params.h"
#include "log_proxy.h"

namespace Dedupe {

DedupeDataBuffer::DedupeDataBuffer()
{
    const DedupeParams* params = DedupeParams::GetInstance();
    if (params == nullptr) {
        DVK_LOG(ERR, kModule) << "params is null";
        return;
    }
    m_buffer = NewZeroedPages<char>(params->blockSize);
    if (m_buffer == nullptr) {
        DVK_LOG(ERR, kModule) << "alloc memory failed";
    }
}

}  // namespace Dedupe
