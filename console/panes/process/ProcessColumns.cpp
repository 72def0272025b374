/*
 * Gives the process and program panes their sort callbacks and the texts of two coded columns.
 * Each callback turns the item data back into a record, compares one field in ascending order, and
 * passes the result through Direction, which applies the descending flag. The two coded columns
 * are compared by their displayed text, so sorting and display share the same functions. Nothing
 * is stored between calls.
 */
#include "console/panes/process/ProcessColumns.h"

#include "common/model/Process.h"
#include "common/util/TimeUtil.h"
#include "platform/base/Strings.h"

namespace
{
const CProcessImage& Image(LPARAM data)
{
    // Only an address is held, so the row's record has to stay alive for as long as the list may
    // sort.
    return *reinterpret_cast<const CProcessImage*>(data);
}

const CProcess& Process(LPARAM data)
{
    return *reinterpret_cast<const CProcess*>(data);
}

// Only the sign counts: a clamped difference (INT_MIN) has no negation.
int Direction(int ascending, LPARAM descending)
{
    // A result of 7 becomes 1, or -1 when descending; 0 stays 0, so equal rows tie in both
    // directions.
    const int sign = ascending < 0 ? -1 : (ascending > 0 ? 1 : 0);
    return descending ? -sign : sign;
}

template <class T> int Numeric(T a, T b)
{
    // Compared, not subtracted: a difference can overflow or, for unsigned values, wrap, as 4 - 8
    // would.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Byte-wise, case-sensitive, as the multibyte compare of the system orders texts.
int Bytes(const std::string& a, const std::string& b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string FileNamePart(const std::string& path)
{
    const size_t slash = path.find_last_of('\\');
    // "C:\Tools\a.exe" gives "a.exe"; a text without a backslash is taken whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

std::string AllowedByText(const std::string& allowedBy)
{
    if (allowedBy.empty())
        return "[Shield off]";
    // A leading slash marks a fixed code; anything else is shown as it stands.
    if (allowedBy[0] != '/')
        return allowedBy;
    if (allowedBy == "/Admin")
        return "[Administrator]";
    if (allowedBy == "/QVSrv")
        return "[Quillorvane server]";
    if (allowedBy == "/QVClient")
        return "[Quillorvane client]";
    if (allowedBy == "/System")
        return "[System process]";
    // A code not listed above ends here, so a new one needs its own line to be readable.
    return "???";
}

std::string BlockedByText(const std::string& blockedBy)
{
    if (blockedBy.empty())
        return "[No rule]";
    if (blockedBy[0] != '/')
        return blockedBy;
    if (blockedBy == "/Admin")
        return "[Administrator]";
    if (blockedBy == "/Checksum")
        return "[Invalid checksum]";
    if (blockedBy == "/Notfound")
        return "[Not registered]";
    if (blockedBy == "/CmdLine")
        return "[Invalid command line]";
    return "???";
}

int CompareFileName(LPARAM a, LPARAM b, LPARAM descending)
{
    return Direction(
        CompareNoCase(FileNamePart(Image(a).GetFullPath()), FileNamePart(Image(b).GetFullPath())),
        descending);
}

int CompareFullPath(LPARAM a, LPARAM b, LPARAM descending)
{
    return Direction(CompareNoCase(Image(a).GetFullPath(), Image(b).GetFullPath()), descending);
}

int CompareRuleList(LPARAM a, LPARAM b, LPARAM descending)
{
    return Direction(CompareNoCase(Image(a).GetRuleListText(), Image(b).GetRuleListText()),
                     descending);
}

int CompareChecksum(LPARAM a, LPARAM b, LPARAM descending)
{
    // Compared as signed numbers, as the program pane prints them: 0xFFFFFFFF counts as -1 and
    // comes before 0.
    return Direction(
        Numeric(static_cast<INT>(Image(a).GetChecksum()), static_cast<INT>(Image(b).GetChecksum())),
        descending);
}

int ComparePid(LPARAM a, LPARAM b, LPARAM descending)
{
    return Direction(Numeric(Process(a).GetPid(), Process(b).GetPid()), descending);
}

int CompareTimestamp(LPARAM a, LPARAM b, LPARAM descending)
{
    return Direction(FileTimeDiff(Process(a).GetTimestamp(), Process(b).GetTimestamp()),
                     descending);
}

int CompareProcessName(LPARAM a, LPARAM b, LPARAM descending)
{
    return Direction(CompareNoCase(Process(a).GetProcessName(), Process(b).GetProcessName()),
                     descending);
}

int CompareUser(LPARAM a, LPARAM b, LPARAM descending)
{
    // Case counts here, unlike for process names: "Zoe" comes before "adam", because 'Z' is 90 and
    // 'a' is 97.
    return Direction(Bytes(Process(a).GetUser(), Process(b).GetUser()), descending);
}

int CompareParent(LPARAM a, LPARAM b, LPARAM descending)
{
    return Direction(Bytes(Process(a).GetParent(), Process(b).GetParent()), descending);
}

int CompareCommandLine(LPARAM a, LPARAM b, LPARAM descending)
{
    return Direction(Bytes(Process(a).GetCommandLine(), Process(b).GetCommandLine()), descending);
}

int CompareAllowedBy(LPARAM a, LPARAM b, LPARAM descending)
{
    // By the shown text, an empty value sorts as "[Shield off]" and so comes before "/System",
    // which sorts as "[System process]".
    return Direction(
        Bytes(AllowedByText(Process(a).GetAllowedBy()), AllowedByText(Process(b).GetAllowedBy())),
        descending);
}

int CompareBlockedBy(LPARAM a, LPARAM b, LPARAM descending)
{
    return Direction(
        Bytes(BlockedByText(Process(a).GetBlockedBy()), BlockedByText(Process(b).GetBlockedBy())),
        descending);
}
