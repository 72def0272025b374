// Pictures of windows, so that every window can be looked at (tests save them under the
// build folder).
#pragma once

#include "platform/ui/Window.h"

#include <string>

// Saves the window as it is drawn now as a PNG file (folders created); FALSE on failure.
BOOL SaveWindowScreenshot(HWND hwnd, const std::string& pngPath);
