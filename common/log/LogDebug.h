// The debug level of the service: lines for its log window alone, never for the day's log.
// Every part of the service, and the shared code it runs, writes them through LogDebug.
#pragma once

#include "common/log/Log.h"

// Receives the debug lines while it asks for them (the open, unpaused log window).
class IDebugLineSink : public ILogWindow
{
  public:
    virtual bool AcceptsDebugLines() = 0;

  protected:
    ~IDebugLineSink() = default;
};

// The one sink of the process (nullptr: debug lines go nowhere).
void SetDebugLineSink(IDebugLineSink* sink);

// Formats the line into 4096 bytes, prefixed with "name<line> : " (the source's file name
// without its folders) when a file is given, and hands it to the sink when it accepts it.
void LogDebug(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
