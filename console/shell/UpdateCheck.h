// Check for Updates: opens the maker's update page in the default web browser, telling it
// the system's version and the installed product's. Nothing is downloaded or run: the page
// is only shown.
#pragma once

#include "common/util/PercentEncode.h"
#include "platform/base/SystemVersion.h"
#include "platform/ui/Window.h"

#include <string>

// The maker's update page.
constexpr const char* UPDATE_PAGE = "https://www.mervantel.example/cgi-bins/get_qvane_update.asp";

// The version values the page is told; each is "1.1" unless the installation gives one.
struct CUpdateQuery
{
    std::string versionString = "1.1";
    std::string versionMajor = "1.1";
    std::string versionMinor = "1.1";
};

// The update request: the page, "?", then CGIURL (empty), OSVersion ("WinNT <major>.<minor>
// (<build>)"), Version, MaxVersion and MinVersion, each "key=value" with the value
// percent-encoded, joined by "&".
std::string MakeUpdateUrl(const CSystemVersion& system, const CUpdateQuery& query);

// The time of a successful check (seconds since 1970), the profile value "UpdChkTime".
void SetUpdateCheckTime(DWORD time);

// The Check for Updates command (32884 of the Help menu; also after the update reminder).
// owner: the window its message boxes belong to. TRUE when the browser was started.
BOOL CheckForUpdate(HWND owner);
