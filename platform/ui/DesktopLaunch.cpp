#include "platform/ui/DesktopLaunch.h"

#include "platform/base/Errors.h"
#include "platform/process/CommandLine.h"
#include "platform/ui/Window.h"

#include <cstring>
#include <mutex>

extern char** environ;

namespace
{
std::mutex g_sourceLock;
DESKTOP_SESSION_SOURCE& Source()
{
    static auto* source = new DESKTOP_SESSION_SOURCE;
    return *source;
}

// The caller's environment with the session's display in place of its own.
std::vector<std::string> DisplayEnvironment(const CDesktopSession& session)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "XAUTHORITY=", 11) != 0)
            env.emplace_back(*e);
    if (!session.display.empty())
        env.push_back("DISPLAY=" + session.display);
    if (!session.xauthority.empty())
        env.push_back("XAUTHORITY=" + session.xauthority);
    return env;
}

void WaitIdle(const CProcessHandle& process, DWORD waitMs)
{
    if (waitMs != 0)
        WaitForInputIdle(process.Pid(), waitMs);
}
} // namespace

void SetDesktopSessionSource(DESKTOP_SESSION_SOURCE source)
{
    std::lock_guard<std::mutex> guard(g_sourceLock);
    Source() = std::move(source);
}

CDesktopSession GetDesktopSession()
{
    DESKTOP_SESSION_SOURCE source;
    {
        std::lock_guard<std::mutex> guard(g_sourceLock);
        source = Source();
    }
    if (source)
        return source();
    CDesktopSession session;
    session.user = FindShellUser();
    return session;
}

BOOL CreateProcessOnInputDesktop(const std::string& program, const std::vector<std::string>& args,
                                 DWORD waitMs)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    CStartupInfo startup;
    startup.environment = DisplayEnvironment(GetDesktopSession());
    CProcessHandle process;
    if (!CreateProcess(program, BuildCommandLine(argv), startup, process))
        return FALSE;
    WaitIdle(process, waitMs);
    return TRUE;
}

BOOL CreateProcessAsShellUser(const std::string& program, const std::vector<std::string>& args,
                              DWORD waitMs)
{
    CProcessHandle process;
    if (!CreateProcessAsSessionUser(GetDesktopSession(), program, args, CStartupInfo{}, process))
        return FALSE;
    WaitIdle(process, waitMs);
    return TRUE;
}
