// E-mail notification of blocked processes: every process published as BLOCKED becomes a
// short text in a queue, and the "Email Notify" thread sends the queued texts in one
// message over SMTP to the recipients of the product key's e-mail settings, which it reads
// afresh before every sending. Mail goes in clear and without authentication.
//
// A text leaves the queue only once the server has accepted the message that carried it;
// a failed sending keeps it for the next one. The queue holds at most 500 texts: when it
// is full the newest ones are dropped (one log line per burst) and e-mail stays on.
#pragma once

#include "common/threads/MVThread.h"
#include "platform/base/Types.h"
#include "platform/sync/Event.h"
#include "platform/sync/NamedMutex.h"
#include "service/monitor/MonitorSinks.h"

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class CMvSocket;
class CSmtpReplyReader;

// "EmailNotifyFlags" bit 1: send e-mail for blocked processes.
constexpr DWORD EMAIL_NOTIFY_BLOCKED = 0x2;
constexpr size_t EMAIL_QUEUE_MAX = 500;
// How long Notify waits for the queue.
constexpr DWORD EMAIL_QUEUE_WAIT_MS = 500;
// How long a stop waits for the thread before it leaves it to end by itself.
constexpr DWORD EMAIL_THREAD_STOP_MS = 100;
// The connect limit of one sending, in seconds.
constexpr int EMAIL_CONNECT_SECONDS = 5;

class CEmailNotifier final : public IProcessEmailQueue,
                             public std::enable_shared_from_this<CEmailNotifier>
{
  public:
    // A notifier whose thread ends when stopEvent (the service's manual-reset stop event,
    // which must outlive the thread) is set. The thread shares the notifier, so one that
    // outlives its stop never uses a freed notifier.
    static std::shared_ptr<CEmailNotifier> Create(const CEvent& stopEvent);
    virtual ~CEmailNotifier();
    CEmailNotifier(const CEmailNotifier&) = delete;
    CEmailNotifier& operator=(const CEmailNotifier&) = delete;

    // Starts the "Email Notify" worker thread (the thread API must be started). FALSE when
    // it runs already or cannot be made.
    BOOL StartThread();
    // Ends the thread: it is cancelled (a sending in progress stops at once, its texts kept)
    // and waited for 100 ms; one still running then is logged and left to end by itself.
    void StopThread();

    // IProcessEmailQueue: queues the text of a BLOCKED process while bit 1 of
    // "EmailNotifyFlags" is set; other processes and a cleared bit queue nothing. TRUE
    // unless the thread has ended on a failure (the monitor then stops notifying).
    BOOL Notify(const CProcess& process) override;
    // The number of queued texts.
    int GetQueueCount();

    // Reads the five e-mail values of the product key into the settings below.
    void LoadSettings();
    // One SMTP dialogue with the settings as loaded: sends every queued text (also those
    // queued meanwhile) in one message and removes them once the server accepted it.
    // TRUE when it did (or nothing was queued); FALSE keeps the texts (the log says why).
    // The worker thread's own; without a thread, the caller's.
    BOOL SendMail();

    DWORD GetFlags() const { return m_flags; }
    const std::string& GetFrom() const { return m_from; }
    const std::string& GetServer() const { return m_server; }
    const std::string& GetSubject() const { return m_subject; }
    const std::vector<std::string>& GetRecipients() const { return m_recipients; }

  private:
    explicit CEmailNotifier(const CEvent& stopEvent);

    static UINT ThreadProc(void* param);
    void Run();
    // Takes the queue's mutex for at most ms (an abandoned one counts as taken).
    BOOL LockQueue(DWORD ms);
    void UnlockQueue();
    // A copy of the queued text at index; FALSE when the queue is shorter.
    BOOL GetQueuedText(size_t index, std::string& text);
    // Removes the first count texts (those a sending carried).
    void RemoveSent(size_t count);
    void DiscardQueue();
    // One step of the dialogue: sends the command (when not empty) and reads the reply;
    // TRUE when its code is one of the two expected.
    BOOL Step(CMvSocket& socket, CSmtpReplyReader& replies, const char* step,
              const std::string& command, int expected, int alsoExpected = 0);
    BOOL SendFailed(const char* step, const std::string& why);
    std::string HeloName(const CMvSocket& socket) const;

    const CEvent& m_stopEvent;
    CEvent m_cancel;    // manual-reset: set by StopThread, ends the thread and its sending
    CEvent m_mailEvent; // auto-reset: texts were queued
    CNamedMutex m_queueMutex;
    CMVThread* m_thread = nullptr;
    std::atomic<bool> m_threadFailed{false};

    // Under m_queueMutex.
    std::deque<std::string> m_queue;
    bool m_dropping = false; // texts are being dropped since the queue filled up

    // Read by LoadSettings, used by SendMail (the worker's own).
    DWORD m_flags = 0;
    std::string m_from;
    std::string m_server;
    std::string m_subject;
    std::vector<std::string> m_recipients;
};
