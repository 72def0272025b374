// The blocked-process dialog with its worker on a GUI thread of its own (as in the service),
// over a process monitor and a session that the test scripts, and a launcher that records
// what the dialog starts. The test thread drives the dialog as a user would and waits for
// what follows.
#pragma once

#include "TempMachine.h"
#include "TestGuiThread.h"
#include "WaitUntil.h"

#include "common/model/Process.h"
#include "common/registry/ProductRegistry.h"
#include "common/registry/ProductValues.h"
#include "common/threads/ThreadApi.h"
#include "common/ui/UiHost.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/process/ProcessTimes.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Wait.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/RichEdit.h"
#include "platform/ui/WindowPos.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/resterm/ResTermIds.h"
#include "service/resterm/ResumeTerminateDlg.h"
#include "tests/platform/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

// The service's folder: its blank must never split a command line.
inline const std::string RT_APP = "C:\\Program Files\\Mervantel Quillorvane";

inline FILETIME TestTime(ULONGLONG seconds)
{
    return U64ToFileTime(FILETIME_UNIX_EPOCH + 1700000000ull * FILETIME_TICKS_PER_SECOND +
                         seconds * FILETIME_TICKS_PER_SECOND);
}

// The monitor's lists and process control, in memory.
class CFakeProcesses : public IResTermProcesses
{
  public:
    void AddSuspended(const CProcess& p)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        Put(m_suspended, p);
    }
    void AddCurrent(const CProcess& p)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        Put(m_current, p);
    }
    // Takes the process out of both lists, as if it had ended by itself. Its flags, its ancestors
    // and the recorded calls stay.
    void Drop(DWORD pid)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_suspended.erase(pid);
        m_current.erase(pid);
    }
    void SetAncestors(DWORD pid, std::vector<CProcessId> ancestors)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_ancestors[pid] = std::move(ancestors);
    }

    // An id other than these two binds to m_current for a moment but is refused before the list is
    // searched. On FALSE the caller's object is left untouched; on TRUE it gets a copy, made under
    // the lock.
    BOOL FindProcess(int listId, DWORD pid, CProcess& out) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        auto& list = listId == LIST_ID_SUSPENDED ? m_suspended : m_current;
        if (listId != LIST_ID_SUSPENDED && listId != LIST_ID_CURRENT)
            return FALSE;
        auto it = list.find(pid);
        if (it == list.end())
            return FALSE;
        out.Copy(it->second);
        return TRUE;
    }
    // Looked up by pid alone. A process without scripted ancestors has none.
    std::vector<CProcessId> GetAncestors(const CProcess& process) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        auto it = m_ancestors.find(process.GetPid());
        return it == m_ancestors.end() ? std::vector<CProcessId>{} : it->second;
    }
    // The result tells whether the pid is in a list, but flags is written in either case; a pid
    // whose flags were never set reads as 0.
    BOOL GetProcessFlags(DWORD pid, DWORD& flags) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        flags = m_flags[pid];
        return m_current.count(pid) || m_suspended.count(pid);
    }
    BOOL SetProcessFlags(DWORD pid, DWORD mask, DWORD value) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        // Only the bits in the mask change. Flags of 0xA5 with mask 0xF0 and value 0x30 become
        // 0x30 | 0x05 = 0x35.
        m_flags[pid] = (value & mask) | (m_flags[pid] & ~mask);
        return TRUE;
    }
    DWORD ResumeProcess(DWORD pid) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        // Noted before the lookup, so Resumed() also shows a request for a process that was not
        // suspended.
        m_resumed.push_back(pid);
        auto it = m_suspended.find(pid);
        if (it == m_suspended.end())
            return ERROR_INVALID_HANDLE;
        // Copied before the erase: the iterator points into m_suspended, and erasing first would
        // destroy what is being copied.
        Put(m_current, it->second);
        m_suspended.erase(pid);
        return ERROR_SUCCESS;
    }
    // Succeeds for every pid, whether listed or not, and takes the process out of the suspended
    // list only. A test that wants it gone from the current list as well calls Drop.
    DWORD TerminateProcess(DWORD pid, const std::string& name) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_terminated.emplace_back(pid, name);
        m_suspended.erase(pid);
        return ERROR_SUCCESS;
    }
    // Nothing is waited for; the time asked for is only noted so that a test can compare it.
    void BringProcessToFront(DWORD pid, DWORD waitMs) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_fronted.emplace_back(pid, waitMs);
    }
    BOOL AddRecursiveResume(const CProcess& process, BOOL recursive) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_recursive.emplace_back(process.GetPid(), recursive);
        return TRUE;
    }

    // This and the getters after it return copies, so the test thread can look at them while the
    // dialog's threads go on adding entries.
    std::vector<DWORD> Resumed()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_resumed;
    }
    std::vector<std::pair<DWORD, std::string>> Terminated()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_terminated;
    }
    std::vector<std::pair<DWORD, DWORD>> Fronted()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_fronted;
    }
    std::vector<std::pair<DWORD, BOOL>> Recursive()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_recursive;
    }
    DWORD Flags(DWORD pid)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_flags[pid];
    }

  private:
    // The old entry is erased first because emplace on a map changes nothing when the key exists.
    // The caller holds m_cs, and p must not be an element of the same list, since the erase would
    // destroy it before it is copied.
    static void Put(std::map<DWORD, CProcess>& list, const CProcess& p)
    {
        list.erase(p.GetPid());
        list.emplace(p.GetPid(), p);
    }

    // Guards every member below. It is not recursive, so Put, which runs under it, must not lock
    // it again.
    std::mutex m_cs;
    std::map<DWORD, CProcess> m_suspended;
    std::map<DWORD, CProcess> m_current;
    std::map<DWORD, std::vector<CProcessId>> m_ancestors;
    std::map<DWORD, DWORD> m_flags;
    std::vector<DWORD> m_resumed;
    std::vector<std::pair<DWORD, std::string>> m_terminated;
    std::vector<std::pair<DWORD, DWORD>> m_fronted;
    std::vector<std::pair<DWORD, BOOL>> m_recursive;
};

// The user's session as the test sets it: the input desktop, the taskbar, the switches.
class CScriptedDesktop : public IResTermDesktop
{
  public:
    // Keeps a reference to the stop event, which must therefore outlive this object.
    explicit CScriptedDesktop(const CEvent& stop) : m_stop(stop) {}

    // Changes the name only: no callback runs and no waiting thread wakes. Switch does all three.
    void SetDesktop(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_name = name;
    }
    // The taskbar's presence (what WaitForTaskbar waits for) and its place on the screen.
    void SetTaskbarPresent(bool present)
    {
        if (present)
            m_taskbar.Set();
        else
            m_taskbar.Reset();
    }
    // Without a value, GetTaskbarRect fails with ERROR_NOT_FOUND. This is separate from the
    // taskbar's presence, so a test can set one without the other.
    void SetTaskbarRect(std::optional<RECT> rect)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_taskbarRect = rect;
    }
    // A switch to the desktop: the callbacks run first, as the desktop monitor calls them.
    void Switch(const std::string& name)
    {
        std::vector<std::pair<RESTERM_DESKTOP_SWITCH_CALLBACK, void*>> callbacks;
        {
            std::lock_guard<std::mutex> guard(m_cs);
            // The callbacks are copied and then run without the lock: one that asks for the
            // desktop's name would otherwise block on m_cs for good. The name is changed first, so
            // such a callback already reads the new one.
            callbacks = m_callbacks;
            m_name = name;
        }
        for (const auto& [callback, object] : callbacks)
            callback(object);
        // Set after the callbacks, so a thread in WaitForDesktopSwitch goes on only when they have
        // all returned.
        m_switched.Set();
    }
    std::vector<BOOL> Logoffs()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_logoffs;
    }
    size_t CallbackCount()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_callbacks.size();
    }

    BOOL GetInputDesktopName(std::string& name) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        name = m_name;
        return TRUE;
    }
    // The next switch: one that came before the wait began does not count.
    BOOL WaitForDesktopSwitch() override
    {
        m_switched.Reset();
        // The stop event is at index 0 and the switch at index 1, so TRUE means a switch and FALSE
        // means that the wait was ended by the stop. With no time limit, nothing else wakes it.
        return WaitForMultipleObjects({&m_stop, &m_switched}, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
    }
    BOOL WaitForTaskbar() override
    {
        return WaitForMultipleObjects({&m_stop, &m_taskbar}, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
    }
    // Entries are never removed, so the object must stay valid for as long as a test may call
    // Switch.
    BOOL AddDesktopSwitchCallback(RESTERM_DESKTOP_SWITCH_CALLBACK callback, void* object) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_callbacks.emplace_back(callback, object);
        return TRUE;
    }
    BOOL GetTaskbarRect(RECT& rect) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        if (!m_taskbarRect)
        {
            SetLastError(ERROR_NOT_FOUND);
            return FALSE;
        }
        rect = *m_taskbarRect;
        return TRUE;
    }
    void OnLogoff(BOOL shutdown) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        // Only noted, so the test's own session goes on; the value tells a shutdown from a plain
        // logoff.
        m_logoffs.push_back(shutdown);
    }

  private:
    const CEvent& m_stop;
    std::mutex m_cs;
    std::string m_name = "Default";
    std::optional<RECT> m_taskbarRect;
    // Presence is a state that lasts until SetTaskbarPresent changes it. The switch below is a
    // moment, which each new wait forgets before it begins.
    CEvent m_taskbar{TRUE, FALSE};
    CEvent m_switched{FALSE, FALSE};
    std::vector<std::pair<RESTERM_DESKTOP_SWITCH_CALLBACK, void*>> m_callbacks;
    std::vector<BOOL> m_logoffs;
};

// One program the dialog started.
struct CLaunchCall
{
    // The order of these fields matters: the launcher fills them by position.
    bool asShellUser = false;
    std::string program;
    std::vector<std::string> args;
    DWORD waitMs = 0;
};

// Records every start; each succeeds unless told otherwise.
class CSpyLauncher : public IResTermLauncher
{
  public:
    // No program is started and waitMs is not waited; the call is only recorded, here as one that
    // is not made as the shell user.
    BOOL StartOnInputDesktop(const std::string& program, const std::vector<std::string>& args,
                             DWORD waitMs) override
    {
        return Record({false, program, args, waitMs});
    }
    BOOL StartAsShellUser(const std::string& program, const std::vector<std::string>& args,
                          DWORD waitMs) override
    {
        return Record({true, program, args, waitMs});
    }
    // The starts as the shell user (the dialog's requests; Frontwin runs as the service).
    std::vector<CLaunchCall> UserCalls()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        std::vector<CLaunchCall> user;
        for (const CLaunchCall& c : m_calls)
            if (c.asShellUser)
                user.push_back(c);
        return user;
    }
    std::vector<CLaunchCall> Calls()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_calls;
    }
    // Applies to the starts that follow, of both kinds, until it is called again.
    void SetFailing(bool failing)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_failing = failing;
    }

  private:
    BOOL Record(CLaunchCall call)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        // Recorded before the failure is decided, so a test can see that a start was tried even
        // when it fails. The dialog then finds ERROR_FILE_NOT_FOUND as the last error.
        m_calls.push_back(std::move(call));
        if (m_failing)
        {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        return TRUE;
    }

    std::mutex m_cs;
    std::vector<CLaunchCall> m_calls;
    bool m_failing = false;
};

// The GUI thread of the test program: a thread of its own, offscreen unless a display is set.
inline void EnsureServiceGuiThread()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The variable has to be set before this call, because Qt chooses its platform plugin when the
    // application object is created. The 0 above keeps a value that is already set.
    ASSERT_TRUE(StartTestGuiThread());
}

// Runs work on the GUI thread and gives its result.
template <class F> LRESULT OnGui(F work)
{
    // Stays 0 if the work is not run, so callers read 0 as none or false. The work may use the
    // caller's locals by reference, because the call returns only after the result is there.
    LRESULT result = 0;
    QvUi::RunOnGuiThread([&]() -> LRESULT { return work(); }, &result);
    return result;
}

// Drives the open dialog as a user would, from the test thread, and reads what it shows.
class CResTermDriver
{
  protected:
    static RECT Screen()
    {
        return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }

    // Queues the process and waits until the dialog shows it.
    HWND Show(const CProcess& p)
    {
        m_dlg->QueueItem(p);
        return WaitShowing(p.GetPid());
    }
    // Gives the window once it is visible and shows this pid, or 0 when the time runs out. The
    // outcome of WaitUntil is not used: the check at the end decides.
    HWND WaitShowing(DWORD pid, int ms = 20000)
    {
        HWND shown = 0;
        WaitUntil(
            [&]
            {
                shown = m_dlg->GetWindow();
                return shown && OnGui(
                                    [&]() -> LRESULT
                                    {
                                        // Qt widgets may be touched on the GUI thread only, hence
                                        // OnGui. The dialog can close after its handle was read,
                                        // so the widget may be null here.
                                        QWidget* w = GetWindowWidget(shown);
                                        return w && w->isVisible() && ShownPidOn(shown) == pid;
                                    });
            },
            ms);
        return ShownPid() == pid ? shown : 0;
    }
    // The pid the open dialog shows (0 when none).
    DWORD ShownPid()
    {
        const HWND open = m_dlg->GetWindow();
        return open ? static_cast<DWORD>(OnGui([&] { return ShownPidOn(open); })) : 0;
    }
    // Reads the pid from the text the user sees: "Process ID:\t4711" and what follows it gives
    // 4711, as strtoul stops at the first character that is no digit. Text without this label at
    // its start gives 0. Call it on the GUI thread.
    static LRESULT ShownPidOn(HWND dialog)
    {
        const std::string text = CRichEdit(GetDlgItem(dialog, IDC_RT_PROCESS_INFO)).GetText();
        const std::string label = "Process ID:\t";
        if (text.compare(0, label.size(), label) != 0)
            return 0;
        return static_cast<LRESULT>(std::strtoul(text.c_str() + label.size(), nullptr, 10));
    }
    bool WaitClosed(int ms = 20000)
    {
        return WaitUntil([&] { return m_dlg->GetWindow() == 0; }, ms);
    }

    // Call it on the GUI thread, as the methods below do. It is null when no dialog is open or the
    // dialog has no such control.
    QWidget* Widget(int id)
    {
        const HWND open = m_dlg->GetWindow();
        return open ? GetWindowWidget(GetDlgItem(open, id)) : nullptr;
    }
    std::string Text(int id)
    {
        return OnGui([&]() -> LRESULT { return Widget(id) != nullptr; })
                   ? GetWindowText(GetDlgItem(m_dlg->GetWindow(), id))
                   : std::string("<none>");
    }
    // In Qt a widget counts as visible only if its parents are too, so this is false for each
    // control of a hidden dialog.
    bool Visible(int id)
    {
        return OnGui([&]() -> LRESULT { return Widget(id) && Widget(id)->isVisible(); });
    }
    bool Enabled(int id)
    {
        return OnGui([&]() -> LRESULT { return Widget(id) && Widget(id)->isEnabled(); });
    }
    // The process information as the rich edit holds it.
    std::string InfoText() { return RichEditText(m_dlg->GetWindow(), IDC_RT_PROCESS_INFO); }
    static std::string RichEditText(HWND window, int id)
    {
        // Filled by reference from the GUI thread, since OnGui itself can only return a number.
        std::string text;
        OnGui(
            [&]() -> LRESULT
            {
                text = CRichEdit(GetDlgItem(window, id)).GetText();
                return 0;
            });
        return text;
    }
    // The question 218 when it is open (its window), else 0.
    HWND Question()
    {
        // The question is recognised by its control IDC_ASK_RESUME_ALL and not by its title. The
        // dialog itself is left out of the search.
        for (const CWindowInfo& w : GetTopLevelWindows(0))
            if (w.visible && w.hwnd != m_dlg->GetWindow() &&
                GetDlgItem(w.hwnd, IDC_ASK_RESUME_ALL) != 0)
                return w.hwnd;
        return 0;
    }
    RECT WindowRect()
    {
        RECT r{};
        GetWindowRect(m_dlg->GetWindow(), &r);
        return r;
    }
    // A click as the user makes it; posted, since a click may open a modal question.
    void Click(int id)
    {
        // Looked up now, so a missing control fails the test at once and not later on the GUI
        // thread.
        const HWND control = GetDlgItem(m_dlg->GetWindow(), id);
        ASSERT_NE(control, 0u) << id;
        QvUi::PostToGuiThread(
            [control]
            {
                // The control may have gone by the time the posted click runs; the click is then
                // dropped.
                if (QWidget* w = GetWindowWidget(control))
                {
                    // Near the left edge and halfway down: 5 pixels in, or the middle of a control
                    // narrower than 10, so 3 for a width of 6. Qt's check boxes ignore clicks on
                    // the empty space beyond their text, which the centre of a wide one could hit.
                    const QPoint inside(std::min(5, w->width() / 2), w->height() / 2);
                    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, inside);
                }
            });
    }
    // A key on the dialog with Ctrl held, or a plain key (Esc, Enter).
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        const HWND open = m_dlg->GetWindow();
        QvUi::PostToGuiThread(
            [open, key, modifiers]
            {
                if (QWidget* w = GetWindowWidget(open))
                {
                    // Keys go to the control with the focus, as for a real user, and to the dialog
                    // itself when none has it. Qt passes a key that the control ignores on to its
                    // parents.
                    QWidget* target = w->focusWidget() ? w->focusWidget() : w;
                    QTest::keyClick(target, key, modifiers);
                }
            });
    }

    // Empty until a fixture creates the dialog; the methods above use it without a check.
    std::unique_ptr<CResumeTerminateDlg> m_dlg;
};

// The dialog pointer sits in a base class, while the fakes that the dialog uses are members here.
// Members are destroyed before base classes, so without the reset in TearDown the dialog would
// outlive its fakes. SetUp creates the dialog but does not start it: a test can script the
// processes and the desktop first and then call Start.
class CResTermTest : public ::testing::Test, public CResTermDriver
{
  protected:
    void SetUp() override
    {
        EnsureServiceGuiThread();
        MvxThreadApiInit();
        CRegKey key;
        // The product key has to exist before a value can be set under it.
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
        ASSERT_TRUE(ProductValue::MonitorFlags.Set(MONITOR_FLAG_BLOCK_DIALOG));
        m_desktop.SetTaskbarPresent(true);
        // A bar 40 pixels high along the lower edge: on a screen 1080 high it runs from 1040 to
        // 1080.
        m_desktop.SetTaskbarRect(RECT{0, Screen().bottom - 40, Screen().right, Screen().bottom});
        m_dlg = std::make_unique<CResumeTerminateDlg>(m_processes, m_desktop, m_launcher, m_stop,
                                                      RT_APP);
    }

    void TearDown() override
    {
        // Set first, because the desktop's waits have no time limit: a dialog thread inside one of
        // them ends only through this event.
        m_stop.Set();
        m_dlg.reset();
    }

    void Start() { ASSERT_TRUE(m_dlg->Start()); }

    // A blocked process in Suspended; its command line the arguments alone, as the monitor
    // keeps it.
    CProcess Blocked(DWORD pid, const std::string& path, const std::string& blockedBy = "",
                     const std::string& arguments = "")
    {
        CProcess p(pid, path.c_str());
        // What follows the last backslash: "C:\p\a.exe" gives "a.exe". A path without one is kept
        // whole, since npos + 1 is 0.
        p.SetProcessName(path.substr(path.find_last_of('\\') + 1));
        p.SetStatus(PROCESS_STATUS_BLOCKED);
        p.SetBlockedBy(blockedBy);
        p.SetCommandLine(arguments);
        // Derived from the pid, so processes with different pids also differ in time, and the
        // higher pid is the younger process.
        p.SetCreateTime(TestTime(pid));
        p.SetMonitorState(0);
        // Only puts the process into the fake's suspended list. The dialog learns of it when the
        // test queues the returned copy, for instance with Show.
        m_processes.AddSuspended(p);
        return p;
    }

    CTempMachine m_machine;
    // Declared before m_desktop, which keeps a reference to it.
    CEvent m_stop{TRUE, FALSE};
    CFakeProcesses m_processes;
    CScriptedDesktop m_desktop{m_stop};
    CSpyLauncher m_launcher;
};
