/*
 * Exercises the call slots directly, without a server or a connection. Begin looks up the
 * interface and may block until a slot is free, End gives the slot back, and Answered reports that
 * the reply has gone out; calls that got no slot are ended but not answered. The tests hold slots
 * open on the main thread while others queue, and poll Queued or IsRegistered to reach a known
 * state before the next step. From there they check lookup, queue order, stopping, unregistration
 * and the limit under load.
 */
#include "platform/rpc/RpcCallSlots.h"
#include "platform/rpc/RpcServer.h"

#include "WaitUntil.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Carries just an id: the tests compare its address with what Begin returns.
class CNoInterface : public IRpcServerInterface
{
  public:
    explicit CNoInterface(const char* uuid, USHORT major = 1, USHORT minor = 0)
    {
        CRpcUuid::Parse(uuid, m_id.Uuid);
        m_id.VersMajor = major;
        m_id.VersMinor = minor;
    }
    const RPC_IF_ID& IfId() const override { return m_id; }
    RPC_STATUS Dispatch(CRpcServerCall&, USHORT, CRpcReader&, CRpcWriter&) override
    {
        return RPC_S_OK;
    }
    void Rundown(void*) override {}

  private:
    RPC_IF_ID m_id;
};

constexpr const char* FIRST = "6a1d1c1e-0000-4000-8000-000000000001";
constexpr const char* SECOND = "6a1d1c1e-0000-4000-8000-000000000002";

RPC_IF_ID Id(const char* uuid, USHORT major, USHORT minor)
{
    RPC_IF_ID id;
    CRpcUuid::Parse(uuid, id.Uuid);
    id.VersMajor = major;
    id.VersMinor = minor;
    return id;
}
} // namespace

TEST(RpcCallSlots, ARequestFindsItsInterfaceByUuidAndVersion)
{
    CRpcCallSlots slots;
    CNoInterface first(FIRST, 1, 2), second(SECOND, 2, 0);
    ASSERT_EQ(RPC_S_OK, slots.Register(&first));
    ASSERT_EQ(RPC_S_OK, slots.Register(&second));
    // Same UUID and major version as first. The differing minor version does not make it another
    // interface, so registering it is refused.
    CNoInterface again(FIRST, 1, 5);
    EXPECT_EQ(RPC_S_ALREADY_REGISTERED, slots.Register(&again));
    // A match needs the same UUID and major version, and a minor version no higher than the
    // registered one: first is 1.2, so it serves 1.0 and 1.2 but not 1.3.
    const struct
    {
        RPC_IF_ID asked;
        IRpcServerInterface* found;
    } cases[] = {
        {Id(FIRST, 1, 0), &first},  {Id(FIRST, 1, 2), &first},   {Id(FIRST, 1, 3), nullptr},
        {Id(FIRST, 2, 0), nullptr}, {Id(SECOND, 2, 0), &second}, {Id(SECOND, 1, 0), nullptr},
    };
    for (const auto& c : cases)
    {
        const CRpcCallSlots::CCall call = slots.Begin(c.asked);
        EXPECT_EQ(c.found, call.Interface)
            << c.asked.Uuid.ToString() << " " << c.asked.VersMajor << "." << c.asked.VersMinor;
        EXPECT_EQ(c.found != nullptr, call.Slot);
        EXPECT_FALSE(call.Stopping);
        // End takes calls that found no interface as well; Answered is just for those that held a
        // slot.
        slots.End(call);
        if (call.Slot)
            slots.Answered();
    }
    EXPECT_EQ(0u, slots.Active());
    // Gone once unregistered, and registered anew afterwards.
    EXPECT_EQ(RPC_S_OK, slots.Unregister(&first.IfId(), false));
    EXPECT_EQ(RPC_S_UNKNOWN_IF, slots.Unregister(&first.IfId(), false));
    EXPECT_FALSE(slots.IsRegistered(&first));
    EXPECT_EQ(nullptr, slots.Begin(first.IfId()).Interface);
    EXPECT_EQ(RPC_S_OK, slots.Register(&again));
    // Version 1.4 is found now because again is 1.5; first, at 1.2, would not have served it.
    EXPECT_EQ(&again, slots.Begin(Id(FIRST, 1, 4)).Interface);
}

// With every slot taken, requests wait and get the slots in the order they came.
TEST(RpcCallSlots, QueuedRequestsTakeFreedSlotsInArrivalOrder)
{
    CRpcCallSlots slots;
    slots.SetMaxCalls(2);
    CNoInterface iface(FIRST);
    ASSERT_EQ(RPC_S_OK, slots.Register(&iface));
    // Both calls get a slot at once and keep it, so each later Begin has to queue.
    std::vector<CRpcCallSlots::CCall> running{slots.Begin(iface.IfId()), slots.Begin(iface.IfId())};
    ASSERT_TRUE(running[0].Slot && running[1].Slot);
    constexpr int WAITING = 4;
    std::mutex cs;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < WAITING; ++i)
    {
        // The index is captured by value, since the loop moves on while the thread still waits.
        threads.emplace_back(
            [&, i]
            {
                const CRpcCallSlots::CCall call = slots.Begin(iface.IfId());
                {
                    // Recorded before End, while the slot is still held. After End the next thread
                    // could write its number first and the order would prove nothing.
                    std::lock_guard<std::mutex> guard(cs);
                    order.push_back(call.Slot ? i : -1);
                }
                slots.End(call);
                slots.Answered();
            });
        // The next one comes once this one waits.
        ASSERT_TRUE(WaitUntil([&] { return slots.Queued() == static_cast<unsigned>(i + 1); }));
    }
    // Queued requests do not count as active.
    EXPECT_EQ(2u, slots.Active());
    // One slot frees: the waiting requests take it one after the other while the second
    // call still runs.
    slots.End(running[0]);
    slots.Answered();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(1u, slots.Active());
    slots.End(running[1]);
    slots.Answered();
    // A request let go without a slot would show here as -1.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), order);
    EXPECT_EQ(0u, slots.Active());
    EXPECT_EQ(0u, slots.Queued());
}

// A stop lets queued requests go without a slot and finds later ones no interface; it
// waits for the calls that run and for the answers still being sent.
TEST(RpcCallSlots, AStopReleasesQueuedRequestsAndWaitsForRunningCallsAndAnswers)
{
    CRpcCallSlots slots;
    slots.SetMaxCalls(1);
    CNoInterface iface(FIRST);
    ASSERT_EQ(RPC_S_OK, slots.Register(&iface));
    const CRpcCallSlots::CCall running = slots.Begin(iface.IfId());
    ASSERT_TRUE(running.Slot);
    CRpcCallSlots::CCall queued;
    // Written by the waiting thread and read only after the join, so it needs no lock.
    std::thread waiter([&] { queued = slots.Begin(iface.IfId()); });
    ASSERT_TRUE(WaitUntil([&] { return slots.Queued() == 1; }));
    slots.Stop();
    waiter.join();
    // The interface had been found before the stop, so it is still reported although no slot was
    // given.
    EXPECT_EQ(&iface, queued.Interface);
    EXPECT_FALSE(queued.Slot);
    EXPECT_TRUE(queued.Stopping);
    slots.End(queued);
    const CRpcCallSlots::CCall late = slots.Begin(iface.IfId());
    EXPECT_EQ(nullptr, late.Interface);
    EXPECT_TRUE(late.Stopping);

    // WaitIdle takes a point in time, not a duration, so each check needs a fresh deadline; a
    // stored one would already have passed at the second check.
    const auto soon = []
    { return std::chrono::steady_clock::now() + std::chrono::milliseconds(20); };
    EXPECT_FALSE(slots.WaitIdle(soon())) << "a call runs";
    slots.End(running);
    EXPECT_FALSE(slots.WaitIdle(soon())) << "its answer is being sent";
    std::atomic<bool> idle{false};
    std::thread stop(
        [&]
        { idle = slots.WaitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(60)); });
    // This was the last thing outstanding. The wait succeeds whether it began before or after this
    // line; the 60 seconds only bound a failing run.
    slots.Answered();
    stop.join();
    EXPECT_TRUE(idle);
}

// An unregistration that waits returns once the calls running or queued in the interface
// have ended, and only then.
TEST(RpcCallSlots, AnUnregistrationWaitsForTheCallsOfItsInterface)
{
    CRpcCallSlots slots;
    slots.SetMaxCalls(1);
    CNoInterface first(FIRST), second(SECOND);
    ASSERT_EQ(RPC_S_OK, slots.Register(&first));
    ASSERT_EQ(RPC_S_OK, slots.Register(&second));
    const CRpcCallSlots::CCall running = slots.Begin(first.IfId());
    CRpcCallSlots::CCall queued;
    std::thread waiter([&] { queued = slots.Begin(first.IfId()); });
    ASSERT_TRUE(WaitUntil([&] { return slots.Queued() == 1; }));
    // Set after Unregister returns, so while it is false the unregistration has not been seen to
    // finish.
    std::atomic<bool> unregistered{false};
    std::thread unregister(
        [&]
        {
            EXPECT_EQ(RPC_S_OK, slots.Unregister(&first.IfId(), true));
            unregistered = true;
        });
    // Once it is gone no new call finds it, while the other interface still serves.
    ASSERT_TRUE(WaitUntil([&] { return !slots.IsRegistered(&first); }));
    // Returns at once even though the only slot is taken: a request without an interface does not
    // queue.
    EXPECT_EQ(nullptr, slots.Begin(first.IfId()).Interface);
    EXPECT_TRUE(slots.IsRegistered(&second));
    // Frees the single slot for the queued request, which keeps the interface it found before the
    // unregistration.
    slots.End(running);
    slots.Answered();
    waiter.join();
    ASSERT_TRUE(queued.Slot);
    EXPECT_FALSE(unregistered) << "the queued call still runs in it";
    slots.End(queued);
    unregister.join();
    EXPECT_TRUE(unregistered);
    // Comes after the join on purpose: the unregistration waits for End, not for the answer.
    slots.Answered();
}

// Many threads taking and freeing slots at once never run more calls than the slots.
TEST(RpcCallSlots, ManyThreadsNeverRunMoreCallsThanTheSlots)
{
    CRpcCallSlots slots;
    constexpr unsigned MAX = 3;
    slots.SetMaxCalls(MAX);
    CNoInterface iface(FIRST);
    ASSERT_EQ(RPC_S_OK, slots.Register(&iface));
    std::atomic<unsigned> running{0}, most{0};
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i)
        threads.emplace_back(
            [&]
            {
                for (int n = 0; n < 500; ++n)
                {
                    const CRpcCallSlots::CCall call = slots.Begin(iface.IfId());
                    if (call.Slot)
                    {
                        // Counted up after Begin and down before End, so the count covers only
                        // calls that hold a slot.
                        const unsigned now = ++running;
                        unsigned seen = most;
                        // A failed exchange reloads seen, so the loop ends once the stored maximum
                        // is at least now.
                        while (now > seen && !most.compare_exchange_weak(seen, now))
                        {
                        }
                        ++calls;
                        --running;
                    }
                    slots.End(call);
                    if (call.Slot)
                        slots.Answered();
                }
            });
    for (auto& t : threads)
        t.join();
    // All 6000 requests must have received a slot; one turned away would be missing here.
    EXPECT_EQ(12 * 500, calls.load());
    // An upper bound only, since the scheduler may not let three calls overlap.
    EXPECT_LE(most.load(), MAX);
    EXPECT_EQ(0u, slots.Active());
    // A null id is accepted too, and with no call left the waiting form returns.
    EXPECT_EQ(RPC_S_OK, slots.Unregister(nullptr, true));
}
