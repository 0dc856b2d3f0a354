// The process-wide switch that allows requests to go through the local
// accelerator proxy. The administration side would set it; nothing in the
// library does, so the accelerator stays unused.
#ifndef DVK_IO_DEVICE_ENABLE_VPP_H
#define DVK_IO_DEVICE_ENABLE_VPP_H

#include <atomic>

class EnableVpp {
public:
    // Made on the first call.
    static EnableVpp& GetInstance();

    virtual ~EnableVpp() = default;
    EnableVpp(const EnableVpp&) = delete;
    EnableVpp& operator=(const EnableVpp&) = delete;

    void SetEnableVppSpeedUp(bool enable);
    bool GetEnableVppSpeedUp() const;

private:
    EnableVpp();

    // Read before every request attempt, on any thread.
    std::atomic<bool> m_enableVppSpeedUp{false};
};

#endif  // DVK_IO_DEVICE_ENABLE_VPP_H
