// The window-raising helper: brings the window whose handle it is given (in decimal) to
// the front; its owner process does the raising when asked through the message bus.
#pragma once

#include "platform/base/Types.h"

constexpr int FRONTWIN_FAILED = -1;

// The handle of "%lu" text: leading blanks, an optional sign, then digits; what follows
// them is ignored. FALSE when there are no digits or the number exceeds a handle.
BOOL ParseWindowHandleArgument(const char* text, DWORD* handle);
// 0 when the window was asked to come to the front, FRONTWIN_FAILED when there is no
// argument, it is not a number or it names no window.
int RunFrontwin(int argc, char** argv);
