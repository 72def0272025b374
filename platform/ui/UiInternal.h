// Between the files of the window layer.
#pragma once

#include "platform/ui/Window.h"

class QWidget;

namespace QvUi
{
// Runs a window's handler (GUI thread); 0 when the window is gone.
LRESULT DispatchMessage(CWindowMessage& msg);
// The window is registered in this process.
bool IsLocalWindow(HWND hwnd);
// Child windows of a window in registration order.
std::vector<HWND> GetChildWindows(HWND parent);
} // namespace QvUi
