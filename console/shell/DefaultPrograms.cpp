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

// Where reading a key's default value failed.
enum class EReadStep
{
    None,
    Open,
    Query,
};

// The default value (REG_SZ or REG_EXPAND_SZ) of a key; *rc gets the failure's code.
EReadStep ReadDefault(HKEY root, const std::string& subKey, std::string& text, LONG* rc)
{
    CRegKey key;
    *rc = key.Open(root, subKey, KEY_QUERY_VALUE);
    if (*rc != ERROR_SUCCESS)
        return EReadStep::Open;
    DWORD type = REG_NONE;
    std::string data;
    *rc = QueryRegValue(key, nullptr, type, data, MAX_COMMAND);
    if (*rc == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ)
        *rc = ERROR_DATATYPE_MISMATCH;
    if (*rc != ERROR_SUCCESS)
        return EReadStep::Query;
    text = RegDataToText(data);
    return EReadStep::None;
}

bool Installed(const std::string& program)
{
    return !program.empty() && program[0] == '/' && ::access(program.c_str(), X_OK) == 0;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

bool RegisteredBrowser(std::string& command)
{
    std::string documentClass;
    LONG rc = ERROR_SUCCESS;
    switch (ReadDefault(HKEY_CLASSES_ROOT, ".htm", documentClass, &rc))
    {
    case EReadStep::Open:
        LogError(__FILE__, __LINE__, "Failed to open \".htm\" registry key. ret=%lu",
                 static_cast<unsigned long>(rc));
        return false;
    case EReadStep::Query:
        LogError(__FILE__, __LINE__, "Failed to open \".htm\" default value. ret=%lu",
                 static_cast<unsigned long>(rc));
        return false;
    case EReadStep::None:
        break;
    }
    const std::string classKey = documentClass + "\\shell\\open\\command";
    switch (ReadDefault(HKEY_CLASSES_ROOT, classKey, command, &rc))
    {
    case EReadStep::Open:
        LogError(__FILE__, __LINE__, "Failed to open \"%s\" registry key. ret=%lu",
                 classKey.c_str(), static_cast<unsigned long>(rc));
        return false;
    case EReadStep::Query:
        LogError(__FILE__, __LINE__, "Failed to open \"%s\" default value. ret=%lu",
                 classKey.c_str(), static_cast<unsigned long>(rc));
        return false;
    case EReadStep::None:
        break;
    }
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
    std::string client;
    LONG rc = ERROR_SUCCESS;
    switch (ReadDefault(HKEY_LOCAL_MACHINE, clients, client, &rc))
    {
    case EReadStep::Open:
        LogError(__FILE__, __LINE__, "RegOpenKeyEx failed. ret=%lu",
                 static_cast<unsigned long>(rc));
        return false;
    case EReadStep::Query:
        LogError(__FILE__, __LINE__, "RegQueryValue failed. ret=%lu",
                 static_cast<unsigned long>(rc));
        return false;
    case EReadStep::None:
        break;
    }
    std::string line;
    switch (ReadDefault(HKEY_LOCAL_MACHINE,
                        clients + "\\" + client + "\\Protocols\\mailto\\shell\\open\\command", line,
                        &rc))
    {
    case EReadStep::Open:
        LogError(__FILE__, __LINE__, "RegOpenKeyEx<2> failed. ret=%lu",
                 static_cast<unsigned long>(rc));
        return false;
    case EReadStep::Query:
        LogError(__FILE__, __LINE__, "RegQueryValue<2> failed. ret=%lu",
                 static_cast<unsigned long>(rc));
        return false;
    case EReadStep::None:
        break;
    }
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
