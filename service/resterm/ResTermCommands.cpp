/*
 * Turns a blocked-by text and a process record into the strings the dialog shows and the command
 * lines it starts. The functions keep no state and start nothing themselves: the dialog first
 * describes the reason, and later passes the same blocked-by text back to build the console
 * request, so both functions must agree on which reasons have an action. Console requests share
 * one helper that puts the host argument first.
 */
#include "service/resterm/ResTermCommands.h"

#include "common/util/PercentEncode.h"
#include "platform/process/CommandLine.h"

namespace
{
constexpr const char* CONSOLE_PROGRAM = "\\Quillorvane.exe";
constexpr const char* CONSOLE_LOCAL_HOST = "(local host)";

CLaunch Console(const std::string& applicationFolder, std::vector<std::string> args)
{
    // The host goes in front of the request's own arguments: {"/p", "1234:q"} becomes {"(local
    // host)", "/p", "1234:q"}.
    args.insert(args.begin(), CONSOLE_LOCAL_HOST);
    return {applicationFolder + CONSOLE_PROGRAM, std::move(args)};
}
} // namespace

CBlockReason DescribeBlockReason(const std::string& blockedBy)
{
    // Starts as a rule's block with no action and no key, so the last two branches need to set the
    // line alone.
    CBlockReason r;
    if (blockedBy.empty() || blockedBy == REASON_NOTFOUND)
    {
        // An empty text and REASON_NOTFOUND differ in the final full stop of the line and in
        // nothing else.
        r.line = blockedBy.empty() ? "Not registered." : "Not registered";
        r.actionText = "Insert this process into a rule";
        r.kind = BLOCK_KIND_NOT_REGISTERED;
        r.showInsertKey = true;
    }
    else if (blockedBy == REASON_CMDLINE)
    {
        r.line = "Unrecognized command line";
        r.actionText = "Insert this command line in the list";
        r.kind = BLOCK_KIND_COMMAND_LINE;
        r.showInsertKey = true;
    }
    else if (blockedBy == REASON_CHECKSUM)
    {
        r.line = "Has been modified";
        r.actionText = "Update rule to reflect the change";
        r.kind = BLOCK_KIND_MODIFIED;
    }
    else if (blockedBy[0] == '/')
    {
        // Another reason of the service's own: no action, as for a rule.
        r.line = "???";
    }
    else
    {
        r.line = "Blocked by rule '" + blockedBy + "'";
    }
    return r;
}

std::string ShownCommandLine(const CProcess& process)
{
    // The record keeps the arguments alone; the person reads the program with them.
    std::string line = QuoteCommandLineProgram(process.GetFullPath());
    // Without arguments no blank is added, so the line ends with the program.
    if (!process.GetCommandLine().empty())
        line += " " + process.GetCommandLine();
    return line;
}

std::vector<std::pair<std::string, std::string>> ProcessInformation(const CProcess& process,
                                                                    bool withCommandLine)
{
    std::vector<std::pair<std::string, std::string>> lines = {
        {"Process ID:", std::to_string(process.GetPid())},
        {"Name:", process.GetProcessName()},
        {"Path:", process.GetFullPath()},
    };
    if (withCommandLine)
        lines.emplace_back("Command line:", ShownCommandLine(process));
    return lines;
}

CLaunch FrontwinCommand(const std::string& applicationFolder, HWND dialog)
{
    return {applicationFolder + "\\Frontwin.exe", {std::to_string(dialog)}};
}

CLaunch HelpCommand(const std::string& applicationFolder)
{
    return {applicationFolder + "\\QVLocAd.exe", {"/M", std::to_string(QVLOCAD_HELP_TOPIC)}};
}

std::optional<CLaunch> InsertIntoRuleCommand(const std::string& applicationFolder, DWORD pid,
                                             const std::string& blockedBy, DWORD position,
                                             HWND dialog, bool force)
{
    // The letter tells the console which change is asked for. The tests mirror those of
    // DescribeBlockReason; a reason that gains an action text there needs a letter here, or its
    // link does nothing.
    char letter = 0;
    if (blockedBy.empty() || blockedBy == REASON_NOTFOUND)
        letter = 'i';
    else if (blockedBy == REASON_CMDLINE)
        letter = 'c';
    else if (blockedBy == REASON_CHECKSUM)
        letter = 'u';
    else
        return std::nullopt;
    // Process 1234, not registered, with the link at left 1000 and top 600, gives
    // "1234:i:39322600".
    const std::string request = std::to_string(pid) + ":" + letter + ":" + std::to_string(position);
    std::vector<std::string> args = {"/p", request, "/h", std::to_string(dialog)};
    // The force argument counts for a modified program alone; with the other letters it is
    // ignored.
    if (letter == 'u' && force)
        args.push_back("/F");
    return Console(applicationFolder, std::move(args));
}

CLaunch QuarantineCommand(const std::string& applicationFolder, DWORD pid)
{
    return Console(applicationFolder, {"/p", std::to_string(pid) + ":q"});
}

std::string TaskListAddress(const std::string& address, const std::string& imageName)
{
    // An address that already has a query is extended with '&', otherwise '?' opens one:
    // "page?x=1" becomes "page?x=1&name=a.exe".
    const char join = address.find('?') == std::string::npos ? '?' : '&';
    return address + join + "name=" + PercentEncode(imageName);
}

CLaunch TaskListCommand(const std::string& browser, const std::string& address,
                        const std::string& imageName)
{
    return {browser, {TaskListAddress(address, imageName)}};
}

DWORD PackScreenPosition(LONG left, LONG top)
{
    // Both values are masked to 16 bits before they are joined. Without the mask a negative left,
    // as on a screen left of the primary one, would fill the upper half with ones: left -8 and top
    // 600 give 0x0258FFF8, with the top intact.
    return (static_cast<DWORD>(top & 0xFFFF) << 16) | static_cast<DWORD>(left & 0xFFFF);
}
