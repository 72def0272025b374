#include "companions/frontwin/Frontwin.h"

#include "platform/ui/Window.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

BOOL ParseWindowHandleArgument(const char* text, DWORD* handle)
{
    if (!text)
        return FALSE;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return FALSE;
    errno = 0;
    const unsigned long long value = std::strtoull(p, nullptr, 10);
    // A negative number or one beyond 32 bits names no window.
    if (errno == ERANGE || *p == '-' || value > 0xFFFFFFFFull)
        return FALSE;
    *handle = static_cast<DWORD>(value);
    return TRUE;
}

int RunFrontwin(int argc, char** argv)
{
    if (argc < 2)
        return FRONTWIN_FAILED;
    DWORD handle = 0;
    if (!ParseWindowHandleArgument(argv[1], &handle))
        return FRONTWIN_FAILED;
    const HWND hwnd = static_cast<HWND>(handle);
    if (!IsWindow(hwnd))
        return FRONTWIN_FAILED;
    // Whether the owner could raise it or not, the request was made.
    SetForegroundWindow(hwnd);
    return 0;
}
