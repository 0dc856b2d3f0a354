#include "job_qos_manager.h"

#include "log_module.h"
#include "log_proxy.h"

#include <sys/time.h>

#include <cmath>

namespace {

// Below this the two counters count as equal: no token left to take.
constexpr double kNothingLeft = 0.0001;

// A consumer that gets no tick for this long gives up, whatever its timeout.
constexpr std::chrono::seconds kConsumerWait(600);

// A counter brought back into [0, kQosWrap] after one addition.
double Wrap(double counter)
{
    return counter > JobQosManager::kQosWrap ? counter - JobQosManager::kQosWrap : counter;
}

// Whole seconds of the wall clock, on which consumers' timeouts are counted.
time_t WallSeconds()
{
    struct timeval now {};
    gettimeofday(&now, nullptr);
    return now.tv_sec;
}

}  // namespace

JobQosManager::JobQosManager(const std::string& name) : m_Name(name) {}

void JobQosManager::SetJobQos(double qos)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    DVK_LOG_ID(INFO, LogModule::kJobQosManager, 0) << " qos = " << qos;
    m_Qos = qos;
}

double JobQosManager::GetJobQos() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Qos;
}

double JobQosManager::GetSpeed() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Speed;
}

double JobQosManager::GetProduceQos() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ProduceQos;
}

double JobQosManager::GetConsumeQos() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ConsumeQos;
}

void JobQosManager::StartQosLimit()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stoped = false;
}

void JobQosManager::StopQosLimit()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stoped = true;
}

bool JobQosManager::ConsumeQos(double require, int timeout)
{
    if (m_Stoped) {
        return true;
    }
    double obtain = 0;
    const time_t start = WallSeconds();
    const auto timedOut = [timeout, start] { return timeout != -1 && WallSeconds() - start > timeout; };
    while (require > obtain) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (std::fabs(m_ConsumeQos - m_ProduceQos) < kNothingLeft) {
            if (m_Stoped) {
                return true;
            }
            if (timedOut() || m_Cond.wait_for(lock, kConsumerWait) == std::cv_status::timeout) {
                return false;
            }
        }
        TryGetEnoughQos(require, obtain);
        if (timedOut()) {
            return false;
        }
    }
    return true;
}

void JobQosManager::TryGetEnoughQos(double require, double& obtain)
{
    const double balance = m_ConsumeQos - m_ProduceQos > 3 * m_Qos ? kQosWrap + m_ProduceQos - m_ConsumeQos
                                                                    : m_ProduceQos - m_ConsumeQos;
    const double need = require - obtain;
    if (balance >= need) {
        m_ConsumeQos = Wrap(m_ConsumeQos + need);
        obtain = require;
    } else {
        obtain += balance;
        m_ConsumeQos = m_ProduceQos;
    }
}

void JobQosManager::ProduceQos()
{
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stoped) {
            return;
        }
        const uint32_t frequency = Frequency;
        if (++m_ProduceTimes == 1) {
            m_LastConsumQos = Wrap(m_ConsumeQos);
        }
        if (m_ProduceTimes == static_cast<int64_t>(frequency) + 1) {
            // A measuring period has passed: note its consumption and drop
            // the tokens it left. Both tests see the raw counters, so
            // nothing is dropped while only the produced one has wrapped.
            m_Speed = m_LastConsumQos > m_ConsumeQos ? kQosWrap + m_ConsumeQos - m_LastConsumQos
                                                     : m_ConsumeQos - m_LastConsumQos;
            m_LastConsumQos = Wrap(m_ConsumeQos);
            m_ProduceTimes = 1;
            if (m_ProduceQos > m_ConsumeQos) {
                m_ProduceQos = m_ConsumeQos;
            }
        }
        const double share = m_Qos / frequency;
        m_ProduceQos += share;
        if (m_ProduceQos - m_ConsumeQos > 3 * m_Qos) {
            m_ProduceQos -= share;  // the balance never exceeds three periods' worth
        }
        m_ProduceQos = Wrap(m_ProduceQos);
    }
    m_Cond.notify_all();
}
