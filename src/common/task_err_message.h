// The task error detail: per thread, the last error a failing storage layer
// recorded (a message and two parameters) for the calling program to read.
#ifndef DVK_COMMON_TASK_ERR_MESSAGE_H
#define DVK_COMMON_TASK_ERR_MESSAGE_H

#include <boost/thread/tss.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class ErrObject {
public:
    ErrObject(const std::string& message, const std::string& param1, const std::string& param2);
    explicit ErrObject(const std::vector<std::string>& messages);

    // The message first, then its parameters; an empty text stands for a
    // missing parameter.
    std::vector<std::string> msgList;
};

class TaskErrMessage {
public:
    // The process-wide holder, made on first use; null (with an ERR line)
    // when memory runs out.
    static TaskErrMessage* GetInstance();
    // Frees the holder; the next GetInstance makes a new, empty one.
    static void DeleteTaskDetail();

    // Replaces the calling thread's detail with a copy of `detail`.
    void SetTaskDetail(const ErrObject& detail);
    void CleanErrorMessage();
    // A copy of the calling thread's detail, or "Internal error" with two
    // empty parameters when it has none; the slot is not changed.
    ErrObject GetErrorMessage() const;
    bool EmptyMsg() const;

    // Raised when the object storage reports the account in arrears or its
    // balance insufficient; stays raised.
    void SetArrearOrInsufficientBalance(bool value);
    bool GetArrearOrInsufficientBalance() const;

private:
    TaskErrMessage() = default;

    boost::thread_specific_ptr<ErrObject> m_errTSP;
    std::atomic<bool> m_ArrearOrInsufficientBalance{false};

    static std::atomic<TaskErrMessage*> m_pTaskDetailInstance;
    static std::mutex mutex;
};

// Records `message` with two empty parameters as the calling thread's detail;
// nothing when the holder cannot be made (it has logged why).
void SetTaskErrDetail(const std::string& message);

#endif  // DVK_COMMON_TASK_ERR_MESSAGE_H
