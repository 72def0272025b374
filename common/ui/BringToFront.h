// Bringing another program's window to the front.
#pragma once

#include "platform/base/Types.h"

// BringProcessToFront: once the process (opened for query access; nothing happens when
// that fails) is idle for input, at most waitMs later (0: no wait), its first visible
// top-level window without a parent comes to the foreground.
void BringProcessToFront(DWORD pid, DWORD waitMs);
