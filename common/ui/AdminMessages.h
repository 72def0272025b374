// What the console says to the window that started it for a desktop (the service's hidden
// dialog, named by "/m"): WM_ADMIN_MAINWND with lParam the console's main window.
#pragma once

#include "platform/ui/Window.h"

constexpr UINT WM_ADMIN_MAINWND = WM_USER + 200;
