/*
 * Turns a file's facts and a process record into finished strings, using no window and keeping no
 * state between calls, so the functions can be called in any order. File times follow the caller's
 * locale, while process times use one fixed numeric pattern. FileInfoLines joins labelled lines
 * into a single string, and ProcessInfoLines returns label and value pairs instead. The process's
 * status number drives the status text, the verdict and the icon, and IsHeld makes the last two
 * agree on which statuses count as held.
 */
#include "console/panes/properties/PropertyTexts.h"

#include "common/model/Process.h"
#include "common/model/SystemChecks.h"
#include "console/panes/properties/PropertyIds.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Clock.h"

#include <QDate>
#include <QTime>

#include <charconv>
#include <cstdio>

namespace
{
constexpr ULONGLONG KB = 1024;
constexpr ULONGLONG MB = KB * 1024;
constexpr ULONGLONG GB = MB * 1024;

// Two decimals with a point: the figure must not follow the user's locale.
std::string TwoDecimals(double value)
{
    char text[64];
    // to_chars ignores the locale and writes no terminating zero, so the string is built from the
    // written range. The largest size in GB, about 17179869184.00, fits the buffer easily.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

bool IsZero(const FILETIME& time)
{
    return time.dwLowDateTime == 0 && time.dwHighDateTime == 0;
}
} // namespace

std::string FileSizeText(ULONGLONG bytes)
{
    const std::string count = std::to_string(bytes) + " bytes";
    if (bytes < KB)
        return count + " (" + count + ")";
    // The unit grows while the smaller unit's whole part reaches 1024.
    ULONGLONG divisor = KB;
    const char* unit = "KB";
    // Whole division decides the unit, not the rounded figure: 1048575 bytes give 1023 here, stay
    // in KB and print as "1024.00 KB", while 1048576 bytes give 1024 and print as "1.00 MB". GB is
    // the last step, so larger sizes just get a longer number.
    if (bytes / KB >= 1024)
    {
        divisor = MB;
        unit = "MB";
        if (bytes / MB >= 1024)
        {
            divisor = GB;
            unit = "GB";
        }
    }
    return TwoDecimals(static_cast<double>(bytes) / static_cast<double>(divisor)) + " " + unit +
           " (" + count + ")";
}

QString FileTimeFormat(const QLocale& locale)
{
    // The long format may name the zone ("t"); the time's fields carry none.
    QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : format)
    {
        // Text between single quotes is literal, so a t inside it is kept. The quotes themselves
        // are copied too, because QLocale reads the result as a format again. A doubled quote
        // flips the flag twice and leaves it as it was.
        if (c == '\'')
            quoted = !quoted;
        if (!quoted && c == 't')
            continue;
        out += c;
    }
    // Dropping the zone leaves its separator behind: "HH:mm:ss t" has become "HH:mm:ss " and is
    // trimmed to "HH:mm:ss".
    return out.trimmed();
}

std::string FileTimeText(const FILETIME& time, const QLocale& locale)
{
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&time, &st))
        return "???";
    const QDate date(st.wYear, st.wMonth, st.wDay);
    const QTime clock(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    QString dateText = date.isValid() ? locale.toString(date, QLocale::LongFormat) : QString();
    QString timeText = clock.isValid() ? locale.toString(clock, FileTimeFormat(locale)) : QString();
    if (dateText.isEmpty())
        dateText = "??";
    if (timeText.isEmpty())
        timeText = "??";
    return (dateText + ", " + timeText).toStdString();
}

std::string FileInfoLines(const CDiskFileInfo& info, const QLocale& locale)
{
    std::string text;
    // A tab parts label and value, as in "File size:\t512 bytes (512 bytes)\r\n". The lambda
    // appends to text by reference, so the order of the calls is the order of the lines.
    const auto line = [&](const char* label, const std::string& value)
    { text += std::string(label) + "\t" + value + "\r\n"; };
    // The flag bits, not the strings, decide which version lines appear: a field whose bit is
    // clear is left out, and one whose bit is set gets its line even when empty.
    if (info.m_versionFlags & FILE_VERSION_DESCRIPTION)
        line("Description:", info.m_description);
    if (info.m_versionFlags & FILE_VERSION_PRESENT)
    {
        char version[64];
        std::snprintf(version, sizeof version, "%lu.%lu.%lu.%lu",
                      static_cast<unsigned long>(info.m_fileVersionMS >> 16),
                      static_cast<unsigned long>(info.m_fileVersionMS & 0xFFFF),
                      static_cast<unsigned long>(info.m_fileVersionLS >> 16),
                      static_cast<unsigned long>(info.m_fileVersionLS & 0xFFFF));
        line("File version:", version);
    }
    if (info.m_versionFlags & FILE_VERSION_PRODUCT_NAME)
        line("Product name:", info.m_productName);
    if (info.m_versionFlags & FILE_VERSION_PRODUCT_VERSION)
        line("Product version:", info.m_productVersion);
    if (info.m_versionFlags & FILE_VERSION_COMPANY)
        line("Company:", info.m_company);
    line("File size:", FileSizeText(info.GetSize()));
    line("Created:", FileTimeText(info.m_created, locale));
    line("Modified:", FileTimeText(info.m_modified, locale));
    line("Accessed:", FileTimeText(info.m_accessed, locale));
    return text;
}

std::string FileChecksumText(const CDiskFileInfo& info, LONG listId)
{
    // The list id is tested besides m_exists because a log record's checksum comes from the record
    // itself, without asking whether the file is on disk.
    if (info.m_exists || listId == LIST_LOGGED)
        return std::to_string(info.m_checksum);
    return "(Not available)";
}

std::string ProcessTimeText(const FILETIME& time)
{
    // A zero FILETIME is a valid moment, the start of 1601, so the conversion would succeed and
    // print that date. It has to be caught before.
    if (IsZero(time))
        return "";
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&time, &st))
        return "???";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d, %02d:%02d:%02d.%03d", st.wYear, st.wMonth,
                  st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    return text;
}

std::vector<CPropertyLine> ProcessInfoLines(const CProcess& process)
{
    std::vector<CPropertyLine> lines = {
        {"Process ID:", std::to_string(process.GetPid())},
        {"Name:", process.GetProcessName()},
    };
    if (IsSystemProcess(&process))
        return lines;
    // The text is one line per field: breaks inside the command line would split it.
    std::string commandLine = process.GetCommandLine();
    // The replacement is one for one on a local copy: a CR LF pair becomes two characters 2, and
    // the record keeps its own text.
    for (char& c : commandLine)
        if (c == '\n' || c == '\r')
            c = '\x02';
    std::string parent;
    if (process.GetPPid() != -1 || !process.GetParent().empty())
        parent = "{" + std::to_string(static_cast<DWORD>(process.GetPPid())) + ", " +
                 (process.GetParent().empty() ? std::string("???") : process.GetParent()) + "}";
    lines.insert(lines.end(), {
                                  {"Path:", process.GetFullPath()},
                                  {"Command line:", commandLine},
                                  {"Create Time:", ProcessTimeText(process.GetCreateTime())},
                                  {"Exit Time:", ProcessTimeText(process.GetExitTime())},
                                  {"User:", process.GetUser()},
                                  {"Parent process:", parent},
                              });
    return lines;
}

std::string ProcessStatusText(int status)
{
    switch (status)
    {
    case PROCESS_STATUS_RUNNING:
        return "Running";
    // These two are the statuses IsHeld accepts, so a process that reads "Blocked" here also gets
    // the blocked verdict and icon.
    case PROCESS_STATUS_BLOCKED:
    case PROCESS_STATUS_SUSPENDED:
        return "Blocked";
    case PROCESS_STATUS_TERMINATED:
    case PROCESS_STATUS_BLOCKTERM:
        return "Terminated";
    default:
        return CProcess::StatusName(status);
    }
}

namespace
{
std::string AllowedText(const std::string& reason)
{
    // Tested before the first character is looked at: an empty reason would otherwise pass for a
    // rule name and show as two bare quotes.
    if (reason.empty())
        return "[Shield off]";
    if (reason[0] != '/')
        return "'" + reason + "'";
    static const std::pair<const char*, const char*> known[] = {
        {"/Admin", "[Administrator]"},
        {"/QVSrv", "[Quillorvane server]"},
        {"/QVClient", "[Quillorvane client]"},
        {"/System", "[System process]"},
    };
    for (const auto& [key, text] : known)
        if (reason == key)
            return text;
    return "???";
}

// Reads its reason by the same slash scheme as AllowedText but with its own table, as a shared key
// differs in meaning: "/Admin" is a permission there and a suspension here.
std::string BlockedText(const std::string& reason)
{
    if (reason.empty())
        return "Not registered.";
    if (reason[0] != '/')
        return "Blocked by rule '" + reason + "'";
    static const std::pair<const char*, const char*> known[] = {
        {"/Admin", "Suspended by an administrator"},
        {"/Notfound", "Not registered"},
        {"/Checksum", "Has been modified"},
        {"/CmdLine", "Unrecognized command line"},
    };
    for (const auto& [key, text] : known)
        if (reason == key)
            return text;
    return "???";
}

// PROCESS_STATUS_BLOCKTERM is not held: such a process has ended, so it gets no verdict and the
// ended icon.
bool IsHeld(int status)
{
    return status == PROCESS_STATUS_BLOCKED || status == PROCESS_STATUS_SUSPENDED;
}
} // namespace

CVerdictText ProcessVerdictText(const CProcess& process)
{
    // For a status neither running nor held the defaults stand: shown is false and both texts are
    // empty.
    CVerdictText verdict;
    if (process.GetStatus() == PROCESS_STATUS_RUNNING)
    {
        verdict.shown = true;
        verdict.label = "Allowed by:";
        verdict.value = AllowedText(process.GetAllowedBy());
    }
    else if (IsHeld(process.GetStatus()))
    {
        verdict.shown = true;
        verdict.blocked = true;
        verdict.label = "Blocked by:";
        verdict.value = BlockedText(process.GetBlockedBy());
    }
    return verdict;
}

UINT ProcessIconId(const CProcess& process)
{
    // The same empty reason that makes AllowedText answer "[Shield off]" picks the shield-off
    // icon, so text and icon match.
    if (process.GetStatus() == PROCESS_STATUS_RUNNING)
        return process.GetAllowedBy().empty() ? IDI_PROCESS_SHIELD_OFF : IDI_PROCESS_ALLOWED;
    if (IsHeld(process.GetStatus()))
        return IDI_PROCESS_BLOCKED;
    return IDI_PROCESS_ENDED;
}

std::string ProcessNoteText(LONG listId)
{
    if (listId == LIST_RECORDED)
        return "Note: This is a recorded process and does not reflect the status of any currently "
               "running process.";
    if (listId == LIST_LOGGED)
        return "Note: This is a log record and does not reflect the status of any currently "
               "running process.";
    return "";
}

std::string PropertiesTitle(const CProcessImage& record)
{
    // The object's real type decides, not the list it came from, so any CProcess is titled by its
    // process name.
    const auto* process = dynamic_cast<const CProcess*>(&record);
    return (process ? process->GetProcessName() : record.GetFileName()) + " Properties";
}
