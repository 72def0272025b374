// Debug lines of the service: they go only to the open log window, never to the day's log.
#pragma once

class ILogWindow;

void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The window that receives the lines (nullptr: none, the lines are dropped).
void SetDebugLineSink(ILogWindow* sink);
