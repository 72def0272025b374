/*
 * Builds the update page's address from the system's and the product's versions and shows it in
 * the default browser. CheckForUpdate stops at the first step that fails: the system must be
 * Windows NT, the product must be found under its expected name, and the browser must start. The
 * check time is stored last, so a failed attempt leaves the previous time in place.
 */
#include "console/shell/UpdateCheck.h"

#include "common/log/Log.h"
#include "common/registry/ProductValues.h"
#include "console/shell/DefaultPrograms.h"
#include "console/shell/InstalledProduct.h"
#include "platform/base/Clock.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Profile.h"

#include <cstdio>
#include <cstring>

namespace
{
constexpr const char* PRODUCT_NAME = "Quillorvane";
// The installed product's name is compared over at most this many characters.
constexpr size_t PRODUCT_NAME_COMPARED = 20;
// The version values are read into buffers of this many characters (with the terminator).
constexpr size_t VERSION_BUFFER = 32;

void TakeValue(const std::optional<std::string>& value, std::string& into)
{
    // A missing value, or one of 32 or more characters, leaves the default "1.1" standing; 31 is
    // the longest taken.
    if (value && value->size() < VERSION_BUFFER)
        into = *value;
}
} // namespace

std::string MakeUpdateUrl(const CSystemVersion& system, const CUpdateQuery& query)
{
    char osVersion[64];
    std::snprintf(osVersion, sizeof osVersion, "WinNT %lu.%lu (%lu)",
                  static_cast<unsigned long>(system.majorVersion),
                  static_cast<unsigned long>(system.minorVersion),
                  static_cast<unsigned long>(system.buildNumber));
    return std::string(UPDATE_PAGE) + "?CGIURL=&OSVersion=" + PercentEncode(osVersion) +
           "&Version=" + PercentEncode(query.versionString) +
           "&MaxVersion=" + PercentEncode(query.versionMajor) +
           "&MinVersion=" + PercentEncode(query.versionMinor);
}

void SetUpdateCheckTime(DWORD time)
{
    WriteProfileInt(CONSOLE_SETTINGS_SECTION, CONSOLE_UPDATE_CHECK_TIME, time);
}

BOOL CheckForUpdate(HWND owner)
{
    CSystemVersion system;
    if (!GetSystemVersion(system) || system.platformId != VER_PLATFORM_WIN32_NT)
    {
        LogError(__FILE__, __LINE__, "CheckForUpdate: Unsupported OS!");
        return FALSE;
    }
    CInstalledProduct product;
    // The limit of 20 exceeds the name's 11 characters, so the terminator is compared too and a
    // longer name such as "Quillorvane X" is refused.
    if (!ReadInstalledProduct(product) || !product.productName ||
        std::strncmp(product.productName->c_str(), PRODUCT_NAME, PRODUCT_NAME_COMPARED) != 0)
    {
        MessageBox(owner,
                   "Cannot check for updates, since Quillorvane is not\ninstalled properly! "
                   "(Not found in the MSI database.)",
                   PRODUCT_NAME, MB_OK);
        return FALSE;
    }
    CUpdateQuery query;
    TakeValue(product.versionString, query.versionString);
    TakeValue(product.versionMajor, query.versionMajor);
    TakeValue(product.versionMinor, query.versionMinor);

    if (!StartDefaultBrowser(MakeUpdateUrl(system, query)))
    {
        MessageBox(owner, "Failed to start default web browser!", PRODUCT_NAME, MB_OK);
        return FALSE;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // Moves the tick count from the FILETIME epoch of 1601 to 1970, then drops the fraction of a
    // second.
    SetUpdateCheckTime(
        static_cast<DWORD>((FileTimeToU64(now) - FILETIME_UNIX_EPOCH) / FILETIME_TICKS_PER_SECOND));
    return TRUE;
}
