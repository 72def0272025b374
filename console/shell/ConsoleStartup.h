// The start of the console program: the command line, the hand-over to a console of the
// same user that already serves the host, the special modes, and the interactive console
// with its main window.
#pragma once

#include "console/shell/MainFrame.h"
#include "console/shell/QVCmdLine.h"
#include "console/shell/QuillorvaneApp.h"
#include "console/shell/QuillorvaneDoc.h"

#include <memory>
#include <string>
#include <vector>

// Posts the /p request to the window: nothing without a process id.
BOOL ForwardQuickAdmin(HWND hwnd, const CQVCmdLine& line);

// The reminder that a desktop is held by suspended processes (/Y NoTaskbar).
extern const char* const NO_TASKBAR_MESSAGE;

class CConsoleStartup
{
  public:
    CConsoleStartup();
    ~CConsoleStartup();
    CConsoleStartup(const CConsoleStartup&) = delete;
    CConsoleStartup& operator=(const CConsoleStartup&) = delete;

    // Start-up, the message loop while a main window exists, the end: the exit code.
    int Run(const std::vector<std::string>& arguments);

    // The steps of Run. InitInstance: TRUE when the message loop is to run.
    BOOL InitInstance(const std::vector<std::string>& arguments);
    int ExitInstance();

    CQuillorvaneDoc* GetDoc() const { return m_doc.get(); }
    CMainFrame* GetMainFrame() const { return m_frame.get(); }
    CQuillorvaneApp* GetApp() const { return m_app.get(); }
    const CQVCmdLine& GetCommandLine() const { return m_cmdLine; }
    // Whether the start handed its request to another console.
    BOOL HandedOver() const { return m_bHandedOver; }
    // The exit code of a start without a message loop.
    int GetExitCode() const { return m_exitCode; }

  private:
    BOOL HandOver();
    BOOL RunThreadInfo();
    BOOL RunLoadTest();
    BOOL RunInteractive();
    // A host not yet set up gets the setup wizard; FALSE (and no session) when the setup
    // was cancelled or failed.
    BOOL SetUpNewHost();

    CQVCmdLine m_cmdLine;
    std::unique_ptr<CQuillorvaneDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<CQuillorvaneApp> m_app;
    BOOL m_bHandedOver = FALSE;
    int m_exitCode = 0;
};
