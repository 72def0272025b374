// The record text of a process as the service sends it to the companions.
#pragma once

#include "common/model/Process.h"

#include <string>

// The record of a pid and status, of a program at path.
inline std::string ProcessRecord(DWORD pid, int status, BOOL validChecksum = TRUE,
                                 const std::string& path = "C:\\bin\\tool.exe")
{
    CProcess p(pid, path.c_str());
    p.SetStatus(status);
    p.SetValidChecksum(validChecksum);
    p.SetProcessName(path.substr(path.find_last_of('\\') + 1));
    std::string text;
    p.ToString(text);
    return text;
}
