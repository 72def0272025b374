/*
 * Shows log lines in a dialog that runs on a thread of its own. A logging thread only appends to a
 * queue under the lock and posts one flush message; the window's thread then takes the whole queue
 * and fills the list. The window handle doubles as the open flag: it is set when the dialog
 * initializes and cleared when it is destroyed, and lines that come in between windows are
 * dropped. The single object outlives its windows, so the paused flag and the save handler carry
 * over to the next one.
 */
#include "service/logwindow/LogDlg.h"

#include "common/threads/ThreadApi.h"
#include "common/threads/TracedLock.h"
#include "common/threads/UiThreadHost.h"
#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListBox.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{
// Posted to the window when queued lines wait for it.
constexpr UINT WM_LOG_FLUSH = WM_APP + 1;

bool InRange(LONG v, LONG low, LONG high)
{
    return v >= low && v <= high;
}
} // namespace

UINT LogWindowThread(void* param)
{
    auto* dlg = static_cast<CLogDlg*>(param);
    // The dialog is created by its id, so the template has to be registered first.
    CLogDlg::RegisterTemplate();
    LRESULT result = 0;
    const BOOL ran = RunOnUiThread(
        [dlg] {
            return DialogBoxParam(IDD_LOG_WINDOW, 0, LogWindowDialogProc,
                                  reinterpret_cast<LPARAM>(dlg));
        },
        &result);
    if (!ran || result == -1)
        LogError(nullptr, 0, "LogWindow: the log window cannot be shown! error=%lu",
                 static_cast<unsigned long>(GetLastError()));
    return 0;
}

CLogDlg& CLogDlg::Get()
{
    // Lives as long as any thread may log, and takes the debug lines from the start.
    static CLogDlg* dlg = []
    {
        auto* made = new CLogDlg;
        SetDebugLineSink(made);
        return made;
    }();
    return *dlg;
}

void CLogDlg::RegisterTemplate()
{
    static std::once_flag once;
    std::call_once(
        once,
        []
        {
            CDialogTemplate t;
            t.caption = "Mervantel Quillorvane Log Window";
            t.width = 600;
            t.height = 340;
            t.resizable = true;
            t.controls = {
                {IDC_LOG_LIST, EControlKind::ListBox, "", 8, 8, 584, 288},
                {IDC_LOG_E, EControlKind::PushButton, "E", 8, 306, 24, 26, true, true},
                {IDC_LOG_P, EControlKind::PushButton, "P", 36, 306, 24, 26, true, true},
                {IDC_LOG_S, EControlKind::PushButton, "S", 64, 306, 24, 26, true, true},
                {IDC_LOG_CLEAR, EControlKind::PushButton, "Clear", 248, 306, 80, 26},
                {IDC_LOG_COPYALL, EControlKind::PushButton, "Copy All", 336, 306, 80, 26},
                {IDC_LOG_PAUSE, EControlKind::PushButton, "Pause", 424, 306, 80, 26},
                {IDCANCEL, EControlKind::PushButton, "Close", 512, 306, 80, 26},
            };
            RegisterDialogTemplate(IDD_LOG_WINDOW, t);
        });
}

// While a flush is pending, further lines just join the queue, and one message drains them
// together. If the post fails, the flag stays false and the next line tries again.
void CLogDlg::AddLine(const std::string& line)
{
    MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
    if (!m_hwnd)
        return;
    m_queue.push_back(line);
    // More than the window keeps would only be deleted again.
    while (m_queue.size() > LOG_WINDOW_MAX_LINES)
        m_queue.pop_front();
    if (!m_flushPosted)
        m_flushPosted = PostMessage(m_hwnd, WM_LOG_FLUSH, 0, 0) != FALSE;
}

BOOL CLogDlg::Show()
{
    HWND open;
    {
        MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
        open = m_hwnd;
        // The thread has been started but its dialog has not yet set m_hwnd. Without this check a
        // second call in that gap would open a second window.
        if (!open && m_starting)
            return TRUE;
        if (!open)
            m_starting = true;
    }
    if (open)
        return SetForegroundWindow(open);
    if (!BeginAutoDeleteThread(LogWindowThread, this, "LogWindow"))
    {
        MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
        // Otherwise later calls would take the window for starting and never try again.
        m_starting = false;
        return FALSE;
    }
    return TRUE;
}

BOOL CLogDlg::IsOpen()
{
    MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
    return m_hwnd != 0;
}

// Pausing takes effect here: AddLine does not look at the flag and queues what it is given while
// the window is open.
bool CLogDlg::AcceptsDebugLines()
{
    MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
    return m_hwnd != 0 && !m_paused;
}

BOOL CLogDlg::IsPaused()
{
    MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
    return m_paused;
}

HWND CLogDlg::GetWindow()
{
    MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
    return m_hwnd;
}

void CLogDlg::SetSaveListsHandler(std::function<void()> handler)
{
    MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
    m_saveLists = std::move(handler);
}

LRESULT LogWindowDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Only WM_INITDIALOG carries the object in lParam. Other messages use lParam for their own
    // data, so they go to the single instance.
    CLogDlg* dlg = message == WM_INITDIALOG ? reinterpret_cast<CLogDlg*>(lParam) : &CLogDlg::Get();
    return dlg->OnMessage(hwnd, message, wParam, lParam);
}

// TRUE means that the message was handled here, FALSE leaves it to the dialog's default handling.
LRESULT CLogDlg::OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_INITDIALOG:
        OnInitDialog(hwnd);
        return TRUE;
    case WM_SIZE:
        OnSize();
        return TRUE;
    case WM_GETMINMAXINFO:
        if (IsWindowVisible(hwnd) && m_minSize.x > 0)
        {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize = m_minSize;
            return TRUE;
        }
        return FALSE;
    case WM_LOG_FLUSH:
        FlushQueue();
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam))
        {
        case IDCANCEL:
            EndDialog(hwnd, IDCANCEL);
            return TRUE;
        case IDC_LOG_CLEAR:
        {
            MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
            // Waiting lines go too, or they would appear right after the clear. A flush already
            // posted then finds an empty queue.
            m_queue.clear();
            CListBox(GetDlgItem(hwnd, IDC_LOG_LIST)).ResetContent();
            return TRUE;
        }
        case IDC_LOG_COPYALL:
            CopyAll();
            return TRUE;
        case IDC_LOG_PAUSE:
            TogglePause();
            return TRUE;
        case IDC_LOG_S:
        {
            const HWND button = GetDlgItem(hwnd, IDC_LOG_S);
            // The save runs within this message, so the button stays disabled until it has
            // returned.
            EnableWindow(button, FALSE);
            BeginWaitCursor();
            SaveLists();
            EndWaitCursor();
            EnableWindow(button, TRUE);
            return TRUE;
        }
        default:
            return FALSE;
        }
    case WM_CHAR:
        if (wParam == 'S' && GetKeyState(VK_SHIFT) < 0 && GetKeyState(VK_CONTROL) < 0)
        {
            SaveLists();
            return TRUE;
        }
        return FALSE;
    case WM_LBUTTONDBLCLK:
        if ((wParam & MK_SHIFT) && (wParam & MK_CONTROL))
        {
            // The report gets its own thread, so that collecting it does not hold up the window.
            BeginAutoDeleteThread(PrintThreadInfo, nullptr, "PrintThreadInfo");
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        OnDestroy();
        return TRUE;
    default:
        return FALSE;
    }
}

// Publishes the handle first, which lets AddLine queue lines, then measures the layout, and only
// then moves the window to its saved place.
void CLogDlg::OnInitDialog(HWND hwnd)
{
    {
        MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
        m_hwnd = hwnd;
        m_starting = false;
        m_queue.clear();
        // A flush posted to an earlier window will not reach this one, so a flag left set would
        // keep new lines from being drawn.
        m_flushPosted = false;
    }
    RECT window;
    // Measured before RestorePosition, so that the template's size and not the restored one
    // becomes the minimum and the base of the layout.
    GetWindowRect(hwnd, &window);
    m_minSize = {window.right - window.left, window.bottom - window.top};
    GetClientRect(hwnd, &m_initClient);
    m_anchors.clear();
    for (int id : {IDC_LOG_LIST, IDC_LOG_PAUSE, IDC_LOG_COPYALL, IDC_LOG_CLEAR, IDCANCEL})
    {
        CAnchor a{id, {}, id == IDC_LOG_LIST};
        if (GetChildRect(GetDlgItem(hwnd, id), &a.rect))
            m_anchors.push_back(a);
    }
    // Moving the window may resize it, and OnSize needs the anchors taken above to lay out the
    // controls.
    RestorePosition();
    // A window closed while paused opens paused again, so the caption follows the flag.
    SetWindowText(GetDlgItem(hwnd, IDC_LOG_PAUSE), IsPaused() ? "Resume" : "Pause");
    for (int id : {IDC_LOG_E, IDC_LOG_P, IDC_LOG_S})
    {
        ShowWindow(GetDlgItem(hwnd, id), SW_HIDE);
        // Disabled as well as hidden. The keyboard shortcut still works for "S", because it calls
        // SaveLists directly.
        EnableWindow(GetDlgItem(hwnd, id), FALSE);
    }
}

// Computes each place from the rectangles at init and not from the current ones, so repeated
// resizing adds up no error. If the client area grows from 600 x 340 to 700 x 400, dw is 100 and
// dh is 60: a list of 584 x 288 becomes 684 x 348, and a button at 512, 306 moves to 612, 366.
void CLogDlg::OnSize()
{
    const HWND hwnd = GetWindow();
    RECT client;
    // A size message can come before OnInitDialog has taken the anchors.
    if (!hwnd || m_anchors.empty() || !GetClientRect(hwnd, &client))
        return;
    const LONG dw = client.right - m_initClient.right;
    const LONG dh = client.bottom - m_initClient.bottom;
    for (const CAnchor& a : m_anchors)
    {
        const LONG w = a.rect.right - a.rect.left, h = a.rect.bottom - a.rect.top;
        if (a.stretch)
            MoveWindow(GetDlgItem(hwnd, a.id), a.rect.left, a.rect.top, w + dw, h + dh);
        else
            MoveWindow(GetDlgItem(hwnd, a.id), a.rect.left + dw, a.rect.top + dh, w, h);
    }
}

void CLogDlg::OnDestroy()
{
    // Has to come first: SavePosition asks GetWindow for the handle, which is cleared below.
    SavePosition();
    MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
    m_hwnd = 0;
    m_starting = false;
    m_queue.clear();
    m_flushPosted = false;
}

void CLogDlg::FlushQueue()
{
    std::deque<std::string> lines;
    HWND hwnd;
    {
        MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
        // Taking the queue by a swap keeps the lock short, and the list is filled without it. The
        // flag is cleared under the same lock, so a line added afterwards posts its own flush.
        lines.swap(m_queue);
        m_flushPosted = false;
        hwnd = m_hwnd;
    }
    if (!hwnd)
        return;
    for (const std::string& line : lines)
        InsertLine(line);
}

// Runs on the window's thread only, so the list is never touched elsewhere.
void CLogDlg::InsertLine(const std::string& line)
{
    CListBox list(GetDlgItem(GetWindow(), IDC_LOG_LIST));
    if (!list.IsValid())
        return;
    // The view follows new lines only if the last one was visible; an empty list counts as such.
    // With 12 visible rows and 50 lines, a top index of 38 gives 49 < 50 and the list scrolls.
    // Scrolled up to 20, it gives 49 < 32, and the reader's place is kept.
    bool lastInView = true;
    const int count = list.GetCount();
    const int itemHeight = list.GetItemHeight();
    if (count > 0 && itemHeight > 0)
    {
        const int visible = list.GetClientHeight() / itemHeight;
        lastInView = count - 1 < list.GetTopIndex() + visible;
    }
    // Leaves at most 255 lines, so that the new one makes 256. The oldest go first.
    while (list.GetCount() >= LOG_WINDOW_MAX_LINES)
        list.DeleteString(0);
    const int index = list.AddString(line);
    if (lastInView)
        list.SetTopIndex(index);
}

// Builds the text before opening the clipboard, so that it is held only briefly. An empty list
// still replaces the clipboard's content, with an empty text.
void CLogDlg::CopyAll()
{
    const HWND hwnd = GetWindow();
    CListBox list(GetDlgItem(hwnd, IDC_LOG_LIST));
    const int count = list.GetCount();
    if (count < 0 || count > LOG_WINDOW_MAX_LINES)
        return;
    std::string text;
    for (int i = 0; i < count; ++i)
    {
        std::string line;
        list.GetText(i, &line);
        text += line;
        text += "\r\n";
    }
    std::vector<BYTE> block(text.begin(), text.end());
    // CF_TEXT data ends with a NUL.
    block.push_back(0);
    if (!OpenClipboard(hwnd))
        return;
    EmptyClipboard();
    SetClipboardData(CF_TEXT, block);
    CloseClipboard();
}

void CLogDlg::TogglePause()
{
    bool paused;
    HWND hwnd;
    {
        MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
        // The flag and the handle are taken in one step, and the button is updated after the lock
        // is released.
        m_paused = !m_paused;
        paused = m_paused;
        hwnd = m_hwnd;
    }
    SetWindowText(GetDlgItem(hwnd, IDC_LOG_PAUSE), paused ? "Resume" : "Pause");
}

void CLogDlg::SaveLists()
{
    std::function<void()> save;
    {
        MV_TRACED_LOCK(m_cs, "CLogDlg::m_cs");
        // The handler is copied and runs without the lock, so a long save does not block threads
        // that add lines.
        save = m_saveLists;
    }
    if (save)
        save();
}

void CLogDlg::RestorePosition()
{
    CRegKey key;
    if (key.Open(HKEY_CURRENT_USER, SERVICE_USER_KEY, KEY_READ) != ERROR_SUCCESS)
        return;
    DWORD type = 0;
    RECT r;
    DWORD size = sizeof r;
    // A value of another type or size is not a stored RECT and leaves the window where it is.
    if (RegQueryValueEx(key, LOG_WINDOW_POSITION_VALUE, &type, reinterpret_cast<BYTE*>(&r),
                        &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size != sizeof r)
        return;
    // Left and top may be negative, as on a screen to the left of or above the main one, but the
    // right and bottom edges must be at least 1.
    if (!InRange(r.left, -9999, 9999) || !InRange(r.top, -999, 9999) ||
        !InRange(r.right, 1, 9999) || !InRange(r.bottom, 1, 9999))
        return;
    // A rectangle saved on a larger or other screen would put the window out of reach.
    RECT area;
    const HWND hwnd = GetWindow();
    // Any overlap with the work area is enough. With an area from 0 to 1920, a window from 1900 to
    // 2500 is restored, while one that starts at 1920 is not.
    if (GetWorkArea(hwnd, &area) &&
        (r.right <= area.left || r.left >= area.right || r.bottom <= area.top ||
         r.top >= area.bottom || r.right <= r.left || r.bottom <= r.top))
        return;
    MoveWindow(hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void CLogDlg::SavePosition()
{
    RECT r;
    if (!GetWindowRect(GetWindow(), &r))
        return;
    CRegKey key;
    if (key.Create(HKEY_CURRENT_USER, SERVICE_USER_KEY, KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
        return;
    // Stored as the raw bytes of the RECT, whose exact size RestorePosition checks.
    key.SetBinaryValue(LOG_WINDOW_POSITION_VALUE, &r, sizeof r);
}
