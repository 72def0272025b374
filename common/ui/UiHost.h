// Joins the system's user-interface threads to the process's GUI thread: a program with
// windows calls StartUserInterface once; afterwards a user-interface thread's window work
// runs on the GUI thread while the thread itself waits for the result.
#pragma once

#include "platform/base/Types.h"

// Makes the calling thread the GUI thread (attachToCaller) or starts one, and installs
// the host of user-interface threads. FALSE when no GUI thread could be had.
BOOL StartUserInterface(bool attachToCaller);
// Installs the host over an existing GUI thread.
void InstallUiThreadHost();
