// The tray program's entry: installation check, one instance per user, the tray window and
// the message loop.
#pragma once

#include "platform/sync/NamedMutex.h"

constexpr const char* TRAY_INSTANCE_MUTEX = "MV_QUILLORVANE_QVTRAY_104123489_MUTEX";

// Takes the user's single-instance mutex (made not owned, waited for without waiting);
// when another process of the user holds it, says so and gives FALSE.
BOOL TakeTrayInstance(CNamedMutex& mutex);
// The session flag: the tray runs in a user's session rather than among the services.
bool IsInUserSession();
// WinMain: 1 when the installation check failed, else 0 or the quit code.
int RunTray(int argc, char** argv);
