#include "platform/rpc/RpcCallSlots.h"

#include "platform/rpc/RpcServer.h"

#include <vector>

// Ordering: a count is changed before m_waiters is read, and a waiter counts itself in
// m_waiters before it reads the counts (all sequentially consistent), so either the change
// sees the waiter and wakes it under the lock, or the waiter sees the change.

CRpcCallSlots::~CRpcCallSlots()
{
    for (CEntry* e = m_interfaces.load(); e;)
    {
        CEntry* next = e->Next;
        delete e;
        e = next;
    }
}

RPC_STATUS CRpcCallSlots::Register(IRpcServerInterface* iface)
{
    std::lock_guard<std::mutex> guard(m_cs);
    const RPC_IF_ID& id = iface->IfId();
    for (CEntry* e = m_interfaces.load(); e; e = e->Next)
        if (e->Interface.load() && e->Id.Uuid == id.Uuid && e->Id.VersMajor == id.VersMajor)
            return RPC_S_ALREADY_REGISTERED;
    auto* entry = new CEntry;
    entry->Id = id;
    entry->Interface.store(iface);
    entry->Next = m_interfaces.load();
    m_interfaces.store(entry);
    return RPC_S_OK;
}

RPC_STATUS CRpcCallSlots::Unregister(const RPC_IF_ID* ifId, bool waitForCalls)
{
    std::unique_lock<std::mutex> lock(m_cs);
    std::vector<CEntry*> removed;
    for (CEntry* e = m_interfaces.load(); e; e = e->Next)
        if (e->Interface.load() &&
            (!ifId || (e->Id.Uuid == ifId->Uuid && e->Id.VersMajor == ifId->VersMajor)))
        {
            e->Interface.store(nullptr);
            removed.push_back(e);
        }
    if (removed.empty())
        return RPC_S_UNKNOWN_IF;
    if (waitForCalls)
    {
        ++m_waiters;
        m_cv.wait(lock,
                  [&]
                  {
                      for (const CEntry* e : removed)
                          if (e->Calls.load() != 0)
                              return false;
                      return true;
                  });
        --m_waiters;
    }
    return RPC_S_OK;
}

bool CRpcCallSlots::IsRegistered(const IRpcServerInterface* iface) const
{
    for (const CEntry* e = m_interfaces.load(); e; e = e->Next)
        if (e->Interface.load() == iface)
            return true;
    return false;
}

CRpcCallSlots::CCall CRpcCallSlots::Begin(const RPC_IF_ID& ifId)
{
    CCall call;
    if (m_stopping.load())
    {
        call.Stopping = true;
        return call;
    }
    for (CEntry* e = m_interfaces.load(); e && !call.Interface; e = e->Next)
    {
        IRpcServerInterface* const iface = e->Interface.load();
        if (!iface || !Serves(e->Id, ifId))
            continue;
        // Counted first, then checked again: an unregistration that waits for the calls
        // either sees this one or this sees the interface gone.
        ++e->Calls;
        if (e->Interface.load() != iface)
        {
            LeaveInterface(*e);
            continue;
        }
        call.Interface = iface;
        call.m_entry = e;
    }
    if (!call.Interface)
        return call;
    // A free slot while nobody queues is taken at once; otherwise the call queues.
    if (m_queued.load() == 0 && TakeSlot())
    {
        // A stop that began meanwhile waits for this slot, or this sees the stop.
        if (m_stopping.load())
        {
            FreeSlot();
            call.Stopping = true;
            return call;
        }
        call.Slot = true;
        return call;
    }
    std::unique_lock<std::mutex> lock(m_cs);
    const unsigned long long ticket = m_nextTicket++;
    ++m_queued;
    ++m_waiters;
    m_cv.wait(lock, [&]
              { return m_stopping.load() || (ticket == m_serving && (call.Slot = TakeSlot())); });
    --m_waiters;
    --m_queued;
    // The next ticket's turn, also when a stop ended the wait.
    if (ticket == m_serving)
        ++m_serving;
    m_cv.notify_all();
    lock.unlock();
    if (call.Slot && m_stopping.load())
    {
        FreeSlot();
        call.Slot = false;
    }
    call.Stopping = !call.Slot;
    return call;
}

bool CRpcCallSlots::TakeSlot()
{
    unsigned active = m_active.load();
    const unsigned max = m_max.load();
    while (active < max)
        if (m_active.compare_exchange_weak(active, active + 1))
            return true;
    return false;
}

void CRpcCallSlots::FreeSlot()
{
    --m_active;
    WakeWaiters();
}

void CRpcCallSlots::LeaveInterface(CEntry& entry)
{
    --entry.Calls;
    WakeWaiters();
}

void CRpcCallSlots::End(const CCall& call)
{
    if (call.Slot)
    {
        // Counted as answering before the slot is free, so that a stop never sees neither.
        ++m_answering;
        FreeSlot();
    }
    if (call.m_entry)
        LeaveInterface(*call.m_entry);
}

void CRpcCallSlots::Answered()
{
    --m_answering;
    WakeWaiters();
}

void CRpcCallSlots::WakeWaiters()
{
    if (m_waiters.load() == 0)
        return;
    std::lock_guard<std::mutex> guard(m_cs);
    m_cv.notify_all();
}

void CRpcCallSlots::Stop()
{
    m_stopping.store(true);
    std::lock_guard<std::mutex> guard(m_cs);
    m_cv.notify_all();
}

bool CRpcCallSlots::WaitIdle(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_cs);
    ++m_waiters;
    const bool idle = m_cv.wait_until(
        lock, deadline, [&] { return m_active.load() == 0 && m_answering.load() == 0; });
    --m_waiters;
    return idle;
}
