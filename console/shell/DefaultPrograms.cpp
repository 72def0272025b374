/*
 * Looks up the user's browser and mail client in the registry and falls back to the desktop's
 * openers when a look-up fails. The browser comes back as a command line, which
 * StartDefaultBrowser splits before it adds the URL; the mailer comes back as a finished argument
 * vector. Registry failures are logged in ReadDefault, so the callers only choose the next source.
 */
#include "console/shell/DefaultPrograms.h"

#include "common/log/Log.h"
#include "common/util/RegValue.h"
#include "platform/base/Errors.h"
#include "platform/files/Environment.h"
#include "platform/process/CommandLine.h"
#include "platform/shell/ShellLaunch.h"

#include <unistd.h>

namespace
{
// The registry reads of the look-ups hold at most this many characters.
constexpr DWORD MAX_COMMAND = 260;

// The default value (REG_SZ or REG_EXPAND_SZ) of a key. A failure is logged as the text
// for the open or the read with the return code after it.
bool ReadDefault(HKEY root, const std::string& subKey, std::string& text,
                 const std::string& openFailed, const std::string& readFailed)
{
    CRegKey key;
    LONG rc = key.Open(root, subKey, KEY_QUERY_VALUE);
    // Follows the step under way, so the one log line at the end names the open or the read,
    // whichever failed.
    const std::string* failed = &openFailed;
    if (rc == ERROR_SUCCESS)
    {
        failed = &readFailed;
        DWORD type = REG_NONE;
        std::string data;
        rc = QueryRegValue(key, nullptr, type, data, MAX_COMMAND);
        // A value of another type counts as a failed read and is logged like one.
        if (rc == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ)
            rc = ERROR_DATATYPE_MISMATCH;
        if (rc == ERROR_SUCCESS)
        {
            text = RegDataToText(data);
            return true;
        }
    }
    LogError(__FILE__, __LINE__, "%s%lu", failed->c_str(), static_cast<unsigned long>(rc));
    return false;
}

// Wants an absolute path that this user may execute. A bare name such as "mailer" is refused,
// since PATH is not searched.
bool Installed(const std::string& program)
{
    return !program.empty() && program[0] == '/' && ::access(program.c_str(), X_OK) == 0;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // The search goes on behind the inserted text. An address that itself contains "%1" is
    // therefore not replaced again, which would never end.
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

bool RegisteredBrowser(std::string& command)
{
    std::string documentClass;
    if (!ReadDefault(HKEY_CLASSES_ROOT, ".htm", documentClass,
                     "Failed to open \".htm\" registry key. ret=",
                     "Failed to open \".htm\" default value. ret="))
        return false;
    const std::string classKey = documentClass + "\\shell\\open\\command";
    if (!ReadDefault(HKEY_CLASSES_ROOT, classKey, command,
                     "Failed to open \"" + classKey + "\" registry key. ret=",
                     "Failed to open \"" + classKey + "\" default value. ret="))
        return false;
    // The quoted form is tried first: "browser" "%1" is cut to "browser" and a blank, while a cut
    // at %1 alone would leave an unpaired quote. Whatever follows the placeholder goes too.
    size_t cut = command.find("\"%1");
    if (cut == std::string::npos)
        cut = command.find("%1");
    if (cut != std::string::npos)
        command.erase(cut);
    return true;
}

bool RegisteredMailer(const std::string& address, std::vector<std::string>& command)
{
    const std::string clients = "SOFTWARE\\Clients\\Mail";
    std::string client, line;
    // The second key is built from the client name the first read found, so it is not tried when
    // that read fails.
    if (!ReadDefault(HKEY_LOCAL_MACHINE, clients, client,
                     "RegOpenKeyEx failed. ret=", "RegQueryValue failed. ret=") ||
        !ReadDefault(HKEY_LOCAL_MACHINE,
                     clients + "\\" + client + "\\Protocols\\mailto\\shell\\open\\command", line,
                     "RegOpenKeyEx<2> failed. ret=", "RegQueryValue<2> failed. ret="))
        return false;
    // The address goes into the arguments, never into the line they are read from.
    command = CommandLineToArgv(ExpandEnvironmentStrings(line));
    for (std::string& argument : command)
        ReplaceAll(argument, "%1", address);
    return true;
}
} // namespace

BOOL GetDefaultBrowserCommand(std::string& command)
{
    command.clear();
    if (RegisteredBrowser(command))
        return TRUE;
    command.clear();
    const std::string opener = GetDesktopOpener();
    if (!Installed(opener))
        return FALSE;
    // Quoted because the result is split into arguments again; a blank in the path would otherwise
    // break it in two.
    command = QuoteCommandLineProgram(opener);
    return TRUE;
}

BOOL GetDefaultMailCommand(const std::string& address, std::vector<std::string>& command)
{
    command.clear();
    if (RegisteredMailer(address, command))
        return TRUE;
    command.clear();
    const std::string mailer = GetDesktopMailer();
    if (!Installed(mailer))
        return FALSE;
    // Already a vector, so neither part needs quoting.
    command = {mailer, address};
    return TRUE;
}

BOOL StartDefaultBrowser(const std::string& url)
{
    std::string browser;
    if (!GetDefaultBrowserCommand(browser))
        browser.clear();
    std::vector<std::string> argv = CommandLineToArgv(browser);
    argv.push_back(url);
    return ShellStartProgram(argv);
}
