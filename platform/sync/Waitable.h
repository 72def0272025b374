// The common base of every object a thread can wait for (events, mutexes, thread ends).
#pragma once

#include "platform/base/Types.h"

#include <memory>

// What a non-blocking attempt to take an object found.
enum class EWaitState
{
    NotSignalled,
    Acquired,  // signalled and taken (an auto-reset event is reset, a mutex is owned)
    Abandoned, // taken, but its previous owner ended without releasing it
    Closed,    // the handle was closed: every wait on it fails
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
