/*
 * Keeps the accelerator switch in one function-local instance built on first use, read and written
 * atomically from any thread.
 */
#include "enable_vpp.h"

#include "log_proxy.h"

EnableVpp& EnableVpp::GetInstance()
{
    static EnableVpp instance;
    return instance;
}

EnableVpp::EnableVpp()
{
    DVK_LOG(DEBUG, "EnableVpp") << "EnableVpp constructor Enter.";
}

void EnableVpp::SetEnableVppSpeedUp(bool enable)
{
    m_enableVppSpeedUp.store(enable);
}

bool EnableVpp::GetEnableVppSpeedUp() const
{
    return m_enableVppSpeedUp.load();
}
