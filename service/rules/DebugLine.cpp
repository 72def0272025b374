/*
 * Formats printf-style lines for the one log window set last through SetDebugLineSink.
 */
#include "service/rules/DebugLine.h"

#include "common/log/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace
{
std::atomic<ILogWindow*> s_sink{nullptr};
}

void SetDebugLineSink(ILogWindow* sink)
{
    s_sink = sink;
}

void DebugLine(const char* format, ...)
{
    // Loaded once, so that a sink cleared by another thread cannot become null between test and
    // use.
    ILogWindow* sink = s_sink;
    if (!sink)
        return;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // A line of more than 2047 bytes is cut.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    sink->AddLine(buffer);
}
