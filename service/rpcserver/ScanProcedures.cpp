// Procedures 64 to 69: the setup scans (service/setup) for the console's setup wizard.
#include "service/rpcserver/ProtectionServer.h"

#include "service/rpcserver/RpcText.h"
#include "service/setup/QVSetup.h"

namespace
{
// The fields of a line before its first `count` tabs and after them; fewer tabs give
// fewer fields.
std::vector<std::string_view> SplitAtTabs(std::string_view line, size_t count)
{
    std::vector<std::string_view> fields;
    // Each turn takes the text before the next tab off the front. With count 2, "a\tb\tc\td" gives
    // "a", "b" and "c\td": tabs in the last field are kept. The fields are views into the caller's
    // line and must not outlive it.
    while (fields.size() < count)
    {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            break;
        fields.push_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
    // A line without a tab gives no fields at all, not one field with the whole line; the callers'
    // size tests rely on this.
    if (!fields.empty())
        fields.push_back(line);
    return fields;
}
} // namespace

LONG CProtectionServer::RPC_EnumAutoStart(LONG* handle)
{
    const auto state = CallerEnumState();
    if (!state)
        return 0;
    std::vector<std::string> lines;
    EnumRunKey(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", RUN_KEY_USER, lines);
    EnumRunKey(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", RUN_KEY_MACHINE, lines);
    // The lines are stored under the kind that RPC_GetAutoStart names when it fetches them by
    // handle and index. Without a state the procedure has returned 0 before this, with *handle
    // untouched.
    return state->SetStrings(ENUM_KIND_AUTOSTART, std::move(lines), handle);
}

LONG CProtectionServer::RPC_GetAutoStart(LONG handle, LONG index, char (&valueName)[261],
                                         char (&command)[261], char (&key)[261])
{
    std::string line;
    const LONG r = GetEnumString(CallerEnumState(), ENUM_KIND_AUTOSTART, handle, index, line);
    if (r != ERROR_SUCCESS)
        return r;
    // Location, program and the rest; with one tab only the location.
    const auto fields = SplitAtTabs(line, 2);
    // "Run\tTool\tC:\t.exe /s" fills key, valueName and command in that order. A line without a
    // tab leaves all three empty, and a text of more than 260 bytes is cut without changing the
    // result.
    CopyToArray(key, fields.size() > 0 ? fields[0] : "");
    CopyToArray(valueName, fields.size() > 2 ? fields[1] : "");
    CopyToArray(command, fields.size() > 2 ? fields[2] : "");
    return ERROR_SUCCESS;
}

LONG CProtectionServer::RPC_EnumSuiteApps(LONG* handle)
{
    const auto state = CallerEnumState();
    if (!state)
        return 0;
    std::vector<std::string> lines;
    EnumSuitePrograms(lines);
    // The list uses the autostart kind, so RPC_GetSuiteApp must ask for that kind too.
    return state->SetStrings(ENUM_KIND_AUTOSTART, std::move(lines), handle);
}

LONG CProtectionServer::RPC_GetSuiteApp(LONG handle, LONG index, char (&path)[261],
                                        char (&name)[33])
{
    std::string line;
    const LONG r = GetEnumString(CallerEnumState(), ENUM_KIND_AUTOSTART, handle, index, line);
    if (r != ERROR_SUCCESS)
        return r;
    const auto fields = SplitAtTabs(line, 1);
    // One split only: the name ends at the first tab and the rest is the path. The name keeps at
    // most 32 bytes.
    CopyToArray(name, fields.size() == 2 ? fields[0] : "");
    CopyToArray(path, fields.size() == 2 ? fields[1] : "");
    return ERROR_SUCCESS;
}

LONG CProtectionServer::RPC_GetExtensionProgram(const char* extension, char (&path)[260])
{
    std::string program;
    // A null or empty extension skips the lookup; program then stays empty and the caller gets
    // FALSE with an empty path.
    const BOOL found =
        extension && *extension && GetExtensionProgram(extension, program, sizeof path);
    CopyToArray(path, program);
    return found;
}

LONG CProtectionServer::RPC_GetMailClient(char (&path)[260])
{
    std::string program;
    const BOOL found = GetMailClient(program, sizeof path);
    CopyToArray(path, program);
    return found;
}
