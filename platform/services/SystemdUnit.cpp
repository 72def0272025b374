/*
 * Turns a service record into the text of a systemd unit and carries a service's progress through
 * systemd's one-line status text. BuildSystemdUnit splits the Windows command line, maps the
 * program to its Linux path and quotes each word; anything it cannot express faithfully in a unit
 * gives nullopt instead of a partial unit. SystemdStatusText and ParseSystemdStatusText are a
 * pair: the check point wording of one must stay what the other searches for.
 */
#include "platform/services/SystemdUnit.h"

#include "platform/files/DriveMap.h"
#include "platform/files/MachineRoot.h"
#include "platform/process/CommandLine.h"
#include "platform/services/ServiceControl.h"
#include "platform/services/ServiceRecords.h"

#include <cctype>
#include <cstdio>

namespace
{
bool HasControlCharacter(std::string_view text)
{
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would otherwise
    // be negative and count as control characters.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A value of a unit line: one line, specifiers escaped.
std::string UnitValue(std::string_view text)
{
    // A line break turned into a blank cannot begin another directive. "50% load" becomes "50%%
    // load", which systemd reads back as one percent sign.
    std::string out;
    for (const char c : text)
    {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            out += ' ';
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

const char* StateWord(DWORD state)
{
    switch (state)
    {
    case SERVICE_START_PENDING:
        return "Start pending";
    case SERVICE_RUNNING:
        return "Running";
    case SERVICE_STOP_PENDING:
        return "Stop pending";
    case SERVICE_STOPPED:
        return "Stopped";
    default:
        return "State";
    }
}
} // namespace

std::string SystemdUnitName(std::string_view serviceName)
{
    return std::string(serviceName) + ".service";
}

std::string SystemdUnitFolder()
{
    return GetMachineSetting("SystemdUnitFolder", "/etc/systemd/system");
}

std::string QuoteSystemdWord(std::string_view word)
{
    std::string out = "\"";
    for (const char c : word)
    {
        // Backslash and quote are escaped for the quoted string; percent and dollar are doubled,
        // as ExecStart would otherwise expand them as specifiers and variables. The word a"b $5
        // becomes "a\"b $$5".
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '%')
            out += '%';
        if (c == '$')
            out += '$';
        out += c;
    }
    out += '"';
    return out;
}

std::optional<std::string> BuildSystemdUnit(const CServiceRecord& record,
                                            const std::vector<std::string>& serviceDependencies)
{
    std::vector<std::string> args = CommandLineToArgv(record.imagePath);
    // The program must be named with a drive letter, as in C:\svc\a.exe; a bare name is refused,
    // not searched for. The length is tested before the characters are indexed.
    if (args.empty() || args[0].size() < 3 || args[0][1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(args[0][0])))
        return std::nullopt;
    const auto program = WindowsPathToLinux(args[0]);
    if (!program)
        return std::nullopt;
    args[0] = *program;
    std::string exec;
    for (const auto& a : args)
    {
        // Refused rather than blanked as in UnitValue, since a changed argument would reach the
        // program.
        if (HasControlCharacter(a))
            return std::nullopt;
        if (!exec.empty())
            exec += ' ';
        exec += QuoteSystemdWord(a);
    }
    const std::string& title = !record.description.empty()   ? record.description
                               : !record.displayName.empty() ? record.displayName
                                                             : record.name;
    std::string unit;
    unit += "[Unit]\n";
    unit += "Description=" + UnitValue(title) + "\n";
    // The drivers' devices watch mounts and need the kernel's modules.
    std::string after = "local-fs.target systemd-modules-load.service";
    std::string required;
    for (const auto& d : serviceDependencies)
    {
        // The unit lists are separated by blanks, so a name containing one would read as two
        // units.
        if (HasControlCharacter(d) || d.find_first_of(" \t/\\") != std::string::npos)
            return std::nullopt;
        const std::string unitName = UnitValue(SystemdUnitName(d));
        // Each dependency goes into both lists: Requires pulls the unit in but sets no order, and
        // After alone would not start it.
        after += ' ';
        after += unitName;
        if (!required.empty())
            required += ' ';
        required += unitName;
    }
    unit += "After=" + after + "\n";
    if (!required.empty())
        unit += "Requires=" + required + "\n";
    unit += "\n[Service]\n";
    // With notify the unit stays "activating", which Query reports as start pending, until the
    // main process signals that it is ready.
    unit += "Type=notify\n";
    unit += "NotifyAccess=main\n";
    unit += "ExecStart=" + exec + "\n";
    const std::string root = GetMachineRoot();
    if (root != QV_DEFAULT_MACHINE_ROOT)
    {
        if (HasControlCharacter(root))
            return std::nullopt;
        unit += "Environment=" + QuoteSystemdWord("QV_MACHINE=" + root) + "\n";
    }
    unit += "KillSignal=SIGTERM\n";
    // Mixed sends SIGTERM to the main process alone; what is left of the group gets SIGKILL after
    // it ends or the 120 seconds run out.
    unit += "KillMode=mixed\n";
    unit += "TimeoutStopSec=120\n";
    // The service guards its own restarts (a crash within minutes is refused).
    unit += "Restart=no\n";
    unit += "\n[Install]\n";
    // Takes effect only when the unit is enabled, which the backend does for auto-start services.
    unit += "WantedBy=multi-user.target\n";
    return unit;
}

std::string SystemdStatusText(DWORD state, DWORD checkPoint, DWORD waitHint, DWORD exitCode)
{
    char text[128];
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
        std::snprintf(text, sizeof text, "%s: check point %lu, wait hint %lu ms", StateWord(state),
                      static_cast<unsigned long>(checkPoint), static_cast<unsigned long>(waitHint));
    else if (state == SERVICE_STOPPED)
        std::snprintf(text, sizeof text, "Stopped: exit code %lu",
                      static_cast<unsigned long>(exitCode));
    else
        std::snprintf(text, sizeof text, "%s", StateWord(state));
    return text;
}

void ParseSystemdStatusText(std::string_view text, DWORD& checkPoint, DWORD& waitHint)
{
    // Cleared first, so text in another form, such as "Running", yields zeros.
    checkPoint = 0;
    waitHint = 0;
    const std::string s(text);
    const size_t at = s.find("check point ");
    if (at == std::string::npos)
        return;
    unsigned long cp = 0, hint = 0;
    // Both numbers must be found or neither is taken: "Start pending: check point 3, wait hint
    // 2000 ms" gives 3 and 2000.
    if (std::sscanf(s.c_str() + at, "check point %lu, wait hint %lu ms", &cp, &hint) == 2)
    {
        checkPoint = static_cast<DWORD>(cp);
        waitHint = static_cast<DWORD>(hint);
    }
}
