/*
 * Compares the folder stored in the registry with the folder of the running module and reports any
 * mismatch. FindRefusal does the checks and gives back a text, whose emptiness means success;
 * CheckApplicationPath turns that text into a log entry or an error box.
 */
#include "common/registry/InstallationCheck.h"

#include "common/log/Log.h"
#include "common/registry/ProductRegistry.h"
#include "common/util/ModuleFolder.h"
#include "common/util/RegValue.h"
#include "common/util/StringUtil.h"
#include "platform/base/Errors.h"
#include "platform/files/SystemFolders.h"
#include "platform/registry/Registry.h"

#include <cstdio>

namespace
{
// 261 with MAX_PATH at 260: the longest path and its terminator.
constexpr DWORD PATH_BUFFER = MAX_PATH + 1;

// Both arguments are passed whatever the format uses; printf ignores surplus ones. Text beyond 127
// characters is cut.
std::string Format(const char* format, unsigned long a, unsigned long b)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The reason the installation is refused, empty when it is sound.
std::string FindRefusal()
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return "Application registry key is missing!";
    DWORD type = REG_NONE;
    std::string data;
    const LONG rc = QueryRegValue(key, "ApplicationPath", type, data, PATH_BUFFER);
    if (rc != ERROR_SUCCESS)
        return Format("Failed to read ApplicationPath! ret=%lu, error=%lu",
                      static_cast<unsigned long>(rc), GetLastError());
    if (type != REG_SZ)
        return Format("Invalid ApplicationPath format: %lu", type, 0);
    std::string value = RegDataToText(data);
    TrimTrailingBackslashes(value);

    char module[PATH_BUFFER];
    const DWORD length = GetModuleFileName(module, PATH_BUFFER);
    // A result equal to the buffer size means the path was cut, so it is refused rather than
    // compared.
    if (length == 0 || length >= PATH_BUFFER)
        return Format("GetModuleFileName failed! ret=%lu, error=%lu", length, GetLastError());
    const std::string folder = PathFolder(std::string_view(module, length));
    if (StrEqualNoCase(folder.c_str(), value.c_str()))
        return {};
    return "ApplicationPath is different from module file name!";
}
} // namespace

BOOL CheckApplicationPath(OwnerWindow owner, const char* caption, std::string* reason)
{
    const std::string refusal = FindRefusal();
    if (refusal.empty())
        return TRUE;
    if (owner == OWNER_LOG_ONLY)
        LogCritical(__FILE__, __LINE__, "%s", refusal.c_str());
    else
        ShowError(owner, refusal, caption ? caption : "Quillorvane");
    // Written only on refusal; after success the caller's string is unchanged.
    if (reason)
        *reason = refusal;
    return FALSE;
}
