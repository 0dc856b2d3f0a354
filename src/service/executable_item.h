// Base classes of the work items of a thread pool: an item is executed once
// by a worker; an object item also reads and writes its data and is told when
// it is finished and when the next one starts.
#ifndef DVK_SERVICE_EXECUTABLE_ITEM_H
#define DVK_SERVICE_EXECUTABLE_ITEM_H

#include <exception>
#include <string>

namespace TXC {

// What executing an item that has no work of its own throws.
class NullItem : public std::exception {
public:
    NullItem() : message("NullItem") {}
    const char* what() const noexcept override
    {
        return message.c_str();
    }

private:
    std::string message;
};

class ExecutableItem {
public:
    virtual void Exec()
    {
        throw NullItem();
    }
    virtual ~ExecutableItem() = default;

protected:
    int m_result = 0;
};

class ExcutebleObject : public ExecutableItem {
public:
    void Exec() override = 0;
    virtual int Read() = 0;
    virtual int Write() = 0;
    virtual void Finish() {}
    virtual void Next() {}

protected:
    int m_State = 0;
    int m_QueueType = 0;
};

}  // namespace TXC

#endif  // DVK_SERVICE_EXECUTABLE_ITEM_H
