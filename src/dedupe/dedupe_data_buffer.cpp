#include "dedupe_data_buffer.h"

#include "dedupe_defs.h"
#include "dedupe_params.h"
#include "log_proxy.h"

#include <cstring>
#include <new>

namespace Dedupe {

DedupeDataBuffer::DedupeDataBuffer()
{
    const DedupeParams* params = DedupeParams::GetInstance();
    if (params == nullptr) {
        DVK_LOG(ERR, kModule) << "params is null";
        return;
    }
    m_buffer.reset(new (std::nothrow) char[params->blockSize]);
    if (m_buffer == nullptr) {
        DVK_LOG(ERR, kModule) << "alloc memory failed";
        return;
    }
    std::memset(m_buffer.get(), 0, params->blockSize);
}

}  // namespace Dedupe
