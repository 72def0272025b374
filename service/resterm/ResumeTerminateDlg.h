// The blocked-process dialog (template 203): the desktop user is asked about each process
// the rules keep BLOCKED. One object for the life of the process monitor holds the queue of
// blocked processes (newest first), the worker "ResTermDlg" that shows them one after the
// other, one user-interface thread "ShowResTermItemThread" per shown item, and what the
// dialog keeps across items (the resume counter, the last update request).
//
// Queueing never waits: a new item goes into the queue at once (the creation handler goes
// on with the next process) and an open dialog is told to put its own item back and close,
// so that the newest item is shown first. While a question inside the dialog is open, new
// items wait in the queue until the dialog has ended.
//
// Threads: the creation handler and the RPC threads queue and tell (QueueItem,
// ProcessHandled, ProcessEnded), the worker peeks and starts the item threads, the dialog's
// handlers run on the GUI thread. m_cs guards the queue, the window handle, the item thread
// and the two events; everything else of a shown item belongs to the GUI thread.
#pragma once

#include "common/model/Process.h"
#include "common/model/ProcessId.h"
#include "common/threads/MVThread.h"
#include "platform/sync/CriticalSection.h"
#include "platform/sync/Event.h"
#include "service/monitor/MonitorSinks.h"
#include "service/resterm/ResTermIds.h"
#include "service/resterm/ResTermSeams.h"

#include <deque>
#include <string>
#include <vector>

class CAskResumeRecursDlg;

class CResumeTerminateDlg : public IBlockedProcessQueue
{
  public:
    // stopEvent is the service's (manual-reset); applicationFolder the Windows path of the
    // installation (the programs the dialog starts live there).
    CResumeTerminateDlg(IResTermProcesses& processes, IResTermDesktop& desktop,
                        IResTermLauncher& launcher, const CEvent& stopEvent,
                        std::string applicationFolder);
    ~CResumeTerminateDlg();
    CResumeTerminateDlg(const CResumeTerminateDlg&) = delete;
    CResumeTerminateDlg& operator=(const CResumeTerminateDlg&) = delete;

    // IBlockedProcessQueue: only while bit 0 of "MonitorFlags" is set.
    void QueueItem(const CProcess& process) override;
    // Posts WM_RESTERM_PROCESS_HANDLED or WM_RESTERM_PROCESS_ENDED to an open dialog.
    void ProcessHandled(DWORD pid) override;
    void ProcessEnded(DWORD pid) override;

    // The head item when its process is still in Suspended (taken out with take); a head
    // item no longer there is dropped and nothing is given.
    BOOL PopItem(DWORD& pid, std::string& name, BOOL take);
    // Shows the head item in its own user-interface thread and waits for it: 1 when it ran
    // (or there was no item), 0 when it could not.
    int ShowNextItem();

    // Starts the worker "ResTermDlg" and, where the process has none yet, the GUI thread on the
    // desktop session's display (FALSE when either cannot be made or the worker runs already).
    BOOL Start();
    // Ends the worker (also without the service's stop event): the open dialog ends within
    // half a second, the worker within the time; one that does not is logged and waited for
    // by the destructor. TRUE when no worker runs any more.
    BOOL Stop(DWORD waitMs = 1000);
    // The service's stop event or Stop.
    bool IsStopping() const;

    // The open dialog's window, 0 when none.
    HWND GetWindow();
    // The pids waiting, newest first.
    std::vector<DWORD> GetQueuedPids();
    // Waits until no item dialog is open (the no-dialog event): TRUE when none is.
    BOOL WaitForNoDialog(DWORD milliseconds);

    // The worker's and the item thread's bodies (param: this object).
    static UINT ResTermDlgThread(void* param);
    static UINT ShowResTermItemThread(void* param);

    // The dialog's handler (GUI thread).
    LRESULT OnMessage(CWindowMessage& msg);

    // The resume counter: the last ancestor counted and how often (kept across dialogs).
    CProcessId GetCountedAncestor() const { return m_counted; }
    int GetResumeCount() const { return m_resumeCount; }

    // Registers the templates, icons and texts of dialogs 203 and 218 (once per process).
    static void RegisterTemplates();

  private:
    struct CItem
    {
        DWORD pid;
        std::string name;
        ULONGLONG order; // higher: queued later
    };

    // PopItem; a take for a dialog makes it the open one in the same hold of m_cs.
    static constexpr HWND TAKE_WITHOUT_WINDOW = 0;
    BOOL PopItemFor(HWND dialog, DWORD& pid, std::string& name, BOOL take);
    UINT RunWorker();
    UINT RunItem();
    // The item goes back where its order puts it (newest first); under m_cs.
    void PutBack(const CItem& item);
    static void OnDesktopSwitch(void* object);

    // The dialog's steps (GUI thread).
    BOOL OnInitDialog(HWND hwnd);
    BOOL TakeShownItem();
    void Place(bool compact);
    void OnCommand(int id);
    void OnTimer(UINT id);
    BOOL OnChar(WPARAM ch);
    void OnResume();
    void OnResumeRecursive();
    void OnInsertIntoRule();
    void OnQuarantine();
    void OnHelp();
    void OnFindOutMore();
    // A desktop switch or a newer item: the shown item goes back into the queue.
    void OnRequeue(bool desktopSwitch);
    void OnEndSession(WPARAM ending, LPARAM flags);
    void OnMouse(UINT message, LPARAM lParam);
    void OnDestroy();
    // Ends the dialog once (the first result counts) and closes an open question.
    void End(LRESULT result);
    // FindVisibleAncestor: the nearest ancestor of the process with a visible window (a copy
    // of its record in Current).
    BOOL FindVisibleAncestor(const CProcess& process, CProcess& ancestor);
    LRESULT AskResumeRecursive(const CProcess& ancestor);

    IResTermProcesses& m_processes;
    IResTermDesktop& m_desktop;
    IResTermLauncher& m_launcher;
    const CEvent& m_stopEvent;
    std::string m_applicationFolder;

    CCriticalSection m_cs;
    std::deque<CItem> m_queue; // newest first
    ULONGLONG m_nextOrder = 1;
    CEvent m_itemsWaiting{TRUE, FALSE};
    CEvent m_noDialog{TRUE, TRUE};
    CMVThread* m_itemThread = nullptr;
    HWND m_hwnd = 0;
    CMVThread* m_worker = nullptr;
    CEvent m_ownStop{TRUE, FALSE};
    bool m_stopReported = false;

    CItem m_shownItem{}; // the item the dialog took, under m_cs

    // The shown item and its dialog (GUI thread).
    HWND m_dialog = 0;
    CProcess m_shown{INVALID_PID, ""};
    std::string m_desktopName;
    EBlockReasonKind m_kind = BLOCK_KIND_RULE;
    bool m_taken = false;
    bool m_ending = false;
    CAskResumeRecursDlg* m_question = nullptr;
    bool m_dragging = false;
    POINT m_lastMouse{};

    // Kept across items (GUI thread).
    CProcessId m_counted;
    int m_resumeCount = 0;
    FILETIME m_lastUpdateRequest{}; // zero: none yet
};

// The user's answer about the ancestor's child processes (template 218): "&Resume All"
// (ASK_RESULT_RESUME_ALL) or Cancel, also when its owner window goes away.
class CAskResumeRecursDlg
{
  public:
    CAskResumeRecursDlg(const CProcess& process, HWND owner) : m_process(process), m_owner(owner) {}
    // Runs it modally (GUI thread): its result, -1 when it cannot be shown.
    LRESULT DoModal();
    LRESULT OnMessage(CWindowMessage& msg);
    HWND GetWindow() const { return m_hwnd; }

  private:
    CProcess m_process;
    HWND m_owner;
    HWND m_hwnd = 0;
};
