#include "service/rpcserver/MonitorEventPublisher.h"

#include "platform/base/Errors.h"
#include "service/monitor/ProcessMonitor.h"

// A connection as one of the monitor's file clients.
class CMonitorEventPublisher::CFileClient final : public IFileEventSubscriber
{
  public:
    explicit CFileClient(std::shared_ptr<IEventSubscriber> subscriber)
        : m_subscriber(std::move(subscriber))
    {
    }
    BOOL AppendFileEvent(const std::string& text) override
    {
        return m_subscriber->AppendFileEvent(text);
    }

  private:
    std::shared_ptr<IEventSubscriber> m_subscriber;
};

CMonitorEventPublisher::CMonitorEventPublisher(CProcessMonitor& monitor) : m_monitor(monitor) {}

CMonitorEventPublisher::~CMonitorEventPublisher()
{
    std::lock_guard<std::mutex> guard(m_cs);
    for (const auto& [key, subscriber] : m_pm)
        m_monitor.RemovePmClient(dynamic_cast<IProcessEventSubscriber*>(subscriber.get()));
    for (const auto& [key, client] : m_fs)
        m_monitor.RemoveFsClient(client.get());
}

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

DWORD CMonitorEventPublisher::AddFsClient(std::shared_ptr<IEventSubscriber> subscriber, DWORD pid,
                                          const std::string& imagePath, LONG type)
{
    std::lock_guard<std::mutex> guard(m_cs);
    const IEventSubscriber* key = subscriber.get();
    if (const auto it = m_fs.find(key); it != m_fs.end())
    {
        // Subscribed again without an unsubscribe (the monitor may have dropped it after a
        // failed append): the old filter goes.
        m_monitor.RemoveFsClient(it->second.get());
        m_fs.erase(it);
    }
    auto client = std::make_unique<CFileClient>(std::move(subscriber));
    const DWORD rc =
        m_monitor.AddFsClient(pid, imagePath.c_str(), static_cast<int>(type), client.get());
    if (rc == ERROR_SUCCESS)
        m_fs[key] = std::move(client);
    return rc;
}

void CMonitorEventPublisher::RemoveFsClient(const IEventSubscriber* subscriber)
{
    std::lock_guard<std::mutex> guard(m_cs);
    const auto it = m_fs.find(subscriber);
    if (it == m_fs.end())
        return;
    // After this the monitor makes no further call on it: its broadcast holds the client
    // list for the whole text.
    m_monitor.RemoveFsClient(it->second.get());
    m_fs.erase(it);
}
