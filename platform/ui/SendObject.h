// SendMessage with an object, between windows of the GUI thread: a window hands a posted
// object it received on to another window at once, which then owns it.
#pragma once

#include "platform/ui/Window.h"

#include <memory>

// Runs the receiver's handler now (GUI thread, windows of this process only) with the
// object; what the handler leaves is freed when it returns. 0 when there is no such window.
LRESULT SendMessageObject(HWND hwnd, UINT message, WPARAM wParam, std::shared_ptr<void> object);
