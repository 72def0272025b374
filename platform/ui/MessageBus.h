// The message bus between the processes of the machine: every process with windows
// listens on a Unix socket <pid> in its user's own bus folder (root's: run/uibus; see
// RunFolder.h). Window handles are handed out in blocks of 256; a process claims a block
// with a file of its own in the shared claims folder (made exclusively, never locked), which
// names the process and, by its owner, the user, so a handle leads to the socket of its
// owner. A receiver accepts a sender only when the sender's peer credentials show the same
// user or root; the sender checks that the socket is served by the claimer.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <vector>

namespace QvUi
{
enum class EBusOp : DWORD
{
    Post = 1,
    Send = 2,
    IsWindow = 3,
    Foreground = 4,
    List = 5,
    Idle = 6,
    ListWindows = 7, // EnumWindows: styles and rectangles too
    FirstWindow = 8, // WaitForInputIdle: once a top-level window was shown
};

struct CBusRequest
{
    EBusOp op = EBusOp::Post;
    DWORD hwnd = 0;
    UINT message = 0;
    ULONGLONG wParam = 0;
    LONGLONG lParam = 0;
    DWORD timeoutMs = 0;
    std::string data; // WM_COPYDATA: 8 bytes dwData, then the bytes
};

struct CBusReply
{
    DWORD status = 0; // a Win32 error code
    LONGLONG result = 0;
    std::string data;
};

// A handle no other window of the machine has (0 when the run folder is unusable). The
// process's bus starts listening with its first handle. Claims and sockets of ended
// processes are removed by their user's next program, or by root.
DWORD AllocateWindowHandle();
// The process a handle was handed out to (0 when unknown).
DWORD GetHandleOwner(DWORD hwnd);
// Processes of the machine whose bus listens.
std::vector<DWORD> ListBusProcesses();
// Makes sure this process listens in the current machine root (tests change roots).
bool EnsureBusListening();

// One request to the process pid: FALSE with the last error when it cannot be reached
// (ERROR_INVALID_WINDOW_HANDLE), refused us (ERROR_ACCESS_DENIED) or did not answer in
// time (ERROR_TIMEOUT; the time is the request's own plus a margin for the transport).
BOOL BusCall(DWORD pid, const CBusRequest& request, CBusReply* reply);

// Serves one request that arrived (implemented by the window layer).
CBusReply ServeBusRequest(const CBusRequest& request);
} // namespace QvUi
