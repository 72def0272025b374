#include "service/rules/AppFolder.h"

#include "platform/files/DriveMap.h"
#include "platform/files/SystemFolders.h"
#include "platform/registry/Registry.h"

std::string DefaultApplicationFolder()
{
    CRegKey key;
    std::string folder;
    if (key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervantel\\Quillorvane", KEY_QUERY_VALUE) == 0 &&
        key.QueryStringValue("ApplicationPath", folder) == 0 && !folder.empty())
    {
        while (!folder.empty() && folder.back() == '\\')
            folder.pop_back();
        return folder;
    }
    folder = GetModuleFileNameString();
    const size_t slash = folder.rfind('\\');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

std::string ApplicationFile(const std::string& applicationFolder, const char* relative)
{
    const std::string windows = applicationFolder + relative;
    if (auto linux = WindowsPathToLinux(windows))
        return *linux;
    return windows;
}
