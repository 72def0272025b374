/*
 * Turns a help file's name into the path of a page below it and hands that page to
 * ShellOpenDocument, whose result is returned.
 */
#include "platform/shell/HtmlHelp.h"

#include "platform/shell/ShellLaunch.h"

#include <string>

namespace
{
// A page of the help folder; separators follow the help file's own form.
std::string HelpPage(const std::string& helpFile, const std::string& relative)
{
    // One backslash anywhere selects backslashes: "C:\Help\app.chm" with context 12 gives
    // "C:\Help\app.chm\context\12.html".
    const char separator = helpFile.find('\\') != std::string::npos ? '\\' : '/';
    std::string page = helpFile;
    while (!page.empty() && (page.back() == '\\' || page.back() == '/'))
        page.pop_back();
    for (const char c : relative)
        page += c == '/' ? separator : c;
    return page;
}
} // namespace

BOOL HtmlHelpContext(const std::string& helpFile, DWORD contextId)
{
    return ShellOpenDocument(HelpPage(helpFile, "/context/" + std::to_string(contextId) + ".html"));
}

BOOL HtmlHelpDisplayTopic(const std::string& helpFile)
{
    return ShellOpenDocument(HelpPage(helpFile, "/index.html"));
}
