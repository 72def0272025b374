// The notification centre (QVProcs): started by the tray with "/h" and the tray window's
// handle, it shows the pending processes of every watched host and edits the host list.
#pragma once

#include "platform/ui/Window.h"

#include <string>
#include <vector>

class CProcListDlg;
class CHostListDlg;
class CQVProcsDlg;

// The centre's command line: the first letter of the last flag seen, and the tray window
// given after a flag beginning with 'h'.
class CQVProcsCmdLine
{
  public:
    void ParseParam(const char* param, bool flag, bool last);
    void Parse(int argc, char** argv);
    char GetLastFlag() const { return m_lastFlag; }
    HWND GetTrayWindow() const { return m_tray; }

  private:
    char m_lastFlag = 0;
    HWND m_tray = 0;
};

// What the pages and the main dialog share for the program's lifetime.
class CQVProcsApp
{
  public:
    static CQVProcsApp& Get();

    HWND m_trayWindow = 0;
    CQVProcsDlg* m_mainDlg = nullptr;
    CProcListDlg* m_procList = nullptr;
    CHostListDlg* m_hostList = nullptr;

    // The tray window when it still exists, else 0.
    HWND Tray() const;
    HWND GetProcListWindow() const;
    HWND GetMainWindow() const;
    std::string GetHostNameByIndex(int index) const;
    int GetHostIndexByName(const std::string& host) const;
    // The console for the host and process, then the centre closes.
    void OpenAdministrator(const std::string& host, LONG pid);
    std::string GetAppFolder() const;
};

// InitInstance: the installation check, the log, the command line and the main dialog
// (or the message that only the tray starts the centre). The exit code.
int RunQVProcs(int argc, char** argv);
// The part after the installation check and the log: runs the dialog for the tray window
// of the command line, or shows the message.
int RunQVProcsDialog(int argc, char** argv);
