// The console's private window messages. An object posted with one of them belongs to the
// window that receives it.
#pragma once

#include "platform/ui/Window.h"

// A new CProcess for the main window: a process event of the host.
constexpr UINT WM_PROCESS_NOTIFY = WM_USER + 100;
// A new CFileEvent for the file-activity pane.
constexpr UINT WM_FILE_EVENT = WM_USER + 101;
// Sent to the active content pane once the host records (shield mode 20).
constexpr UINT WM_RECORDING_STARTED = WM_USER + 130;
// Posted to the content pane once every list is loaded.
constexpr UINT WM_RELOAD_VIEW = WM_USER + 150;
// The session to the host is lost.
constexpr UINT WM_CONNECTION_LOST = WM_USER + 160;
// Ends the console's message loop (the process monitor could not start).
constexpr UINT WM_QUIT_CONSOLE = 0x0012;
