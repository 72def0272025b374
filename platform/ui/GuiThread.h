// The process's one GUI thread. Windows live there; other threads reach them by posting,
// by sending (they wait for the result), or by running a piece of work there
// (RunOnGuiThread, the host of the system's user-interface threads).
#pragma once

#include "platform/base/Types.h"

#include <functional>
#include <string>

namespace QvUi
{
// Makes the calling thread the GUI thread: creates the application object when the
// program has none (on the offscreen platform when no display is set). FALSE when
// another thread is the GUI thread already.
BOOL AttachGuiThread();
// Starts a thread of its own as the GUI thread, running the event loop until process
// end (for programs whose main thread is busy elsewhere, such as the service).
BOOL StartGuiThread();
// Ends the event loop of StartGuiThread's thread and waits for it (its windows and the
// application object go with it), so that a program ends without a GUI thread running
// under its ending static objects. FALSE (ERROR_TIMEOUT) when it did not end in time, or
// (ERROR_INVALID_STATE) for a GUI thread that StartGuiThread did not start.
BOOL StopGuiThread(DWORD timeoutMs);
// The X11 display for the windows of a program that has none of its own (a service: the
// display of the user's session), given before the GUI thread starts: Qt's xcb platform
// draws there, and offscreen when that display cannot be reached. FALSE once the GUI thread
// runs (a display cannot change then).
BOOL SetGuiDisplay(const std::string& display, const std::string& xauthority);
// The platform the GUI thread got ("xcb", "offscreen", ...); empty before it started.
std::string GetGuiPlatformName();
// There is a GUI thread, and the caller is it.
bool HasGuiThread();
bool IsGuiThread();
DWORD GetGuiThreadId();

// Runs work on the GUI thread and returns its result; at once when called there. Other
// threads wait (INFINITE) or give up after timeoutMs (FALSE, ERROR_TIMEOUT; the work
// still runs later, its result is dropped). FALSE with ERROR_INVALID_STATE without a
// GUI thread.
BOOL RunOnGuiThread(const std::function<LRESULT()>& work, LRESULT* result,
                    DWORD timeoutMs = INFINITE);
// Queues work for the GUI thread without waiting.
BOOL PostToGuiThread(std::function<void()> work);

// Waits until fd is readable or the time is up (true: readable). On the GUI thread work
// that other threads and processes send meanwhile is run while waiting.
bool WaitReadableAnswering(int fd, DWORD timeoutMs);
// Runs the GUI thread's pending events (tests and modal waits).
void ProcessGuiEvents(int milliseconds = 0);
} // namespace QvUi
