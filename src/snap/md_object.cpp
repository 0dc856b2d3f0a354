/*
 * Wraps the backend's metadata-object calls for one path, with m_mdHandle as the only open state.
 * Open sets it only after the backend succeeds with a non-zero handle. Read and Write answer
 * BACKEND_NOT_EXIST while it is 0, and Close zeroes it before calling the backend. The destructor
 * closes a file that is still open.
 */
#include "md_object.h"

#include "log_module.h"
#include "log_proxy.h"

MDObject::MDObject(int32_t handle, const std::string& path)
    : m_backend(BackendSS::GetInstance()), m_handle(handle), m_path(path)
{
}

MDObject::~MDObject()
{
    // The check skips the close, and its log line, for a file that was never opened or is already
    // closed.
    if (m_mdHandle != 0 && Close() != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed. file: " << m_path;
    }
}

BackEndRetCode MDObject::Open(const char* mode)
{
    if (m_backend == nullptr) {
        return BACKEND_FAILURE;
    }
    uint32_t mdHandle = 0;
    const BackEndRetCode rc = m_backend->OpenMDObject(m_handle, m_path, mode, &mdHandle);
    if (rc != BACKEND_SUCCESS) {
        return rc;
    }
    // A zero handle could not be told apart from "not open", so it is treated as a failure.
    if (mdHandle == 0) {
        return BACKEND_FAILURE;
    }
    m_mdHandle = mdHandle;
    return BACKEND_SUCCESS;
}

BackEndRetCode MDObject::Read(void* buffer, size_t elemSize, size_t count, size_t& read)
{
    // Reset first, so a caller never sees a stale count when the file is not open.
    read = 0;
    if (m_mdHandle == 0) {
        return BACKEND_NOT_EXIST;
    }
    return m_backend->ReadMDObject(m_handle, buffer, elemSize, count, m_mdHandle, read);
}

BackEndRetCode MDObject::Read(void* buffer, size_t elemSize, size_t count)
{
    size_t read = 0;
    return Read(buffer, elemSize, count, read);
}

BackEndRetCode MDObject::Write(const void* buffer, size_t elemSize, size_t count)
{
    if (m_mdHandle == 0) {
        return BACKEND_NOT_EXIST;
    }
    return m_backend->WriteMDObject(m_handle, buffer, elemSize, count, m_mdHandle);
}

BackEndRetCode MDObject::Close()
{
    if (m_mdHandle == 0) {
        return BACKEND_SUCCESS;
    }
    // The handle is cleared before the backend call, so a failed close is not tried again by the
    // destructor.
    const uint32_t mdHandle = m_mdHandle;
    m_mdHandle = 0;
    return m_backend->CloseMDObject(m_handle, mdHandle);
}
