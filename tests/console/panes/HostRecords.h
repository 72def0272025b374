// What the service's rule manager holds of a program file, read at the host the way the
// pane tests check what a command did.
#pragma once

#include "service/rules/RuleManager.h"

#include <string>
#include <vector>

// The names of the rules the host binds to the file, in its order.
inline std::vector<std::string> HostRulesOf(CRuleManager& rules, const std::string& path)
{
    std::vector<std::string> names;
    char name[64];
    for (DWORD i = 0; rules.GetImageRule(path, i, name, sizeof name) == 0; ++i)
        names.push_back(name);
    return names;
}

// "unregistered", "modified" (the file no longer has the stored checksum) or "same".
inline std::string HostStateOf(CRuleManager& rules, const std::string& path, DWORD checksum)
{
    DWORD stored = 0;
    if (!rules.FindProcImage(path, &stored))
        return "unregistered";
    return stored == checksum ? "same" : "modified";
}
