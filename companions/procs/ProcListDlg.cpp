/*
 * Lists the processes the tray reports as pending, at most one row per host and process id.
 * Initialising the window registers it with the tray; from then on WM_COPYDATA packets add,
 * replace or remove rows, and other tray messages clear them. Each row keeps its parsed CProcess,
 * which later packets are matched against and which double clicks and selection queries read. The
 * tray decides what is pending, so a double click asks it again before opening the administrator.
 */
#include "companions/procs/ProcListDlg.h"

#include "common/model/Process.h"
#include "common/tray/HostEvent.h"
#include "common/tray/PendingProcess.h"
#include "common/tray/TrayProtocol.h"
#include "companions/procs/ProcsResources.h"
#include "companions/procs/QVProcsApp.h"
#include "companions/procs/ReportList.h"
#include "platform/ui/Dialog.h"

#include <QTreeWidget>

namespace
{
constexpr int COLUMN_HOST = 0;
constexpr int COLUMN_PID = 1;
constexpr int COLUMN_PATH = 4;
// The four columns before the path as set up in WM_INITDIALOG: 100 + 40 + 80 + 100.
constexpr int FIXED_COLUMNS_WIDTH = 320;
constexpr int WIDE_LIST = 420;
constexpr int NARROW_PATH_WIDTH = 200;

const char* StatusText(int status)
{
    // Rows are made only for pending records, so a running process is listed for its checksum; any
    // other status reads as suspended.
    return status == PROCESS_STATUS_RUNNING ? "Invalid checksum" : "Suspended";
}
} // namespace

CProcListDlg::~CProcListDlg()
{
    if (m_hwnd && GetWindowWidget(m_hwnd))
        DestroyWindow(m_hwnd);
}

HWND CProcListDlg::Create(HWND mainDialog)
{
    m_main = mainDialog;
    m_hwnd = CreateDialogHandler(
        IDD_PROCLIST, mainDialog, [this](CWindowMessage& msg) { return Handle(msg); }, 0);
    return m_hwnd;
}

QTreeWidget* CProcListDlg::List() const
{
    return dynamic_cast<QTreeWidget*>(GetWindowWidget(GetDlgItem(m_hwnd, IDC_PROC_LIST)));
}

LRESULT CProcListDlg::Handle(CWindowMessage& msg)
{
    switch (msg.message)
    {
    case WM_INITDIALOG:
    {
        m_hwnd = msg.hwnd;
        QTreeWidget* list = List();
        SetReportColumns(list, {{"Host", 100},
                                {"PID", 40},
                                {"Status", 80},
                                {"Image Name", 100},
                                {"Image Path", NARROW_PATH_WIDTH}});
        QObject::connect(list, &QTreeWidget::itemDoubleClicked,
                         [this, list](QTreeWidgetItem* item, int)
                         { OnDoubleClick(list->indexOfTopLevelItem(item)); });
        Register();
        // Posted, so the width is measured after this handler has returned and not in the middle
        // of initialisation.
        PostMessage(m_hwnd, WM_PROCLIST_FIT_COLUMNS, 0, 0);
        return TRUE;
    }
    case WM_PROCLIST_FIT_COLUMNS:
        FitColumns();
        return TRUE;
    case WM_SIZE:
        OnSize();
        return TRUE;
    case WM_COPYDATA:
        // The result goes back to the sender: 1 for a packet that was read, 0 for one that was
        // rejected.
        return OnTrayEvent(reinterpret_cast<const COPYDATASTRUCT*>(msg.lParam));
    case WM_TRAY_CLEAR_LIST:
    {
        QTreeWidget* list = List();
        // With wParam 0 the whole list goes; otherwise lParam is a host index and only that host's
        // rows do.
        if (msg.wParam == 0)
        {
            list->clear();
            return TRUE;
        }
        const std::string host =
            CQVProcsApp::Get().GetHostNameByIndex(static_cast<int>(msg.lParam));
        // Runs backwards, because removing a row shifts the ones after it and a forward loop would
        // skip the next.
        for (int i = list->topLevelItemCount() - 1; i >= 0; --i)
            if (list->topLevelItem(i)->text(COLUMN_HOST).toStdString() == host)
                delete list->takeTopLevelItem(i);
        return TRUE;
    }
    case WM_TRAY_HOSTS_CHANGED:
        // Cleared before registering, so that rows the tray sends in answer are not wiped again.
        List()->clear();
        Register();
        return TRUE;
    case WM_TRAY_SHOW_HOSTS:
        PostMessage(m_main, WM_TRAY_SHOW_HOSTS, 0, 0);
        return TRUE;
    case WM_COMMAND:
        // Enter does nothing; Escape closes the centre.
        if (LOWORD(msg.wParam) == IDCANCEL)
            PostMessage(m_main, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

void CProcListDlg::Register()
{
    if (const HWND tray = CQVProcsApp::Get().Tray())
        SendMessage(tray, WM_TRAY_REGISTER_LIST, static_cast<WPARAM>(m_hwnd), 0);
}

void CProcListDlg::FitColumns()
{
    QTreeWidget* list = List();
    const int width = list->width();
    // Assumes the other columns still have their initial widths. A list 600 wide leaves 280 for
    // the path; one 400 wide keeps 200, so the columns add up to 520 and exceed the list.
    list->setColumnWidth(COLUMN_PATH,
                         width >= WIDE_LIST ? width - FIXED_COLUMNS_WIDTH : NARROW_PATH_WIDTH);
}

void CProcListDlg::OnSize()
{
    RECT client{};
    GetClientRect(m_hwnd, &client);
    const HWND list = GetDlgItem(m_hwnd, IDC_PROC_LIST);
    RECT r{};
    GetChildRect(list, &r);
    // The list's left and top offsets are its right and bottom margins.
    MoveWindow(list, r.left, r.top, std::max<LONG>(0, client.right - 2 * r.left),
               std::max<LONG>(0, client.bottom - 2 * r.top));
}

LRESULT CProcListDlg::OnTrayEvent(const COPYDATASTRUCT* block)
{
    // Only blocks with dwData 0 are read as events, and an empty one is dropped before its pointer
    // is used.
    if (!block || block->dwData != 0 || block->cbData == 0 || !block->lpData)
        return 0;
    // The packet came from another process: both texts must end inside its bytes.
    std::unique_ptr<CHostEvent> event = CHostEvent::FromPacked(block->lpData, block->cbData);
    if (!event)
        return 0;
    auto process = std::make_shared<CProcess>(INVALID_PID, "");
    process->FromString(event->GetRecord());
    QTreeWidget* list = List();
    // The row held for this host and process id goes first, whatever the new record says. A record
    // that is still pending is then appended afresh below; one that is settled simply leaves its
    // row removed.
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i)
    {
        auto* row = ReportRowAt(list, i);
        // data carries no type of its own. The cast holds because the one place here that fills
        // it, further down, stores a CProcess.
        const auto* held = static_cast<const CProcess*>(row->data.get());
        if (row->text(COLUMN_HOST).toStdString() == event->GetHost() && held &&
            held->GetPid() == process->GetPid())
            delete list->takeTopLevelItem(i);
    }
    if (IsPendingRecord(event->GetRecord()))
    {
        CReportRow* row =
            AppendReportRow(list, {event->GetHost(), std::to_string(process->GetPid()),
                                   StatusText(process->GetStatus()), process->GetProcessName(),
                                   process->GetFullPath()});
        // Shared ownership keeps the process alive after this call, for as long as the row holds
        // it.
        row->data = process;
    }
    return 1;
}

void CProcListDlg::OnDoubleClick(int index)
{
    QTreeWidget* list = List();
    CReportRow* row = ReportRowAt(list, index);
    if (!row)
        return;
    // Host and process id are taken out before the tray is asked, so nothing after that depends on
    // the row, which a tray message could delete.
    const std::string host = row->text(COLUMN_HOST).toStdString();
    const auto* process = static_cast<const CProcess*>(row->data.get());
    const DWORD pid = process ? process->GetPid() : INVALID_PID;
    CQVProcsApp& app = CQVProcsApp::Get();
    const int hostIndex = app.GetHostIndexByName(host);
    if (const HWND tray = app.Tray())
    {
        // Starts as 1, so an unknown host or a failed query counts as still pending and the
        // administrator opens. Only a clear answer of 0 leads to the refresh instead.
        LRESULT pending = 1;
        if (hostIndex >= 0 &&
            SendMessageTimeout(tray, WM_TRAY_QUERY_PENDING, static_cast<WPARAM>(hostIndex),
                               static_cast<LPARAM>(pid), SMTO_NORMAL, INFINITE, &pending) &&
            pending == 0)
        {
            // Settled meanwhile: the tray reads that host's list anew.
            PostMessage(tray, WM_TRAY_REFRESH_HOST, 0, static_cast<LPARAM>(hostIndex));
            return;
        }
    }
    app.OpenAdministrator(host, static_cast<LONG>(pid));
}

void CProcListDlg::GetFirstSelected(std::string* host, LONG* pid) const
{
    // Both results are reset first: an empty host and -1 mean that nothing is selected.
    host->clear();
    *pid = -1;
    const std::vector<int> rows = SelectedReportRows(List());
    if (rows.empty())
        return;
    CReportRow* row = ReportRowAt(List(), rows.front());
    *host = row->text(COLUMN_HOST).toStdString();
    if (const auto* process = static_cast<const CProcess*>(row->data.get()))
        *pid = static_cast<LONG>(process->GetPid());
}

int CProcListDlg::GetRowCount() const
{
    return List()->topLevelItemCount();
}

// An index without a row gives an empty vector.
std::vector<std::string> CProcListDlg::GetRow(int index) const
{
    std::vector<std::string> texts;
    if (CReportRow* row = ReportRowAt(List(), index))
        for (int c = 0; c < List()->columnCount(); ++c)
            texts.push_back(row->text(c).toStdString());
    return texts;
}

const CProcess* CProcListDlg::GetRowProcess(int index) const
{
    CReportRow* row = ReportRowAt(List(), index);
    // The pointer is borrowed from the row and must not be kept: the next tray packet may delete
    // that row.
    return row ? static_cast<const CProcess*>(row->data.get()) : nullptr;
}
