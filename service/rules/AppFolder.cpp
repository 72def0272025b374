/*
 * Finds the service's folder and turns names below it into Linux paths; the folder stays a Windows
 * path until ApplicationFile maps the joined name.
 */
#include "service/rules/AppFolder.h"

#include "common/log/Log.h"
#include "common/model/RecordText.h"
#include "common/registry/ProductRegistry.h"
#include "platform/base/Errors.h"
#include "platform/files/DriveMap.h"

std::string DefaultApplicationFolder()
{
    std::string folder;
    GetApplicationPath(folder);
    return folder;
}

std::string ApplicationFile(const std::string& applicationFolder, const char* relative)
{
    // Plain joining: relative must bring its own leading backslash.
    const std::string windows = applicationFolder + relative;
    if (auto linux = WindowsPathToLinux(windows))
        return *linux;
    LogError(__FILE__, __LINE__, "The file %s lies on no drive of the machine.",
             LoggableText(windows).c_str());
    // Set after the logging, which could change the last error.
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::string();
}
