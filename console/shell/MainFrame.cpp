/*
 * Builds the console's main window and joins the tree, the content pane, the file-activity pane
 * and the toolbar, which reach each other through it. Create makes the parts in dependency order
 * and gives the document the window handle only once they exist, because the message handlers use
 * the panes and the tree unchecked. Afterwards messages enter through OnMessage, while session
 * events and pane requests arrive as interface calls; both are passed on to the tree, the active
 * pane or the application. The placement and bar state that Create reads from the profile are the
 * ones SaveWindowState writes.
 */
#include "console/shell/MainFrame.h"

#include "console/panes/activity/BottomView.h"
#include "console/panes/connect/ConnectDlg.h"
#include "console/panes/process/FrmProcCommon.h"
#include "console/registration/FrameRegistrationHost.h"
#include "console/shell/CommandIds.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/InsertIntoTarget.h"
#include "console/shell/InstanceTable.h"
#include "console/shell/MainFrameWindow.h"
#include "console/shell/QuillorvaneDoc.h"
#include "console/shell/ViewIds.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Profile.h"
#include "platform/ui/Resources.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

namespace
{
constexpr const char* CAPTION = "Quillorvane";
constexpr const char* MAIN_FRAME_CLASS = "QuillorvaneMainFrame";
// Starting width of the tree; Create gives the rest of the window's width to the content pane, for
// example 700 - 200 = 500.
constexpr int TREE_WIDTH = 200;
} // namespace

QMainWindow* CMainFrame::GetWidget() const
{
    return m_window;
}

// Position and size are accepted or replaced together: one value out of range brings back the
// defaults for all four. The bottom pane's height is outside that check and is kept in both cases.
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
    // The sums are 64-bit so they cannot wrap. With y = 40 and a stored height of 4294967295, a
    // 32-bit sum would give 39 and pass the check; here it is 4294967335 and the defaults are
    // used.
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

// The toolbar object exists from here on, but its widgets are made in Create. The strings are
// registered now because Create already loads the idle message and the frame title.
CMainFrame::CMainFrame(CQuillorvaneDoc& doc) : m_doc(doc), m_toolbar(new CQuillorvaneToolbar)
{
    RegisterConsoleStrings();
}

// Takes the frame apart from the outside in: first the registrations and the document lose their
// link to the window, then the parts go, then the window itself.
CMainFrame::~CMainFrame()
{
    DetachFrameRegistrationHost(*this);
    if (m_bRegistered)
        ::UnregisterInstance(m_hwnd);
    m_doc.SetMainWindow(0);
    // The tree holds a reference to the pane frame, so it has to go before m_panes.
    m_tree.reset();
    m_panes.reset();
    m_bottomPane.reset();
    // The handle is 0 when Create never ran or could not register the window, and then there is
    // nothing to destroy.
    if (m_hwnd)
        DestroyWindow(m_hwnd);
}

// A failure after the window is registered returns at once and leaves the parts made so far to the
// destructor.
BOOL CMainFrame::Create()
{
    m_window = new CWindow(*this);
    m_window->setObjectName("MainFrame");
    m_hwnd = RegisterWindow(m_window, MAIN_FRAME_CLASS,
                            [this](CWindowMessage& msg) { return OnMessage(msg); });
    // Without a handle the destructor would not destroy the window, so it is deleted here and the
    // pointer cleared for the methods that test it.
    if (!m_hwnd)
    {
        delete m_window;
        m_window = nullptr;
        return FALSE;
    }
    // 1. Placement from the profile.
    const CWindowPlacement placement = LoadWindowPlacement();
    // This can already cause a resize; OnSize ignores it until m_bSplitterReady is set, since
    // there is no splitter yet.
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
        // Actions and menu items are paired by position, so both lists must keep the same order;
        // the shorter one ends the loop. UpdateMenuActions needs the ids set here, as it skips an
        // action without one.
        for (qsizetype i = 0; i < actions.size() && i < static_cast<qsizetype>(items.size()); ++i)
            actions[i]->setData(items[static_cast<size_t>(i)].id);
        QObject::connect(menu, &QMenu::aboutToShow, [this, menu] { UpdateMenuActions(menu); });
    }
    // Client area: the tree and the pane frame above the file-activity pane.
    m_mainSplitter = new QSplitter(Qt::Vertical, m_window);
    m_mainSplitter->setObjectName("MainSplitter");
    m_topSplitter = new QSplitter(Qt::Horizontal, m_mainSplitter);
    m_topSplitter->setObjectName("TopSplitter");
    // The pane frame comes first because the tree's constructor takes a reference to it. That is
    // why the tree is then inserted at index 0, to stand on the left.
    m_panes = std::make_unique<CQuillorvaneFrame>(m_doc, m_topSplitter);
    m_panes->SetPaneHost(this);
    m_tree = std::make_unique<CLeftView>(m_doc, *m_panes, m_topSplitter);
    m_tree->SetDragSourceProvider(this);
    m_topSplitter->insertWidget(0, m_tree->GetTree());
    // Factor 0 against 1 lets the content pane take up the extra width while the tree keeps its
    // own.
    m_topSplitter->setStretchFactor(0, 0);
    m_topSplitter->setStretchFactor(1, 1);
    m_tree->SetMainWindow(m_hwnd);
    m_tree->SetTitleChanged([this] { UpdateFrameTitle(); });
    // The tree calls Insert rather than a stored handler, so a handler set after Create is still
    // used.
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
    // Remembers the height the user drags the bottom pane to, which OnSize and SaveWindowState use
    // later. While OnSize sets the sizes itself, m_bResizing keeps its result, perhaps squeezed by
    // a small window, from replacing that height.
    QObject::connect(m_mainSplitter, &QSplitter::splitterMoved,
                     [this](int, int)
                     {
                         if (!m_bResizing && m_mainSplitter->sizes().size() == 2)
                             m_bottomHeight = m_mainSplitter->sizes()[1];
                     });
    m_window->setCentralWidget(m_mainSplitter);
    const std::string bars = GetProfileString(PROFILE_BAR_STATE, "State");
    // The toolbar has to be added before this, since restoreState can place only bars the window
    // already has. The text is the base64 form SaveWindowState writes.
    if (!bars.empty())
        m_window->restoreState(QByteArray::fromBase64(QByteArray::fromStdString(bars)));
    // OnSize works from here on. The call below lays out the bottom pane for the first time, as
    // earlier resizes were ignored.
    m_bSplitterReady = TRUE;
    m_topSplitter->setSizes({TREE_WIDTH, std::max(0, placement.width - TREE_WIDTH)});
    OnSize();
    // The full menu stands until a session opens; OnSessionOpened then replaces it through
    // UpdateMenuForRights.
    m_menu = LoadMainMenu();
    BuildMenuBar();
    m_tree->OnInitialUpdate();
    // Comes after the panes and the tree are built: once the document knows the window, a process
    // record may arrive, and OnProcessNotify uses both without a null check.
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

// Without a handler the whole job goes to InsertIntoTarget. With one, the refresh is done here,
// and only after the handler succeeds.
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
    // The reload is posted, so the pane rebuilds its list after the current drop or paste has
    // returned.
    if (reload)
        if (CPaneView* pane = m_panes->GetActivePane(); pane && pane->GetSafeHwnd())
            PostMessage(pane->GetSafeHwnd(), WM_RELOAD_VIEW, 0, 0);
    m_tree->UpdateItemCounts();
    return TRUE;
}

// Gives the bottom pane its kept height and the upper area the remainder. With a height of 500, a
// handle of 5 and a bottom of 170 the upper area gets 325; at a height of 100 the result would be
// -75 and is held at 0.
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
    // A negative edge is stored as a large unsigned number: -8 becomes 4294967288, which
    // LoadWindowPlacement rejects in favour of the defaults.
    WriteProfileInt(PROFILE_WND_STATE, "PosX", static_cast<UINT>(frame.left()));
    WriteProfileInt(PROFILE_WND_STATE, "PosY", static_cast<UINT>(frame.top()));
    WriteProfileInt(PROFILE_WND_STATE, "SizeX", static_cast<UINT>(m_window->width()));
    WriteProfileInt(PROFILE_WND_STATE, "SizeY", static_cast<UINT>(m_window->height()));
    WriteProfileInt(PROFILE_WND_STATE, "BottomY", static_cast<UINT>(m_bottomHeight));
    // saveState returns binary data, so it is turned into base64 to fit a text value in the
    // profile.
    WriteProfileString(PROFILE_BAR_STATE, "State", m_window->saveState().toBase64().toStdString());
}

int CMainFrame::Message(const std::string& text, UINT type)
{
    return MessageBox(m_hwnd, text, CAPTION, type);
}

// The label exists only after Create has reached the status bar; before that the text is dropped.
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
    // Builds "host:user, extra" and leaves out empty parts. Host "alpha" with no user and no extra
    // gives "alpha:<anonymous>"; without a host only "<anonymous>" is left.
    std::string text;
    if (!host.empty())
        text = host + ":";
    text += user.empty() ? "<anonymous>" : user;
    if (!extra.empty())
        text += ", " + extra;
    if (m_connection)
    {
        m_connection->setText(QString::fromStdString(text));
        // The width is fixed to the measured text, so it must be set again whenever the text
        // changes.
        m_connection->setFixedWidth(
            m_connection->fontMetrics().horizontalAdvance(QString::fromStdString(text)) + 2);
    }
    m_toolbar->GetHostSelector()->AddHost(host, user, password, readOnly);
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
    // The document's title and the selected node appear only while connected, so this has to run
    // again after a connect and after each change of selection.
    if (m_doc.IsConnected())
        title = m_doc.GetTitle() + " - " + frameTitle + " - [" + m_tree->GetSelectedLabel() + "]";
    m_window->setWindowTitle(QString::fromStdString(title));
}

void CMainFrame::SelectCurrentView()
{
    m_tree->SelectItem(VIEW_CURRENT);
}

void CMainFrame::OnHostSelected(const HOST_ENTRY& entry)
{
    if (!m_app)
        return;
    m_app->ConnectToHost(entry.host, entry.user, entry.password, entry.readOnly);
    // The outcome is read from the document, not from the call: the previous session may be gone
    // even though the new one failed.
    if (m_doc.IsConnected())
    {
        m_toolbar->GetHostSelector()->SelectHost(m_doc.GetTitle());
        SelectCurrentView();
        return;
    }
    Message(LoadString(IDS_NO_LONGER_CONNECTED), MB_OK | MB_ICONINFORMATION);
    // Posted, so the window closes after the host selector's callback has returned.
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
    // The caller's values change only on OK; after a cancel they are as they were passed in. With
    // the login box off, user and password come back empty, which makes the login anonymous.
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
    // An empty label is passed as null, so the node is chosen by kind alone.
    return m_tree->SelectItem(static_cast<UINT>(kind), label.empty() ? nullptr : label.c_str());
}

BOOL CMainFrame::ShowContextHelp()
{
    return m_tree->ShowContextHelp();
}

BOOL CMainFrame::SetFileActivityFilter(LONG filter, DWORD pid, const std::string& path)
{
    m_bottomPane->SetFilter(filter, pid, path);
    // The answer is the monitor's state after the filter was set, so the caller learns whether it
    // is running.
    return m_doc.IsFileMonitorRunning();
}

BOOL CMainFrame::GetDraggingSource(CDragSourceInfo* source)
{
    const auto* pane = dynamic_cast<const CFrmProcCommon*>(m_panes->GetActivePane());
    // Leaves source untouched when the active pane is of another type, is missing or has no drag
    // in progress.
    if (!pane || !pane->IsDragging())
        return FALSE;
    source->viewId = static_cast<UINT>(pane->GetViewId());
    source->effects[0] = pane->GetLeftDragEffects();
    source->effects[1] = pane->GetRightDragEffects();
    return TRUE;
}

void CMainFrame::OnDropTaken(DWORD effect)
{
    // The pane is looked up again instead of being kept from GetDraggingSource, so it may have
    // changed or gone in between.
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
    // The rule nodes must exist before their counts are updated, and the title comes last because
    // it names the selected node.
    m_tree->InsertRuleNodes();
    m_tree->UpdateItemCounts();
    UpdateFrameTitle();
}

void CMainFrame::RegisterInstance(const std::string& host)
{
    // The result is kept so that the destructor removes only an entry that was really made. The ::
    // is needed, as the member of the same name hides the global function.
    m_bRegistered = ::RegisterInstance(m_hwnd, m_doc.GetTitle(), host);
}

void CMainFrame::UnregisterInstance()
{
    ::UnregisterInstance(m_hwnd);
    m_bRegistered = FALSE;
}

// Qt's own dialogs and popups are asked first; the window list then finds standard system dialogs
// by their class "#32770", which Qt does not know about. A hidden one does not count.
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
        // Only the low word is the command id. Choices from the tree's context menu are posted as
        // WM_COMMAND and arrive here, joining the route of the menu bar and toolbar.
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

// Passes the record to the active pane if that is a process list, and updates the tree's counts in
// either case.
LRESULT CMainFrame::OnProcessNotify(CWindowMessage& msg)
{
    CPaneView* pane = m_panes->GetActivePane();
    if (pane && pane->GetSafeHwnd() && dynamic_cast<CFrmProcCommon*>(pane))
    {
        // The pane takes the record from the message.
        CWindowMessage forwarded = msg;
        // The copy must be made before msg lets go of the record, or the pane would receive an
        // empty message. It also needs the pane's own handle in place of the frame's.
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
    // A minimized window is restored first so that the user sees the message; the event loop is
    // told to end only after it is answered.
    if (m_window->isMinimized())
        m_window->showNormal();
    Message("The connection to the server is lost.\nThe program will be terminated.",
            MB_OK | MB_ICONSTOP);
    QCoreApplication::exit(0);
}
