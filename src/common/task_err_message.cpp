/*
 * Keeps one process-wide holder of error details, made lazily by GetInstance under double-checked
 * locking, while each detail lives in a boost thread_specific_ptr, so every thread reads and
 * writes only its own. Writers reach it through SetTaskErrDetail, readers through GetErrorMessage
 * or EmptyMsg; DeleteTaskDetail frees the holder under the same mutex.
 */
#include "task_err_message.h"

#include "log_proxy.h"

#include <new>

std::atomic<TaskErrMessage*> TaskErrMessage::m_pTaskDetailInstance{nullptr};
std::mutex TaskErrMessage::mutex;

ErrObject::ErrObject(const std::string& message, const std::string& param1, const std::string& param2)
    : msgList{message, param1, param2}
{
}

ErrObject::ErrObject(const std::vector<std::string>& messages) : msgList(messages) {}

TaskErrMessage* TaskErrMessage::GetInstance()
{
    // Acquire pairs with the release store below, so a thread that sees the pointer also sees the
    // finished object.
    TaskErrMessage* instance = m_pTaskDetailInstance.load(std::memory_order_acquire);
    if (instance != nullptr) {
        return instance;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Checked again under the lock: another thread may have made the holder since the first load.
    instance = m_pTaskDetailInstance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = new (std::nothrow) TaskErrMessage();
        if (instance == nullptr) {
            DVK_LOG(ERR, "TaskDetail") << "Create taskDetailInstance failed,maybe memory is used out. ";
            return nullptr;
        }
        m_pTaskDetailInstance.store(instance, std::memory_order_release);
    }
    return instance;
}

void TaskErrMessage::DeleteTaskDetail()
{
    std::lock_guard<std::mutex> lock(mutex);
    delete m_pTaskDetailInstance.exchange(nullptr, std::memory_order_acq_rel);
}

void TaskErrMessage::SetTaskDetail(const ErrObject& detail)
{
    // reset deletes only this thread's earlier detail; other threads keep theirs.
    m_errTSP.reset(new ErrObject(detail));
}

void TaskErrMessage::CleanErrorMessage()
{
    m_errTSP.reset();
}

ErrObject TaskErrMessage::GetErrorMessage() const
{
    const ErrObject* detail = m_errTSP.get();
    return detail != nullptr ? *detail : ErrObject("Internal error", "", "");
}

bool TaskErrMessage::EmptyMsg() const
{
    return m_errTSP.get() == nullptr;
}

void TaskErrMessage::SetArrearOrInsufficientBalance(bool value)
{
    m_ArrearOrInsufficientBalance.store(value, std::memory_order_relaxed);
}

bool TaskErrMessage::GetArrearOrInsufficientBalance() const
{
    return m_ArrearOrInsufficientBalance.load(std::memory_order_relaxed);
}

void SetTaskErrDetail(const std::string& message)
{
    TaskErrMessage* holder = TaskErrMessage::GetInstance();
    if (holder != nullptr) {
        holder->SetTaskDetail(ErrObject(message, "", ""));
    }
}
