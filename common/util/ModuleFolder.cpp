/*
 * Cuts a path at its last backslash by text alone, without asking the file system; "C:\x.exe"
 * gives "C:", and a bare file name gives "".
 */
#include "common/util/ModuleFolder.h"

#include "platform/files/SystemFolders.h"

std::string PathFolder(std::string_view path)
{
    const size_t slash = path.find_last_of('\\');
    std::string folder(path.substr(0, slash == std::string_view::npos ? 0 : slash));
    TrimTrailingBackslashes(folder);
    return folder;
}

std::string GetModuleFolder()
{
    return PathFolder(GetModuleFileNameString());
}

void TrimTrailingBackslashes(std::string& path)
{
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
}
