/*
 * Shows and edits the tray's host list. The list widget is the working copy: names are read back
 * from its rows, and SaveHosts stores them and then notifies the tray and the process page. Row
 * order has to match the stored order, because states and refresh requests are addressed by row
 * number. A timer polls the connection states, so changes in the tray appear without a message
 * from it. The window has to exist before the list is used, since the widget is looked up through
 * m_hwnd.
 */
#include "companions/procs/HostListDlg.h"

#include "common/model/RecordText.h"
#include "common/tray/HostLogin.h"
#include "common/tray/TrayHostValues.h"
#include "companions/procs/ProcsResources.h"
#include "companions/procs/QVProcsApp.h"
#include "companions/procs/ReportList.h"
#include "platform/base/Errors.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

#include <QTreeWidget>

namespace
{
constexpr int COLUMN_STATUS = 1;
constexpr int BUTTON_GAP = 8;

const char* StateText(BYTE state)
{
    switch (state)
    {
    case HOST_STATE_DISCONNECTED:
        return "Disconnected";
    case HOST_STATE_CONNECTED:
        return "Connected";
    case HOST_STATE_CONNECTING:
        return "Connecting...";
    case HOST_STATE_NO_ACCESS:
        return "No read access";
    default:
        return "???";
    }
}

// Gives the index for HostStateImage. No read access shares image 0 with disconnected, so only the
// status text tells the two apart.
int StateImage(BYTE state)
{
    switch (state)
    {
    case HOST_STATE_DISCONNECTED:
    case HOST_STATE_NO_ACCESS:
        return 0;
    case HOST_STATE_CONNECTED:
        return 1;
    case HOST_STATE_CONNECTING:
        return 2;
    default:
        return -1;
    }
}

// Waits with the hourglass while the tray works through a message.
class CWaitCursor
{
  public:
    // Bound to a scope, so the cursor is restored however the block is left.
    CWaitCursor() { BeginWaitCursor(); }
    ~CWaitCursor() { EndWaitCursor(); }
};
} // namespace

CHostListDlg::~CHostListDlg()
{
    // The window's handler holds this object's address, so a window that still exists must go with
    // it. The lookup skips one that is already gone.
    if (m_hwnd && GetWindowWidget(m_hwnd))
        DestroyWindow(m_hwnd);
}

HWND CHostListDlg::Create(HWND mainDialog)
{
    m_main = mainDialog;
    m_hwnd = CreateDialogHandler(
        IDD_HOSTLIST, mainDialog, [this](CWindowMessage& msg) { return Handle(msg); }, 0);
    return m_hwnd;
}

QTreeWidget* CHostListDlg::List() const
{
    return dynamic_cast<QTreeWidget*>(GetWindowWidget(GetDlgItem(m_hwnd, IDC_HOST_LIST)));
}

LRESULT CHostListDlg::Handle(CWindowMessage& msg)
{
    switch (msg.message)
    {
    case WM_INITDIALOG:
    {
        // List() and the steps below find their controls through m_hwnd, so it is set here without
        // waiting for the assignment in Create.
        m_hwnd = msg.hwnd;
        QTreeWidget* list = List();
        const int half = list->width() / 2;
        // The second column takes the remainder, so an odd width is used fully: 301 splits into
        // 150 and 151.
        SetReportColumns(list, {{"Host", half}, {"Connection Status", list->width() - half}});
        list->setIconSize(QSize(16, 16));
        QObject::connect(list, &QTreeWidget::itemSelectionChanged, [this] { UpdateButtons(); });
        // indexOfTopLevelItem gives -1 for an item that is not a top-level row; OnDoubleClick
        // rejects that.
        QObject::connect(list, &QTreeWidget::itemDoubleClicked,
                         [this, list](QTreeWidgetItem* item, int)
                         { OnDoubleClick(list->indexOfTopLevelItem(item)); });
        LoadHosts();
        SetTimer(m_hwnd, HOSTLIST_TIMER, HOSTLIST_TIMER_MS);
        // Sets the buttons' first state without relying on a selection signal.
        UpdateButtons();
        return TRUE;
    }
    case WM_TIMER:
        if (msg.wParam == HOSTLIST_TIMER)
            RefreshStates();
        return TRUE;
    case WM_SIZE:
        OnSize();
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(msg.wParam))
        {
        case IDC_HOST_ADD:
            OnAdd();
            break;
        case IDC_HOST_REMOVE:
            OnRemove();
            break;
        case IDC_HOST_CONNECT:
            OnConnect();
            break;
        case IDC_HOST_REFRESH:
            OnRefresh();
            break;
        case IDCANCEL:
            // Cancel is the main dialog's business, not this page's. Posting lets this handler
            // return before the main dialog acts.
            PostMessage(m_main, WM_COMMAND, IDCANCEL, 0);
            break;
        default:
            break;
        }
        return TRUE;
    default:
        return FALSE;
    }
}

void CHostListDlg::OnSize()
{
    RECT client{};
    GetClientRect(m_hwnd, &client);
    const HWND list = GetDlgItem(m_hwnd, IDC_HOST_LIST);
    RECT l{};
    GetChildRect(list, &l);
    RECT b{};
    GetChildRect(GetDlgItem(m_hwnd, IDC_HOST_ADD), &b);
    const int buttonWidth = b.right - b.left;
    // The list's left offset also serves as the right margin. With a client width of 400, an
    // offset of 10 and buttons 80 wide, the buttons start at 310 and the list is 310 - 8 - 10 =
    // 292 wide. The max calls below keep a very small window from giving a negative size.
    const int buttonsLeft = client.right - l.left - buttonWidth;
    MoveWindow(list, l.left, l.top, std::max<LONG>(0, buttonsLeft - BUTTON_GAP - l.left),
               std::max<LONG>(0, client.bottom - 2 * l.top));
    for (int id : {IDC_HOST_ADD, IDC_HOST_REMOVE, IDC_HOST_CONNECT, IDC_HOST_REFRESH})
    {
        const HWND button = GetDlgItem(m_hwnd, id);
        RECT r{};
        GetChildRect(button, &r);
        // Buttons move only sideways; top, height and the width of the Add button's rectangle are
        // kept.
        MoveWindow(button, buttonsLeft, r.top, buttonWidth, r.bottom - r.top);
    }
}

// Rebuilds the rows in the order ReadTrayHosts returns, which ties row i to state slot i. The
// status cells start empty and are filled by RefreshStates.
void CHostListDlg::LoadHosts()
{
    QTreeWidget* list = List();
    list->clear();
    for (const std::string& host : ReadTrayHosts())
        AppendReportRow(list, {host, ""});
    RefreshStates();
}

void CHostListDlg::RefreshStates()
{
    CTrayHostStates states;
    ReadTrayHostStat(states);
    QTreeWidget* list = List();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
    {
        // The bound keeps the index inside the states array; a row past the last slot gets 0xFF
        // instead of a state.
        const BYTE state = i < TRAY_HOST_SLOTS ? states[static_cast<size_t>(i)] : 0xFF;
        QTreeWidgetItem* row = list->topLevelItem(i);
        row->setText(COLUMN_STATUS, StateText(state));
        row->setIcon(0, HostStateImage(StateImage(state)));
    }
}

void CHostListDlg::UpdateButtons()
{
    const bool selected = !SelectedReportRows(List()).empty();
    EnableWindow(GetDlgItem(m_hwnd, IDC_HOST_ADD), TRUE);
    for (int id : {IDC_HOST_REMOVE, IDC_HOST_CONNECT, IDC_HOST_REFRESH})
        EnableWindow(GetDlgItem(m_hwnd, id), selected);
}

void CHostListDlg::OnAdd()
{
    std::string address;
    std::string user;
    std::string password;
    if (RunHostDialog(m_hwnd, &address, &user, &password))
        AddHost(address, user, password);
    // Reached after a cancelled dialog too, so the local password never outlives this call
    // unwiped.
    WipeText(password);
}

BOOL CHostListDlg::AddHost(const std::string& text, const std::string& user,
                           const std::string& password)
{
    // Normalised before the search, because the duplicate test below compares names exactly.
    const std::string host = NormalizeHostName(text);
    if (user.size() > TRAY_LOGIN_TEXT_MAX || password.size() > TRAY_LOGIN_TEXT_MAX ||
        HasRecordBreak(user))
    {
        MessageBox(m_hwnd,
                   "The user name and the password may have at most " +
                       std::to_string(TRAY_LOGIN_TEXT_MAX) + " characters each.\n" + host +
                       " was not added.",
                   "QVProcs", MB_OK | MB_ICONWARNING);
        return FALSE;
    }
    std::vector<std::string> hosts = GetHostNames();
    for (const std::string& h : hosts)
        if (h == host)
        {
            if (!user.empty())
            {
                // A listed host gets its login.
                SendLogin(host, user, password);
                return TRUE;
            }
            MessageBox(m_hwnd, host + " is already in the list!", "QVProcs",
                       MB_OK | MB_ICONWARNING);
            return FALSE;
        }
    // Only this copy of the names grows. The widget is left alone until everything has succeeded,
    // so a refused host never appears on screen.
    hosts.push_back(host);
    // The tray would cut or drop what cannot be stored: such a list is refused here.
    const std::string fault = CheckTrayHosts(hosts);
    if (!fault.empty())
    {
        MessageBox(m_hwnd, fault + "\n" + host + " was not added.", "QVProcs",
                   MB_OK | MB_ICONWARNING);
        return FALSE;
    }
    if (!user.empty())
        SendLogin(host, user, password);
    if (!SaveHosts(hosts))
        return FALSE;
    // Appended at the end, where push_back placed the name in the stored list, so row and slot
    // numbers still agree.
    AppendReportRow(List(), {host, ""});
    RefreshStates();
    return TRUE;
}

void CHostListDlg::SendLogin(const std::string& host, const std::string& user,
                             const std::string& password)
{
    // Without a tray there is nobody to take the login, and the call ends with no message.
    const HWND tray = CQVProcsApp::Get().Tray();
    if (!tray)
        return;
    // To the tray of this user only (the bus checks the peer); nothing is stored.
    std::string packed = CHostLogin(host, user, password).GetPacked();
    COPYDATASTRUCT block;
    block.dwData = TRAY_LOGIN_COPYDATA;
    block.cbData = static_cast<DWORD>(packed.size());
    block.lpData = packed.data();
    CWaitCursor wait;
    // SendMessage returns only after the tray has handled the block. The block merely points into
    // packed, so the text has to live until then and can be wiped directly afterwards.
    SendMessage(tray, WM_COPYDATA, static_cast<WPARAM>(m_hwnd), reinterpret_cast<LPARAM>(&block));
    WipeText(packed);
}

void CHostListDlg::OnRemove()
{
    QTreeWidget* list = List();
    const std::vector<int> rows = SelectedReportRows(list);
    if (rows.empty())
    {
        MessageBox(m_hwnd, "Please select the host(s) to remove from the list.", "QVProcs",
                   MB_OK | MB_ICONINFORMATION);
        return;
    }
    // Goes from the highest row down, relying on ascending indices: with rows 1 and 3 selected,
    // deleting 3 first leaves 1 valid. takeTopLevelItem only detaches the item, so the delete is
    // needed to free it.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        delete list->takeTopLevelItem(*it);
    SaveHosts(GetHostNames());
    // Rows below a removed one have moved up to other slots, so every status is read anew.
    RefreshStates();
    UpdateButtons();
}

BOOL CHostListDlg::SaveHosts(const std::vector<std::string>& hosts)
{
    // Stored before anyone is told, so a receiver that reads the list on the message finds the new
    // one.
    const LONG r = WriteTrayHosts(hosts);
    if (r != ERROR_SUCCESS)
    {
        MessageBox(m_hwnd, "The host list could not be saved (error " + std::to_string(r) + ").",
                   "QVProcs", MB_OK | MB_ICONWARNING);
        return FALSE;
    }
    CQVProcsApp& app = CQVProcsApp::Get();
    if (const HWND tray = app.Tray())
    {
        CWaitCursor wait;
        SendMessage(tray, WM_TRAY_HOSTS_CHANGED, 0, 0);
        // Comes after the tray's message because the page answers by clearing itself and
        // registering with the tray again, which should by then know the new hosts.
        if (const HWND page = app.GetProcListWindow())
            SendMessage(page, WM_TRAY_HOSTS_CHANGED, 0, 0);
    }
    // TRUE means the list was stored, whether or not a tray was running to be told.
    return TRUE;
}

void CHostListDlg::OnConnect()
{
    if (const HWND tray = CQVProcsApp::Get().Tray())
    {
        CWaitCursor wait;
        // Carries no row number, unlike the message in OnRefresh, and blocks until the tray has
        // handled it.
        SendMessage(tray, WM_TRAY_CONNECT_HOSTS, 0, 0);
    }
}

void CHostListDlg::OnRefresh()
{
    const HWND tray = CQVProcsApp::Get().Tray();
    if (!tray)
        return;
    // The rows are in the order of the stored list, which is the tray's slot order.
    for (int row : SelectedReportRows(List()))
        PostMessage(tray, WM_TRAY_REFRESH_HOST, 0, static_cast<LPARAM>(row));
}

void CHostListDlg::OnDoubleClick(int row)
{
    // The -1 stands where CProcListDlg passes a process id: no process is chosen on this page.
    if (row >= 0 && row < List()->topLevelItemCount())
        CQVProcsApp::Get().OpenAdministrator(GetHostName(row), -1);
}

std::vector<std::string> CHostListDlg::GetHostNames() const
{
    std::vector<std::string> hosts;
    QTreeWidget* list = List();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        hosts.push_back(list->topLevelItem(i)->text(0).toStdString());
    return hosts;
}

std::string CHostListDlg::GetHostName(int index) const
{
    QTreeWidget* list = List();
    return index >= 0 && index < list->topLevelItemCount()
               ? list->topLevelItem(index)->text(0).toStdString()
               : std::string();
}

std::string CHostListDlg::GetHostStatus(int index) const
{
    QTreeWidget* list = List();
    return index >= 0 && index < list->topLevelItemCount()
               ? list->topLevelItem(index)->text(COLUMN_STATUS).toStdString()
               : std::string();
}

std::string CHostListDlg::GetFirstSelected() const
{
    const std::vector<int> rows = SelectedReportRows(List());
    return rows.empty() ? std::string() : GetHostName(rows.front());
}

// Collects the entries in locals and hands them over only after OK, so a cancelled dialog leaves
// the caller's strings as they were.
BOOL RunHostDialog(HWND owner, std::string* address, std::string* user, std::string* password)
{
    std::string text;
    std::string name;
    std::string secret;
    const LRESULT r = DialogBoxHandler(
        IDD_HOST, owner,
        [&](CWindowMessage& msg) -> LRESULT
        {
            if (msg.message == WM_INITDIALOG)
                return TRUE;
            if (msg.message == WM_COMMAND && LOWORD(msg.wParam) == IDOK)
            {
                // Read before EndDialog, while the controls still exist.
                text = GetWindowText(GetDlgItem(msg.hwnd, IDC_HOST_ADDRESS));
                name = GetWindowText(GetDlgItem(msg.hwnd, IDC_HOST_USER));
                secret = GetWindowText(GetDlgItem(msg.hwnd, IDC_HOST_PASSWORD));
                EndDialog(msg.hwnd, IDOK);
                return TRUE;
            }
            if (msg.message == WM_COMMAND && LOWORD(msg.wParam) == IDCANCEL)
            {
                EndDialog(msg.hwnd, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        },
        0);
    if (r != IDOK)
    {
        WipeText(secret);
        return FALSE;
    }
    *address = text;
    *user = name;
    // After the swap secret holds the caller's former password text, and the wipe clears that.
    password->swap(secret);
    WipeText(secret);
    return TRUE;
}
