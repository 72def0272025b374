/*
 * Turns the program's arguments into one command line, picks an action from it and carries that
 * out to an exit code. ServiceProgramMain sets up the module and the log first, so the installing
 * actions can log too. The parsed CServiceCommandLine then leads either to installing or removing
 * the service and returning at once, or to setting the module's service and console flags and
 * calling Start. When Start comes back, the log window is stopped before the GUI thread, since the
 * window needs that thread to close.
 */
#include "service/module/ServiceEntry.h"

#include "common/log/Log.h"
#include "common/threads/ThreadApi.h"
#include "platform/base/Strings.h"
#include "platform/process/CommandLine.h"
#include "platform/services/ServiceDispatcher.h"
#include "platform/ui/GuiThread.h"
#include "service/logwindow/LogDlg.h"
#include "service/module/ServiceModule.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace
{
constexpr const char* PROGRAM_NAME = "Quillorvane";
constexpr const char* LOG_NAME = "QuillorvaneSrv";
constexpr const char* CONSOLE_TITLE = "SERVER: QuillorvaneSrv debug buffer";
constexpr DWORD GUI_STOP_MS = 5000;

// Every log line goes to the log window, and to the terminal of a console run.
class CServiceLogSink final : public ILogWindow
{
  public:
    void AddLine(const std::string& line) override
    {
        CLogDlg::Get().AddLine(line);
        if (m_console)
            std::printf("%s\n", line.c_str());
    }
    // Off until the switches are parsed. Atomic because the log already holds the sink when the
    // flag changes.
    std::atomic<bool> m_console{false};
};

// The debug console of "AsServiceConsole": the terminal the program runs in, titled,
// cleared and written unbuffered.
void OpenDebugConsole()
{
    if (std::setvbuf(stdout, nullptr, _IONBF, 0) != 0)
        LogUser(nullptr, 0, "%s:Error %d from %son line %d\n", __FILE__, errno, "setvbuf ",
                __LINE__);
    // Redirected output gets no escape codes. On a terminal they set the title, move the cursor
    // home and clear the screen.
    if (::isatty(STDOUT_FILENO))
        std::printf("\033]0;%s\007\033[H\033[2J", CONSOLE_TITLE);
}
} // namespace

CServiceCommandLine ParseServiceCommandLine(std::string_view line)
{
    CServiceCommandLine out;
    size_t at = line.find_first_of("-/");
    while (at != std::string_view::npos)
    {
        // For "/AsService /InvokeClient" the first rest is "AsService /InvokeClient", which equals
        // no switch; the second is "InvokeClient", so only invokeClient gets set. A "-" at the
        // very end leaves an empty rest, which matches nothing.
        const std::string_view rest = line.substr(at + 1);
        if (EqualNoCase(rest, "UnregServer"))
        {
            out.action = EServiceAction::UnregServer;
            return out;
        }
        if (EqualNoCase(rest, "RegServer"))
        {
            out.action = EServiceAction::RegServer;
            return out;
        }
        if (EqualNoCase(rest, "Service"))
        {
            out.action = EServiceAction::Service;
            return out;
        }
        if (EqualNoCase(rest, "AsService"))
            out.service = true;
        else if (EqualNoCase(rest, "AsServiceConsole"))
            out.service = out.console = true;
        else if (EqualNoCase(rest, "InvokeClient"))
            out.invokeClient = true;
        at = line.find_first_of("-/", at + 1);
    }
    return out;
}

std::string ServiceCommandLineOf(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i)
    {
        if (!line.empty())
            line += ' ';
        line += QuoteCommandLineArgument(argv[i]);
    }
    return line;
}

int ServiceProgramMain(int argc, char** argv)
{
    // The stop signals are the main loop's (or the dispatcher's) before any thread starts.
    const int stopSignals = OpenStopSignalFd();
    static CServiceModule module;
    // The dispatcher's plain callback functions reach the module through this pointer.
    g_pModule = &module;
    module.SetStopSignalFd(stopSignals);
    if (!MvxThreadApiInit())
        LogError(nullptr, 0, "MvxThreadApiInit failed!");
    module.Init();
    static CServiceLogSink sink;
    std::string reason;
    if (!LogInit(PROGRAM_NAME, LOG_NAME, &sink, &reason))
        module.LogErrorEvent("Failed to initialize log. Reason: \n\"%s\"", reason.c_str());

    // Init turned service mode on, and only in that mode do events reach the event log, so a
    // failed log start above can be reported there. From here on the installing actions write no
    // events.
    module.SetServiceMode(FALSE);
    module.SetConsoleMode(FALSE);
    const CServiceCommandLine command = ParseServiceCommandLine(ServiceCommandLineOf(argc, argv));
    switch (command.action)
    {
    case EServiceAction::UnregServer:
        LogUser(nullptr, 0, "---------------- QuillorvaneSrv Uninstall --------------------");
        return module.UnregisterServer() ? 0 : -1;
    case EServiceAction::RegServer:
        return module.RegisterServer(FALSE) ? 0 : -1;
    case EServiceAction::Service:
        LogUser(nullptr, 0, "------------- QuillorvaneSrv Service Installation -------------");
        if (!module.RegisterServer(TRUE))
            return -1;
        LogUser(nullptr, 0, "Installation DONE.");
        return 0;
    case EServiceAction::Run:
        break;
    }
    // Start reads this flag: set, the run goes through the service dispatcher; clear, Run is
    // called directly.
    module.SetServiceMode(command.service);
    module.SetConsoleMode(command.console);
    if (command.invokeClient)
        module.InvokeClient();

    sink.m_console = command.console;
    LogUser(nullptr, 0, "---------------- QuillorvaneSrv started --------------------");
    if (command.console)
        OpenDebugConsole();
    LogUser(nullptr, 0, "Main: Starting server module.");
    module.Start();
    module.StopLogWindow();
    const int exitCode = module.GetExitCode();
    // The windows end before the program's static objects do; a GUI thread that does not
    // end leaves the process without running them.
    if (QvUi::HasGuiThread() && !QvUi::StopGuiThread(GUI_STOP_MS))
    {
        LogError(nullptr, 0, "The user interface thread did not end. error=%lu",
                 static_cast<unsigned long>(GetLastError()));
        // _exit skips the flushing of stdio buffers along with the static destructors, so pending
        // output is written out here.
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    return exitCode;
}
