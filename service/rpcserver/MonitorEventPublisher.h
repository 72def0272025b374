// The process monitor as the publisher of the RPC connections' events: subscribes and
// unsubscribes connections at the monitor (as process-event and as file-event clients),
// and keeps each subscribed connection alive while the monitor may still call it.
#pragma once

#include "service/monitor/MonitorSinks.h"
#include "service/rpcserver/EventSubscribers.h"

#include <map>
#include <memory>
#include <mutex>

class CProcessMonitor;

class CMonitorEventPublisher : public IEventPublisher
{
  public:
    explicit CMonitorEventPublisher(CProcessMonitor& monitor);
    // Takes every connection it subscribed off the monitor's lists.
    virtual ~CMonitorEventPublisher();

    DWORD AddPmClient(std::shared_ptr<IEventSubscriber> subscriber) override;
    void RemovePmClient(const IEventSubscriber* subscriber) override;
    DWORD AddFsClient(std::shared_ptr<IEventSubscriber> subscriber, DWORD pid,
                      const std::string& imagePath, LONG type) override;
    void RemoveFsClient(const IEventSubscriber* subscriber) override;

  private:
    class CFileClient;

    CProcessMonitor& m_monitor;
    std::mutex m_cs;
    std::map<const IEventSubscriber*, std::shared_ptr<IEventSubscriber>> m_pm;
    std::map<const IEventSubscriber*, std::unique_ptr<CFileClient>> m_fs;
};
