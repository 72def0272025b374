// The blocked-process dialog's handling of its messages (GUI thread): what it shows, where,
// its buttons, links, keys, timers and the messages of the monitor and the session.
#include "common/log/Log.h"
#include "common/log/LogDebug.h"
#include "common/registry/ProductValues.h"
#include "common/threads/TracedLock.h"
#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/sync/Wait.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/EnumWindows.h"
#include "platform/ui/WindowPos.h"
#include "service/monitor/ProcessMonitor.h"
#include "service/resterm/ResTermCommands.h"
#include "service/resterm/ResTermPlacement.h"
#include "service/resterm/ResTermView.h"
#include "service/resterm/ResumeTerminateDlg.h"
#include "service/setup/QVSetup.h"

namespace
{
// The shell's own windows never count as a program's (the desktop, the taskbar, the file
// manager, the help viewer).
constexpr const char* SHELL_DESKTOP_CLASS = "Progman";
// Windows of these classes are merely left out, whereas the Progman window also yields the process
// ID of the shell, so it is tested apart from them.
constexpr const char* SHELL_WINDOW_CLASSES[] = {"Shell_TrayWnd", "ExploreWClass", "HH Parent"};
// The buffer of the ".htm" program.
constexpr size_t EXTENSION_PROGRAM_CHARS = 260;

// A rectangle of zero width or height, or one with its sides reversed, has no area.
bool HasArea(const RECT& r)
{
    return r.right > r.left && r.bottom > r.top;
}

// FILETIME counts units of 100 ns, 10000 to the millisecond, so a difference of 25000000 gives
// 2500 ms. If the clock was set back the result is 0, not a huge unsigned number.
ULONGLONG ElapsedMs(const FILETIME& since, const FILETIME& now)
{
    const ULONGLONG a = FileTimeToU64(since);
    const ULONGLONG b = FileTimeToU64(now);
    return b > a ? (b - a) / 10000 : 0;
}

// A path without a backslash is returned whole, and one that ends in a backslash gives an empty
// name.
std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

// TRUE means that the message has been dealt with. Outcomes lead to End, which keeps the first
// result, so a late button press or monitor message cannot change a decision already made.
LRESULT CResumeTerminateDlg::OnMessage(CWindowMessage& msg)
{
    switch (msg.message)
    {
    case WM_INITDIALOG:
        return OnInitDialog(msg.hwnd);
    case WM_COMMAND:
        OnCommand(LOWORD(msg.wParam));
        return TRUE;
    case WM_TIMER:
        OnTimer(static_cast<UINT>(msg.wParam));
        return TRUE;
    case WM_CHAR:
        return OnChar(msg.wParam) ? TRUE : FALSE;
    case WM_RESTERM_PROCESS_HANDLED:
    case WM_RESTERM_PROCESS_ENDED:
        // The notice may concern another process, and before an item is taken m_shown does not yet
        // describe this dialog's process; both tests are needed before closing.
        if (m_taken && static_cast<DWORD>(msg.wParam) == m_shown.GetPid())
            End(RT_RESULT_NOTHING);
        return TRUE;
    case WM_RESTERM_DESKTOP_SWITCH:
        OnRequeue(true);
        return TRUE;
    case WM_RESTERM_NEW_ITEM:
        OnRequeue(false);
        return TRUE;
    case WM_QUERYENDSESSION:
        // Agrees to the end of the session but decides nothing yet, since it can still be called
        // off; WM_ENDSESSION brings the final word.
        return TRUE;
    case WM_ENDSESSION:
        OnEndSession(msg.wParam, msg.lParam);
        return TRUE;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        OnMouse(msg.message, msg.lParam);
        return TRUE;
    case WM_CLOSE:
        // Closing the window decides nothing; it only ends a drag.
        if (m_dragging)
            ReleaseCapture();
        m_dragging = false;
        return TRUE;
    case WM_DESTROY:
        OnDestroy();
        return FALSE;
    default:
        return FALSE;
    }
}

// Resets the state of one showing, then takes an item and fills the controls from it. The resume
// count, the counted ancestor and the time of the last update request are not reset: each resume
// ends the dialog, so the count can only grow if it lasts from one showing to the next.
BOOL CResumeTerminateDlg::OnInitDialog(HWND hwnd)
{
    m_dialog = hwnd;
    m_ending = false;
    m_taken = false;
    m_question = nullptr;
    m_dragging = false;
    m_kind = BLOCK_KIND_RULE;
    const std::string taskList = ProductValue::TaskListUrl.Get();
    ApplyResumeTerminateLook(hwnd, taskList);
    SetWindowText(GetDlgItem(hwnd, IDC_RT_TASK_LIST), taskList);

    if (!TakeShownItem())
    {
        // Nothing was waiting, or the process is no longer in the suspended list. The dialog ends
        // without a decision, and TRUE is returned because no focus was set.
        End(RT_RESULT_NOTHING);
        return TRUE;
    }
    ShowProcessLines(GetDlgItem(hwnd, IDC_RT_PROCESS_INFO),
                     ProcessInformation(m_shown, m_shown.GetMonitorState() == 0));
    const CBlockReason reason = DescribeBlockReason(m_shown.GetBlockedBy());
    SetWindowText(GetDlgItem(hwnd, IDC_RT_REASON), reason.line);
    SetWindowText(hwnd, "Quillorvane");
    SetDialogLinkText(GetDlgItem(hwnd, IDC_RT_INSERT_RULE), reason.actionText);
    ShowWindow(GetDlgItem(hwnd, IDC_RT_INSERT_KEY), reason.showInsertKey ? SW_SHOW : SW_HIDE);
    m_kind = reason.kind;

    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // On a desktop other than the default one the dialog takes its compact form.
    Place(!EqualNoCase(m_desktopName, DESKTOP_DEFAULT));
    FocusDialogControl(hwnd, IDC_RT_PROCESS_INFO);
    EnableMouseMessages(hwnd);
    // The stop timer keeps running as long as the dialog does; the Frontwin timer is ended by its
    // first tick.
    SetTimer(hwnd, RT_TIMER_STOP, RT_STOP_CHECK_MS);
    SetTimer(hwnd, RT_TIMER_FRONTWIN, RT_FRONTWIN_DELAY_MS);
    return FALSE; // the focus is set
}

// Takes the next item off the queue and looks its process up among the suspended ones. FALSE
// leaves the dialog with nothing to show, and OnInitDialog then ends it.
BOOL CResumeTerminateDlg::TakeShownItem()
{
    {
        MV_TRACED_LOCK(m_cs, "m_cs");
        // The zero timeout only polls, so the lock is never held while waiting for an item.
        if (WaitForSingleObject(m_itemsWaiting, 0) != WAIT_OBJECT_0)
            return FALSE;
    }
    DWORD pid = 0;
    std::string name;
    if (!PopItemFor(m_dialog, pid, name, TRUE))
    {
        // The event announced an item, yet the queue gave none for this dialog.
        LogError(__FILE__, __LINE__, "ResumeTerminateDlg: Invalid ResTerm event!");
        return FALSE;
    }
    // Set before the lookup, because the item has left the queue even if its process can no longer
    // be found. OnRequeue relies on this flag to know that there is something to put back.
    m_taken = true;
    return m_processes.FindProcess(LIST_ID_SUSPENDED, pid, m_shown);
}

// Sizes and positions the dialog. The compact form loses its lower part and stands at the bottom
// right; the full form goes beside the taskbar when that can be found.
void CResumeTerminateDlg::Place(bool compact)
{
    const HWND hwnd = m_dialog;
    if (compact)
    {
        for (int id :
             {IDC_RT_CLOSE, IDC_RT_QUARANTINE, IDC_RT_TASK_LIST, IDC_RT_INSERT_RULE, IDC_RT_HELP})
            EnableWindow(GetDlgItem(hwnd, id), FALSE);
        CutDialogAt(hwnd, IDC_RT_COMPACT_END);
    }
    RECT window{};
    // Measured after the cut, so that the position is worked out from the reduced height.
    GetWindowRect(hwnd, &window);
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    std::optional<POINT> at;
    if (!compact)
    {
        RECT taskbar{};
        if (m_desktop.GetTaskbarRect(taskbar))
            at = PlaceBesideTaskbar(screen, taskbar, width, height);
        else
            LogWarning(__FILE__, __LINE__,
                       "ResumeTerminateDlg: Taskbar not found! error=%lu. Ignoring {%lu, %s}",
                       static_cast<unsigned long>(GetLastError()),
                       static_cast<unsigned long>(m_shown.GetPid()),
                       m_shown.GetProcessName().c_str());
    }
    // Still empty for the compact form and when no taskbar was found.
    if (!at)
        at = PlaceBottomRight(screen, width, height);
    MoveWindow(hwnd, at->x, at->y, width, height, FALSE);
}

void CResumeTerminateDlg::OnCommand(int id)
{
    // Messages can still arrive after End has been called; without this test a second click could
    // start another program or count another resume.
    if (m_ending)
        return;
    switch (id)
    {
    case IDC_RT_RESUME:
        OnResume();
        break;
    case IDC_RT_TERMINATE:
        // Terminating, like resuming, is only reported as the dialog's result here; this handler
        // does not touch the process itself.
        End(RT_RESULT_TERMINATE);
        break;
    case IDC_RT_HELP:
        OnHelp();
        break;
    case IDC_RT_INSERT_RULE:
        OnInsertIntoRule();
        break;
    case ID_RT_ACCEL_INSERT:
        // Ctrl+I asks what the link asks, for the reasons that show the key, while the link
        // may be followed.
        if ((m_kind == BLOCK_KIND_NOT_REGISTERED || m_kind == BLOCK_KIND_COMMAND_LINE) &&
            IsWindowEnabled(GetDlgItem(m_dialog, IDC_RT_INSERT_RULE)))
            OnInsertIntoRule();
        break;
    case IDC_RT_QUARANTINE:
        OnQuarantine();
        break;
    case ID_RT_ACCEL_QUARANTINE:
        if (IsWindowEnabled(GetDlgItem(m_dialog, IDC_RT_QUARANTINE)))
            OnQuarantine();
        break;
    case IDC_RT_RESUME_RECURSIVE:
        OnResumeRecursive();
        break;
    case IDC_RT_TASK_LIST:
        OnFindOutMore();
        break;
    case IDC_RT_CLOSE:
    case IDCANCEL:
        End(RT_RESULT_NOTHING);
        break;
    default:
        // Enter (IDOK) decides nothing: the dialog has no default button.
        break;
    }
}

// GetKeyState is negative while a key is down, so a character typed without Ctrl is returned as
// not handled. The two keys go through OnCommand, and so obey its checks for an ending dialog and
// a disabled link.
BOOL CResumeTerminateDlg::OnChar(WPARAM ch)
{
    // Accelerator table 128.
    if (GetKeyState(VK_CONTROL) >= 0)
        return FALSE;
    if (ch == 'i' || ch == 'I')
        OnCommand(ID_RT_ACCEL_INSERT);
    else if (ch == 'q' || ch == 'Q')
        OnCommand(ID_RT_ACCEL_QUARANTINE);
    else
        return FALSE;
    return TRUE;
}

void CResumeTerminateDlg::OnTimer(UINT id)
{
    if (id == RT_TIMER_FRONTWIN)
    {
        // The service may not take the foreground itself: Frontwin brings the dialog up.
        KillTimer(m_dialog, RT_TIMER_FRONTWIN);
        const CLaunch frontwin = FrontwinCommand(m_applicationFolder, m_dialog);
        m_launcher.StartOnInputDesktop(frontwin.program, frontwin.args, 0);
    }
    else if (id == RT_TIMER_STOP && IsStopping())
    {
        // The service is stopping: the dialog closes without a decision on the process.
        End(RT_RESULT_NOTHING);
    }
}

// Counts resumes below the same visible ancestor and, once there are enough, asks whether to
// resume everything below it. With a threshold of three, the first resume stores the ancestor with
// count 1, the second makes it 2, and the third reaches 3 and asks. A resume below a different
// ancestor starts again at 1; one with no visible ancestor leaves the count alone.
void CResumeTerminateDlg::OnResume()
{
    CProcess ancestor(INVALID_PID, "");
    if (FindVisibleAncestor(m_shown, ancestor))
    {
        const DWORD pid = ancestor.GetPid();
        // The creation time is compared too, because Windows reuses process IDs and a new process
        // could otherwise inherit the count.
        if (EqualProcessIds(pid, ancestor.GetCreateTime(), m_counted.m_pid, m_counted.m_createTime))
        {
            if (++m_resumeCount >= RESUMES_BEFORE_QUESTION)
            {
                // Starts at 0, so that a lookup that fails and leaves it untouched leads to the
                // question.
                DWORD flags = 0;
                m_processes.GetProcessFlags(pid, flags);
                if (!(flags & PROCESS_FLAG_ASKED_RECURSIVE))
                {
                    // The question runs its own message loop, during which this dialog goes on
                    // receiving messages and may be ended; m_ending is therefore tested again on
                    // return.
                    const LRESULT answer = AskResumeRecursive(ancestor);
                    // The process ended or was decided while the question was open.
                    if (m_ending)
                        return;
                    if (answer == ASK_RESULT_RESUME_ALL)
                        m_processes.AddRecursiveResume(ancestor, FALSE);
                }
                // Set whatever the answer was, so that one ancestor is asked about once and a
                // refusal is remembered.
                m_processes.SetProcessFlags(pid, PROCESS_FLAG_ASKED_RECURSIVE,
                                            PROCESS_FLAG_ASKED_RECURSIVE);
                m_counted = CProcessId();
                m_resumeCount = 0;
            }
        }
        else
        {
            m_counted = CProcessId(pid, ancestor.GetCreateTime(), 0);
            m_resumeCount = 1;
        }
    }
    // Cancelling the question only declines the wider resume; the process shown is resumed all the
    // same.
    End(RT_RESULT_RESUME);
}

// Without a visible ancestor the shown process itself becomes the root of the recursive resume.
// Unlike OnResume this asks nothing and does not count.
void CResumeTerminateDlg::OnResumeRecursive()
{
    CProcess ancestor(INVALID_PID, "");
    if (FindVisibleAncestor(m_shown, ancestor))
        m_processes.AddRecursiveResume(ancestor, TRUE);
    else
        m_processes.AddRecursiveResume(m_shown, TRUE);
    End(RT_RESULT_RESUME);
}

// Starts the console with the request for this reason. The dialog stays open afterwards, as the
// process still awaits its decision.
void CResumeTerminateDlg::OnInsertIntoRule()
{
    const std::string& reason = m_shown.GetBlockedBy();
    bool force = false;
    if (reason == REASON_CHECKSUM)
    {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        // A repeated update request within CHECKSUM_REQUEST_FORCE_MS of the last one is forced. An
        // all-zero time means that none has been made yet, so the first is never forced. The time
        // is renewed on every request, which lets a run of quick clicks stay forced.
        force = !(m_lastUpdateRequest == FILETIME{}) &&
                ElapsedMs(m_lastUpdateRequest, now) < CHECKSUM_REQUEST_FORCE_MS;
        m_lastUpdateRequest = now;
    }
    RECT link{};
    // The link's top left corner on the screen is passed along as the console's position.
    GetWindowRect(GetDlgItem(m_dialog, IDC_RT_INSERT_RULE), &link);
    const auto request =
        InsertIntoRuleCommand(m_applicationFolder, m_shown.GetPid(), reason,
                              PackScreenPosition(link.left, link.top), m_dialog, force);
    // A rule's block has no request, so nothing is started.
    if (!request)
        return;
    BeginWaitCursor();
    m_launcher.StartAsShellUser(request->program, request->args, CONSOLE_IDLE_WAIT_MS);
    EndWaitCursor();
}

// The dialog stays open after the request; starting the console does not count as a decision.
void CResumeTerminateDlg::OnQuarantine()
{
    const CLaunch request = QuarantineCommand(m_applicationFolder, m_shown.GetPid());
    m_launcher.StartAsShellUser(request.program, request.args, 0);
}

void CResumeTerminateDlg::OnHelp()
{
    const CLaunch help = HelpCommand(m_applicationFolder);
    BeginWaitCursor();
    m_launcher.StartAsShellUser(help.program, help.args, 0);
    EndWaitCursor();
}

void CResumeTerminateDlg::OnFindOutMore()
{
    std::string browser;
    // Without a program registered for ".htm" the link does nothing.
    if (!GetExtensionProgram(".htm", browser, EXTENSION_PROGRAM_CHARS) || browser.empty())
        return;
    // Only the file name goes into the address, not the folder the program lies in.
    const CLaunch page = TaskListCommand(browser, ProductValue::TaskListUrl.Get(),
                                         FileNameOf(m_shown.GetFullPath()));
    m_launcher.StartAsShellUser(page.program, page.args, 0);
}

// Puts the shown item back and closes, so that it can be shown again, either on the new desktop or
// in turn with a new item. Once the dialog is ending, or if it never took an item, there is
// nothing to return; the first test also keeps one item from being put back twice.
void CResumeTerminateDlg::OnRequeue(bool desktopSwitch)
{
    if (m_ending || !m_taken)
        return;
    if (m_question)
    {
        // The user has pressed Resume already: the question goes, the resume stays. A new
        // item waits in the queue until this dialog has ended.
        if (desktopSwitch)
            EndDialog(m_question->GetWindow(), ASK_RESULT_CANCEL);
        return;
    }
    {
        // The lock covers the change to the queue alone and is released before the dialog is
        // ended.
        MV_TRACED_LOCK(m_cs, "m_cs");
        PutBack(m_shownItem);
    }
    if (desktopSwitch)
        LogDebug(__FILE__, __LINE__,
                 "ResumeTerminateDlg: Desktop switch -> Restored current item. Closing dialog");
    End(RT_RESULT_REQUEUED);
}

void CResumeTerminateDlg::OnEndSession(WPARAM ending, LPARAM flags)
{
    // A zero wParam means that the session is not ending after all, so the dialog stays as it is.
    if (!ending)
        return;
    // The lParam is a set of bits, hence a test for the logoff bit and not a comparison.
    if (flags & ENDSESSION_LOGOFF)
    {
        LogUser(nullptr, 0, "ResumeTerminateDlg: User is logging off");
        End(RT_RESULT_LOGOFF);
    }
    else
    {
        LogUser(nullptr, 0, "ResumeTerminateDlg: Shutdown");
        End(RT_RESULT_SHUTDOWN);
    }
}

// Lets the user drag the dialog by its client area. With the window at (400, 200), a pointer that
// goes from (500, 300) to (510, 295) moves it to (410, 195).
void CResumeTerminateDlg::OnMouse(UINT message, LPARAM lParam)
{
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // Client coordinates shift as the window itself moves, so the distance is measured in screen
    // coordinates.
    ClientToScreen(m_dialog, &at);
    switch (message)
    {
    case WM_LBUTTONDOWN:
        // With the capture, moves and the button's release still arrive when the pointer leaves
        // the window.
        SetCapture(m_dialog);
        m_dragging = true;
        m_lastMouse = at;
        break;
    case WM_MOUSEMOVE:
        if (m_dragging)
        {
            RECT r{};
            GetWindowRect(m_dialog, &r);
            MoveWindow(m_dialog, r.left + at.x - m_lastMouse.x, r.top + at.y - m_lastMouse.y,
                       r.right - r.left, r.bottom - r.top, TRUE);
            // Each move adds only the step since the last one; without this update earlier steps
            // would be added again.
            m_lastMouse = at;
        }
        break;
    case WM_LBUTTONUP:
        if (m_dragging)
            ReleaseCapture();
        m_dragging = false;
        break;
    default:
        break;
    }
}

void CResumeTerminateDlg::OnDestroy()
{
    if (m_dragging)
        ReleaseCapture();
    m_dragging = false;
    // The lock is for m_hwnd; clearing it under m_cs means that code holding the lock does not see
    // it change midway.
    MV_TRACED_LOCK(m_cs, "m_cs");
    m_hwnd = 0;
}

void CResumeTerminateDlg::End(LRESULT result)
{
    if (m_ending)
        return;
    // Set before anything is closed: it blocks later calls, and OnResume reads it when the
    // question returns to learn that the outcome is already settled.
    m_ending = true;
    // An open question is nested inside this dialog and must go first, or its message loop would
    // keep OnResume waiting.
    if (m_question)
        EndDialog(m_question->GetWindow(), ASK_RESULT_CANCEL);
    EndDialog(m_dialog, result);
}

// Finds the first ancestor, in the order GetAncestors gives, that owns a visible window with an
// area and is not the shell. With ancestors 40, 30 and 20, where 20 is the shell and 30 has a
// window, 40 is passed over and 30 is returned.
BOOL CResumeTerminateDlg::FindVisibleAncestor(const CProcess& process, CProcess& ancestor)
{
    const std::vector<CProcessId> ancestors = m_processes.GetAncestors(process);
    std::vector<CEnumWindowInfo> windows;
    const BOOL listed = EnumWindows(
        [&windows](const CEnumWindowInfo& w)
        {
            if ((w.style & WS_VISIBLE) && HasArea(w.rect))
                windows.push_back(w);
            // TRUE keeps the enumeration going, so that all windows are seen before the shell is
            // determined.
            return TRUE;
        });
    if (!listed)
    {
        LogWarning(__FILE__, __LINE__, "EnumWindows failed! error=%lu",
                   static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    DWORD shell = 0;
    unsigned long desktops = 0;
    std::vector<CEnumWindowInfo> programs;
    for (const CEnumWindowInfo& w : windows)
    {
        if (EqualNoCase(w.className, SHELL_DESKTOP_CLASS))
        {
            // The first desktop window names the shell's process. Where there is none, shell stays
            // 0 and no ancestor is skipped as the shell.
            if (desktops++ == 0)
                shell = w.pid;
            continue;
        }
        bool shellWindow = false;
        for (const char* c : SHELL_WINDOW_CLASSES)
            shellWindow = shellWindow || EqualNoCase(w.className, c);
        if (!shellWindow)
            programs.push_back(w);
    }
    // A desktop shell of our own has no such window; only several of them are odd.
    if (desktops > 1)
        LogWarning(__FILE__, __LINE__, "Progman count: %lu", desktops);
    for (const CProcessId& a : ancestors)
    {
        // Programs started from the desktop descend from the shell. If one of its other windows
        // counted, unrelated programs would share it as their ancestor, and a recursive resume
        // would reach all of them.
        if (shell != 0 && a.m_pid == shell)
            continue;
        // The first match settles the search: if its record is no longer in the current list, the
        // result is FALSE and farther ancestors are not tried.
        for (const CEnumWindowInfo& w : programs)
            if (w.pid == a.m_pid)
                return m_processes.FindProcess(LIST_ID_CURRENT, a.m_pid, ancestor);
    }
    return FALSE;
}

LRESULT CResumeTerminateDlg::AskResumeRecursive(const CProcess& ancestor)
{
    CAskResumeRecursDlg ask(ancestor, m_dialog);
    // Points to a local object, valid only while DoModal runs. Meanwhile OnRequeue and End use it
    // to close the question; it is cleared before the object goes.
    m_question = &ask;
    const LRESULT answer = ask.DoModal();
    m_question = nullptr;
    return answer;
}
