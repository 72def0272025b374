// Shared by the window tests: the test thread is the process's GUI thread (offscreen).
#pragma once

#include "WaitUntil.h"
#include "platform/ui/GuiThread.h"

#include <cstdlib>
#include <string>

inline void EnsureTestGuiThread()
{
    static const bool attached = []
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return QvUi::AttachGuiThread() != FALSE;
    }();
    (void)attached;
}

// Runs the GUI thread's events until the condition holds (false after the time).
template <class F> bool PumpUntil(F condition, int milliseconds = 5000)
{
    return PollUntil(condition, milliseconds, [] { QvUi::ProcessGuiEvents(5); });
}

// Where the tests leave pictures of their windows: <build folder>/screenshots.
inline std::string ScreenshotPath(const std::string& name)
{
    return std::string(QV_BIN_DIR) + "/../screenshots/" + name;
}

// Qt's font library keeps its caches until process end; that is not ours to find.
extern "C" __attribute__((weak, visibility("default"), used)) const char*
__lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}
