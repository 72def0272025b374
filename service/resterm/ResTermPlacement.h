// Where the blocked-process dialog appears: beside the taskbar, on whichever edge of the
// screen it sits, or in the bottom-right corner of the screen.
#pragma once

#include "platform/ui/Window.h"

#include <optional>

// The dialog's top-left corner beside a taskbar as wide as the screen (at its bottom or top)
// or as high as the screen (at its left or right); nullopt (logged) for a taskbar that is
// neither.
std::optional<POINT> PlaceBesideTaskbar(const RECT& screen, const RECT& taskbar, int width,
                                        int height);
// The dialog's top-left corner in the bottom-right corner of the screen.
POINT PlaceBottomRight(const RECT& screen, int width, int height);
