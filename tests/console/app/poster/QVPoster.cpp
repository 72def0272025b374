// qv_console_poster: "send <hwnd> <message> <lparam>" sends one message to a window as a
// program of the calling user, prints the window's answer and exits 0; 3 when the window's
// process refused the sender, 4 when the window could not be reached.
#include "platform/base/Errors.h"
#include "platform/ui/Window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 5 || std::strcmp(argv[1], "send") != 0)
    {
        std::fprintf(stderr, "usage: qv_console_poster send <hwnd> <message> <lparam>\n");
        return 2;
    }
    const HWND hwnd = static_cast<HWND>(std::strtoul(argv[2], nullptr, 10));
    const UINT message = static_cast<UINT>(std::strtoul(argv[3], nullptr, 10));
    const LPARAM lParam = static_cast<LPARAM>(std::strtoll(argv[4], nullptr, 10));
    LRESULT result = 0;
    if (SendMessageTimeout(hwnd, message, 0, lParam, SMTO_NORMAL, 20000, &result))
    {
        std::printf("%lld\n", static_cast<long long>(result));
        return 0;
    }
    return GetLastError() == ERROR_ACCESS_DENIED ? 3 : 4;
}
