// One RPC connection of the service: who logged in, its access level, the mutex that
// serialises the procedures on it, and the two bounded queues through which the process
// monitor hands process and file events to the connection's long monitor calls.
//
// A context is shared (std::shared_ptr): the connection table, every call running on it
// and the monitor's subscriber lists each hold a reference, so it is freed only after its
// calls and loops have left it.
#pragma once

#include "platform/base/Types.h"
#include "service/monitor/MonitorSinks.h"
#include "service/rpcserver/EventSubscribers.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

// Access levels of a login.
constexpr LONG CLIENT_LEVEL_NONE = 1;
constexpr LONG CLIENT_LEVEL_READ = 2;
constexpr LONG CLIENT_LEVEL_ADMIN = 3;

// At most this many texts wait in each queue of a connection.
constexpr size_t CLIENT_QUEUE_LIMIT = 50;
// A file client whose queue is full and that has not fetched for longer is dropped.
constexpr ULONGLONG FILE_CLIENT_STALE_SECONDS = 60;
// The longest user, application and host name (their arrays hold 32 bytes).
constexpr size_t CLIENT_NAME_CHARS = 31;

// It is also a subscriber of the process monitor itself (IProcessEventSubscriber).
class CClientContext : public IEventSubscriber, public IProcessEventSubscriber
{
  public:
    CClientContext(DWORD id, std::string user, std::string application, std::string host,
                   LONG level);
    CClientContext(const CClientContext&) = delete;
    CClientContext& operator=(const CClientContext&) = delete;

    DWORD GetId() const { return m_id; }
    const std::string& GetUser() const { return m_user; }
    const std::string& GetApplication() const { return m_application; }
    const std::string& GetHost() const { return m_host; }
    LONG GetLevel() const { return m_level; }
    void SetLevel(LONG level) { m_level = level; }

    // Taken over by another administrator: every later call gets the access error.
    void Revoke() { m_revoked = true; }
    bool IsRevoked() const { return m_revoked; }

    // The context mutex: an unbounded wait; false once the context has been destroyed
    // (DestroyContext keeps the mutex for good, so waiters fail instead of hanging).
    bool Lock();
    void Unlock();
    // Waits for the mutex and keeps it: the context is being destroyed. False when it was
    // destroyed already.
    bool LockForDestroy();
    bool IsDestroyed() const;

    // Loop-end events of the long calls: created when procedure 12/13 (or 16) starts,
    // set when its loop ends, forgotten by the unsubscribe or the teardown.
    // Create: false when one exists already (a loop runs or has not been closed).
    bool CreateProcLoopEnd();
    bool HasProcLoopEnd() const;
    void SetProcLoopEnd();
    // Waits up to ms for the loop's end; true when it ended (or there is no loop).
    bool WaitProcLoopEnd(DWORD ms);
    void ForgetProcLoopEnd();
    bool CreateFileLoopEnd();
    bool HasFileLoopEnd() const;
    void SetFileLoopEnd();
    bool WaitFileLoopEnd(DWORD ms);
    void ForgetFileLoopEnd();

    // Subscriptions: open resets the queue's signal; close wakes a waiting loop, which then
    // ends. IsSubscribed tells whether the subscription exists.
    void OpenProcMon();
    void OpenFileMon();
    void CloseProcMon();
    void CloseFileMon();
    bool IsProcSubscribed() const;
    bool IsFileSubscribed() const;

    // IEventSubscriber, called by the publishers (never waits on the network).
    BOOL AppendProcessEvent(const std::string& text) override;
    BOOL AppendFileEvent(const std::string& text) override;
    DWORD GetSubscriberId() const override { return m_id; }

    // The monitor loops: the oldest queued text. FALSE ends the loop (the subscription
    // was closed, or the loop was cancelled because the client has gone). TRUE with an
    // empty text when woken without an event.
    BOOL GetProcessEvent(std::string& text);
    BOOL GetFileEvent(std::string& text);
    // Ends a waiting loop because its client has gone (the call's cancel handler).
    void CancelProcLoop();
    void CancelFileLoop();

    size_t QueuedProcessEvents() const;
    size_t QueuedFileEvents() const;

  private:
    struct CLoopEnd
    {
        std::mutex Cs;
        std::condition_variable Cv;
        bool Set = false;
    };
    struct CQueue
    {
        mutable std::mutex Cs;
        std::condition_variable Cv;
        std::deque<std::string> Texts;
        bool Subscribed = false;
        bool Signal = false;     // the "event": set while texts wait, and to wake at close
        bool Cancelled = false;  // the loop's client has gone
        ULONGLONG LastFetch = 0; // seconds
    };

    static BOOL GetEvent(CQueue& q, std::string& text, const char* emptyLine);
    static void Open(CQueue& q);
    static void Close(CQueue& q);
    static bool CreateLoopEnd(std::shared_ptr<CLoopEnd>& slot, std::mutex& cs);
    static void SetLoopEnd(const std::shared_ptr<CLoopEnd>& end);
    static bool WaitLoopEnd(const std::shared_ptr<CLoopEnd>& end, DWORD ms);

    const DWORD m_id;
    const std::string m_user;
    const std::string m_application;
    const std::string m_host;
    std::atomic<LONG> m_level;
    std::atomic<bool> m_revoked{false};

    mutable std::mutex m_lockCs;
    std::condition_variable m_lockCv;
    bool m_locked = false;
    bool m_destroyed = false;

    mutable std::mutex m_loopCs;
    std::shared_ptr<CLoopEnd> m_procLoopEnd;
    std::shared_ptr<CLoopEnd> m_fileLoopEnd;

    CQueue m_proc;
    CQueue m_file;
};

using ClientContextPtr = std::shared_ptr<CClientContext>;
