/*
 * Runs the main dialog: it creates both pages as child windows, lays them over the tab control and
 * shows one at a time. Initialisation records the template size and the gap from each control to
 * the right and bottom edges; later size messages use those gaps to move or stretch the controls
 * and then refit the visible page. The window rectangle is read from the user's registry at the
 * end of initialisation and written back on destruction. The dialog owns the pages and lends
 * pointers to them to the shared application object, which it clears when it goes.
 */
#include "companions/procs/QVProcsDlg.h"

#include "common/controls/SXButton.h"
#include "common/tray/TrayProtocol.h"
#include "companions/procs/HostListDlg.h"
#include "companions/procs/ProcListDlg.h"
#include "companions/procs/ProcsResources.h"
#include "companions/procs/QVProcsApp.h"
#include "companions/procs/TabControl.h"
#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace
{
const char* const PLACEMENT_NAMES[4] = {"PosX", "PosY", "SizeX", "SizeY"};
constexpr DWORD EDGE_LIMIT = 65535;
constexpr int ICON_SIZE = 16;
constexpr int ICON_MARGIN = 6;

std::string PlacementKey()
{
    return std::string(QVPROCS_PROFILE_KEY) + "\\" + QVPROCS_PLACEMENT_SECTION;
}

// The screen the window is on, else the primary one, else an assumed 1024 by 768. Right and bottom
// are computed from the width and height because QRect::right() is one less: 1023 for a screen
// 1024 wide.
RECT ScreenRect(HWND hwnd)
{
    QWidget* w = GetWindowWidget(hwnd);
    QScreen* screen = w && w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    const QRect r = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
} // namespace

// With a 1024 by 768 screen and a 528 by 340 dialog, the default place is left 1024 - 50 - 528 =
// 446 and top 768 - 50 - 340 = 378, ending at 974 and 718.
RECT ComputePlacement(const RECT& screen, int width, int height,
                      const std::array<std::optional<DWORD>, 4>& stored)
{
    const RECT fallback{screen.right - QVPROCS_DEFAULT_MARGIN - width,
                        screen.bottom - QVPROCS_DEFAULT_MARGIN - height,
                        screen.right - QVPROCS_DEFAULT_MARGIN,
                        screen.bottom - QVPROCS_DEFAULT_MARGIN};
    // Each missing value is filled in separately, so a stored position can be combined with the
    // default size.
    const DWORD x = stored[0].value_or(static_cast<DWORD>(fallback.left));
    const DWORD y = stored[1].value_or(static_cast<DWORD>(fallback.top));
    const DWORD cx = stored[2].value_or(static_cast<DWORD>(width));
    const DWORD cy = stored[3].value_or(static_cast<DWORD>(height));
    // The edges as unsigned numbers: a negative value is far above the limit.
    const DWORD edges[4] = {x, y, x + cx, y + cy};
    for (DWORD e : edges)
        if (e > EDGE_LIMIT)
            return fallback;
    return {static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + cx),
            static_cast<LONG>(y + cy)};
}

CQVProcsDlg::CQVProcsDlg() = default;

CQVProcsDlg::~CQVProcsDlg()
{
    // The window goes first, while the object is still whole, because destroying it comes back to
    // Handle and saves the placement. The widget test skips a window that no longer exists.
    if (m_hwnd && GetWindowWidget(m_hwnd))
        DestroyWindow(m_hwnd);
    CQVProcsApp& app = CQVProcsApp::Get();
    // Only the dialog currently registered clears the shared pointers, so a later dialog keeps its
    // own.
    if (app.m_mainDlg == this)
    {
        app.m_mainDlg = nullptr;
        app.m_procList = nullptr;
        app.m_hostList = nullptr;
    }
}

LRESULT CQVProcsDlg::DoModal()
{
    // The handler captures this object, which must therefore outlive the window.
    return DialogBoxHandler(
        IDD_QVPROCS, 0, [this](CWindowMessage& msg) { return Handle(msg); }, 0);
}

HWND CQVProcsDlg::Create()
{
    return CreateDialogHandler(
        IDD_QVPROCS, 0, [this](CWindowMessage& msg) { return Handle(msg); }, 0);
}

CTabControl* CQVProcsDlg::Tab() const
{
    return dynamic_cast<CTabControl*>(GetWindowWidget(GetDlgItem(m_hwnd, IDC_TAB)));
}

LRESULT CQVProcsDlg::Handle(CWindowMessage& msg)
{
    switch (msg.message)
    {
    case WM_INITDIALOG:
        // Stored before anything else, since the helpers find their controls through it.
        m_hwnd = msg.hwnd;
        OnInitDialog();
        return TRUE;
    case WM_SIZE:
        OnSize();
        return TRUE;
    case WM_GETMINMAXINFO:
    {
        auto* info = reinterpret_cast<MINMAXINFO*>(msg.lParam);
        // The minimum is unknown until OnInitDialog has measured the window, so earlier queries
        // keep the system's limits.
        if (info && m_minSize.x > 0)
            info->ptMinTrackSize = m_minSize;
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(msg.wParam))
        {
        case IDC_OPEN_ADMIN:
            OnOpenAdministrator();
            return TRUE;
        case IDCANCEL:
            EndDialog(m_hwnd, IDCANCEL);
            return TRUE;
        case IDOK:
        case IDC_HELP_BUTTON:
            // Enter does nothing here; the help button has no action of its own.
            return TRUE;
        default:
            return FALSE;
        }
    case WM_TRAY_SHOW_HOSTS:
        SelectPage(1);
        return TRUE;
    case WM_DESTROY:
        // The last moment at which the window rectangle can still be read.
        SavePlacement();
        return TRUE;
    default:
        return FALSE;
    }
}

void CQVProcsDlg::OnInitDialog()
{
    CQVProcsApp& app = CQVProcsApp::Get();
    app.m_mainDlg = this;
    RECT window{};
    GetWindowRect(m_hwnd, &window);
    // Taken before the stored placement is applied, so it is the template's size. It serves both
    // as the smallest tracking size and as the default size in RestorePlacement.
    m_minSize = {window.right - window.left, window.bottom - window.top};
    RECT client{};
    GetClientRect(m_hwnd, &client);
    for (int id : {IDC_TAB, IDC_OPEN_ADMIN, IDC_HELP_BUTTON, IDCANCEL})
    {
        RECT r{};
        GetChildRect(GetDlgItem(m_hwnd, id), &r);
        // In a 528 by 340 client area the tab, ending at 520 and 298, gets the gaps 8 and 42;
        // "Open Administrator", ending at 368 and 332, gets 160 and 8. Only the tab stretches.
        m_anchors.push_back({id, client.right - r.right, client.bottom - r.bottom, id == IDC_TAB});
    }
    CTabControl* tab = Tab();
    tab->InsertItem("Processes");
    tab->InsertItem("Hosts");
    m_procList = std::make_unique<CProcListDlg>();
    m_hostList = std::make_unique<CHostListDlg>();
    // Published before the page windows are made, so that requests arriving during their creation
    // find the page objects.
    app.m_procList = m_procList.get();
    app.m_hostList = m_hostList.get();
    // The Hosts page first: the Processes page's registration with the tray may ask for
    // host rows at once.
    m_hostList->Create(m_hwnd);
    m_procList->Create(m_hwnd);
    // Pages are made hidden: the Processes page is the one shown first.
    FitPage(m_procList->GetWindow());
    FitPage(m_hostList->GetWindow());
    ShowWindow(m_hostList->GetWindow(), SW_HIDE);
    ShowWindow(m_procList->GetWindow(), SW_SHOW);
    tab->SetSelChange(
        [this](int previous, int now)
        {
            (void)previous;
            SelectPage(now);
        });
    if (auto* button =
            dynamic_cast<CSXButton*>(GetWindowWidget(GetDlgItem(m_hwnd, IDC_OPEN_ADMIN))))
    {
        button->SetIcon(IDI_OPEN_ADMIN, ICON_SIZE, ICON_SIZE);
        button->SetImagePosition(ICON_MARGIN);
    }
    if (QWidget* w = GetWindowWidget(m_hwnd))
        w->setWindowIcon(LoadIcon(IDI_OPEN_ADMIN));
    // Comes last because moving the window can resize it, and OnSize needs the anchors and both
    // pages.
    RestorePlacement();
}

void CQVProcsDlg::FitPage(HWND page)
{
    CTabControl* tab = Tab();
    if (!page || !tab)
        return;
    // The display area is relative to the tab control, but the pages are children of the dialog,
    // so it is shifted by the tab's position.
    const QRect area = tab->GetDisplayArea().translated(tab->pos());
    MoveWindow(page, area.left(), area.top(), area.width(), area.height());
    // Makes the page lay out its own controls even if the move left its size unchanged. The
    // message carries no dimensions, so the page has to read its client area itself.
    SendMessage(page, WM_SIZE, 0, 0);
    // Page and tab are siblings, so the page must be lifted or the tab could cover it.
    if (QWidget* w = GetWindowWidget(page))
        w->raise();
}

void CQVProcsDlg::OnSize()
{
    RECT client{};
    if (!GetClientRect(m_hwnd, &client))
        return;
    // If the client area grows from 528 by 340 to 628 by 440, the tab keeps its corner at 8, 8 and
    // becomes 628 - 8 - 8 = 612 wide and 440 - 42 - 8 = 390 high. "Open Administrator" keeps its
    // size and moves to 628 - 160 - 170 = 298 and 440 - 8 - 26 = 406. The list is empty before
    // initialisation, so early size messages move nothing.
    for (const CAnchor& a : m_anchors)
    {
        const HWND control = GetDlgItem(m_hwnd, a.id);
        RECT r{};
        GetChildRect(control, &r);
        const int width = r.right - r.left;
        const int height = r.bottom - r.top;
        if (a.stretch)
            MoveWindow(control, r.left, r.top, client.right - a.right - r.left,
                       client.bottom - a.bottom - r.top);
        else
            MoveWindow(control, client.right - a.right - width, client.bottom - a.bottom - height,
                       width, height);
    }
    // Only the visible page is fitted; the hidden one catches up when SelectPage shows it.
    if (m_procList && m_hostList)
        FitPage(m_current == 0 ? m_procList->GetWindow() : m_hostList->GetWindow());
}

void CQVProcsDlg::SelectPage(int index)
{
    if (index < 0 || index > 1 || !m_procList || !m_hostList)
        return;
    const HWND pages[2] = {m_procList->GetWindow(), m_hostList->GetWindow()};
    // Choosing the current page again hides nothing, but still refits and shows it.
    if (index != m_current)
        ShowWindow(pages[m_current], SW_HIDE);
    m_current = index;
    // The tab is changed only when it disagrees, as when the tray's message rather than a click
    // chose the page.
    if (CTabControl* tab = Tab(); tab && tab->GetCurSel() != index)
        tab->SetCurSel(index);
    FitPage(pages[index]);
    ShowWindow(pages[index], SW_SHOW);
}

void CQVProcsDlg::OnOpenAdministrator()
{
    std::string host;
    // Stays -1 on the Hosts page, where a host is chosen but no process.
    LONG pid = -1;
    if (m_current == 0)
        m_procList->GetFirstSelected(&host, &pid);
    else
        host = m_hostList->GetFirstSelected();
    CQVProcsApp::Get().OpenAdministrator(host, pid);
}

void CQVProcsDlg::RestorePlacement()
{
    std::array<std::optional<DWORD>, 4> stored;
    CRegKey key;
    // Without the key, or for a value that cannot be read, the entry stays empty and
    // ComputePlacement fills it in.
    if (key.Open(HKEY_CURRENT_USER, PlacementKey(), KEY_READ) == ERROR_SUCCESS)
        for (size_t i = 0; i < 4; ++i)
        {
            DWORD v = 0;
            if (key.QueryDWORDValue(PLACEMENT_NAMES[i], v) == ERROR_SUCCESS)
                stored[i] = v;
        }
    const RECT r = ComputePlacement(ScreenRect(m_hwnd), m_minSize.x, m_minSize.y, stored);
    MoveWindow(m_hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void CQVProcsDlg::SavePlacement()
{
    RECT r{};
    if (!GetWindowRect(m_hwnd, &r))
        return;
    // The old key is removed first, so what is saved consists of these four values alone.
    RegDeleteKey(HKEY_CURRENT_USER, PlacementKey());
    CRegKey key;
    if (key.Create(HKEY_CURRENT_USER, PlacementKey()) != ERROR_SUCCESS)
        return;
    // Width and height are stored, not the right and bottom edges, matching what ComputePlacement
    // adds up. A left edge of -10 becomes 4294967286, so the next start uses the default place.
    const DWORD values[4] = {static_cast<DWORD>(r.left), static_cast<DWORD>(r.top),
                             static_cast<DWORD>(r.right - r.left),
                             static_cast<DWORD>(r.bottom - r.top)};
    for (size_t i = 0; i < 4; ++i)
        key.SetDWORDValue(PLACEMENT_NAMES[i], values[i]);
}
