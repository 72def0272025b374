// The publisher and the callback receiver that the RPC benchmarks give the service's server.
#pragma once

#include "common/rpc/ProtectionService.h"
#include "service/rpcserver/ClientContext.h"
#include "service/rpcserver/EventSubscribers.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Publishes to the one subscribed connection, waiting while its queue is full so that no
// event is dropped.
class CBenchPublisher : public IEventPublisher
{
  public:
    DWORD AddPmClient(std::shared_ptr<IEventSubscriber> s) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_subscriber = std::dynamic_pointer_cast<CClientContext>(s);
        return 0;
    }
    void RemovePmClient(const IEventSubscriber* s) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        if (m_subscriber.get() == s)
            m_subscriber.reset();
    }
    DWORD AddFsClient(std::shared_ptr<IEventSubscriber>, DWORD, const std::string&, LONG) override
    {
        return 0;
    }
    void RemoveFsClient(const IEventSubscriber*) override {}
    bool Subscribed()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_subscriber != nullptr;
    }
    void Publish(const std::string& text)
    {
        std::shared_ptr<CClientContext> s;
        {
            std::lock_guard<std::mutex> guard(m_cs);
            s = m_subscriber;
        }
        if (!s)
            return;
        while (s->QueuedProcessEvents() >= CLIENT_QUEUE_LIMIT)
            std::this_thread::yield();
        s->AppendProcessEvent(text);
    }

  private:
    std::mutex m_cs;
    std::shared_ptr<CClientContext> m_subscriber;
};

// The reference receiver: counts callback 0, notes the monitor's start, and does nothing else.
class CCountingCallbacks : public IProtectionServiceCallbacks
{
  public:
    void RPC_ProcessEventCallback(const char*, LONG) override { ++Events; }
    void RPC_ProcMonStartedCallback(LONG, LONG) override { Started = true; }
    std::atomic<long> Events{0};
    std::atomic<bool> Started{false};
};
