// The user who runs the interactive desktop shell, and impersonation of that user by one
// thread for file access (the service reads files on drives that only the user sees).
#pragma once

#include "platform/base/Types.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A user's file-system identity: what a token of that user would grant to file access.
struct CShellUser
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
};

// The owner of the desktop shell (where Windows finds the "Progman" window's process):
// machine setting "ShellUser" (a login name or a numeric uid; "none" for no interactive
// user), else the user of the active graphical session of seat0 among the login manager's
// session records (setting "SessionsFolder", default /run/systemd/sessions). nullopt when
// no one is logged on graphically or the user is unknown.
std::optional<CShellUser> FindShellUser();
// The X11 display of that active graphical session (its record's DISPLAY, ":0"); empty when
// there is none or it names no display.
std::string FindShellDisplay();

// ImpersonateLoggedOnUser / RevertToSelf for the calling thread only: the thread's
// file-system user and group (setfsuid/setfsgid) and, when the process may, its
// supplementary groups become the user's; other threads keep the process's identity.
// The destructor always reverts. A thread started while impersonating inherits the
// identity (Linux copies credentials at clone), so start none inside.
class CImpersonation
{
  public:
    CImpersonation() = default;
    ~CImpersonation() { Revert(); }
    CImpersonation(const CImpersonation&) = delete;
    CImpersonation& operator=(const CImpersonation&) = delete;

    // TRUE when the thread now acts as the user; FALSE with the last error (nothing
    // changed) when the process lacks the right to switch.
    BOOL Impersonate(const CShellUser& user);
    // Back to the process's own identity; harmless when not impersonating.
    void Revert();
    bool IsActive() const { return m_active; }

  private:
    bool m_active = false;
    uid_t m_savedUid = 0;
    gid_t m_savedGid = 0;
    bool m_groupsChanged = false;
    std::vector<gid_t> m_savedGroups;
};
