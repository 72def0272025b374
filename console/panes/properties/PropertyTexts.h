// The texts the property pages show, apart from their windows: file sizes and times, the
// file's additional information, the process text, its status and its verdict, and the
// sheet's title.
#pragma once

#include "platform/base/Types.h"

#include <QLocale>

#include <string>
#include <utility>
#include <vector>

class CDiskFileInfo;
class CProcess;
class CProcessImage;

// "512 bytes (512 bytes)" below 1024 bytes, else "2.50 MB (2621440 bytes)": KB, MB or GB with
// two decimals (a point whatever the locale) and the full byte count.
std::string FileSizeText(ULONGLONG bytes);
// The locale's long date, ", " and its time with seconds, of the time's own fields (no zone
// conversion); "??" for a part that cannot be formatted, "???" for a time that cannot be
// broken down.
std::string FileTimeText(const FILETIME& time, const QLocale& locale = QLocale());
// The time format the file page uses: the locale's long time format without its zone.
QString FileTimeFormat(const QLocale& locale);

// The file page's additional information: the version lines present, then size and times,
// each line ended by CR LF. Only for a file that exists.
std::string FileInfoLines(const CDiskFileInfo& info, const QLocale& locale = QLocale());
// The file page's checksum: unsigned decimal for an existing file and for a log record's,
// else "(Not available)".
std::string FileChecksumText(const CDiskFileInfo& info, LONG listId);

// One line of the process text: its label (drawn bold) and its value.
using CPropertyLine = std::pair<std::string, std::string>;
// "Process ID", "Name" for a system process; with "Path", "Command line" (line breaks
// shown as the character 2), "Create Time", "Exit Time", "User" and "Parent process"
// for any other.
std::vector<CPropertyLine> ProcessInfoLines(const CProcess& process);
// "%04d-%02d-%02d, %02d:%02d:%02d.%03d"; empty for a zero time, "???" when the time cannot
// be broken down.
std::string ProcessTimeText(const FILETIME& time);
// "Running", "Blocked", "Terminated" or the status name.
std::string ProcessStatusText(int status);

// Who let the process run or who holds it: the label and value of the process page.
struct CVerdictText
{
    bool shown = false;
    bool blocked = false; // drawn red, else green
    std::string label;
    std::string value;
};
CVerdictText ProcessVerdictText(const CProcess& process);
// The icon of the process page: allowed by a rule or the system, the shield off, held, or
// anything else.
UINT ProcessIconId(const CProcess& process);
// The note of the process page for a recorded process or a log record; empty otherwise.
std::string ProcessNoteText(LONG listId);

// "%s Properties" with the process name, else the file name of the path.
std::string PropertiesTitle(const CProcessImage& record);
