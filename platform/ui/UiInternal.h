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
// The bus requests of EnumWindows and WaitForInputIdle (EnumWindows.cpp, InputIdle.cpp).
struct CBusRequest;
struct CBusReply;
CBusReply ServeWindowList(const CBusRequest& request);
CBusReply ServeFirstWindow(const CBusRequest& request);
// A top-level window of the process was shown (GUI thread).
void NoteTopLevelShown();
} // namespace QvUi
