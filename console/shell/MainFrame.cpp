#include "console/shell/MainFrame.h"

#include "common/log/Log.h"
#include "common/ui/BringToFront.h"
#include "console/panes/about/AboutDlg.h"
#include "console/panes/activity/BottomView.h"
#include "console/panes/connect/ClientManager.h"
#include "console/panes/connect/ConnectDlg.h"
#include "console/panes/process/FrmProcCommon.h"
#include "console/panes/tips/TipOfDayDlg.h"
#include "console/registration/FrameRegistrationHost.h"
#include "console/shell/CommandIds.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/InsertIntoTarget.h"
#include "console/shell/InstanceTable.h"
#include "console/shell/QuillorvaneDoc.h"
#include "console/shell/UpdateCheck.h"
#include "console/shell/ViewIds.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Profile.h"
#include "platform/ui/Resources.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

#include <cstdio>

namespace
{
constexpr const char* CAPTION = "Quillorvane";
constexpr const char* MAIN_FRAME_CLASS = "QuillorvaneMainFrame";
constexpr int TREE_WIDTH = 200;

std::string FormatPid(const char* format, DWORD pid)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned long>(pid));
    return buffer;
}

bool Inside(const QWidget* focus, const QWidget* part)
{
    return focus && part && (focus == part || part->isAncestorOf(focus));
}
} // namespace

// The window itself: closing asks the frame, resizing keeps the bottom pane's height.
class CMainFrame::CWindow : public QMainWindow
{
  public:
    explicit CWindow(CMainFrame& frame) : m_frame(frame) {}

  protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (!m_frame.SaveHostConfiguration() ||
            (m_frame.m_app && !m_frame.m_app->SaveHostConfiguration()))
        {
            event->ignore();
            return;
        }
        if (m_frame.m_app)
            m_frame.m_app->DisconnectFromHost();
        m_frame.SaveWindowState();
        event->accept();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QMainWindow::resizeEvent(event);
        m_frame.OnSize();
    }

  private:
    CMainFrame& m_frame;
};

QMainWindow* CMainFrame::GetWidget() const
{
    return m_window;
}

CWindowPlacement LoadWindowPlacement()
{
    CWindowPlacement p;
    const UINT x = GetProfileInt(PROFILE_WND_STATE, "PosX", DEFAULT_POS_X);
    const UINT y = GetProfileInt(PROFILE_WND_STATE, "PosY", DEFAULT_POS_Y);
    const UINT cx = GetProfileInt(PROFILE_WND_STATE, "SizeX", DEFAULT_SIZE_X);
    const UINT cy = GetProfileInt(PROFILE_WND_STATE, "SizeY", DEFAULT_SIZE_Y);
    p.bottom = static_cast<int>(GetProfileInt(PROFILE_WND_STATE, "BottomY", DEFAULT_BOTTOM_Y));
    // Edges as unsigned numbers: a stored negative position is out of range as well.
    const ULONGLONG right = static_cast<ULONGLONG>(x) + cx;
    const ULONGLONG bottom = static_cast<ULONGLONG>(y) + cy;
    if (x >= 65536 || y >= 65536 || right >= 65536 || bottom >= 65536)
        return CWindowPlacement{DEFAULT_POS_X, DEFAULT_POS_Y, DEFAULT_SIZE_X, DEFAULT_SIZE_Y,
                                p.bottom};
    p.x = static_cast<int>(x);
    p.y = static_cast<int>(y);
    p.width = static_cast<int>(cx);
    p.height = static_cast<int>(cy);
    return p;
}

CMainFrame::CMainFrame(CQuillorvaneDoc& doc) : m_doc(doc), m_toolbar(new CQuillorvaneToolbar)
{
    RegisterConsoleStrings();
}

CMainFrame::~CMainFrame()
{
    DetachFrameRegistrationHost(*this);
    if (m_bRegistered)
        ::UnregisterInstance(m_hwnd);
    m_doc.SetMainWindow(0);
    m_tree.reset();
    m_panes.reset();
    m_bottomPane.reset();
    if (m_hwnd)
        DestroyWindow(m_hwnd);
}

BOOL CMainFrame::Create()
{
    m_window = new CWindow(*this);
    m_window->setObjectName("MainFrame");
    m_hwnd = RegisterWindow(m_window, MAIN_FRAME_CLASS,
                            [this](CWindowMessage& msg) { return OnMessage(msg); });
    if (!m_hwnd)
    {
        delete m_window;
        m_window = nullptr;
        return FALSE;
    }
    // 1. Placement from the profile.
    const CWindowPlacement placement = LoadWindowPlacement();
    m_window->setGeometry(placement.x, placement.y, placement.width, placement.height);
    m_bottomHeight = placement.bottom;
    // 2. Status bar: message, connection, key indicators.
    m_message = new QLabel(QString::fromStdString(LoadString(IDS_IDLE_MESSAGE)));
    m_message->setObjectName("StatusMessage");
    m_connection = new QLabel;
    m_connection->setObjectName("StatusConnection");
    QStatusBar* status = m_window->statusBar();
    status->addWidget(m_message, 1);
    status->addPermanentWidget(m_connection);
    for (const char* indicator : {"CAP", "NUM", "SCRL"})
        status->addPermanentWidget(new QLabel(indicator));
    // 3. Toolbar and its saved state.
    if (!m_toolbar->Create(m_window, [this](UINT id) { OnCmdMsg(id); }))
        return FALSE;
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar->GetWidget());
    m_toolbar->GetHostSelector()->SetSelectionHandler([this](const HOST_ENTRY& entry)
                                                      { OnHostSelected(entry); });
    // The view-style drop-down shows its commands' state as the View menu does.
    if (QAction* styles = m_toolbar->GetButton(ID_VIEW_STYLE); styles && styles->menu())
    {
        QMenu* menu = styles->menu();
        const std::vector<CMenuItem> items = LoadViewStyleMenu();
        const QList<QAction*> actions = menu->actions();
        for (qsizetype i = 0; i < actions.size() && i < static_cast<qsizetype>(items.size()); ++i)
            actions[i]->setData(items[static_cast<size_t>(i)].id);
        QObject::connect(menu, &QMenu::aboutToShow, [this, menu] { UpdateMenuActions(menu); });
    }
    // Client area: the tree and the pane frame above the file-activity pane.
    m_mainSplitter = new QSplitter(Qt::Vertical, m_window);
    m_mainSplitter->setObjectName("MainSplitter");
    m_topSplitter = new QSplitter(Qt::Horizontal, m_mainSplitter);
    m_topSplitter->setObjectName("TopSplitter");
    m_panes = std::make_unique<CQuillorvaneFrame>(m_doc, m_topSplitter);
    m_panes->SetPaneHost(this);
    m_tree = std::make_unique<CLeftView>(m_doc, *m_panes, m_topSplitter);
    m_tree->SetDragSourceProvider(this);
    m_topSplitter->insertWidget(0, m_tree->GetTree());
    m_topSplitter->setStretchFactor(0, 0);
    m_topSplitter->setStretchFactor(1, 1);
    m_tree->SetMainWindow(m_hwnd);
    m_tree->SetTitleChanged([this] { UpdateFrameTitle(); });
    m_tree->SetInsertHandler(
        [this](const std::vector<std::string>& entries, UINT kind, void* object, BOOL prompt,
               BOOL applyPrompt, BOOL reload)
        { return Insert(entries, kind, object, prompt, applyPrompt, reload); });
    // The file-activity pane, one for the whole run.
    m_bottomPane = std::make_unique<CBottomView>(m_doc);
    m_bottomPane->SetHost(this);
    if (!m_bottomPane->Create(m_hwnd))
        return FALSE;
    m_bottom = m_bottomPane->GetWidget();
    m_bottom->setObjectName("FileActivity");
    m_mainSplitter->addWidget(m_bottom);
    m_mainSplitter->setStretchFactor(0, 1);
    m_mainSplitter->setStretchFactor(1, 0);
    QObject::connect(m_mainSplitter, &QSplitter::splitterMoved,
                     [this](int, int)
                     {
                         if (!m_bResizing && m_mainSplitter->sizes().size() == 2)
                             m_bottomHeight = m_mainSplitter->sizes()[1];
                     });
    m_window->setCentralWidget(m_mainSplitter);
    const std::string bars = GetProfileString(PROFILE_BAR_STATE, "State");
    if (!bars.empty())
        m_window->restoreState(QByteArray::fromBase64(QByteArray::fromStdString(bars)));
    m_bSplitterReady = TRUE;
    m_topSplitter->setSizes({TREE_WIDTH, std::max(0, placement.width - TREE_WIDTH)});
    OnSize();
    m_menu = LoadMainMenu();
    BuildMenuBar();
    m_tree->OnInitialUpdate();
    m_doc.SetMainWindow(m_hwnd);
    AttachFrameRegistrationHost(*this);
    UpdateFrameTitle();
    if (m_app)
        m_app->AttachFrame(*this);
    return TRUE;
}

void CMainFrame::SetInsertHandler(InsertHandler handler)
{
    m_insert = std::move(handler);
}

BOOL CMainFrame::Insert(const std::vector<std::string>& entries, UINT kind, void* object,
                        BOOL prompt, BOOL applyPrompt, BOOL reload)
{
    if (!m_insert)
    {
        CFrameRegistrationHost host(*this);
        return InsertIntoTarget(m_doc, host, entries, kind, object, prompt, applyPrompt, reload);
    }
    if (!m_insert(entries, kind, object, prompt, applyPrompt, reload))
        return FALSE;
    if (reload)
        if (CPaneView* pane = m_panes->GetActivePane(); pane && pane->GetSafeHwnd())
            PostMessage(pane->GetSafeHwnd(), WM_RELOAD_VIEW, 0, 0);
    m_tree->UpdateItemCounts();
    return TRUE;
}

void CMainFrame::OnSize()
{
    if (!m_bSplitterReady || !m_mainSplitter)
        return;
    m_bResizing = TRUE;
    const int height = m_mainSplitter->height();
    const int handle = m_mainSplitter->handleWidth();
    m_mainSplitter->setSizes({std::max(0, height - m_bottomHeight - handle), m_bottomHeight});
    m_bResizing = FALSE;
}

void CMainFrame::SaveWindowState()
{
    if (!m_window)
        return;
    DeleteProfileSection(PROFILE_WND_STATE);
    const QRect frame = m_window->frameGeometry();
    WriteProfileInt(PROFILE_WND_STATE, "PosX", static_cast<UINT>(frame.left()));
    WriteProfileInt(PROFILE_WND_STATE, "PosY", static_cast<UINT>(frame.top()));
    WriteProfileInt(PROFILE_WND_STATE, "SizeX", static_cast<UINT>(m_window->width()));
    WriteProfileInt(PROFILE_WND_STATE, "SizeY", static_cast<UINT>(m_window->height()));
    WriteProfileInt(PROFILE_WND_STATE, "BottomY", static_cast<UINT>(m_bottomHeight));
    WriteProfileString(PROFILE_BAR_STATE, "State", m_window->saveState().toBase64().toStdString());
}

int CMainFrame::Message(const std::string& text, UINT type)
{
    return MessageBox(m_hwnd, text, CAPTION, type);
}

void CMainFrame::SetStatusText(const std::string& text)
{
    if (m_message)
        m_message->setText(QString::fromStdString(text));
}

void CMainFrame::SetStatusTextId(UINT id)
{
    SetStatusText(LoadString(id));
}

std::string CMainFrame::GetStatusText() const
{
    return m_message ? m_message->text().toStdString() : std::string();
}

std::string CMainFrame::GetConnectionText() const
{
    return m_connection ? m_connection->text().toStdString() : std::string();
}

void CMainFrame::UpdateHostInfo(const std::string& host, const std::string& user,
                                const std::string& extra, const std::string& password,
                                BOOL readOnly)
{
    std::string text;
    if (!host.empty())
        text = host + ":";
    text += user.empty() ? "<anonymous>" : user;
    if (!extra.empty())
        text += ", " + extra;
    if (m_connection)
    {
        m_connection->setText(QString::fromStdString(text));
        m_connection->setFixedWidth(
            m_connection->fontMetrics().horizontalAdvance(QString::fromStdString(text)) + 2);
    }
    m_toolbar->GetHostSelector()->AddHost(host, user, password, readOnly);
}

void CMainFrame::UpdateMenuForRights()
{
    m_menu = MenuForRights(m_doc.IsWritable());
    BuildMenuBar();
}

void CMainFrame::BuildMenuBar()
{
    QMenuBar* bar = m_window->menuBar();
    bar->clear();
    std::function<void(QMenu*, const std::vector<CMenuItem>&)> fill =
        [&](QMenu* menu, const std::vector<CMenuItem>& items)
    {
        for (const CMenuItem& item : items)
        {
            if (item.IsSeparator())
                menu->addSeparator();
            else if (item.IsSubmenu())
                fill(menu->addMenu(QString::fromStdString(item.text)), item.items);
            else
            {
                const std::string text = item.text.substr(0, item.text.find('\t'));
                QAction* action = menu->addAction(QString::fromStdString(text));
                action->setData(item.id);
                const UINT id = item.id;
                QObject::connect(action, &QAction::triggered, [this, id] { OnCmdMsg(id); });
            }
        }
        QObject::connect(menu, &QMenu::aboutToShow, [this, menu] { UpdateMenuActions(menu); });
    };
    for (const CMenuItem& top : m_menu)
        fill(bar->addMenu(QString::fromStdString(top.text)), top.items);
}

void CMainFrame::UpdateMenuActions(QMenu* menu)
{
    for (QAction* action : menu->actions())
        if (const UINT id = action->data().toUInt())
        {
            action->setEnabled(IsCommandEnabled(id));
            if (IsRadioCommand(id))
            {
                action->setCheckable(true);
                action->setChecked(IsCommandChecked(id));
            }
        }
}

BOOL CMainFrame::IsRadioCommand(UINT id)
{
    switch (id)
    {
    case ID_SHIELD_ON:
    case ID_SHIELD_OFF:
    case ID_SHIELD_RECORD:
    case ID_VIEW_SMALLICON:
    case ID_VIEW_LARGEICON:
    case ID_VIEW_LIST:
    case ID_VIEW_DETAILS:
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CMainFrame::IsCommandChecked(UINT id) const
{
    const DWORD style = m_panes ? m_panes->GetPaneListStyle() : static_cast<DWORD>(-1);
    switch (id)
    {
    case ID_VIEW_SMALLICON:
        return style == LVS_SMALLICON;
    case ID_VIEW_LARGEICON:
        return style == LVS_ICON;
    case ID_VIEW_LIST:
        return style == LVS_LIST;
    case ID_VIEW_DETAILS:
        return style == LVS_REPORT;
    default:
        return m_app && m_app->IsCommandChecked(id);
    }
}

void CMainFrame::StartRecordBlink()
{
    if (m_toolbar)
        m_toolbar->StartBlink();
}

void CMainFrame::StopRecordBlink()
{
    if (m_toolbar)
        m_toolbar->StopBlink();
}

std::string CMainFrame::GetTitle() const
{
    return m_window ? m_window->windowTitle().toStdString() : std::string();
}

void CMainFrame::UpdateFrameTitle()
{
    if (!m_window)
        return;
    const std::string frameTitle = LoadString(IDS_FRAME_TITLE);
    std::string title = frameTitle;
    if (m_doc.IsConnected())
        title = m_doc.GetTitle() + " - " + frameTitle + " - [" + m_tree->GetSelectedLabel() + "]";
    m_window->setWindowTitle(QString::fromStdString(title));
}

void CMainFrame::SelectCurrentView()
{
    m_tree->SelectItem(VIEW_CURRENT);
}

BOOL CMainFrame::OnCmdMsg(UINT id)
{
    if ((id == ID_NEXT_PANE || id == ID_PREV_PANE) && OnFrameCommand(id))
        return TRUE;
    const QWidget* focus = QApplication::focusWidget();
    CPaneView* pane = m_panes->GetActivePane();
    if (pane && Inside(focus, pane->GetWidget()) && pane->OnCommand(id))
        return TRUE;
    if (Inside(focus, m_bottom) && m_bottomPane->OnCommand(id))
        return TRUE;
    if (Inside(focus, m_tree->GetTree()) && m_tree->OnCommand(id))
        return TRUE;
    if (pane && pane->OnCommand(id))
        return TRUE;
    return OnFrameCommand(id);
}

BOOL CMainFrame::IsCommandEnabled(UINT id)
{
    BOOL enabled = FALSE;
    const QWidget* focus = QApplication::focusWidget();
    CPaneView* pane = m_panes->GetActivePane();
    if (pane && Inside(focus, pane->GetWidget()) && pane->OnUpdateCommand(id, &enabled))
        return enabled;
    if (Inside(focus, m_bottom) && m_bottomPane->OnUpdateCommand(id, &enabled))
        return enabled;
    if (Inside(focus, m_tree->GetTree()) && m_tree->OnUpdateCommand(id, &enabled))
        return enabled;
    if (pane && pane->OnUpdateCommand(id, &enabled))
        return enabled;
    if (OnUpdateFrameCommand(id, &enabled))
        return enabled;
    return FALSE;
}

BOOL CMainFrame::OnUpdateFrameCommand(UINT id, BOOL* enabled)
{
    const CPaneView* pane = m_panes->GetActivePane();
    // The style the pane shows, not the frame's: the marks and Line Up follow the pane.
    const DWORD style = m_panes->GetPaneListStyle();
    LONG mode = 0;
    if (m_app && m_app->OnUpdateCommand(id, enabled))
        return TRUE;
    switch (id)
    {
    case ID_VIEW_STYLE:
    case ID_VIEW_BYNAME:
    case ID_VIEW_SMALLICON:
    case ID_VIEW_LARGEICON:
    case ID_VIEW_LIST:
    case ID_VIEW_DETAILS:
        *enabled = IsListPane(pane);
        return TRUE;
    case ID_VIEW_LINEUP:
        *enabled = IsListPane(pane) && (style == LVS_ICON || style == LVS_SMALLICON);
        return TRUE;
    case ID_FA_ALL_PROCESSES:
        *enabled =
            m_doc.IsConnected() && !(m_doc.IsFileMonitorRunning(&mode) && mode == FILE_MONITOR_ALL);
        return TRUE;
    case ID_FA_NONE:
        *enabled = m_doc.IsFileMonitorRunning();
        return TRUE;
    case ID_FA_CLEAR:
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
    case ID_VIEW_TOOLBAR:
    case ID_VIEW_STATUS_BAR:
    case ID_APP_EXIT:
    case ID_APP_ABOUT:
    case ID_HELP_FINDER:
    case ID_TIP_OF_THE_DAY:
    case ID_CHECK_FOR_UPDATES:
    case ID_DIAG_SHOW_CLIENTS:
        *enabled = TRUE;
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CMainFrame::OnFrameCommand(UINT id)
{
    BOOL enabled = FALSE;
    if (!OnUpdateFrameCommand(id, &enabled))
        return FALSE;
    if (!enabled)
        return TRUE;
    switch (id)
    {
    case ID_VIEW_STYLE:
    {
        // Large Icons, Small Icons, List, Details, and round again.
        static const DWORD next[4] = {LVS_SMALLICON, LVS_ICON, LVS_LIST, LVS_REPORT};
        m_panes->SetListStyle(next[m_panes->GetListStyle() & 3]);
        return TRUE;
    }
    case ID_VIEW_SMALLICON:
        m_panes->SetListStyle(LVS_SMALLICON);
        return TRUE;
    case ID_VIEW_LARGEICON:
        m_panes->SetListStyle(LVS_ICON);
        return TRUE;
    case ID_VIEW_LIST:
        m_panes->SetListStyle(LVS_LIST);
        return TRUE;
    case ID_VIEW_DETAILS:
        m_panes->SetListStyle(LVS_REPORT);
        return TRUE;
    case ID_VIEW_LINEUP:
    case ID_VIEW_BYNAME:
        return TRUE;
    case ID_FA_ALL_PROCESSES:
        m_bottomPane->SetFilter(FILE_MONITOR_ALL, static_cast<DWORD>(-1), "");
        return TRUE;
    case ID_FA_NONE:
        m_bottomPane->StopMonitor();
        return TRUE;
    case ID_FA_CLEAR:
        m_bottomPane->ClearLog();
        return TRUE;
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
        CycleFocus(id == ID_NEXT_PANE);
        return TRUE;
    case ID_VIEW_TOOLBAR:
        m_toolbar->GetWidget()->setVisible(!m_toolbar->GetWidget()->isVisible());
        return TRUE;
    case ID_VIEW_STATUS_BAR:
        m_window->statusBar()->setVisible(!m_window->statusBar()->isVisible());
        return TRUE;
    case ID_APP_EXIT:
        PostMessage(m_hwnd, WM_CLOSE, 0, 0);
        return TRUE;
    case ID_APP_ABOUT:
        CAboutDlg(m_hwnd).DoModal();
        return TRUE;
    case ID_HELP_FINDER:
        HelpTopics();
        return TRUE;
    case ID_TIP_OF_THE_DAY:
        CTipOfDayDlg(m_hwnd).DoModal();
        return TRUE;
    case ID_CHECK_FOR_UPDATES:
        CheckForUpdate(m_hwnd);
        return TRUE;
    case ID_DIAG_SHOW_CLIENTS:
        CClientManager(m_hwnd).DoModal();
        return TRUE;
    default:
        return m_app && m_app->OnCommand(id);
    }
}

void CMainFrame::CycleFocus(BOOL next)
{
    CPaneView* pane = m_panes->GetActivePane();
    QWidget* ring[4] = {m_tree->GetTree(), pane ? pane->GetWidget() : nullptr, m_bottom,
                        m_toolbar->GetWidget()};
    const QWidget* focus = QApplication::focusWidget();
    int current = 0;
    for (int i = 0; i < 4; ++i)
        if (Inside(focus, ring[i]))
            current = i;
    for (int step = 1; step <= 4; ++step)
    {
        const int i = (current + (next ? step : 4 - step)) % 4;
        if (ring[i])
        {
            ring[i]->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void CMainFrame::OnHostSelected(const HOST_ENTRY& entry)
{
    if (!m_app)
        return;
    m_app->ConnectToHost(entry.host, entry.user, entry.password, entry.readOnly);
    if (m_doc.IsConnected())
    {
        m_toolbar->GetHostSelector()->SelectHost(m_doc.GetTitle());
        SelectCurrentView();
        return;
    }
    Message(LoadString(IDS_NO_LONGER_CONNECTED), MB_OK | MB_ICONINFORMATION);
    PostMessage(m_hwnd, WM_CLOSE, 0, 0);
}

BOOL CMainFrame::AskLogin(std::string& host, std::string& user, std::string& password,
                          BOOL& readOnly)
{
    CConnectDlg dialog(m_hwnd);
    dialog.m_strHost = host;
    dialog.m_strUser = user;
    dialog.m_strPassword = password;
    dialog.m_bReadOnly = readOnly;
    dialog.m_bLogin = TRUE;
    const LRESULT answer = dialog.DoModal();
    if (answer == IDOK)
    {
        host = dialog.m_strHost;
        readOnly = dialog.m_bReadOnly;
        user = dialog.m_bLogin ? dialog.m_strUser : std::string();
        password = dialog.m_bLogin ? dialog.m_strPassword : std::string();
    }
    // Only the caller's copy of the password is left, for the login.
    dialog.m_strPassword.assign(dialog.m_strPassword.size(), '\0');
    return answer == IDOK;
}

void CMainFrame::UpdateItemCounts()
{
    m_tree->UpdateItemCounts();
}

BOOL CMainFrame::SelectTreeItem(int kind, const std::string& label)
{
    return m_tree->SelectItem(static_cast<UINT>(kind), label.empty() ? nullptr : label.c_str());
}

BOOL CMainFrame::ShowContextHelp()
{
    return m_tree->ShowContextHelp();
}

BOOL CMainFrame::SetFileActivityFilter(LONG filter, DWORD pid, const std::string& path)
{
    m_bottomPane->SetFilter(filter, pid, path);
    return m_doc.IsFileMonitorRunning();
}

BOOL CMainFrame::GetDraggingSource(CDragSourceInfo* source)
{
    const auto* pane = dynamic_cast<const CFrmProcCommon*>(m_panes->GetActivePane());
    if (!pane || !pane->IsDragging())
        return FALSE;
    source->viewId = static_cast<UINT>(pane->GetViewId());
    source->effects[0] = pane->GetLeftDragEffects();
    source->effects[1] = pane->GetRightDragEffects();
    return TRUE;
}

void CMainFrame::OnDropTaken(DWORD effect)
{
    if (auto* pane = dynamic_cast<CFrmProcCommon*>(m_panes->GetActivePane()))
        pane->OnDragFinished(effect);
}

void CMainFrame::ResetViews()
{
    m_tree->ResetTree();
    m_bottomPane->Reset();
}

void CMainFrame::OnSessionOpened(CQuillorvaneDoc& doc)
{
    // The password served the login and is not kept for the host selector either.
    UpdateHostInfo(doc.GetTitle(), doc.GetUser(), "", "", !doc.IsWritable());
    UpdateMenuForRights();
    if (doc.GetMonitorTask() == 20)
        StartRecordBlink();
    else
        StopRecordBlink();
}

void CMainFrame::OnListsLoaded(CQuillorvaneDoc& doc)
{
    (void)doc;
    m_tree->InsertRuleNodes();
    m_tree->UpdateItemCounts();
    UpdateFrameTitle();
}

void CMainFrame::RegisterInstance(const std::string& host)
{
    m_bRegistered = ::RegisterInstance(m_hwnd, m_doc.GetTitle(), host);
}

void CMainFrame::UnregisterInstance()
{
    ::UnregisterInstance(m_hwnd);
    m_bRegistered = FALSE;
}

BOOL CMainFrame::IsDialogOpen()
{
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return TRUE;
    for (const CWindowInfo& window : GetTopLevelWindows(0))
        if (window.className == "#32770" && window.visible)
            return TRUE;
    return FALSE;
}

LRESULT CMainFrame::OnMessage(CWindowMessage& msg)
{
    switch (msg.message)
    {
    case WM_PROCESS_NOTIFY:
        return OnProcessNotify(msg);
    case WM_CONNECTION_LOST:
        OnConnectionLost();
        return 0;
    case WM_QA_SHOW_PROCESS:
    case WM_QA_INSERT_INTO_RULE:
    case WM_QA_UPDATE_CHECKSUM:
    case WM_QA_REGISTER:
    case WM_QA_QUARANTINE:
    case WM_QA_UPDATE_CHECKSUM_CHECK:
        return OnQuickAdmin(msg.message, msg.wParam, static_cast<DWORD>(msg.lParam));
    case WM_COMMAND:
        OnCmdMsg(LOWORD(msg.wParam));
        return 0;
    case WM_CLOSE:
        m_window->close();
        return 0;
    case WM_COPYDATA:
        return 0;
    default:
        return DefWindowProc(msg);
    }
}

LRESULT CMainFrame::OnProcessNotify(CWindowMessage& msg)
{
    CPaneView* pane = m_panes->GetActivePane();
    if (pane && pane->GetSafeHwnd() && dynamic_cast<CFrmProcCommon*>(pane))
    {
        // The pane takes the record from the message.
        CWindowMessage forwarded = msg;
        forwarded.hwnd = pane->GetSafeHwnd();
        msg.object.reset();
        pane->WindowProc(forwarded);
    }
    // Otherwise the record goes with the message.
    msg.object.reset();
    SendMessage(m_tree->GetHwnd(), WM_UPDATE_COUNTS, 0, 0);
    return 0;
}

void CMainFrame::OnConnectionLost()
{
    if (m_window->isMinimized())
        m_window->showNormal();
    Message("The connection to the server is lost.\nThe program will be terminated.",
            MB_OK | MB_ICONSTOP);
    QCoreApplication::exit(0);
}

LRESULT CMainFrame::ShowProcess(DWORD pid)
{
    UINT kind = 0;
    if (m_doc.IsSuspendedProcess(pid))
        kind = VIEW_SUSPENDED;
    else if (m_doc.IsCurrentProcess(pid))
        kind = VIEW_CURRENT;
    else
    {
        Message(FormatPid("Process ID %lu does not exist.", pid), MB_OK | MB_ICONINFORMATION);
        return 1;
    }
    m_tree->SelectItem(kind);
    if (auto* pane = dynamic_cast<CFrmProcCommon*>(m_panes->GetActivePane()))
    {
        CListCtrl& list = pane->GetListCtrl();
        list.ClearSelection();
        for (int row = 0; row < list.GetItemCount(); ++row)
        {
            const auto* process = dynamic_cast<const CProcess*>(pane->GetRecord(row));
            if (process && process->GetPid() == pid)
            {
                list.SetItemSelected(row, TRUE);
                list.SetSelectionMark(row);
                break;
            }
        }
        if (QWidget* widget = pane->GetWidget())
            widget->setFocus(Qt::OtherFocusReason);
    }
    return 0;
}

LRESULT CMainFrame::OnQuickAdmin(UINT message, WPARAM wParam, DWORD pid)
{
    LogUser(nullptr, 0, "Quick administration request %u for process %lu.", message - WM_USER,
            static_cast<unsigned long>(pid));
    if (message != WM_QA_SHOW_PROCESS && message != WM_QA_UPDATE_CHECKSUM && IsDialogOpen())
        return 1;
    switch (message)
    {
    case WM_QA_SHOW_PROCESS:
        return ShowProcess(pid);
    case WM_QA_INSERT_INTO_RULE:
        if (ShowProcess(pid) != 0)
            return 1;
        PostMessage(m_hwnd, WM_COMMAND, ID_INSERT_INTO_RULE, 0);
        return 0;
    case WM_QA_UPDATE_CHECKSUM:
    {
        std::string text;
        CProcess process(INVALID_PID, "");
        if (!m_doc.GetProcessText(pid, text) || !process.FromString(text))
        {
            Message(FormatPid("Process ID %lu does not exist.", pid), MB_OK | MB_ICONINFORMATION);
            return 1;
        }
        // Another program asked: the administrator decides.
        if (Message("Do you want Quillorvane to update the checksum of the program file:\n\n" +
                        process.GetFullPath() + "\n\nand let it run?",
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
            return 1;
        if (!m_doc.UpdateChecksum(process))
            return 1;
        m_doc.ApplyExecRules(process.GetFullPath());
        if (!(wParam & 1))
            BringProcessToFront(pid, 500);
        m_doc.SaveAll();
        return 0;
    }
    case WM_QA_REGISTER:
    case WM_QA_QUARANTINE:
    {
        if (ShowProcess(pid) != 0)
            return 1;
        std::string text;
        if (!m_doc.GetProcessText(pid, text))
            return 1;
        const bool quarantine = message == WM_QA_QUARANTINE;
        CRule* rule = nullptr;
        if (quarantine)
        {
            for (const auto& r : m_doc.GetRules())
                if (r->GetName() == LoadString(IDS_QUARANTINE))
                    rule = r.get();
        }
        else
        {
            CProcess process(INVALID_PID, "");
            process.FromString(text);
            // Another program asked: the administrator decides.
            if (Message("Do you want to register the program file:\n\n" + process.GetFullPath() +
                            "\n\nin the 'All Program Files' list?",
                        MB_YESNO | MB_ICONQUESTION) != IDYES)
                return 1;
        }
        return Insert({text}, quarantine ? VIEW_BLOCK_RULE : VIEW_PROGRAM_FILES, rule,
                      quarantine ? TRUE : FALSE, TRUE, TRUE)
                   ? 0
                   : 1;
    }
    case WM_QA_UPDATE_CHECKSUM_CHECK:
    {
        const LRESULT result =
            SendMessage(m_hwnd, WM_QA_UPDATE_CHECKSUM, 1, static_cast<LPARAM>(pid));
        if (m_app)
            m_app->OfferConfigurationCheck(m_hwnd);
        return result;
    }
    default:
        return 1;
    }
}
