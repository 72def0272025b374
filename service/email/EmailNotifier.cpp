/*
 * Passes texts about blocked processes from the monitor's thread to a mail thread. Notify appends
 * a text under the mutex and sets the mail event; Run wakes, reloads the settings and either sends
 * the queue or empties it. The mutex is held only for short queue operations, not during network
 * traffic, so a slow server does not block Notify. The running thread owns a share of the
 * notifier, so the destructor cannot run before that share is gone: the owner has to call
 * StopThread or set the stop event to end the thread.
 */
#include "service/email/EmailNotifier.h"

#include "common/log/Log.h"
#include "common/model/Process.h"
#include "common/registry/ProductValues.h"
#include "common/threads/ThreadApi.h"
#include "common/util/StringUtil.h"
#include "platform/base/Errors.h"
#include "platform/sync/Wait.h"
#include "service/email/MailText.h"

#include <algorithm>

std::shared_ptr<CEmailNotifier> CEmailNotifier::Create(const CEvent& stopEvent)
{
    // StartThread needs an object owned by a shared_ptr. The constructor is private, so
    // std::make_shared cannot be used.
    return std::shared_ptr<CEmailNotifier>(new CEmailNotifier(stopEvent));
}

CEmailNotifier::CEmailNotifier(const CEvent& stopEvent) : m_stopEvent(stopEvent)
{
    if (!m_mailEvent.Create(FALSE, FALSE))
        LogUser(__FILE__, __LINE__, "Failed to create email event! error=%lu",
                static_cast<unsigned long>(GetLastError()));
    if (!m_cancel.Create(TRUE, FALSE))
        LogUser(__FILE__, __LINE__, "Failed to create email stop event! error=%lu",
                static_cast<unsigned long>(GetLastError()));
    if (!m_queueMutex.Create(FALSE, nullptr))
        LogUser(__FILE__, __LINE__, "Failed to create email mutex! error=%lu",
                static_cast<unsigned long>(GetLastError()));
}

CEmailNotifier::~CEmailNotifier()
{
    StopThread();
}

// ---- the thread

BOOL CEmailNotifier::StartThread()
{
    // The pointer stays set when the thread has ended by itself, so a restart needs StopThread
    // first.
    if (m_thread)
        return FALSE;
    std::shared_ptr<CEmailNotifier> self = weak_from_this().lock();
    if (!self)
        return FALSE;
    // The event is manual-reset and still set after an earlier StopThread; without the reset a new
    // thread would end at once.
    m_cancel.Reset();
    m_threadFailed = false;
    // The share travels on the heap: ThreadProc takes it over and frees it, or it is deleted below
    // when no thread could be made.
    auto* param = new std::shared_ptr<CEmailNotifier>(std::move(self));
    m_thread = BeginWorkerThread(&CEmailNotifier::ThreadProc, param, "Email Notify");
    if (!m_thread)
    {
        delete param;
        return FALSE;
    }
    return TRUE;
}

void CEmailNotifier::StopThread()
{
    if (!m_thread)
        return;
    m_cancel.Set();
    // The last share of the notifier may go on its own thread, which cannot wait for itself.
    const bool own = CMVThread::GetCurrent() == m_thread;
    if (CMVThread::StopOrDetach(m_thread, own ? 0 : EMAIL_THREAD_STOP_MS))
    {
        delete m_thread;
        m_thread = nullptr;
    }
    else if (!own)
        LogUser(__FILE__, __LINE__, "Warning: Terminating email thread.");
}

UINT CEmailNotifier::ThreadProc(void* param)
{
    // Holds the share until the thread function returns, by whichever path. If it is the last one,
    // the destructor runs here, on this thread.
    std::unique_ptr<std::shared_ptr<CEmailNotifier>> self(
        static_cast<std::shared_ptr<CEmailNotifier>*>(param));
    CEmailNotifier& notifier = **self;
    try
    {
        notifier.Run();
        return 0;
    }
    catch (...)
    {
        LogUser(__FILE__, __LINE__,
                "ERROR: Exception in email thread! code=%lu. Thread terminated.", 0ul);
        notifier.m_threadFailed = true;
        return 1;
    }
}

void CEmailNotifier::Run()
{
    for (;;)
    {
        // When several events are set the lowest index is reported, so a stop or cancel goes
        // before waiting mail.
        const DWORD rc =
            WaitForMultipleObjects({&m_stopEvent, &m_cancel, &m_mailEvent}, FALSE, INFINITE);
        if (rc == WAIT_OBJECT_0 || rc == WAIT_OBJECT_0 + 1)
            return;
        if (rc != WAIT_OBJECT_0 + 2)
        {
            LogCritical(__FILE__, __LINE__,
                        "Unexpected wait status: %lu. Terminating e-mail notifier.",
                        static_cast<unsigned long>(rc));
            m_threadFailed = true;
            return;
        }
        // The event can be set with nothing left to send: a text queued during a sending joins
        // that message, but its event remains set.
        if (GetQueueCount() == 0)
            continue;
        LoadSettings();
        // A failed sending is not repeated here; its texts wait until a later Notify sets the
        // event again.
        if (m_flags & EMAIL_NOTIFY_BLOCKED)
            SendMail();
        else
            DiscardQueue(); // switched off meanwhile
    }
}

// ---- the queue

BOOL CEmailNotifier::LockQueue(DWORD ms)
{
    const DWORD rc = m_queueMutex.Wait(ms);
    // An abandoned mutex belongs to the caller just like a normally taken one and has to be
    // released too.
    return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED_0;
}

void CEmailNotifier::UnlockQueue()
{
    m_queueMutex.Release();
}

BOOL CEmailNotifier::Notify(const CProcess& process)
{
    if (process.GetStatus() != PROCESS_STATUS_BLOCKED ||
        !(ProductValue::EmailNotifyFlags.Get() & EMAIL_NOTIFY_BLOCKED))
        return TRUE;
    if (m_threadFailed)
        return FALSE;
    // Built before the lock is taken, to keep the time under the mutex short.
    std::string text = BuildProcessText(process);
    if (!LockQueue(EMAIL_QUEUE_WAIT_MS))
    {
        LogWarning(__FILE__, __LINE__, "E-mail queue is busy: blocked process %lu is not mailed.",
                   static_cast<unsigned long>(process.GetPid()));
        return TRUE;
    }
    bool firstDrop = false;
    if (m_queue.size() >= EMAIL_QUEUE_MAX)
    {
        // Remembered so that the warning is logged after the unlock. A burst of 20 drops logs
        // once; the next accepted text ends the burst.
        firstDrop = !m_dropping;
        m_dropping = true;
    }
    else
    {
        m_queue.push_back(std::move(text));
        m_dropping = false;
    }
    // Set even when the text was dropped: if a failed sending left the queue full, this wakes the
    // worker for another try.
    m_mailEvent.Set();
    UnlockQueue();
    if (firstDrop)
        LogWarning(__FILE__, __LINE__,
                   "E-mail queue is full (%zu texts): blocked processes are not mailed until it "
                   "drains.",
                   EMAIL_QUEUE_MAX);
    return TRUE;
}

int CEmailNotifier::GetQueueCount()
{
    if (!LockQueue(INFINITE))
        return 0;
    const int count = static_cast<int>(m_queue.size());
    UnlockQueue();
    return count;
}

BOOL CEmailNotifier::GetQueuedText(size_t index, std::string& text)
{
    if (!LockQueue(INFINITE))
        return FALSE;
    const BOOL found = index < m_queue.size();
    if (found)
        text = m_queue[index];
    UnlockQueue();
    return found;
}

void CEmailNotifier::RemoveSent(size_t count)
{
    if (!LockQueue(INFINITE))
        return;
    // Notify appends only at the back, so the first count texts are the ones sent: with 3 sent and
    // 5 queued, the last 2 stay. The minimum keeps the erase within the queue.
    m_queue.erase(m_queue.begin(), m_queue.begin() + std::min(count, m_queue.size()));
    UnlockQueue();
}

void CEmailNotifier::DiscardQueue()
{
    if (!LockQueue(INFINITE))
        return;
    m_queue.clear();
    m_dropping = false;
    UnlockQueue();
}

// ---- the settings

void CEmailNotifier::LoadSettings()
{
    m_flags = ProductValue::EmailNotifyFlags.Get();
    m_from = ProductValue::EmailNotifyFrom.Get();
    m_server = ProductValue::EmailNotifySmtpSrv.Get();
    m_subject = ProductValue::EmailNotifySubject.Get();
    SplitString(ProductValue::EmailNotifySendList.Get(), m_recipients, ',');
}
