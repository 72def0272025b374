/*
 * Recognises the local host's names by exact comparison, so "LOCALHOST" is no alias, and null is
 * none. Normalizing a name twice changes nothing more.
 */
#include "common/tray/TrayProtocol.h"

#include <cstring>

bool IsLocalHostAlias(const char* name)
{
    static const char* const aliases[] = {LOCAL_HOST_NAME, "local host", "localhost", "127.0.0.1"};
    if (!name)
        return false;
    for (const char* alias : aliases)
        if (std::strcmp(name, alias) == 0)
            return true;
    return false;
}

std::string NormalizeHostName(const std::string& name)
{
    return IsLocalHostAlias(name.c_str()) ? std::string(LOCAL_HOST_NAME) : name;
}
