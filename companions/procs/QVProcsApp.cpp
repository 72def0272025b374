/*
 * Starts the notification centre and holds the state its windows share. Start-up runs from the
 * installation check through the log to the command line, which must supply a tray window before
 * the modal dialog is run. The shared object keeps that handle and plain pointers to the dialog
 * and its pages; the dialog sets and clears them, so the lookups here answer 0, -1 or an empty
 * text while they are null.
 */
#include "companions/procs/QVProcsApp.h"

#include "common/log/Log.h"
#include "common/registry/InstallationCheck.h"
#include "common/registry/ProductRegistry.h"
#include "common/tray/ProgramLauncher.h"
#include "common/ui/StartupErrors.h"
#include "common/ui/UiHost.h"
#include "common/ui/UnseenMessages.h"
#include "common/util/ModuleFolder.h"
#include "companions/procs/HostListDlg.h"
#include "companions/procs/ProcListDlg.h"
#include "companions/procs/ProcsResources.h"
#include "companions/procs/QVProcsDlg.h"
#include "platform/base/Strings.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBox.h"

#include <cerrno>
#include <cstdlib>

void CQVProcsCmdLine::ParseParam(const char* param, bool flag, bool)
{
    if (flag)
    {
        // The flag is remembered until the next one, so its value arrives as a separate argument:
        // "/h 1234" first stores 'h', then sets the tray window to 1234.
        m_lastFlag = param[0];
        return;
    }
    if (m_lastFlag == 'h')
    {
        // strtoul sets errno on overflow but does not clear it, so an old error would otherwise
        // reject a good number.
        errno = 0;
        char* end = nullptr;
        const unsigned long value = std::strtoul(param, &end, 10);
        // Text without leading digits, an overflow or a value beyond 32 bits leaves the handle as
        // it was, which is 0 at the start.
        if (end != param && errno == 0 && value <= 0xFFFFFFFFul)
            m_tray = static_cast<HWND>(value);
    }
}

void CQVProcsCmdLine::Parse(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const char* a = argv[i];
        const bool flag = a[0] == '/' || a[0] == '-';
        ParseParam(flag ? a + 1 : a, flag, i == argc - 1);
    }
}

CQVProcsApp& CQVProcsApp::Get()
{
    static CQVProcsApp app;
    return app;
}

HWND CQVProcsApp::Tray() const
{
    // Checked on each call because the tray may exit while the centre is open.
    return m_trayWindow && IsWindow(m_trayWindow) ? m_trayWindow : 0;
}

HWND CQVProcsApp::GetProcListWindow() const
{
    return m_procList ? m_procList->GetWindow() : 0;
}

HWND CQVProcsApp::GetMainWindow() const
{
    return m_mainDlg ? m_mainDlg->GetWindow() : 0;
}

std::string CQVProcsApp::GetHostNameByIndex(int index) const
{
    return m_hostList ? m_hostList->GetHostName(index) : std::string();
}

int CQVProcsApp::GetHostIndexByName(const std::string& host) const
{
    if (!m_hostList)
        return -1;
    const std::vector<std::string> hosts = m_hostList->GetHostNames();
    // Case is ignored, and the first match wins.
    for (size_t i = 0; i < hosts.size(); ++i)
        if (EqualNoCase(hosts[i], host))
            return static_cast<int>(i);
    return -1;
}

std::string CQVProcsApp::GetAppFolder() const
{
    std::string folder;
    GetApplicationPath(folder);
    return folder;
}

void CQVProcsApp::OpenAdministrator(const std::string& host, LONG pid)
{
    // A failed start is not reported: the centre hands over to the console and closes.
    GetProgramLauncher().Start(ConsoleArguments(GetAppFolder(), host, pid), {});
    // Posted rather than sent, so the handler that called this can return before the dialog starts
    // to close.
    if (const HWND main = GetMainWindow())
        PostMessage(main, WM_CLOSE, 0, 0);
}

int RunQVProcsDialog(int argc, char** argv)
{
    CQVProcsCmdLine cmdLine;
    cmdLine.Parse(argc, argv);
    // A missing flag, an unusable number and an explicit 0 all end here, with exit code 0.
    if (cmdLine.GetTrayWindow() == 0)
    {
        MessageBox(0,
                   "This program can only be started by the Quillorvane\nicon in the task bar "
                   "status area.",
                   "QVProcs", MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    // RunQVProcs has already started the interface when there is a display; this covers the
    // headless run and direct callers.
    if (!QvUi::HasGuiThread())
    {
        if (!StartUserInterface(true))
            return 1;
        UseUnseenMessagesWithoutDisplay();
    }
    RegisterProcsResources();
    // Must be set before the dialog runs, because the pages are created while it initialises and
    // the Processes page registers with the tray.
    CQVProcsApp::Get().m_trayWindow = cmdLine.GetTrayWindow();
    CQVProcsDlg dialog;
    dialog.DoModal();
    return 0;
}

int RunQVProcs(int argc, char** argv)
{
    // With a display the checks' messages are boxes; without one they go to standard
    // error before any window is made.
    if (!IsDesktopHeadless())
    {
        if (!StartUserInterface(true))
            return 1;
        RouteStartupErrorsToMessageBoxes();
    }
    // The check comes before the log is opened, and failing it ends the program. A log that cannot
    // be opened is only reported, and the centre runs without it.
    if (!CheckApplicationPath(OWNER_NONE, "QVProcs"))
        return 1;
    std::string reason;
    if (!LogInit("Quillorvane", nullptr, nullptr, &reason, EObjectAccess::Installation))
        std::fprintf(stderr, "Failed to initialize log. Reason: \n\"%s\"\n", reason.c_str());
    return RunQVProcsDialog(argc, argv);
}
