/*
 * Formats texts, shows and logs the library's messages, and answers whether the host asked for a
 * cancel or runs as a service. The shorter message box overloads load the string or fill in the
 * modal owner, and all end in the one that shows and logs. The owner and the service flag are
 * shared atomics, so threads can read and set them without a lock.
 */
#include "libs/sdmextend/SdmFrame.h"

#include "libs/sdmextend/SdmLog.h"
#include "platform/sync/NamedEvent.h"
#include "platform/ui/Resources.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace
{
std::atomic<HWND> g_modalWnd{0};
std::atomic<BOOL> g_runningAsService{FALSE};
} // namespace

std::string SdmFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it works on a copy and the writing pass
    // keeps the original.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A format error (negative length) gives an empty text, just as an empty result does.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

HWND SdmSetModalWnd(HWND window)
{
    return g_modalWnd.exchange(window);
}

HWND SdmGetModalWnd()
{
    return g_modalWnd.load();
}

int SdmMessageBox(HWND window, const char* text, const char* caption, UINT type,
                  const char* sourceFile, int line)
{
    const std::string message = text ? text : "";
    // An owner that is no longer a window silences the message in the same way as SDM_NO_UI_WND; 0
    // shows it without an owner.
    const bool show = window == 0 || (window != SDM_NO_UI_WND && IsWindow(window));
    int result = 0;
    if (show)
        result = MessageBox(window, message, caption ? caption : SDM_APPLICATION_NAME, type);
    // Logged after the box has returned, so the line appears once the user has answered.
    if (sourceFile)
    {
        const char* prefix = show ? "MSGBOX: " : "SUPMSG: ";
        CSDMLog& log = SdmLog(ESdmLogArea::Frame);
        switch (type & MB_ICONMASK)
        {
        case MB_ICONSTOP:
            log.LogError(sourceFile, line, "%s%s", prefix, message.c_str());
            break;
        case MB_ICONEXCLAMATION:
            log.LogWarning(sourceFile, line, "%s%s", prefix, message.c_str());
            break;
        default:
            log.LogUser(sourceFile, line, "%s%s", prefix, message.c_str());
            break;
        }
    }
    return result;
}

int SdmMessageBox(HWND window, UINT stringId, const char* caption, UINT type,
                  const char* sourceFile, int line)
{
    const std::string text = LoadString(stringId);
    return SdmMessageBox(window, text.c_str(), caption, type, sourceFile, line);
}

int SdmMessageBox(const char* text, UINT type, const char* sourceFile, int line)
{
    return SdmMessageBox(SdmGetModalWnd(), text, nullptr, type, sourceFile, line);
}

int SdmMessageBox(UINT stringId, UINT type, const char* sourceFile, int line)
{
    const std::string text = LoadString(stringId);
    return SdmMessageBox(text.c_str(), type, sourceFile, line);
}

BOOL SdmCheckAbort()
{
    CNamedEvent cancel;
    // An event that cannot be opened counts as no cancel.
    if (!cancel.Open(SDM_CANCEL_PROGRESS_EVENT) || !cancel.IsSignalled())
        return 0;
    SDM_LOG_USER(ESdmLogArea::Frame, "MV_SDM_CANCEL_PROGRESS was signaled! Aborting.");
    return 1;
}

BOOL IsRunningAsService()
{
    return g_runningAsService.load();
}

void SetRunningAsService()
{
    g_runningAsService.store(TRUE);
}
