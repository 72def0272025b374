/*
 * Picks the session backend from the machine setting and answers reads of the session: from the
 * running watch's last state if there is one, else by making a backend for a single read and
 * dropping it.
 */
#include "platform/session/SessionModel.h"

#include "platform/base/Strings.h"
#include "platform/files/MachineRoot.h"
#include "platform/session/LogindSessionBackend.h"
#include "platform/session/ScriptedSessionBackend.h"
#include "platform/session/SessionWatchState.h"

#include <sys/stat.h>

bool IsLogindRunning()
{
    struct stat st
    {
    };
    return ::stat("/run/systemd/seats", &st) == 0 && S_ISDIR(st.st_mode);
}

std::unique_ptr<ISessionBackend> CreateSessionBackend()
{
    const std::string setting = GetMachineSetting("SessionModel", "auto");
    // A value that is neither of the two names is treated like "auto".
    const bool logind =
        EqualNoCase(setting, "logind") || (!EqualNoCase(setting, "scripted") && IsLogindRunning());
    if (logind)
        return std::make_unique<CLogindSessionBackend>();
    return std::make_unique<CScriptedSessionBackend>();
}

CSessionState GetSessionState()
{
    if (const auto watched = GetWatchedSessionState())
        return *watched;
    return CreateSessionBackend()->Read();
}
