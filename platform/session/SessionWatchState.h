// What the session watch shares with GetSessionState. The layer's own.
#pragma once

#include "platform/session/SessionModel.h"

#include <optional>

// The state the running watch saw last; nullopt while no watch runs.
std::optional<CSessionState> GetWatchedSessionState();
