/*
 * Classifies process ids and file extensions by comparison with fixed values, without asking the
 * operating system.
 */
#include "common/model/SystemChecks.h"

#include "common/model/Process.h"
#include "platform/base/Strings.h"

BOOL IsSystemPid(DWORD pid)
{
    return pid == 0 || pid == 4 || pid == 8;
}

BOOL IsSystemProcess(const CProcess* process)
{
    // Tests the pointer first, since HasPid is called through it.
    if (!process || !process->HasPid())
        return FALSE;
    return IsSystemPid(process->GetPid());
}

BOOL IsExecutableExtension(std::string_view extension)
{
    return EqualNoCase(extension, ".exe") || EqualNoCase(extension, ".pif") ||
           EqualNoCase(extension, ".scr");
}
