// The log module: one text file per log name and day, appended to by every thread and
// process that shares the log name under one named mutex.
#pragma once

#include "platform/base/Types.h"
#include "platform/files/RunFolder.h"

#include <string>

// Receives every formatted line (the service's log window).
class ILogWindow
{
  public:
    virtual void AddLine(const std::string& line) = 0;

  protected:
    ~ILogWindow() = default;
};

constexpr int LOG_LEVEL_CRITICAL = 1;
constexpr int LOG_LEVEL_ERROR = 2;
constexpr int LOG_LEVEL_WARNING = 3;
constexpr int LOG_LEVEL_USER = 4;

// Starts the module: logName nullptr means programName. access: whether the log (its day
// files and mutex) is the starting program's user's alone, or shared by every program of
// the installation (the log of the console and the notification centre). FALSE (and the
// text in *errorText when given) when the mutex cannot be had; the module then stays off.
BOOL LogInit(const char* programName, const char* logName, ILogWindow* sink, std::string* errorText,
             EObjectAccess access = EObjectAccess::Creator);
BOOL IsLogEnabled(int level = 0);
// Closes the module at a program's end: its mutex handle is released and the module counts
// as not started (the day file is open only while a line is written).
void LogExit();

// The level entry points. file may be nullptr (no "name<line> : " prefix).
void LogCritical(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogError(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogWarning(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogUser(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void LogWrite(int level, const std::string& text);
BOOL LogFormatLine(int level, const std::string& text, std::string& line);
void LogOutput(const std::string& line);
