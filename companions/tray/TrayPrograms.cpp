// The programs the tray starts: the local agent, the notification centre, the console and
// the help viewer, each from its full path with an argument vector.
#include "companions/tray/TrayApp.h"

#include "common/threads/InputDesktop.h"
#include "common/tray/ProgramLauncher.h"
#include "platform/files/SystemFolders.h"
#include "platform/ui/MessageBox.h"

void CTrayApp::StartProgram(const std::vector<std::string>& argv, bool reportFailure,
                            const std::string& desktop)
{
    const DWORD error = GetProgramLauncher().Start(argv, desktop);
    if (error == ERROR_SUCCESS || !reportFailure)
        return;
    MessageBox(0,
               "Failed to start process:\n" + DisplayCommandLine(argv) +
                   "\nerror: " + std::to_string(error),
               "Quillorvane", MB_OK | MB_ICONWARNING);
}

void CTrayApp::StartLocalAgent()
{
    StartProgram({m_setup.appFolder + "\\qvlocad.exe", "/C"}, false);
}

void CTrayApp::OpenNotificationCenter()
{
    if (m_listWindow && IsWindow(m_listWindow))
    {
        // The centre runs: its window comes back (restored when minimised) and to the front.
        SetForegroundWindow(m_listWindow);
        return;
    }
    StartProgram({m_setup.appFolder + "\\QVProcs.exe", "/h", std::to_string(m_hwnd)}, true);
}

void CTrayApp::OpenAdministrator(const std::string& host, LONG pid)
{
    StartProgram(ConsoleArguments(m_setup.appFolder, host, pid), true);
}

void CTrayApp::StartConfigCheck()
{
    StartProgram({m_setup.appFolder + "\\Quillorvane.exe", "localhost", "/F"}, true);
}

void CTrayApp::ShowHelp()
{
    std::string desktop;
    if (!GetInputDesktopName(desktop) || desktop.empty())
        desktop = "Default";
    desktop = "WinSta0\\" + desktop.substr(0, 32);
    StartProgram({GetWindowsFolder() + "\\hh.exe", m_setup.appFolder + "\\Quillorvane.chm"}, false,
                 desktop);
}
