// The common base of every object a thread can wait for (events, mutexes, thread ends).
#pragma once

#include "platform/base/Types.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// What a non-blocking attempt to take an object found.
enum class EWaitState
{
    NotSignalled,
    Acquired,  // signalled and taken (an auto-reset event is reset, a mutex is owned)
    Abandoned, // taken, but its previous owner ended without releasing it
    Closed,    // the handle was closed: every wait on it fails
};

// What a waiting thread sleeps on while none of its objects is signalled: objects that can
// tell their waiters directly wake it without a descriptor (a futex, no system call while
// nobody sleeps).
class CWaitWaker
{
  public:
    // The count of wakes so far: a wait looks at its objects after taking it and sleeps
    // only while it is unchanged.
    std::uint64_t Count();
    void Wake();
    // false when the deadline passed; steady clock.
    template <class TimePoint> bool SleepUntil(std::uint64_t seen, const TimePoint* deadline)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!deadline)
        {
            m_wake.wait(lock, [&] { return m_count != seen; });
            return true;
        }
        return m_wake.wait_until(lock, *deadline, [&] { return m_count != seen; });
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::uint64_t m_count = 0;
};

// The kernel side of a waitable object. Waits hold a reference to it, so an object
// closed (or destroyed) while another thread waits stays valid for that wait.
class IWaitObject
{
  public:
    virtual ~IWaitObject() = default;
    // Takes the object when it is signalled, without blocking.
    virtual EWaitState TryAcquire() = 0;
    // A descriptor that becomes readable when the object may have become signalled or
    // was closed; -1 when the object offers none (waits then look again every few
    // milliseconds).
    virtual int GetWaitFd() const = 0;
    // Marks the object closed and wakes every thread waiting for it.
    virtual void Close() = 0;
    // Objects that wake their waiters themselves: AddWaiter registers a waker to be woken
    // on every change that may signal or close the object and returns true; the default
    // (false) leaves the wait to poll the object's descriptor.
    // The waker is shared so that an object can wake it after leaving its own lock (the
    // woken thread then finds the object free).
    virtual bool AddWaiter(const std::shared_ptr<CWaitWaker>& waker)
    {
        (void)waker;
        return false;
    }
    virtual void RemoveWaiter(const std::shared_ptr<CWaitWaker>& waker) { (void)waker; }
};

// A handle: owns one reference to a wait object. Movable, not copyable; closing the
// handle ends every wait on it with WAIT_FAILED / ERROR_INVALID_HANDLE.
class CWaitable
{
  public:
    CWaitable() = default;
    explicit CWaitable(std::shared_ptr<IWaitObject> object) : m_object(std::move(object)) {}
    virtual ~CWaitable();
    CWaitable(CWaitable&& other) noexcept = default;
    CWaitable& operator=(CWaitable&& other) noexcept;
    CWaitable(const CWaitable&) = delete;
    CWaitable& operator=(const CWaitable&) = delete;

    // CloseHandle: FALSE with ERROR_INVALID_HANDLE when the handle was not open.
    BOOL Close();
    bool IsOpen() const { return m_object != nullptr; }
    // The object's pollable descriptor (see IWaitObject::GetWaitFd), -1 when closed, so
    // that a caller's poll loop can wait for sockets and objects at once.
    int GetWaitFd() const;

    // The object itself; empty when the handle is closed.
    std::shared_ptr<IWaitObject> GetObject() const { return m_object; }

  protected:
    void Reset(std::shared_ptr<IWaitObject> object);

  private:
    std::shared_ptr<IWaitObject> m_object;
};

// CloseHandle on a waitable handle.
BOOL CloseHandle(CWaitable& handle);
