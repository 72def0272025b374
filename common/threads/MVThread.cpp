#include "common/threads/MVThread.h"

#include "common/log/Log.h"
#include "common/threads/InputDesktop.h"
#include "common/threads/ThreadRegistry.h"
#include "platform/base/Errors.h"
#include "platform/sync/Wait.h"

#include <cstring>
#include <pthread.h>
#include <system_error>

namespace
{
void CopyCut(char* out, size_t chars, const char* text)
{
    const size_t n = text ? strnlen(text, chars) : 0;
    std::memcpy(out, text ? text : "", n);
    out[n] = '\0';
}
} // namespace

CMVThread::CMVThread(MV_THREAD_PROC proc, void* param, const char* name)
    : m_proc(proc), m_param(param), m_stopEvent(TRUE, FALSE), m_endEvent(TRUE, FALSE)
{
    CopyCut(m_name, MV_THREAD_NAME_CHARS, name);
    CThreadRegistry::Get().Add(this);
}

CMVThread::~CMVThread()
{
    CThreadRegistry::Get().Remove(this);
    if (m_thread.joinable())
    {
        if (m_thread.get_id() == std::this_thread::get_id())
        {
            m_thread.detach();
        }
        else
        {
            // The owner deletes a record whose thread still runs: stop it and wait, since
            // the thread uses the record to its end.
            RequestStop();
            m_resumeEvent.Set();
            m_goOnEvent.Set();
            m_userResumeEvent.Set();
            m_thread.join();
        }
    }
}

BOOL CMVThread::CreateThread(DWORD flags, UINT stackSize)
{
    (void)stackSize; // std::thread takes the system's default stack
    if (m_thread.joinable() || m_ended)
    {
        SetLastError(ERROR_INVALID_STATE);
        return FALSE;
    }
    if (!m_resumeEvent.Create(TRUE, FALSE) || !m_startedEvent.Create(TRUE, FALSE) ||
        !m_goOnEvent.Create(TRUE, FALSE) || !m_userResumeEvent.Create(TRUE, FALSE))
        return FALSE;
    m_suspended = (flags & CREATE_SUSPENDED) != 0;
    if (!m_suspended)
        m_userResumeEvent.Set();
    // A thread that deletes its own record is detached before it may go on, and one that
    // switches desktops has done so when this returns; any other goes on at once, without a
    // hand-over to its creator (its id is waited for only when asked: GetThreadId).
    const bool handOver = m_autoDelete || m_switchDesktop;
    if (!handOver)
        m_goOnEvent.Set();
    try
    {
        m_thread = std::thread(&CMVThread::ThreadStart, this);
    }
    catch (const std::system_error& e)
    {
        SetLastError(Win32ErrorFromErrno(e.code().value()));
        return FALSE;
    }
    m_handle.store(static_cast<MV_THREAD_HANDLE>(m_thread.native_handle()));
    m_resumeEvent.Set();
    if (!handOver)
        return TRUE;
    WaitForSingleObject(m_startedEvent, INFINITE);
    // An auto-deleting thread deletes its record itself, so nobody may join it.
    if (m_autoDelete)
        m_thread.detach();
    m_goOnEvent.Set();
    return TRUE;
}

DWORD CMVThread::GetThreadId() const
{
    const DWORD id = m_threadId.load();
    if (id != 0 || !m_startedEvent.IsOpen())
        return id;
    WaitForSingleObject(m_startedEvent, INFINITE);
    return m_threadId.load();
}

DWORD CMVThread::ResumeThread()
{
    if (!m_suspended)
        return 0;
    m_suspended = false;
    m_userResumeEvent.Set();
    return 1;
}

void CMVThread::ThreadStart()
{
    WaitForSingleObject(m_resumeEvent, INFINITE);
    m_threadId.store(CurrentThreadId());
    // The record is the thread's before its attach notification, which then gives it no
    // record of its own.
    CurrentThreadSlot() = this;
    EnsureThreadAttached();
    const UINT exitCode = ThreadEntry();
    ThreadExit(exitCode);
}

UINT CMVThread::ThreadEntry()
{
    if (m_switchDesktop)
    {
        m_desktopSwitched = SetThreadInputDesktop(&m_savedDesktop, &m_inputDesktop) != FALSE;
        if (!m_desktopSwitched)
            LogWarning(nullptr, 0, "ResumeTerminateDlg: SetThreadInputDesktop failed!");
    }
    CurrentThreadSlot() = this;
    m_startedEvent.Set();
    WaitForSingleObject(m_goOnEvent, INFINITE);
    WaitForSingleObject(m_userResumeEvent, INFINITE);

    UINT exitCode = 0;
    if (m_proc)
        exitCode = m_proc(m_param);
    else if (InitInstance())
        exitCode = static_cast<UINT>(Run());
    else
        exitCode = static_cast<UINT>(ExitInstance());
    CurrentThreadSlot() = nullptr;
    return exitCode;
}

void CMVThread::ThreadExit(UINT exitCode)
{
    // Everything the record holds is used before the end is published: an owner may
    // delete the record as soon as it sees the end.
    if (m_desktopSwitched)
    {
        IDesktopAccess& desktops = GetDesktopAccess();
        if (!desktops.SetThreadDesktop(m_savedDesktop))
            LogError(nullptr, 0, "SetThreadDesktop failed! error=%lu",
                     static_cast<unsigned long>(GetLastError()));
        desktops.CloseDesktop(m_inputDesktop);
        m_desktopSwitched = false;
    }
    bool deleteSelf;
    {
        std::lock_guard<std::mutex> lock(m_lifeLock);
        m_exitCode = exitCode;
        m_ended = true;
        deleteSelf = m_autoDelete != FALSE;
        m_endEvent.Set();
    }
    if (deleteSelf)
        delete this;
}

BOOL CMVThread::InitInstance()
{
    return TRUE;
}

int CMVThread::Run()
{
    WaitForSingleObject(m_stopEvent, INFINITE);
    return ExitInstance();
}

int CMVThread::ExitInstance()
{
    return 0;
}

void CMVThread::RequestStop()
{
    m_stopEvent.Set();
}

BOOL CMVThread::IsStopRequested() const
{
    return WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0;
}

DWORD CMVThread::WaitForEnd(DWORD milliseconds) const
{
    const DWORD r = WaitForSingleObject(m_endEvent, milliseconds);
    return r == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD CMVThread::GetExitCode() const
{
    std::lock_guard<std::mutex> lock(m_lifeLock);
    return m_ended ? m_exitCode : STILL_ACTIVE;
}

BOOL CMVThread::StopOrDetach(CMVThread*& thread, DWORD milliseconds)
{
    if (!thread)
        return FALSE;
    thread->RequestStop();
    if (thread->WaitForEnd(milliseconds) == WAIT_OBJECT_0)
    {
        if (thread->m_thread.joinable())
            thread->m_thread.join();
        return TRUE;
    }
    {
        std::lock_guard<std::mutex> lock(thread->m_lifeLock);
        if (!thread->m_ended)
        {
            if (thread->m_thread.joinable())
                thread->m_thread.detach();
            thread->m_autoDelete = TRUE;
            thread = nullptr;
            return FALSE;
        }
    }
    // It ended after all, between the wait and now.
    if (thread->m_thread.joinable())
        thread->m_thread.join();
    return TRUE;
}

CMVThread* CMVThread::GetCurrent()
{
    return CurrentThreadSlot();
}

void CMVThread::AdoptCallingThread()
{
    m_threadId.store(CurrentThreadId());
    m_handle.store(static_cast<MV_THREAD_HANDLE>(pthread_self()));
    CurrentThreadSlot() = this;
}

void CMVThread::SetState(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_traceLock);
    CopyCut(m_state, MV_THREAD_STATE_CHARS, text.c_str());
}

BOOL CMVThread::AddHeldLock(const void* lock, const char* name)
{
    std::lock_guard<std::mutex> guard(m_traceLock);
    for (auto& entry : m_held)
        if (!entry.lock)
        {
            entry.lock = lock;
            CopyCut(entry.name, MV_LOCK_NAME_CHARS, name);
            return TRUE;
        }
    return FALSE;
}

BOOL CMVThread::RemoveHeldLock(const void* lock)
{
    std::lock_guard<std::mutex> guard(m_traceLock);
    for (auto& entry : m_held)
        if (entry.lock == lock)
        {
            entry = MV_LOCK_ENTRY{};
            return TRUE;
        }
    return FALSE;
}

std::string CMVThread::GetState() const
{
    std::lock_guard<std::mutex> lock(m_traceLock);
    return m_state;
}

void CMVThread::GetHeldLocks(MV_LOCK_ENTRY (&locks)[MV_MAX_HELD_LOCKS]) const
{
    std::lock_guard<std::mutex> lock(m_traceLock);
    std::memcpy(locks, m_held, sizeof m_held);
}
