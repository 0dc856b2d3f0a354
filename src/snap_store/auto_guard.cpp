/*
 * When a snap store is set, the destructor records an internal error unless a task detail exists.
 */
#include "auto_guard.h"

#include "task_err_message.h"

AutoGuard::~AutoGuard()
{
    if (pSnapStore == nullptr) {
        return;
    }
    TaskErrMessage* holder = TaskErrMessage::GetInstance();
    if (holder != nullptr && holder->EmptyMsg()) {
        holder->SetTaskDetail(ErrObject("Internal error", "", ""));
    }
}
