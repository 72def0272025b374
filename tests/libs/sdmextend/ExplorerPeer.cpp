// A stand-in for Explorer: a folder window of class "ExploreWClass" and a desktop window.
// It prints "ready" once both exist, and "closed" and ends with 0 when the folder window is
// sent the system command "close"; it ends with 3 after a minute without one.
#include "platform/ui/GuiThread.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

int main()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!QvUi::AttachGuiThread())
        return 2;
    constexpr UINT WM_SYSCOMMAND = 0x0112;
    constexpr WPARAM SC_CLOSE = 0xF060;
    auto* folder = new QWidget;
    auto* desktop = new QWidget;
    folder->setWindowTitle("C:\\");
    RegisterWindow(folder, "ExploreWClass",
                   [](CWindowMessage& msg) -> LRESULT
                   {
                       if (msg.message == WM_SYSCOMMAND && msg.wParam == SC_CLOSE)
                       {
                           std::printf("closed\n");
                           std::fflush(stdout);
                           QApplication::exit(0);
                       }
                       return 0;
                   });
    RegisterWindow(desktop, "Progman", [](CWindowMessage&) -> LRESULT { return 0; });
    QTimer::singleShot(60000, [] { QApplication::exit(3); });
    std::printf("ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}
