// What the server's connections are watched for (inside the run time): a client that hangs
// up during a long call, and a connection that overruns its deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The "client gone" state of one call, shared with the hang-up watcher.
class CCancelState
{
  public:
    void Fire();
    // The handler runs once: at the hang-up, or at once when it has happened already.
    void Set(std::function<void()> handler);
    bool Gone();

  private:
    std::mutex m_cs;
    bool m_gone = false;
    std::function<void()> m_handler;
};

// Watches the connections of running calls and tells a call when its client hangs up,
// so that a long call need not wait for its next callback to notice.
class CHangupWatcher
{
  public:
    CHangupWatcher();
    ~CHangupWatcher();
    // Ends the watching thread. The server has closed every connection by then, so a call
    // still watched, or one that asks to be watched later, is told its client has gone.
    void Stop();
    unsigned long long Add(int fd, std::shared_ptr<CCancelState> state);
    void Remove(unsigned long long id);

  private:
    void Wake();
    void Run();

    std::mutex m_cs;
    std::map<unsigned long long, std::pair<int, std::shared_ptr<CCancelState>>> m_items;
    unsigned long long m_next = 0;
    bool m_quit = false;
    int m_wake = -1;
    std::thread m_thread;
};

// The deadlines of connections: a socket whose deadline passes before it is disarmed is
// shut down, which makes the handshake, read or write waiting on it fail at once, however
// slowly its peer keeps sending or taking bytes. Every frame of every connection arms and
// disarms a deadline, so that costs no lock: each connection has a slot of its own, which
// its thread arms and disarms with atomics, and the watching thread is woken only when a
// deadline comes sooner than it means to look.
class CDeadlineWatcher
{
  public:
    using CClock = std::chrono::steady_clock;

    // The deadline of one connection. Armed and disarmed only by the connection's thread.
    class CSlot
    {
        friend class CDeadlineWatcher;
        // Nanoseconds of CClock, or one of the states below.
        std::atomic<long long> m_at{DISARMED};
        std::atomic<long long> m_in{0};
        std::atomic<bool (*)(const void*)> m_mayEnd{nullptr};
        std::atomic<const void*> m_arg{nullptr};
        int m_fd = -1;
    };

    CDeadlineWatcher();
    ~CDeadlineWatcher();
    // Ends the watching thread; deadlines armed afterwards never pass.
    void Stop();
    // Watches the slot of a connection whose socket is fd until Remove; the slot must
    // outlive that.
    void Add(CSlot& slot, int fd);
    void Remove(CSlot& slot);
    // Arms the disarmed slot for `in` from now. The caller disarms it before it closes the
    // socket. With mayEnd, the deadline ends the connection only when mayEnd(arg) says so
    // when it passes; else it is armed again for as long.
    void Arm(CSlot& slot, std::chrono::milliseconds in, bool (*mayEnd)(const void*) = nullptr,
             const void* arg = nullptr);
    // True when the deadline had passed (the socket is shut down).
    bool Disarm(CSlot& slot);

  private:
    static constexpr long long DISARMED = std::numeric_limits<long long>::max();
    static constexpr long long PASSED = std::numeric_limits<long long>::min();
    // The watching thread is deciding about the deadline; the owner waits for the outcome.
    static constexpr long long FIRING = PASSED + 1;
    // m_wakeAt while the thread looks at the slots.
    static constexpr long long SCANNING = PASSED;

    static long long Now();
    void Run();

    std::mutex m_cs;
    std::condition_variable m_cv;
    std::vector<CSlot*> m_slots;
    // When the thread looks next (DISARMED: when woken).
    std::atomic<long long> m_wakeAt{DISARMED};
    bool m_kicked = false;
    bool m_quit = false;
    std::thread m_thread;
};
