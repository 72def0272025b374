/*
 * Reports events to syslog, to an optional event file and to an optional sink in the process.
 * ReportEvent checks the source and type, joins the strings into one text and hands the record to
 * the three in that order. In the file an event is one line of five tab-separated fields, written
 * by FormatEventLine and read back by ParseEventLine. The sink pointer and the list of syslog
 * idents are shared by the whole process.
 */
#include "platform/services/EventLog.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/files/MachineRoot.h"
#include "platform/files/SafeFiles.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sstream>
#include <syslog.h>
#include <unistd.h>

namespace
{
// Not owned: a sink must stay alive until no ReportEvent can still be calling it, even after it
// has been replaced.
std::atomic<IEventLogSink*> g_sink{nullptr};

int Priority(WORD type)
{
    switch (type)
    {
    case EVENTLOG_ERROR_TYPE:
        return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
        return LOG_WARNING;
    case EVENTLOG_INFORMATION_TYPE:
        return LOG_INFO;
    default:
        // EVENTLOG_SUCCESS ends up here, and syslog ranks a notice above the LOG_INFO of
        // information events.
        return LOG_NOTICE;
    }
}

bool KnownType(WORD type)
{
    return type == EVENTLOG_SUCCESS || type == EVENTLOG_ERROR_TYPE ||
           type == EVENTLOG_WARNING_TYPE || type == EVENTLOG_INFORMATION_TYPE;
}

// Tabs separate the fields and a newline ends the record, so either inside a value would break the
// line apart. The change is not undone on reading: "a", tab, "b" comes back as "a b".
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\0')
            c = ' ';
    return text;
}

// syslog keeps the ident it is given: one per source name, for the process's life.
const char* Ident(const std::string& source)
{
    static std::mutex cs;
    // Each string has its own allocation, so the pointer syslog holds stays valid when the vector
    // grows. The list never shrinks, so source names should be a small, fixed set.
    static std::vector<std::unique_ptr<std::string>> idents;
    std::lock_guard<std::mutex> guard(cs);
    for (const auto& i : idents)
        if (*i == source)
            return i->c_str();
    idents.push_back(std::make_unique<std::string>(source));
    return idents.back()->c_str();
}

void AppendToEventFile(const std::string& line)
{
    const std::string path = GetMachineSetting("EventLogFile");
    // The event file is optional: no setting, no file. The setting is asked for at each event.
    if (path.empty())
        return;
    CFileRule rule;
    rule.owner = EOwnerRule::Caller;
    rule.create = true;
    rule.mode = 0600;
    const int fd = OpenSafeFile(path, O_WRONLY | O_APPEND, rule);
    // A file that cannot be opened is passed over silently; the event has already gone to syslog.
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    // Line and newline go out in one write on an O_APPEND descriptor, so that lines from several
    // writers do not get mixed.
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}
} // namespace

void SetEventLogSink(IEventLogSink* sink)
{
    g_sink = sink;
}

const char* EventTypeName(WORD type)
{
    switch (type)
    {
    case EVENTLOG_ERROR_TYPE:
        return "Error";
    case EVENTLOG_WARNING_TYPE:
        return "Warning";
    case EVENTLOG_INFORMATION_TYPE:
        return "Information";
    default:
        return "Success";
    }
}

std::string FormatEventLine(const CEventRecord& r)
{
    return OneLine(r.source) + "\t" + EventTypeName(r.type) + "\t" + std::to_string(r.category) +
           "\t" + std::to_string(r.eventId) + "\t" + OneLine(r.text);
}

bool ParseEventLine(const std::string& line, CEventRecord& r)
{
    std::vector<std::string> f;
    size_t at = 0;
    // Only the first four tabs split the line; whatever follows is the text, which may be empty or
    // hold more tabs. With fewer than four the result is false and r is untouched.
    for (int i = 0; i < 4; ++i)
    {
        const size_t tab = line.find('\t', at);
        if (tab == std::string::npos)
            return false;
        f.push_back(line.substr(at, tab - at));
        at = tab + 1;
    }
    r.source = f[0];
    // An unknown type name leaves 0 here and does not make the parse fail.
    r.type = 0;
    for (WORD t :
         {EVENTLOG_SUCCESS, EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE, EVENTLOG_INFORMATION_TYPE})
        if (f[1] == EventTypeName(t))
            r.type = t;
    // strtoul gives 0 for a field that does not start with a number, so a damaged number does not
    // fail the parse either.
    r.category = static_cast<WORD>(std::strtoul(f[2].c_str(), nullptr, 10));
    r.eventId = static_cast<DWORD>(std::strtoul(f[3].c_str(), nullptr, 10));
    r.text = line.substr(at);
    return true;
}

CEventSource RegisterEventSource(const char* serverName, const char* sourceName)
{
    // Only the local log is served: a server name that is not empty is refused. On failure the
    // caller gets a default-constructed source and finds the reason in the last error.
    if (serverName && *serverName)
    {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return {};
    }
    if (!sourceName || !*sourceName)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    return CEventSource(sourceName);
}

BOOL ReportEvent(const CEventSource& source, WORD type, WORD category, DWORD eventId,
                 const std::vector<std::string>& strings)
{
    if (!source.IsOpen())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!KnownType(type))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CEventRecord r;
    r.source = source.Name();
    r.type = type;
    r.category = category;
    r.eventId = eventId;
    // "disk" and "full" become "disk full". No space is added while the text is still empty, so
    // empty strings at the front leave no trace.
    for (const auto& s : strings)
        r.text += (r.text.empty() ? "" : " ") + s;
    // The text is data, never the format.
    ::openlog(Ident(r.source), LOG_PID | LOG_NDELAY, LOG_DAEMON);
    ::syslog(Priority(type), "%s (event %lu)", OneLine(r.text).c_str(),
             static_cast<unsigned long>(eventId));
    AppendToEventFile(FormatEventLine(r));
    // Loaded once, so a concurrent SetEventLogSink cannot turn the pointer null between test and
    // call. The sink gets the text with its line breaks; only the syslog and file copies are
    // flattened.
    if (IEventLogSink* sink = g_sink.load())
        sink->OnEvent(r);
    return TRUE;
}

BOOL DeregisterEventSource(CEventSource& source)
{
    if (!source.IsOpen())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    source.Close();
    return TRUE;
}
