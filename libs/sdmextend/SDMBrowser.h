// Browser versions and showing a web page in the default browser.
#pragma once

#include "platform/base/Types.h"

#include <string>

class CSDMBrowser
{
  public:
    virtual ~CSDMBrowser() = default;

    // The first digit of HKLM "SOFTWARE\Microsoft\Internet Explorer" "Version"; 0 when missing.
    static int GetIEVersion();
    // The first digit of "CurrentVersion" of HKLM "SOFTWARE\Netscape\Netscape Navigator",
    // else of "SOFTWARE\Netscape\Netscape 6"; 0 when missing.
    static int GetNSVersion();
    // The program of HKLM "SOFTWARE\Classes\HTTP\shell\open\command" (read with length - 3
    // bytes): a path in quotes up to its closing quote, else cut at the first blank after
    // the last "."; 1, or 0 (logged) when there is none.
    static BOOL GetDefaultBrowserPath(DWORD length, char* buffer);
    // Shows the URL (with "#anchor") in the default browser, else through the desktop's
    // opener; 1.
    static BOOL ShowPage(const char* url, const char* anchor = nullptr);
};
