#include "service/rules/AppFolder.h"

#include "platform/files/DriveMap.h"
#include "common/registry/ProductRegistry.h"

std::string DefaultApplicationFolder()
{
    std::string folder;
    GetApplicationPath(folder);
    return folder;
}

std::string ApplicationFile(const std::string& applicationFolder, const char* relative)
{
    const std::string windows = applicationFolder + relative;
    if (auto linux = WindowsPathToLinux(windows))
        return *linux;
    return windows;
}
