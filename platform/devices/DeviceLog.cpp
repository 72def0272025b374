/*
 * Formats each line into a buffer on the caller's stack, then passes it to the callback held in an
 * atomic, or to standard error while none is set.
 */
#include "platform/devices/DeviceLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace
{
std::atomic<DEVICE_LOG_CALLBACK> g_callback{nullptr};
}

void SetDeviceLogCallback(DEVICE_LOG_CALLBACK callback)
{
    g_callback.store(callback);
}

void DeviceLog(EDeviceLogLevel level, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Loaded once, so the pointer tested is the one called even if another thread replaces it.
    if (auto cb = g_callback.load())
        cb(level, text);
    else
        std::fprintf(stderr, "%s: %s\n",
                     level == EDeviceLogLevel::Error     ? "ERROR"
                     : level == EDeviceLogLevel::Warning ? "WARNING"
                                                         : "INFO",
                     text);
}
