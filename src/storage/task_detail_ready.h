// The storage operations report their failures through the calling thread's
// task error detail: without its holder they fail before they start.
#ifndef DVK_STORAGE_TASK_DETAIL_READY_H
#define DVK_STORAGE_TASK_DETAIL_READY_H

#include "log_proxy.h"
#include "task_err_message.h"

namespace TXC {

// Whether the holder of the task error details exists; an ERR line of
// `module` when it does not.
inline bool TaskDetailReady(const char* module)
{
    if (TaskErrMessage::GetInstance() == nullptr) {
        DVK_LOG(ERR, module) << " TaskErrMessage::GetInstance() return NULL";
        return false;
    }
    return true;
}

}  // namespace TXC

#endif  // DVK_STORAGE_TASK_DETAIL_READY_H
