// Where a server's requests go (inside the run time): the registered interfaces, the calls
// running in each, and the call slots, which a request waits for in arrival order once all
// are taken. Every call of every client passes here twice, so a call that finds its
// interface and a free slot takes no lock: the counts are atomics, and a change of them
// takes the lock only to wake a thread that waits (a queued call, an unregistration, a
// stop). Interfaces are looked up in a list that only grows; an unregistered interface
// leaves its entry behind, empty, so that a lookup running meanwhile never touches freed
// memory.
#pragma once

#include "platform/rpc/RpcTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class IRpcServerInterface;

class CRpcCallSlots
{
    struct CEntry;

  public:
    CRpcCallSlots() = default;
    ~CRpcCallSlots();
    CRpcCallSlots(const CRpcCallSlots&) = delete;
    CRpcCallSlots& operator=(const CRpcCallSlots&) = delete;

    // Before calls arrive.
    void SetMaxCalls(unsigned maxCalls) { m_max.store(maxCalls); }

    // RPC_S_ALREADY_REGISTERED when an interface of that UUID and major version is.
    RPC_STATUS Register(IRpcServerInterface* iface);
    // Every interface (ifId nullptr) or those of its UUID and major version; later calls of
    // them are unknown, and with waitForCalls those running or queued in them are waited
    // for. RPC_S_UNKNOWN_IF when none was registered.
    RPC_STATUS Unregister(const RPC_IF_ID* ifId, bool waitForCalls);
    bool IsRegistered(const IRpcServerInterface* iface) const;

    // One request on its way: the interface it runs in (nullptr: unknown, or the server
    // stops), and whether it holds a slot (false: the server stopped while it waited).
    class CCall
    {
        friend class CRpcCallSlots;
        CEntry* m_entry = nullptr;

      public:
        IRpcServerInterface* Interface = nullptr;
        bool Slot = false;
        bool Stopping = false;
    };
    // Finds the interface, counts the call in it and waits for a slot.
    CCall Begin(const RPC_IF_ID& ifId);
    // The call has returned: its slot is free, its answer is being sent.
    void End(const CCall& call);
    // The answer of a call that held a slot has gone out (or failed).
    void Answered();

    // Queued calls go on without a slot; later ones find no interface.
    void Stop();
    // Until no call runs nor sends its answer, or the deadline; false at the deadline.
    bool WaitIdle(std::chrono::steady_clock::time_point deadline);

    unsigned Active() const { return m_active.load(); }
    unsigned Queued() const { return m_queued.load(); }

  private:
    struct CEntry
    {
        RPC_IF_ID Id;
        std::atomic<IRpcServerInterface*> Interface{nullptr};
        alignas(64) std::atomic<unsigned> Calls{0};
        CEntry* Next = nullptr;
    };
    static bool Serves(const RPC_IF_ID& have, const RPC_IF_ID& asked)
    {
        return have.Uuid == asked.Uuid && have.VersMajor == asked.VersMajor &&
               asked.VersMinor <= have.VersMinor;
    }
    bool TakeSlot();
    void FreeSlot();
    void LeaveInterface(CEntry& entry);
    // Wakes the waiting threads, if any; after a count they wait for has changed.
    void WakeWaiters();

    mutable std::mutex m_cs;
    std::condition_variable m_cv;
    // Read by every call, written seldom: apart from the counts every call writes.
    alignas(64) std::atomic<CEntry*> m_interfaces{nullptr};
    std::atomic<unsigned> m_max{RPC_C_LISTEN_MAX_CALLS_DEFAULT};
    std::atomic<unsigned> m_queued{0};
    std::atomic<unsigned> m_waiters{0};
    std::atomic<bool> m_stopping{false};
    alignas(64) std::atomic<unsigned> m_active{0};
    std::atomic<unsigned> m_answering{0};
    // Tickets of the queued calls, under m_cs.
    unsigned long long m_nextTicket = 0;
    unsigned long long m_serving = 0;
};
