// The process monitor as the publisher of the RPC connections' events: subscribes and
// unsubscribes connections at the monitor, and keeps each subscribed connection alive
// while the monitor may still call it. File events come from the file monitor, which is
// not part of the process monitor: a file subscription is accepted and stays empty until
// a file-event publisher is attached here.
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
    explicit CMonitorEventPublisher(CProcessMonitor& monitor) : m_monitor(monitor) {}
    virtual ~CMonitorEventPublisher() = default;

    DWORD AddPmClient(std::shared_ptr<IEventSubscriber> subscriber) override;
    void RemovePmClient(const IEventSubscriber* subscriber) override;
    DWORD AddFsClient(std::shared_ptr<IEventSubscriber> subscriber, DWORD pid,
                      const std::string& imagePath, LONG type) override;
    void RemoveFsClient(const IEventSubscriber* subscriber) override;

  private:
    CProcessMonitor& m_monitor;
    std::mutex m_cs;
    std::map<const IEventSubscriber*, std::shared_ptr<IEventSubscriber>> m_pm;
};
