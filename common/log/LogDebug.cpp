/*
 * Formats debug lines in a stack buffer and hands them to one process-wide sink; the sink is asked
 * first, so an unwanted line costs no formatting.
 */
#include "common/log/LogDebug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace
{
std::atomic<IDebugLineSink*> s_sink{nullptr};
}

void SetDebugLineSink(IDebugLineSink* sink)
{
    s_sink = sink;
}

void LogDebug(const char* file, int line, const char* format, ...)
{
    // Loaded once, so that the check and the later call use the same pointer even if
    // SetDebugLineSink replaces it meanwhile.
    IDebugLineSink* sink = s_sink;
    if (!sink || !sink->AcceptsDebugLines())
        return;
    char buffer[4096];
    int used = 0;
    if (file)
    {
        // The source's own name is enough to find the line.
        const char* name = file;
        for (const char* p = file; *p; ++p)
            if (*p == '\\' || *p == '/')
                name = p + 1;
        used = std::snprintf(buffer, sizeof buffer, "%s<%d> : ", name, line);
        // A prefix that fails or fills the buffer is dropped and the message overwrites it.
        if (used < 0 || used >= static_cast<int>(sizeof buffer))
            used = 0;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + used, sizeof buffer - static_cast<size_t>(used), format, args);
    va_end(args);
    sink->AddLine(buffer);
}
