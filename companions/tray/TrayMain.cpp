#include "companions/tray/TrayMain.h"

#include "common/registry/InstallationCheck.h"
#include "common/registry/ProductRegistry.h"
#include "common/ui/StartupErrors.h"
#include "common/ui/UiHost.h"
#include "common/ui/UnseenMessages.h"
#include "common/util/ModuleFolder.h"
#include "companions/tray/TrayApp.h"
#include "companions/tray/TrayResources.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

#include <QApplication>

#include <csignal>
#include <cstdlib>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace
{
int g_endFd = -1;

extern "C" void OnSessionEnd(int)
{
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(g_endFd, &one, sizeof one);
}

// The end of the user's session reaches a desktop program as SIGTERM (or SIGHUP when its
// terminal goes): the tray answers as to the end of a Windows session, then quits.
void WatchSessionEnd(HWND tray)
{
    g_endFd = ::eventfd(0, EFD_CLOEXEC);
    if (g_endFd < 0)
        return;
    struct sigaction action
    {
    };
    action.sa_handler = OnSessionEnd;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    std::thread(
        [tray]
        {
            uint64_t count = 0;
            if (::read(g_endFd, &count, sizeof count) != sizeof count)
                return;
            SendMessage(tray, WM_ENDSESSION, TRUE, 0);
            PostMessage(tray, WM_COMMAND, ID_TRAY_EXIT, 0);
        })
        .detach();
}

std::string ApplicationFolder()
{
    std::string folder;
    if (!GetProductString("ApplicationPath", folder, "") || folder.empty())
        folder = GetModuleFolder();
    TrimTrailingBackslashes(folder);
    return folder;
}
} // namespace

BOOL TakeTrayInstance(CNamedMutex& mutex)
{
    // The user's own object: another user's tray is another instance.
    if (mutex.Create(FALSE, TRAY_INSTANCE_MUTEX, EObjectAccess::Creator) &&
        mutex.Wait(0) != WAIT_TIMEOUT)
        return TRUE;
    MessageBox(0, "Another instance of QVTray.exe is already running!",
               LoadString(IDS_TRAY_CAPTION), MB_OK | MB_ICONINFORMATION);
    return FALSE;
}

bool IsInUserSession()
{
    // Services run as root outside any login session; a user's programs have a session.
    const char* session = std::getenv("XDG_SESSION_ID");
    return ::getuid() != 0 || (session && *session);
}

int RunTray(int, char**)
{
    // With a display the checks' messages are boxes; without one they go to standard
    // error before any window is made.
    const bool headless = IsDesktopHeadless();
    if (!headless)
    {
        if (!StartUserInterface(true))
            return 1;
        RouteStartupErrorsToMessageBoxes();
    }
    RegisterTrayStrings();
    if (!CheckApplicationPath(OWNER_NONE, "QVTray"))
        return 1;
    CNamedMutex instance;
    if (!TakeTrayInstance(instance))
        return 0;
    if (headless)
    {
        if (!StartUserInterface(true))
            return 1;
        UseUnseenMessagesWithoutDisplay();
    }
    RegisterTrayResources();
    CTraySetup setup;
    setup.userSession = IsInUserSession();
    setup.appFolder = ApplicationFolder();
    auto app = std::make_unique<CTrayApp>(setup);
    if (!app->Create())
    {
        instance.Release();
        return 0;
    }
    WatchSessionEnd(app->GetWindow());
    const int code = QApplication::exec();
    app.reset();
    instance.Release();
    return code;
}
