// The class-wide part of the rate limiters: the registry of named limiters
// and the producer thread that ticks them.
#include "job_qos_manager.h"

#include "log_module.h"
#include "log_proxy.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

namespace {

// Names compare as C strings: up to the first NUL.
bool SameName(const std::string& name, const std::string& identity)
{
    return strcmp(name.c_str(), identity.c_str()) == 0;
}

}  // namespace

// The producer thread: started by its construction at library load, stopped
// and joined by its destruction at unload, so that no thread runs on in code
// that is about to be unmapped.
class JobQosManager::ProducerThread {
public:
    ProducerThread()
    {
        try {
            m_thread = std::thread(&JobQosManager::ThreadFun);
        } catch (const std::exception& e) {
            DVK_LOG_ID(ERR, LogModule::kJobQosManager, 0) << "Start the qos producer thread failed: " << e.what();
        }
    }
    ~ProducerThread()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    ProducerThread(const ProducerThread&) = delete;
    ProducerThread& operator=(const ProducerThread&) = delete;

    // Sleeps for `pause`; false, at once, when the thread is to end.
    bool Pause(std::chrono::microseconds pause)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return !m_wake.wait_for(lock, pause, [this] { return m_stop; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// Defined in this order so that the thread, constructed last, finds the
// registry built and, destroyed first, ends before the registry goes.
std::mutex JobQosManager::s_registryMutex;
std::vector<std::unique_ptr<JobQosManager>> JobQosManager::s_limiters;
std::vector<JobQosManager*> JobQosManager::JobQosManagerArray;
std::atomic<uint32_t> JobQosManager::Frequency{1};
JobQosManager::ProducerThread JobQosManager::m_Thread;

JobQosManager* JobQosManager::GetJobQosManager(const std::string& identity)
{
    const std::lock_guard<std::mutex> lock(s_registryMutex);
    for (JobQosManager* limiter : JobQosManagerArray) {
        if (SameName(limiter->m_Name, identity)) {
            return limiter;
        }
    }
    DVK_LOG_ID(INFO, LogModule::kJobQosManager, 0) << " create a new JobQosManager" << identity.c_str();
    s_limiters.push_back(std::make_unique<JobQosManager>(identity.c_str()));
    JobQosManagerArray.push_back(s_limiters.back().get());
    return JobQosManagerArray.back();
}

void JobQosManager::UnRegisterQos(const std::string& identity)
{
    const std::lock_guard<std::mutex> lock(s_registryMutex);
    const auto it = std::find_if(JobQosManagerArray.begin(), JobQosManagerArray.end(),
                                 [&identity](const JobQosManager* limiter) { return SameName(limiter->m_Name, identity); });
    if (it != JobQosManagerArray.end()) {
        JobQosManagerArray.erase(it);
    }
}

void JobQosManager::SetProduceFrequency(uint32_t frequency)
{
    if (frequency != 0) {
        Frequency = frequency;
    }
}

void JobQosManager::ThreadFun()
{
    do {
        const std::lock_guard<std::mutex> lock(s_registryMutex);
        for (JobQosManager* limiter : JobQosManagerArray) {
            limiter->ProduceQos();
        }
    } while (m_Thread.Pause(std::chrono::microseconds(1000000 / Frequency)));
}
