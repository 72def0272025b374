/*
 * Takes the console from its command line to its exit code. Run calls InitInstance, which checks
 * the installation, opens the GUI, tries to hand the request to a running console and otherwise
 * picks one mode. Only the interactive mode can answer TRUE and so start the Qt loop; the other
 * modes do their work inside InitInstance. ExitInstance then disconnects and releases the objects
 * on every path. The document is made first and released last, because the frame and the
 * application object are built on it.
 */
#include "console/shell/ConsoleStartup.h"

#include "common/log/Log.h"
#include "common/registry/ProductValues.h"
#include "common/registry/ProgramStart.h"
#include "common/threads/ThreadApi.h"
#include "console/panes/configcheck/WaitCursor.h"
#include "console/panes/setup/SetupOrExit.h"
#include "console/panes/setup/SetupWizardSheet.h"
#include "console/shell/CommandIds.h"
#include "console/shell/ConsoleMessages.h"
#include "console/shell/HostNames.h"
#include "console/shell/InstanceTable.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Profile.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <exception>
#include <pwd.h>
#include <unistd.h>

// The extern declaration in the header gives this pointer external linkage; a const at namespace
// scope would otherwise be private to this source.
const char* const NO_TASKBAR_MESSAGE =
    "Quillorvane has suspended one or more processes, preventing\nyour desktop from being "
    "completely initialized. Theses processes\nmust be either terminated or resumed.\n\nPlease "
    "do one of the following:\n\n1. Right-click on the process(es) and select the 'Terminate' "
    "menu\n   item to terminate the process.\n\n2. Right-click on the process(es) and select "
    "the 'Resume' menu\n   item to resume the process.\n\n";

namespace
{
constexpr const char* CAPTION = "Quillorvane";
constexpr int LOAD_TEST_CONNECTS = 10;
constexpr int LOAD_TEST_LOADS = 10;

// Qt's own notices go to the console's log, not to a terminal the user may not have.
void QtMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Debug and info notices are dropped. A fatal one is logged here before Qt ends the process.
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        LogWarning(nullptr, 0, "Qt: %s", text.toLocal8Bit().constData());
}

// The account the console runs as: the local service knows the caller by the channel.
std::string AccountName()
{
    // getpwuid gives null for a uid without an account entry; the number then stands in, so uid
    // 1000 becomes "1000".
    if (const passwd* pw = ::getpwuid(::getuid()))
        return pw->pw_name;
    return std::to_string(::getuid());
}
} // namespace

BOOL ForwardQuickAdmin(HWND hwnd, const CQVCmdLine& line)
{
    // The value 0xFFFFFFFF marks a command line without a process id.
    if (line.m_dwPid == static_cast<DWORD>(-1))
        return FALSE;
    // The default for a command the switch does not list: the process is just shown.
    UINT message = WM_QA_SHOW_PROCESS;
    switch (line.m_cCommand)
    {
    case QA_REGISTER:
        message = WM_QA_REGISTER;
        break;
    case QA_INSERT_INTO_RULE:
        message = WM_QA_INSERT_INTO_RULE;
        break;
    case QA_QUARANTINE:
        message = WM_QA_QUARANTINE;
        break;
    case QA_UPDATE_CHECKSUM:
        message = WM_QA_UPDATE_CHECKSUM;
        break;
    default:
        break;
    }
    // Posted, so the window's answer of 0 or 1 is not seen here; the result tells only whether the
    // message was queued.
    return PostMessage(hwnd, message, 0, static_cast<LPARAM>(line.m_dwPid));
}

CConsoleStartup::CConsoleStartup() = default;

CConsoleStartup::~CConsoleStartup()
{
    // The frame holds the application pointer given by SetApp, so it goes first; by declaration
    // order the members would be destroyed with m_app ahead of it. After ExitInstance the pointers
    // are already empty and these lines do nothing.
    m_frame.reset();
    m_app.reset();
    m_doc.reset();
}

// TRUE when a console that already serves the named host took the request, which ends this start.
// Without a host name there is nothing to look up.
BOOL CConsoleStartup::HandOver()
{
    if (m_cmdLine.m_strHost.empty())
        return FALSE;
    const HWND running = FindInstance(m_cmdLine.m_strHost);
    // The table can name a window that is gone; this start then carries on by itself.
    if (running == NO_INSTANCE || !IsWindow(running))
        return FALSE;
    // Its owner restores and raises it.
    SetForegroundWindow(running);
    // The checksum update with a file check has a message of its own, because ForwardQuickAdmin
    // looks only at the command and the process id and would lose the check.
    if (m_cmdLine.m_cCommand == QA_UPDATE_CHECKSUM && m_cmdLine.m_bCheckFiles)
        PostMessage(running, WM_QA_UPDATE_CHECKSUM_CHECK, 0,
                    static_cast<LPARAM>(m_cmdLine.m_dwPid));
    else
        ForwardQuickAdmin(running, m_cmdLine);
    LogUser(nullptr, 0, "Handed over to the console serving %s.", m_cmdLine.m_strHost.c_str());
    m_bHandedOver = TRUE;
    return TRUE;
}

// FALSE does not mean failure: a finished special mode and a hand-over answer it too, and
// m_exitCode tells them from an error.
BOOL CConsoleStartup::InitInstance(const std::vector<std::string>& arguments)
{
    // 1, 2: the installation check, then the log.
    if (RunProgramStart(EProgram::Console) != 0)
    {
        m_exitCode = 1;
        return FALSE;
    }
    MvxThreadApiInit();
    qInstallMessageHandler(QtMessage);
    // Must come before the first message box below. A GUI thread that is already there is used as
    // it is.
    if (!QvUi::HasGuiThread() && !QvUi::AttachGuiThread())
    {
        LogError(nullptr, 0, "The console cannot open its windows.");
        m_exitCode = 1;
        return FALSE;
    }
    SetProfileKey(CONSOLE_PROFILE_KEY);
    m_cmdLine.ParseCommandLine(arguments);
    if (m_cmdLine.m_bPasswordRefused)
        MessageBox(0,
                   "A password given on the command line can be read by every user of this "
                   "machine.\nIt is not used: the password is asked for when it is needed.",
                   CAPTION, MB_OK | MB_ICONWARNING);
    // Done before the document exists, so a start that hands over opens no session; its exit code
    // stays 0.
    if (HandOver())
        return FALSE;
    // The automatic local login: the service knows this user by the local channel.
    if (IsLocalHostName(m_cmdLine.m_strHost) && m_cmdLine.m_strUser.empty())
        m_cmdLine.m_strUser = AccountName();
    m_doc = std::make_unique<CQuillorvaneDoc>();
    // The first mode that matches wins: load test, thread information, setup, quick
    // administration, then the interactive console.
    if (m_cmdLine.m_bDebugLoadCurrent)
        return RunLoadTest();
    if (m_cmdLine.m_strDebug == "ThreadInfo")
        return RunThreadInfo();
    if (m_cmdLine.m_bSetupOrExit)
    {
        m_exitCode = RunSetupOrExit(*m_doc, m_cmdLine, AccountName());
        return FALSE;
    }
    // Another command with a process id, such as showing the process, needs a window: it falls
    // through to RunInteractive, which posts it to the new main window.
    if (m_cmdLine.m_cCommand == QA_REGISTER || m_cmdLine.m_cCommand == QA_INSERT_INTO_RULE ||
        m_cmdLine.m_cCommand == QA_QUARANTINE || m_cmdLine.m_cCommand == QA_UPDATE_CHECKSUM)
    {
        // Quick administration: no main window; the program ends after the request.
        static IConnectHooks noWindow;
        // The hooks are static because m_app keeps living until ExitInstance, after this function
        // has returned.
        m_app = std::make_unique<CQuillorvaneApp>(*m_doc, noWindow);
        m_app->QuickAdmin(m_cmdLine);
        return FALSE;
    }
    return RunInteractive();
}

BOOL CConsoleStartup::RunThreadInfo()
{
    m_doc->SetQuiet(TRUE);
    if (!m_doc->Connect(m_cmdLine.m_strHost, m_cmdLine.m_strUser, m_cmdLine.m_strPassword, TRUE,
                        FALSE, FALSE))
    {
        // Exit code 2 tells a failed login from the 1 of a start that failed earlier.
        LogError(nullptr, 0, "ThreadInfo: Login failed!");
        m_exitCode = 2;
        return FALSE;
    }
    m_doc->ShowDiagnostics();
    m_doc->Disconnect(TRUE);
    return FALSE;
}

// Each OK runs 10 connects with 10 loads each, 100 loads in all, and then the question comes
// again; Cancel ends the test.
BOOL CConsoleStartup::RunLoadTest()
{
    m_doc->SetQuiet(TRUE);
    const std::string user = AccountName();
    while (MessageBox(0, "Testing LoadCurrent.\nAre you sure you want to continue?", CAPTION,
                      MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
    {
        for (int i = 0; i < LOAD_TEST_CONNECTS; ++i)
        {
            if (!m_doc->Connect(LOCAL_HOST_NAME, user, "", FALSE, FALSE, TRUE))
            {
                MessageBox(0, "Connect failed!", CAPTION, MB_OK | MB_ICONSTOP);
                return FALSE;
            }
            for (int j = 0; j < LOAD_TEST_LOADS; ++j)
                m_doc->LoadCurrentList();
            m_doc->Disconnect(TRUE);
        }
    }
    return FALSE;
}

BOOL CConsoleStartup::RunInteractive()
{
    m_frame = std::make_unique<CMainFrame>(*m_doc);
    m_app = std::make_unique<CQuillorvaneApp>(*m_doc, *m_frame);
    // The application object takes the frame in its constructor, so the frame can learn of the
    // application only afterwards, and it does so before its window is created.
    m_frame->SetApp(m_app.get());
    if (!m_frame->Create())
    {
        LogError(nullptr, 0, "The main window cannot be created.");
        m_exitCode = 1;
        return FALSE;
    }
    m_frame->GetWidget()->show();
    // Lets the new window be drawn before ConnectToHost occupies this thread.
    QvUi::ProcessGuiEvents(0);
    // Read again after the connect, so it has to start out as FALSE.
    m_app->m_bConfigCheckDue = FALSE;
    m_app->EnableLocalServiceControl(TRUE);
    const BOOL connected = m_app->ConnectToHost(m_cmdLine.m_strHost, m_cmdLine.m_strUser,
                                                m_cmdLine.m_strPassword, FALSE);
    // The characters are overwritten first, since clear alone resets the length and can leave them
    // in the buffer.
    m_cmdLine.m_strPassword.assign(m_cmdLine.m_strPassword.size(), '\0');
    m_cmdLine.m_strPassword.clear();
    if (connected)
    {
        m_app->ShowStartupReminders();
        m_frame->SelectCurrentView();
    }
    const HWND main = m_frame->GetHwnd();
    // The session may be to another host than the one named on the command line. The process id
    // and the file check were meant for the named host, so they are then dropped.
    if (!m_cmdLine.m_strHost.empty() && m_doc->IsConnected() &&
        CompareHostNames(m_doc->GetTitle(), m_cmdLine.m_strHost) == 0)
    {
        ForwardQuickAdmin(main, m_cmdLine);
        if (m_cmdLine.m_bNoTaskbar)
        {
            // The waiting window gets the main window's handle before the message box holds this
            // function up.
            if (m_cmdLine.m_hNotifyWnd)
                PostMessage(m_cmdLine.m_hNotifyWnd, WM_ADMIN_MAINWND, 0, static_cast<LPARAM>(main));
            MessageBox(main, NO_TASKBAR_MESSAGE, CAPTION, MB_OK | MB_ICONEXCLAMATION);
        }
        if (m_cmdLine.m_bCrashDetected)
            m_app->m_bConfigCheckDue = TRUE;
        // A due check and a requested one share a single post, so the files are not checked twice.
        if (m_app->m_bConfigCheckDue || m_cmdLine.m_bCheckFiles)
            PostMessage(main, WM_COMMAND, ID_CHECK_PROGRAM_FILES, 0);
    }
    // The result can be ignored: a cancelled or failed setup disconnects, and the IsConnected
    // below then ends the program.
    if (m_doc->IsConnected() && m_doc->GetMonitorTask() == MONITOR_NOT_CONFIGURED)
        SetUpNewHost();
    // Without a session the program ends: no error of its own (what failed was shown).
    return m_doc->IsConnected();
}

BOOL CConsoleStartup::SetUpNewHost()
{
    const HWND main = m_frame->GetHwnd();
    CSetupWizardSheet sheet(*m_doc, main);
    // ApplySetup runs only after the wizard was finished. A cancel and a failed apply end alike,
    // without a session.
    if (sheet.DoModal() != ID_WIZFINISH || !sheet.ApplySetup(main))
    {
        LogUser(nullptr, 0, "The setup of %s was not completed: disconnecting.",
                m_doc->GetTitle().c_str());
        m_app->DisconnectFromHost();
        return FALSE;
    }
    // The setup registered what runs: the current list as the host now judges it.
    CWaitCursor wait;
    m_frame->SetStatusText("Updating current processes...");
    // The refresh needs a session that may write; the load after it is done either way.
    if (m_doc->IsWritable())
        m_doc->RefreshCurrentList();
    m_doc->LoadCurrentList();
    if (CPaneView* pane = m_frame->GetPaneFrame()->GetActivePane(); pane && pane->GetSafeHwnd())
        PostMessage(pane->GetSafeHwnd(), WM_RELOAD_VIEW, 0, 0);
    m_frame->UpdateItemCounts();
    m_frame->SetStatusTextId(IDS_IDLE_MESSAGE);
    return TRUE;
}

// Disconnects while the frame and the document still exist, then releases them in the destructor's
// order. m_app is null when the start ended before a mode that makes one.
int CConsoleStartup::ExitInstance()
{
    if (m_app)
        m_app->DisconnectFromHost();
    m_frame.reset();
    m_app.reset();
    m_doc.reset();
    LogExit();
    return m_exitCode;
}

int CConsoleStartup::Run(const std::vector<std::string>& arguments)
{
    try
    {
        if (InitInstance(arguments))
        {
            // The loop ends when the main window closes or the connection is lost.
            QApplication::setQuitOnLastWindowClosed(true);
            QApplication::exec();
        }
    }
    catch (const std::exception& e)
    {
        char text[256];
        std::snprintf(text, sizeof text, "Run ERROR!!! code=0x%08X", 0xE06D7363u);
        LogError(nullptr, 0, "%s (%s)", text, e.what());
        MessageBox(0, text, CAPTION, MB_OK | MB_ICONSTOP);
        // The session is ended after an exception as well, but the program answers -1 whatever
        // m_exitCode holds. The normal ExitInstance stands outside the try, so an exception from
        // it does not run it a second time.
        ExitInstance();
        return -1;
    }
    return ExitInstance();
}
