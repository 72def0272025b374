// The event log: syslog with the source's name as its ident (journald takes it where it
// runs), the event's type as the priority and its id in the text. The machine setting
// "EventLogFile" names a file that receives every event as well, one line each (what
// tests read); a process may add a recording sink of its own.
#pragma once

#include "platform/base/Types.h"

#include <string>
#include <vector>

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// A handle of RegisterEventSource. Movable; the destructor deregisters it.
class CEventSource
{
  public:
    CEventSource() = default;
    explicit CEventSource(std::string name) : m_name(std::move(name)) {}
    CEventSource(CEventSource&&) noexcept = default;
    CEventSource& operator=(CEventSource&&) noexcept = default;
    bool IsOpen() const { return !m_name.empty(); }
    const std::string& Name() const { return m_name; }
    void Close() { m_name.clear(); }

  private:
    std::string m_name;
};

// One event as it was reported.
struct CEventRecord
{
    std::string source;
    WORD type = 0;
    WORD category = 0;
    DWORD eventId = 0;
    std::string text; // the strings joined by blanks
};

// Receives every event of the process (tests).
class IEventLogSink
{
  public:
    virtual void OnEvent(const CEventRecord& record) = 0;

  protected:
    ~IEventLogSink() = default;
};
void SetEventLogSink(IEventLogSink* sink);

// RegisterEventSource on the local computer (server nullptr or ""); closed with
// ERROR_INVALID_PARAMETER for an empty name, RPC_S_SERVER_UNAVAILABLE for another computer.
CEventSource RegisterEventSource(const char* serverName, const char* sourceName);
// ReportEvent: the strings are the event's text as they stand (never a format). FALSE with
// ERROR_INVALID_HANDLE for a closed source, ERROR_INVALID_PARAMETER for an unknown type.
BOOL ReportEvent(const CEventSource& source, WORD type, WORD category, DWORD eventId,
                 const std::vector<std::string>& strings);
// DeregisterEventSource.
BOOL DeregisterEventSource(CEventSource& source);

// "Error", "Warning", "Information", "Success": the type's name in the event file.
const char* EventTypeName(WORD type);
// One line of the event file: "<source>\t<type name>\t<category>\t<id>\t<text>" (tabs and
// line breaks of the text become blanks). And back; false for a line of another form.
std::string FormatEventLine(const CEventRecord& record);
bool ParseEventLine(const std::string& line, CEventRecord& record);
