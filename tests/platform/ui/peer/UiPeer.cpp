// qv_ui_peer: "windows" shows two windows and prints their handles; "send <hwnd>" sends one
// message to a window and reports the outcome in its exit code.
#include "tests/platform/ui/peer/UiPeer.h"

#include "platform/base/Errors.h"
#include "platform/ui/GuiThread.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
// This helper process gives tests a second program to exchange window messages with. Its sending
// mode makes one call with a known answer, 2 * 1 + 2 = 4, and tells a refusal for lack of access
// from other failures, a wrong answer among them. Its window mode registers two widgets, prints
// their handles for the starter to read, and then answers requests from the event loop until told
// to quit or the time limit runs out.
int Send(const char* target)
{
    const HWND hwnd = static_cast<HWND>(std::strtoul(target, nullptr, 10));
    LRESULT result = 0;
    if (SendMessageTimeout(hwnd, PEER_CALC, 1, 2, SMTO_NORMAL, 3000, &result))
        return result == 4 ? PEER_SEND_OK : PEER_SEND_FAILED;
    return GetLastError() == ERROR_ACCESS_DENIED ? PEER_SEND_REFUSED : PEER_SEND_FAILED;
}

int Windows()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!QvUi::AttachGuiThread())
        return 2;
    auto* a = new QWidget;
    auto* b = new QWidget;
    a->setWindowTitle("Peer A");
    b->setWindowTitle("Peer B");
    a->resize(200, 100);
    b->resize(200, 100);
    // The handler keeps references to these locals. They stay valid because it runs inside exec
    // and the process ends without leaving this function.
    int posted = 0;
    WPARAM lastPosted = 0;
    HWND hwndB = 0;
    const HWND hwndA = RegisterWindow(
        a, "QvPeerMain",
        [&](CWindowMessage& msg) -> LRESULT
        {
            switch (msg.message)
            {
            case PEER_CALC:
                return static_cast<LRESULT>(2 * msg.wParam) + msg.lParam;
            case PEER_SLOW:
                // Blocks the GUI thread, so other messages wait as well.
                std::this_thread::sleep_for(std::chrono::milliseconds(msg.wParam));
                return 7;
            case PEER_POSTED:
                ++posted;
                lastPosted = msg.wParam;
                return 0;
            case PEER_POSTED_COUNT:
                // Two numbers in one result: three posts, the last with wParam 5, give 3005. The
                // last wParam has to stay below 1000.
                return posted * 1000 + static_cast<LRESULT>(lastPosted);
            case WM_COPYDATA:
            {
                const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(msg.lParam);
                return PeerCopyDataHash(block->dwData, block->lpData, block->cbData);
            }
            case PEER_CALL_BACK:
                // Sends to another window while still answering a message itself.
                return SendMessage(static_cast<HWND>(msg.wParam), PEER_ANSWER, 0, 0) + 1;
            case PEER_FOREGROUND:
                return GetForegroundWindow();
            case PEER_DESTROY_B:
                // Captured by reference, because the second window is registered after this
                // handler is made.
                return DestroyWindow(hwndB);
            case PEER_QUIT:
                QApplication::quit();
                return 0;
            default:
                return DefWindowProc(msg);
            }
        });
    hwndB = RegisterWindow(b, "QvPeerMain", nullptr);
    if (!hwndA || !hwndB)
        return 3;
    a->show();
    b->show();
    b->raise();
    b->activateWindow();
    std::printf("%u %u\n", hwndA, hwndB);
    // Output to a pipe is buffered, so without the flush the starter would wait for the handles.
    std::fflush(stdout);
    // A forgotten peer ends by itself.
    QTimer::singleShot(120000, [] { QApplication::quit(); });
    QApplication::exec();
    // Its windows go with the process; nothing else is left to tidy.
    std::_Exit(0);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "send") == 0)
        return Send(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "windows") == 0)
        return Windows();
    std::fprintf(stderr, "usage: qv_ui_peer windows | send <hwnd>\n");
    return 1;
}
