/*
 * Reads browser versions and the registered HTTP open command from HKEY_LOCAL_MACHINE, and starts
 * a process to show a URL. Nothing is cached, so each call reads the registry again. ShowPage
 * first asks GetDefaultBrowserPath for a program; only when that fails does it rewrite the URL and
 * hand it to the desktop's opener. A process that cannot be started is reported in a message box,
 * not through the return value.
 */
#include "libs/sdmextend/SDMBrowser.h"

#include "libs/sdmextend/SdmFrame.h"
#include "libs/sdmextend/SdmLog.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"
#include "platform/process/CreateProcess.h"
#include "platform/registry/Registry.h"

#include <cctype>
#include <cstdio>

namespace
{
// Takes a single digit, not the whole major number: "4.76" gives 4, "11.0" gives 1, and a text
// without digits gives 0.
int FirstDigit(const std::string& text)
{
    for (const char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)))
            return c - '0';
    return 0;
}

bool ReadText(HKEY root, const char* path, const char* name, std::string& text)
{
    CRegKey key;
    return key.Open(root, path, KEY_READ) == ERROR_SUCCESS &&
           key.QueryStringValue(name, text) == ERROR_SUCCESS;
}

// The desktop's own opener of URLs, started from its full path.
constexpr const char* DESKTOP_OPENER = "/usr/bin/xdg-open";
} // namespace

int CSDMBrowser::GetIEVersion()
{
    std::string version;
    if (!ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", "Version", version))
        return 0;
    return FirstDigit(version);
}

int CSDMBrowser::GetNSVersion()
{
    std::string version;
    // The second key is read only when the first value cannot be read; a first value without
    // digits ends the search with 0.
    if (ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Netscape\\Netscape Navigator", "CurrentVersion",
                 version) ||
        ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Netscape\\Netscape 6", "CurrentVersion", version))
        return FirstDigit(version);
    return 0;
}

BOOL CSDMBrowser::GetDefaultBrowserPath(DWORD length, char* buffer)
{
    if (!buffer || length == 0)
        return 0;
    buffer[0] = '\0';
    std::string command;
    // Lengths up to 3 are refused first, because length - 3 below is unsigned and would wrap
    // around or leave no room.
    if (length <= 3 ||
        !ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\HTTP\\shell\\open\\command", nullptr,
                  command) ||
        command.empty())
    {
        SDM_LOG_WARNING(ESdmLogArea::Browser, "Default Browser not found in the registry");
        return 0;
    }
    if (command.size() > length - 3)
        command.resize(length - 3);
    std::string program;
    if (command[0] == '"')
    {
        // A closing quote may be missing, for instance after the cut above; then everything behind
        // the opening quote is taken.
        const size_t close = command.find('"', 1);
        program = command.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    else
    {
        // Searching for the blank from the last "." keeps blanks in folder names: C:\My Apps\b.exe
        // %1 gives C:\My Apps\b.exe. Without a dot the first blank ends the program.
        const size_t dot = command.rfind('.');
        const size_t blank = command.find(' ', dot == std::string::npos ? 0 : dot);
        program = command.substr(0, blank);
    }
    std::snprintf(buffer, length, "%s", program.c_str());
    return 1;
}

BOOL CSDMBrowser::ShowPage(const char* url, const char* anchor)
{
    std::string target = url ? url : "";
    if (anchor && *anchor)
        target += std::string("#") + anchor;
    char browser[256];
    CProcessHandle process;
    if (GetDefaultBrowserPath(sizeof browser, browser))
    {
        // The URL is one quoted argument; quotes inside it could not end it.
        std::string quoted;
        for (const char c : target)
            if (c != '"')
                quoted += c;
        const std::string commandLine = std::string("\"") + browser + "\" \"" + quoted + "\"";
        if (!CreateProcess(browser, commandLine, CStartupInfo{}, process))
            SdmMessageBox(0, "Can't find a browser to display the requested page", "CreateProcess",
                          MB_ICONERROR, __FILE__, __LINE__);
        // Once a browser is registered the desktop's opener is not tried, even if the start failed
        // and the message was shown.
        return 1;
    }
    // No registered browser: the desktop opens the URL with the user's own choice.
    std::string link = target;
    for (size_t i = 7; i < link.size(); ++i)
    {
        if (link[i] == ':')
            link[i] = '|';
        else if (link[i] == '\\')
            link[i] = '/';
    }
    std::string quoted;
    for (const char c : link)
        if (c != '"')
            quoted += c;
    // The opener's Linux path is converted to the Windows form before it is passed to
    // CreateProcess; a failed conversion gives an empty string, which the test below reports like
    // a failed start.
    const std::string opener = LinuxPathToWindows(DESKTOP_OPENER).value_or("");
    const std::string commandLine = "\"" + opener + "\" \"" + quoted + "\"";
    if (opener.empty() || !CreateProcess(opener, commandLine, CStartupInfo{}, process))
        SdmMessageBox(0, "Can't find a browser to display the requested page", "CreateProcess",
                      MB_ICONERROR, __FILE__, __LINE__);
    return 1;
}
