/*
 * Computes the dialog's top-left corner from the screen and taskbar rectangles alone and moves no
 * window; comparing the two rectangles tells which edge the taskbar occupies.
 */
#include "service/resterm/ResTermPlacement.h"

#include "common/log/Log.h"

std::optional<POINT> PlaceBesideTaskbar(const RECT& s, const RECT& t, int width, int height)
{
    const bool wide = t.right - t.left >= s.right - s.left;
    const bool high = t.bottom - t.top >= s.bottom - s.top;
    // Example: screen 1920 by 1080, taskbar from y 1040 down, dialog 420 by 366: the corner is
    // (1500, 674).
    if (wide && t.bottom >= s.bottom)
        return POINT{s.right - width, t.top - height};
    if (wide && s.top >= t.top)
        return POINT{s.right - width, t.bottom};
    if (high && s.left >= t.left)
        return POINT{t.right, s.bottom - height};
    // One pixel stays free here; beside the other edges the dialog touches the taskbar.
    if (high && t.right >= s.right)
        return POINT{t.left - width - 1, s.bottom - height};
    LogError(__FILE__, __LINE__, "Invalid coordinates: Screen={%d,%d,%d,%d}, Taskbar={%d,%d,%d,%d}",
             static_cast<int>(s.left), static_cast<int>(s.top), static_cast<int>(s.right),
             static_cast<int>(s.bottom), static_cast<int>(t.left), static_cast<int>(t.top),
             static_cast<int>(t.right), static_cast<int>(t.bottom));
    return std::nullopt;
}

POINT PlaceBottomRight(const RECT& s, int width, int height)
{
    return POINT{s.right - width, s.bottom - height};
}
