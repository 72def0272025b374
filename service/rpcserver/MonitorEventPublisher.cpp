#include "service/rpcserver/MonitorEventPublisher.h"

#include "platform/base/Errors.h"
#include "service/monitor/ProcessMonitor.h"

DWORD CMonitorEventPublisher::AddPmClient(std::shared_ptr<IEventSubscriber> subscriber)
{
    auto* sink = dynamic_cast<IProcessEventSubscriber*>(subscriber.get());
    if (!sink)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(m_cs);
    const IEventSubscriber* key = subscriber.get();
    if (m_pm.count(key))
        // Subscribed again without an unsubscribe: it may have been dropped by the monitor
        // after a failed append, so it is registered anew.
        m_monitor.RemovePmClient(sink);
    m_pm[key] = std::move(subscriber);
    m_monitor.AddPmClient(sink);
    return ERROR_SUCCESS;
}

void CMonitorEventPublisher::RemovePmClient(const IEventSubscriber* subscriber)
{
    std::shared_ptr<IEventSubscriber> keep;
    {
        std::lock_guard<std::mutex> guard(m_cs);
        const auto it = m_pm.find(subscriber);
        if (it == m_pm.end())
            return;
        keep = std::move(it->second);
        m_pm.erase(it);
        // After this the monitor makes no further call on it.
        m_monitor.RemovePmClient(dynamic_cast<IProcessEventSubscriber*>(keep.get()));
    }
}

DWORD CMonitorEventPublisher::AddFsClient(std::shared_ptr<IEventSubscriber>, DWORD,
                                          const std::string&, LONG)
{
    return ERROR_SUCCESS;
}

void CMonitorEventPublisher::RemoveFsClient(const IEventSubscriber*) {}
