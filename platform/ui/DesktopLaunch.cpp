/*
 * Works out which display and user the desktop session has and starts programs there.
 * GetDesktopSession asks the installed source, or MachineSession when none is set; its answer
 * feeds both launchers and UseDesktopSessionDisplay. One launcher keeps the caller's identity and
 * swaps the display variables, the other passes the session to CreateProcessAsSessionUser. Both
 * succeed once the process is created, whatever the idle wait finds.
 */
#include "platform/ui/DesktopLaunch.h"

#include "platform/base/Errors.h"
#include "platform/process/CommandLine.h"
#include "platform/ui/Window.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>

extern char** environ;

namespace
{
std::mutex g_sourceLock;
// Callers hold g_sourceLock. The object is never deleted, so it stays usable while statics are
// destroyed at exit.
DESKTOP_SESSION_SOURCE& Source()
{
    static auto* source = new DESKTOP_SESSION_SOURCE;
    return *source;
}

// The caller's environment with the session's display in place of its own.
std::vector<std::string> DisplayEnvironment(const CDesktopSession& session)
{
    std::vector<std::string> env;
    // The prefixes include the equals sign, so DISPLAY=:0 is dropped but a variable such as
    // DISPLAY_MODE is kept. Leaving the old entries out avoids duplicates, and stale values when
    // the session names none.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "XAUTHORITY=", 11) != 0)
            env.emplace_back(*e);
    if (!session.display.empty())
        env.push_back("DISPLAY=" + session.display);
    if (!session.xauthority.empty())
        env.push_back("XAUTHORITY=" + session.xauthority);
    return env;
}

// The user's authority file for the X server, when it has one.
std::string UserAuthorityFile(const CShellUser& user)
{
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // The strings of pw point into buffer, so the path is built while it lives. A missing user or
    // a record larger than the buffer yields no file.
    if (::getpwuid_r(user.uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return {};
    const std::string file = std::string(found->pw_dir) + "/.Xauthority";
    struct stat st
    {
    };
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? file : std::string();
}

CDesktopSession MachineSession()
{
    CDesktopSession session;
    session.user = FindShellUser();
    session.display = FindShellDisplay();
    // The process's own display is used only when FindShellDisplay finds none; its authority then
    // comes from the same environment, so the two are not mixed.
    if (!session.display.empty())
    {
        if (session.user)
            session.xauthority = UserAuthorityFile(*session.user);
    }
    else if (const char* own = std::getenv("DISPLAY"); own && *own)
    {
        session.display = own;
        if (const char* authority = std::getenv("XAUTHORITY"))
            session.xauthority = authority;
    }
    return session;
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
        // The copy is called after the lock is released, so a source may itself call
        // SetDesktopSessionSource without deadlock.
        source = Source();
    }
    return source ? source() : MachineSession();
}

BOOL UseDesktopSessionDisplay()
{
    const auto has = [](const char* name)
    {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // An empty variable counts as unset. A display already set wins, and the session is not asked.
    if (has("DISPLAY") || has("WAYLAND_DISPLAY"))
        return TRUE;
    const CDesktopSession session = GetDesktopSession();
    if (session.display.empty())
        return FALSE;
    ::setenv("DISPLAY", session.display.c_str(), 1);
    if (!session.xauthority.empty())
        ::setenv("XAUTHORITY", session.xauthority.c_str(), 1);
    return TRUE;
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
