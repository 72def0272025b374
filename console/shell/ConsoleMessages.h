// The console's private window messages. An object posted with one of them belongs to the
// window that receives it.
#pragma once

#include "common/ui/AdminMessages.h"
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
// Sent to the active pane with the new list style in wParam.
constexpr UINT WM_SET_LIST_STYLE = WM_USER + 110;
// Sent to the tree by the rule editor; lParam the changed CRule (not owned).
constexpr UINT WM_RULE_CHANGED = WM_USER + 120;
// Sent to the tree after each live process record: the counts are renewed.
constexpr UINT WM_UPDATE_COUNTS = WM_USER + 140;
// Quick-administration requests to the main window; lParam the process id. Result 0 when
// done, 1 when refused.
constexpr UINT WM_QA_SHOW_PROCESS = WM_USER + 170;
constexpr UINT WM_QA_INSERT_INTO_RULE = WM_USER + 171;
constexpr UINT WM_QA_UPDATE_CHECKSUM = WM_USER + 172;
constexpr UINT WM_QA_REGISTER = WM_USER + 173;
constexpr UINT WM_QA_QUARANTINE = WM_USER + 174;
constexpr UINT WM_QA_UPDATE_CHECKSUM_CHECK = WM_USER + 175;
