// What the server's connections are watched for (inside the run time): a client that hangs
// up during a long call, and a connection that overruns its deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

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
// slowly its peer keeps sending or taking bytes.
class CDeadlineWatcher
{
  public:
    using CClock = std::chrono::steady_clock;

    CDeadlineWatcher();
    ~CDeadlineWatcher();
    // Ends the watching thread; deadlines armed afterwards never pass.
    void Stop();
    // Arms (or moves) the deadline of connection `id`, whose socket is fd. The caller
    // disarms it before it closes the socket. With mayEnd, the deadline ends the connection
    // only when mayEnd(arg) says so when it passes; else it is armed again for as long.
    void Arm(unsigned long long id, int fd, std::chrono::milliseconds in,
             bool (*mayEnd)(const void*) = nullptr, const void* arg = nullptr);
    // True when the deadline had passed (the socket is shut down).
    bool Disarm(unsigned long long id);

  private:
    void Run();

    struct CArmed
    {
        CClock::time_point At;
        int Fd = -1;
        std::chrono::milliseconds In{};
        bool (*MayEnd)(const void*) = nullptr;
        const void* Arg = nullptr;
    };
    std::mutex m_cs;
    std::condition_variable m_cv;
    std::map<unsigned long long, CArmed> m_armed;
    std::map<unsigned long long, bool> m_passed; // disarmed late: its socket was shut down
    CClock::time_point m_wakeAt = CClock::time_point::max(); // when the thread looks next
    bool m_quit = false;
    std::thread m_thread;
};
