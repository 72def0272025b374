/*
 * Runs the tray program around a hidden window: start-up, the dispatch of its messages and the
 * ways it ends. Timers, menu commands, shell messages and records posted by connection workers all
 * arrive in WindowProc, which hands them to the methods that do the work. The host table and the
 * event list have a lock each, because workers add events while the window reads them.
 */
#include "companions/tray/TrayApp.h"

#include "common/tray/TrayProtocol.h"
#include "companions/tray/TrayResources.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"
#include "platform/ui/TrayIcon.h"

#include <QCoreApplication>
#include <QWidget>

namespace
{
constexpr int TRAY_WINDOW_WIDTH = 280;
constexpr int TRAY_WINDOW_HEIGHT = 180;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
} // namespace

CTrayApp::CTrayApp(CTraySetup setup) : m_setup(std::move(setup)) {}

// The connections end first, because their workers use the event list and post to the window. The
// handler is removed before the window is destroyed, so that WM_DESTROY does not reach WindowProc
// and ask for another quit.
CTrayApp::~CTrayApp()
{
    DisconnectAll();
    ReleaseIcon();
    if (m_hwnd)
    {
        SetWindowHandler(m_hwnd, nullptr);
        DestroyWindow(m_hwnd);
    }
    EnterCriticalSection(&m_csEvents);
    m_events.clear();
    LeaveCriticalSection(&m_csEvents);
}

BOOL CTrayApp::Create()
{
    m_taskbarCreated = RegisterWindowMessage(TASKBAR_CREATED_MESSAGE);
    // Stays 0 unless the window is made, so Create then fails before any icon, agent or host is
    // touched.
    LRESULT made = 0;
    QvUi::RunOnGuiThread(
        [this]() -> LRESULT
        {
            // A window of its own that is never shown: it receives the icon's clicks, the
            // timers and the messages of the centre and of the connections.
            auto* widget = new QWidget;
            widget->setWindowTitle(QString::fromStdString(LoadString(IDS_TRAY_WINDOW_TITLE)));
            widget->resize(TRAY_WINDOW_WIDTH, TRAY_WINDOW_HEIGHT);
            m_hwnd = RegisterWindow(widget, TRAY_WINDOW_CLASS,
                                    [this](CWindowMessage& msg) { return WindowProc(msg); });
            // Without a handle DestroyWindow cannot remove the widget later, so it is deleted
            // here.
            if (!m_hwnd)
                delete widget;
            return m_hwnd != 0;
        },
        &made);
    if (!made)
        return FALSE;
    UpdateIcon(true);
    // Started before the hosts are loaded, as loading also connects them. The icon is updated
    // before and after, the second time with the host table filled.
    StartLocalAgent();
    LoadHosts();
    SaveHostStates();
    UpdateIcon(true);
    SetTimer(m_hwnd, TIMER_HOSTS, TIMER_HOSTS_MS);
    return TRUE;
}

LRESULT CTrayApp::WindowProc(CWindowMessage& msg)
{
    switch (msg.message)
    {
    case WM_CREATE:
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_QUERYENDSESSION:
        return OnQueryEndSession();
    case WM_ENDSESSION:
        OnEndSession(msg.wParam != 0);
        return 0;
    case WM_COMMAND:
    {
        const UINT command = LOWORD(msg.wParam);
        switch (command)
        {
        case ID_TRAY_HELP:
            ShowHelp();
            return 0;
        case ID_TRAY_EXIT:
            OnExit();
            return 0;
        case ID_TRAY_OPEN_OTHER:
            OpenAdministrator({}, -1);
            return 0;
        case ID_TRAY_OPEN_CENTRE:
            OpenNotificationCenter();
            return 0;
        case ID_TRAY_OPEN_LOCAL:
            OpenAdministrator(LOCAL_HOST_NAME, -1);
            return 0;
        default:
            // Host entries share one range of command ids, so they are tested here instead of
            // having a case each.
            if (command >= ID_TRAY_HOST_FIRST && command <= ID_TRAY_HOST_LAST)
            {
                OnHostMenuItem(command);
                return 0;
            }
            return DefWindowProc(msg);
        }
    }
    case WM_TIMER:
        if (msg.wParam == TIMER_HOSTS)
        {
            ReconnectHosts();
            SaveHostStates();
        }
        else if (msg.wParam == TIMER_BALLOON && m_balloonWaiting)
        {
            // Cleared before the call, so that a new wait set by ShowBalloon is kept and a later
            // tick does not repeat this request.
            m_balloonWaiting = false;
            ShowBalloon(m_waitingType, m_waitingHost);
        }
        return 0;
    case WM_TRAY_ICON:
        OnIconNotify(static_cast<UINT>(msg.lParam));
        return 0;
    case WM_TRAY_HOST_STATE:
        // The message carries an object that is taken over here and freed at the end of the block;
        // a message without one is ignored.
        if (auto change = msg.TakeObject<CHostStateChange>())
            OnHostStateChanged(*change);
        return 0;
    case WM_TRAY_CONFIG_CHECK:
        OnConfigCheckPrompt();
        return 0;
    case WM_TRAY_REGISTER_LIST:
        SetListWindow(static_cast<HWND>(msg.wParam));
        return 0;
    case WM_TRAY_HOSTS_CHANGED:
        LoadHosts();
        SaveHostStates();
        UpdateIcon(false);
        return 0;
    case WM_TRAY_CONNECT_HOSTS:
        ReconnectHosts();
        SaveHostStates();
        return 0;
    case WM_TRAY_REFRESH_HOST:
        RefreshHost(static_cast<size_t>(msg.lParam));
        return 0;
    case WM_TRAY_NEW_EVENT:
        if (auto event = msg.TakeObject<CHostEvent>())
            OnNewEvent(*event, msg.wParam != 0);
        return 0;
    case WM_TRAY_QUERY_PENDING:
        return OnQueryPending(static_cast<size_t>(msg.wParam), static_cast<DWORD>(msg.lParam));
    case WM_COPYDATA:
        return OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(msg.lParam));
    default:
        // The number is assigned at run time, so it cannot be a case label. Zero means that
        // registration failed and must not match a message numbered 0.
        if (m_taskbarCreated != 0 && msg.message == m_taskbarCreated)
        {
            OnTaskbarCreated();
            return 0;
        }
        return DefWindowProc(msg);
    }
}

// Leaves the hosts connected; the destructor disconnects them. The page's handle can outlive its
// window, hence the IsWindow test.
void CTrayApp::OnExit()
{
    if (m_listWindow && IsWindow(m_listWindow))
        PostMessage(m_listWindow, WM_CLOSE, 0, 0);
    ReleaseIcon();
    PostQuitMessage(0);
}

// Returning 1 lets the session end and 0 refuses it. The prompt is posted, not shown here, because
// a message box would delay the answer until the user closed it.
LRESULT CTrayApp::OnQueryEndSession()
{
    EnterCriticalSection(&m_csHosts);
    bool pending = false;
    // The tests run from cheap to costly, so only a connected local host is asked over RPC, and
    // the loop stops at the first that wants a check. The hosts lock keeps the slots in place
    // meanwhile.
    for (size_t i = 0; i < m_hostCount && !pending; ++i)
        pending = m_hosts[i]->IsLocal() && m_hosts[i]->IsConnected() &&
                  m_hosts[i]->IsConfigCheckPending();
    LeaveCriticalSection(&m_csHosts);
    if (!pending)
        return 1;
    PostMessage(m_hwnd, WM_TRAY_CONFIG_CHECK, 0, 0);
    return 0;
}

void CTrayApp::OnConfigCheckPrompt()
{
    const int answer = MessageBox(
        0,
        "Quillorvane has detected that one or more system files will\nbe replaced the next "
        "time you start your computer.\n\nPlease press the OK button to start a configuration "
        "check.\n\nYou will then be able to view which files have already been,\nand which "
        "files will be replaced when your computer is restarted.",
        "Quillorvane", MB_OKCANCEL | MB_ICONERROR | MB_SYSTEMMODAL);
    // Any other answer starts nothing.
    if (answer == IDOK)
        StartConfigCheck();
}

void CTrayApp::OnEndSession(bool ending)
{
    // A false value means that the end of the session was called off, so the connections stay.
    if (ending)
        DisconnectAll();
}

void CTrayApp::OnTaskbarCreated()
{
    // The shell that showed the icon is gone; the new one has to be given it again.
    if (m_iconsLoaded)
    {
        // Both flags describe the old shell; cleared, they let UpdateIcon start over as if no icon
        // had been shown.
        m_iconsLoaded = false;
        m_iconAdded = false;
    }
    UpdateIcon(true);
}

// Uses the quit function from the setup if there is one. Otherwise the exit is posted to the GUI
// thread, with the code captured by value because this method may have returned by then.
void CTrayApp::PostQuitMessage(int code)
{
    if (m_setup.quit)
        m_setup.quit(code);
    else
        QvUi::PostToGuiThread([code] { QCoreApplication::exit(code); });
}
