// Between the files of the window layer: the GUI-thread call every window function makes and
// the owner of another process's window.
#pragma once

#include "platform/ui/GuiThread.h"
#include "platform/ui/Window.h"

namespace QvUi
{
template <class F> LRESULT OnGui(F work, LRESULT failed = 0, DWORD timeoutMs = INFINITE)
{
    LRESULT result = failed;
    if (!RunOnGuiThread([&]() -> LRESULT { return work(); }, &result, timeoutMs))
        return failed;
    return result;
}

// The process owning a window of another process; 0 for this process's own or none.
DWORD RemoteOwner(HWND hwnd);
} // namespace QvUi
