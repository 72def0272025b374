// Ids, messages, timers and results of the blocked-process dialog (template 203) and of the
// question about resuming an installation's child processes (template 218).
#pragma once

#include "platform/session/SessionWatch.h"
#include "platform/ui/Window.h"

constexpr UINT IDD_RESUME_TERMINATE = 203;
constexpr UINT IDD_ASK_RESUME_RECURSIVE = 218;
constexpr UINT IDI_RESUME_TERMINATE = 205;
constexpr UINT IDI_RESUME_TERMINATE_CLOSE = 206;
constexpr UINT IDI_ASK_RESUME_RECURSIVE = 219;

// The controls of dialog 203; statics without a role have no id of their own.
constexpr int IDC_STATIC = -1;
constexpr int IDC_RT_PROCESS_INFO = 1004;
constexpr int IDC_RT_REASON_LABEL = 1005;
constexpr int IDC_RT_RESUME = 1006;
constexpr int IDC_RT_TERMINATE = 1007;
constexpr int IDC_RT_HELP = 1008;
constexpr int IDC_RT_TASK_LIST = 1009;
constexpr int IDC_RT_INSERT_RULE = 1010;
constexpr int IDC_RT_REASON = 1011;
constexpr int IDC_RT_QUARANTINE = 1012;
constexpr int IDC_RT_CLOSE = 1013;
constexpr int IDC_RT_COMPACT_END = 1014;
constexpr int IDC_RT_RESUME_RECURSIVE = 1015;
constexpr int IDC_RT_INSERT_KEY = 1018;

// The controls of dialog 218.
constexpr int IDC_ASK_PROCESS_INFO = 1020;
constexpr int IDC_ASK_RESUME_ALL = 1021;

// Accelerator table 128.
constexpr int ID_RT_ACCEL_INSERT = 32768;     // Ctrl+I
constexpr int ID_RT_ACCEL_QUARANTINE = 32770; // Ctrl+Q

// Private messages of the dialog window (wParam: a pid for the first two).
constexpr UINT WM_RESTERM_PROCESS_HANDLED = WM_USER + 110;
constexpr UINT WM_RESTERM_PROCESS_ENDED = WM_USER + 120;
constexpr UINT WM_RESTERM_DESKTOP_SWITCH = WM_USER + 130;
constexpr UINT WM_RESTERM_NEW_ITEM = WM_USER + 140;

// Timers of dialog 203 and of dialog 218.
constexpr UINT RT_TIMER_FRONTWIN = 0; // once, after 600 ms
constexpr UINT RT_TIMER_STOP = 1;     // every 500 ms
constexpr UINT RT_FRONTWIN_DELAY_MS = 600;
constexpr UINT RT_STOP_CHECK_MS = 500;
constexpr UINT ASK_TIMER_OWNER = 1; // every 100 ms
constexpr UINT ASK_OWNER_CHECK_MS = 100;

// Results of dialog 203.
constexpr LRESULT RT_RESULT_NOTHING = 2;  // closed, handled elsewhere, ended, stopping, no item
constexpr LRESULT RT_RESULT_REQUEUED = 4; // desktop switch, newer item
constexpr LRESULT RT_RESULT_NONE = 8;
constexpr LRESULT RT_RESULT_RESUME = 100;
constexpr LRESULT RT_RESULT_TERMINATE = 200;
constexpr LRESULT RT_RESULT_LOGOFF = 300;
constexpr LRESULT RT_RESULT_SHUTDOWN = 400;

// Results of dialog 218.
constexpr LRESULT ASK_RESULT_RESUME_ALL = 1;
constexpr LRESULT ASK_RESULT_CANCEL = 2;

// The reason kinds of the shown process.
enum EBlockReasonKind
{
    BLOCK_KIND_RULE = 0,
    BLOCK_KIND_NOT_REGISTERED = 1,
    BLOCK_KIND_MODIFIED = 2,
    BLOCK_KIND_COMMAND_LINE = 3,
};

// Bit 0 of a process's flags: the question about its child processes was settled.
constexpr DWORD PROCESS_FLAG_ASKED_RECURSIVE = 0x1;
// The number of resumes below one ancestor that brings the question.
constexpr int RESUMES_BEFORE_QUESTION = 3;
// An update request within this time of the previous one asks the console to force it.
constexpr DWORD CHECKSUM_REQUEST_FORCE_MS = 1800000;
// BringProcessToFront after a resume, and the console's wait for input.
constexpr DWORD RESUMED_FRONT_WAIT_MS = 500;
constexpr DWORD CONSOLE_IDLE_WAIT_MS = 1000;
// The number QVLocAd is given with "/M".
constexpr DWORD QVLOCAD_HELP_TOPIC = 17;
