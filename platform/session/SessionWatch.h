// Following the session while a program runs: desktop switches as events, and the
// end-session messages to the program's windows, as the system gives them to every
// top-level window: WM_QUERYENDSESSION, then WM_ENDSESSION (wParam TRUE: the session ends;
// lParam ENDSESSION_LOGOFF for a log-off, 0 for a shutdown).
#pragma once

#include "platform/base/Types.h"
#include "platform/session/SessionModel.h"
#include "platform/sync/Event.h"

#include <memory>

constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);
// How long each window may take over one end-session message.
constexpr DWORD END_SESSION_MESSAGE_TIMEOUT_MS = 20000;

// Starts the watch (a thread of the layer with the backend of "SessionModel"). FALSE when
// it runs already or the backend cannot be watched.
BOOL StartSessionWatch();
// Ends the watch and waits for its thread.
void StopSessionWatch();
bool IsSessionWatchRunning();

// An auto-reset event that the watch sets whenever the input desktop changes (in place of
// the system's "WinSta0_DesktopSwitch"). Valid while the caller holds it; it stays unset
// while no watch runs.
std::shared_ptr<CEvent> OpenDesktopSwitchEvent();
