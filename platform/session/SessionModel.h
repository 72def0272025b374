// The interactive session as a service sees it, in place of the window station's desktops:
// the input desktop ("Default" while a user works, "WinLogon" at the logon or lock screen,
// "Screen-saver"), whether the shell's taskbar is there, the shell user, the display of the
// active graphical session, and the log-off and shutdown notices.
//
// Two backends, chosen by the machine setting "SessionModel":
//   logind    the active session of seat0 through sd-login and logind's D-Bus API: a greeter
//             or lock-screen session, a locked session or none at all is "WinLogon", an idle
//             one "Screen-saver"; a user's graphical session with a desktop environment has
//             its taskbar. PrepareForShutdown and the removal of the shell user's session are
//             the end-session notices; a delay inhibitor holds the shutdown until they were
//             handled.
//   scripted  the file "session" of the run folder, which tests and trials write
//             (SetScriptedSession, PostScriptedSessionNotice).
//   auto      (default) logind when it runs on the machine, else scripted.
#pragma once

#include "platform/base/Types.h"
#include "platform/process/ShellUser.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

constexpr const char* DESKTOP_DEFAULT = "Default";
constexpr const char* DESKTOP_WINLOGON = "WinLogon";
constexpr const char* DESKTOP_SCREEN_SAVER = "Screen-saver";

struct CSessionState
{
    std::string inputDesktop = DESKTOP_DEFAULT;
    bool taskbar = false;
    std::optional<CShellUser> shellUser; // the user of the active graphical session
    std::string display;                 // its X11 display (":0"); empty when none
    std::string xauthority;              // the authority file for that display
    std::string session;                 // the backend's name of the active session
};

enum class ESessionNotice
{
    Logoff,
    Shutdown,
};

class ISessionBackend
{
  public:
    virtual ~ISessionBackend() = default;
    virtual const char* Name() const = 0;
    virtual CSessionState Read() = 0;
    // Readable when the state may have changed or a notice came; -1 when the backend cannot
    // tell (it is then read again now and then).
    virtual int ChangeFd() const = 0;
    // Takes what made ChangeFd readable; the notices that came since the last call.
    virtual std::vector<ESessionNotice> Drain() = 0;
    // The notices given by Drain were handled: a shutdown held for them may go on.
    virtual void NoticesHandled() = 0;
};

// The backend of the machine setting "SessionModel".
std::unique_ptr<ISessionBackend> CreateSessionBackend();
// logind runs on this machine (its seats folder exists).
bool IsLogindRunning();

// The session now: the watched state while StartSessionWatch runs, else read at once.
CSessionState GetSessionState();

// The scripted backend's file: what Read gives, and a notice (each is delivered once).
BOOL SetScriptedSession(const CSessionState& state);
BOOL PostScriptedSessionNotice(ESessionNotice notice);
