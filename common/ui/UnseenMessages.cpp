/*
 * Detects a desktop without a display and sends message boxes to standard error. IsDesktopHeadless
 * reads only the environment and works before the GUI exists; UseUnseenMessagesWithoutDisplay asks
 * Qt for the platform in use, so it belongs after the application object is made.
 */
#include "common/ui/UnseenMessages.h"

#include "platform/ui/MessageBox.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
class CStderrMessageBoxService : public IMessageBoxService
{
  public:
    int Show(HWND, const std::string& text, const std::string& caption, UINT type) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return DefaultMessageBoxAnswer(type);
    }
};
} // namespace

bool IsDesktopHeadless()
{
    const auto set = [](const char* name)
    {
        const char* v = std::getenv(name);
        // A variable set to an empty text counts as not set.
        return v && *v;
    };
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string p = platform ? platform : "";
    // Prefix tests, as the platform name may carry options after a colon.
    return p.rfind("offscreen", 0) == 0 || p.rfind("minimal", 0) == 0 ||
           (!set("DISPLAY") && !set("WAYLAND_DISPLAY"));
}

bool UseUnseenMessagesWithoutDisplay()
{
    const QString platform = QGuiApplication::platformName();
    if (platform != "offscreen" && platform != "minimal")
        return false;
    static CStderrMessageBoxService service;
    SetMessageBoxService(&service);
    return true;
}
